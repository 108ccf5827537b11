#pragma once
// The substitute receiver on a pseudo-terminal: the tool opens the slave by
// its path, the substitute answers on the master from a thread of its own.
//
//   sim::Options options;
//   options.model = sim::Model::IR;
//   sim::Substitute receiver(options);
//   if (!receiver.start(&error)) ...
//   open(receiver.slavePath().c_str(), ...);   // speak to it
//   receiver.waitQuiet(3, 2s);                 // it has answered three lines
//   receiver.snapshot().receiver.keys[6].text  // what it stored
//
// The same interface drives the program as a child process
// (SubstituteProcess), so a test can run either.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "LineReader.h"
#include "Options.h"
#include "Pacer.h"
#include "Receiver.h"
#include "State.h"

namespace sim {

class SubstituteHandle {
  public:
    virtual ~SubstituteHandle() = default;
    virtual std::string slavePath() const = 0;
    virtual Snapshot snapshot() const = 0;
    // Replaces the faults; line numbers keep counting from the start.
    virtual void setFaults(const Faults& faults) = 0;
    // Closes the master now, as when a cable is pulled.
    virtual void hangUp() = 0;
    // Waits until `lines` command lines have arrived and everything that
    // follows from them has been written, timers included. False on time-out.
    virtual bool waitQuiet(uint64_t lines, std::chrono::milliseconds timeout) = 0;
    virtual void stop() = 0;
};

class Substitute final : public SubstituteHandle, private Wire {
  public:
    using LogSink = std::function<void(const std::string&)>;

    // With options.verbose and no sink, the log goes to stderr.
    explicit Substitute(Options options, LogSink log = nullptr);
    ~Substitute() override;
    Substitute(const Substitute&) = delete;
    Substitute& operator=(const Substitute&) = delete;

    // Opens the pseudo-terminal and starts answering on it.
    bool start(std::string* error);

    // The terminal of now: a new one after each replug (--replug-after).
    std::string slavePath() const override;
    // Told the path of each new terminal after a replug, from the
    // substitute's thread.
    void setReplugSink(std::function<void(const std::string& path)> sink);
    Snapshot snapshot() const override;
    void setFaults(const Faults& faults) override;
    void hangUp() override;
    bool waitQuiet(uint64_t lines, std::chrono::milliseconds timeout) override;
    void stop() override;

  private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        std::string bytes;
        size_t done = 0;
        Clock::duration byteTime;  // the speed at the time it was sent
        bool kept = true;          // false: a flood's, not kept in `sent`
    };
    struct Timer {
        int id;
        std::function<void()> action;
    };

    // Wire, called by the receiver with mu_ held.
    void send(std::string bytes) override;
    int after(std::chrono::milliseconds delay, std::function<void()> action) override;
    void cancel(int id) override;

    void run();
    void runTimers(Clock::time_point now);
    void readMaster(Clock::time_point now);
    void writeMaster(Clock::time_point now);
    void handleLine(const ReceivedLine& line);
    void queueOut(std::string bytes);
    bool queueFlood();
    bool openTerminal(std::string* error);
    bool connectSocket(std::string* error);
    bool unreadByFarEnd() const;
    bool placeLink(std::string* error);
    void removeLink();
    void closeTerminal(const char* why);
    void replug();
    void hangUpWhenTaken(Clock::time_point now);
    void updateSpeed();
    bool quiet() const;
    void wake();
    void log(const std::string& text);

    Options options_;
    LogSink log_;
    std::string slavePath_;
    int master_ = -1;
    int slave_ = -1;  // held open so that the master sees no hang-up while no tool is attached;
                      // -1 with --socket, whose connection is the master
    int wake_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mu_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool hangupNow_ = false;              // asked from outside: close at once
    bool hangupPending_ = false;          // a fault: close once the tool has read the answer
    Clock::time_point hangupDeadline_{};  // close by then even if the tool does not read
    Clock::time_point lastWrite_{};
    bool hungUp_ = false;
    std::optional<Clock::time_point> replugAt_;  // a hung-up receiver comes back then
    std::function<void(const std::string&)> replugSink_;
    bool silent_ = false;
    Flood::Kind flooding_ = Flood::None;
    uint64_t floodLeft_ = 0;  // bytes still to flood; 0: without end
    size_t floodAt_ = 0;      // where in its pattern the flood goes on

    Faults faults_;
    LineReader reader_;
    Receiver receiver_;
    uint64_t lines_ = 0;
    std::string received_, sent_;

    // While a line is handled, the receiver's answer is collected here, so
    // that the reply faults can act on it as a whole.
    bool collecting_ = false;
    std::string answer_;

    std::multimap<Clock::time_point, Timer> timers_;
    int nextTimer_ = 1;
    std::deque<Chunk> wire_;
    Clock::duration byteTime_{};
    LineParams pacedFor_;
    Pacer in_, out_;
    bool inIdle_ = true, outIdle_ = true, outBlocked_ = false;
};

}  // namespace sim
