#pragma once
// Test helpers for the substitute receiver: a raw client on the tool's side
// of the pseudo-terminal, and a runner for scripts of command lines and the
// exact answers they must get.
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Substitute.h"

namespace simtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opens the slave as the tool does, but leaves its settings alone: every
// byte must already pass unchanged.
class SimClient {
  public:
    explicit SimClient(const std::string& path) : path_(path) { open(); }
    ~SimClient() { close(); }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool ok() const { return fd_ >= 0; }
    void open();
    void close();

    bool write(std::string_view bytes, std::chrono::milliseconds timeout = 5s);
    // Reads until `count` bytes have arrived or the time is up.
    std::string read(size_t count, std::chrono::milliseconds timeout = 5s);
    // Like read(), noting when each piece arrived.
    struct Arrival {
        Clock::time_point at;
        size_t bytes;
    };
    std::string readTimed(size_t count, std::vector<Arrival>& arrivals,
                          std::chrono::milliseconds timeout = 10s);
    // Waits until the other side has hung up.
    bool waitHangUp(std::chrono::milliseconds timeout = 5s);

  private:
    std::string path_;
    int fd_ = -1;
};

enum class Launch { InProcess, Child };
std::string launchName(Launch launch);
inline void PrintTo(Launch launch, std::ostream* os) {
    *os << launchName(launch);
}
std::unique_ptr<sim::SubstituteHandle> launch(Launch how, const sim::Options& options);

inline const std::string kAck = "\x06";
inline const std::string kNak = "ERR\x15";
inline std::string line(std::string_view text) {
    return std::string(text) + "\r\n";
}

// One step of a script: bytes as the tool sends them, how many command lines
// they hold, and everything the substitute must send back, follow-ups and
// timers included.
struct Step {
    std::string send;
    std::string expect;
    uint64_t lines = 1;
    std::function<bool(const std::string&)> check = nullptr;  // replaces `expect` when set
    bool reopen = false;   // close and reopen the port first, as the tool's reset cycle does
    bool hangsUp = false;  // the substitute hangs up after its answer
    std::chrono::milliseconds notBefore{0};  // the answer may not come earlier
};

// A command line in the default framing (CR LF) and its answer.
inline Step cmd(std::string_view text, std::string expect) {
    return Step{line(text), std::move(expect)};
}

// Runs the steps in order; reports each mismatch with the step's command.
// Returns what the client sent, in order.
std::string runScript(sim::SubstituteHandle& sim, SimClient& client,
                      const std::vector<Step>& steps);

}  // namespace simtest
