#pragma once
// The substitute receiver program run as a child process, driven through its
// control commands on standard input (see --control). The child's standard
// input and output are one socket, so that a child that has died cannot
// kill the parent with SIGPIPE.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "Substitute.h"

namespace sim {

class SubstituteProcess final : public SubstituteHandle {
  public:
    // `program`: the path of vserlnk-sim.
    SubstituteProcess(std::string program, Options options);
    ~SubstituteProcess() override;
    SubstituteProcess(const SubstituteProcess&) = delete;
    SubstituteProcess& operator=(const SubstituteProcess&) = delete;

    // Starts the program and reads the slave path from its first line.
    bool start(std::string* error);
    pid_t pid() const { return pid_; }

    // The terminal as of the last answer read from the child (a replugged
    // child announces its new terminal between its answers).
    std::string slavePath() const override;
    // An empty snapshot when the child does not answer.
    Snapshot snapshot() const override;
    void setFaults(const Faults& faults) override;
    // Sends SIGUSR1, as a person would with kill.
    void hangUp() override;
    bool waitQuiet(uint64_t lines, std::chrono::milliseconds timeout) override;
    // Ends the child's input and waits for it to exit; kills it if it does not.
    void stop() override;
    // The child's exit status after stop(), as waitpid reports it; -1 before.
    int exitStatus() const { return status_; }

  private:
    using Clock = std::chrono::steady_clock;
    // Sends one command and reads its answer: one line, or with `block` the
    // lines up to "end".
    std::vector<std::string> request(const std::string& command, bool block,
                                     std::chrono::milliseconds timeout) const;
    bool readLine(std::string& line, Clock::time_point deadline) const;

    std::string program_;
    Options options_;
    mutable std::string slavePath_;
    pid_t pid_ = -1;
    int status_ = -1;
    int socket_ = -1;
    mutable std::mutex mu_;
    mutable std::string pending_;  // read from the child, not yet a whole line
};

}  // namespace sim
