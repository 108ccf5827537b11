/*
 * Runs a program as a child process and talks to it in text lines over a socket pair. The start
 * forks the child and takes its first line as the terminal path; after that, commands pass through
 * one function that sends a line and collects the answer. A lock keeps each command together with
 * its answer, and bytes read beyond a line wait in a shared buffer. Stopping closes the
 * conversation and reaps the child.
 */
#include "SubstituteProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {
constexpr auto kAnswerTime = std::chrono::seconds(10);  // a generous bound for a busy machine
}

SubstituteProcess::SubstituteProcess(std::string program, Options options)
    : program_(std::move(program)), options_(std::move(options)) {}

SubstituteProcess::~SubstituteProcess() {
    stop();
}

bool SubstituteProcess::start(std::string* error) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error) *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    // Everything the child needs is prepared before fork: after it, in a
    // process with threads, only async-signal-safe calls may run.
    std::vector<std::string> args = toArgs(options_);
    args.insert(args.begin(), program_);
    args.push_back("--control");
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not change from here until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) {
        if (error) *error = std::string("fork: ") + std::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that crashed
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid shows that.
        if (getppid() != parent) _exit(1);
        // The copies made by dup2 lack close-on-exec, so descriptors 0 and 1 survive execv while
        // the originals close.
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(pair[1]);
    socket_ = pair[0];
    std::string first;
    // A failed execv ends the child, so readLine sees end of file and fails at once instead of
    // after ten seconds.
    if (!readLine(first, Clock::now() + kAnswerTime) || first.empty() || first[0] != '/') {
        if (error) *error = "the substitute did not start: " + program_ + " '" + first + "'";
        stop();
        return false;
    }
    slavePath_ = first;
    return true;
}

bool SubstituteProcess::readLine(std::string& line, Clock::time_point deadline) const {
    for (;;) {
        // One read may bring several lines, so the buffer is searched before the socket is polled.
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        // Rounded up, so that the last fraction of a millisecond is still waited for: 0.4 ms gives
        // 1, not 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || socket_ < 0) return false;
        pollfd p{socket_, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(socket_, buf, sizeof buf);
        if (n <= 0) return false;  // the child has gone
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::vector<std::string> SubstituteProcess::request(const std::string& command, bool block,
                                                    std::chrono::milliseconds timeout) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> lines;
    if (socket_ < 0) return lines;
    std::string text = command + "\n";
    if (::send(socket_, text.data(), text.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(text.size())) {
        return lines;
    }
    Clock::time_point deadline = Clock::now() + timeout;
    std::string line;
    while (readLine(line, deadline)) {
        // With "/dev/pts/5\nok\n" waiting, the first line updates the path and "ok" is returned as
        // the answer.
        if (!line.empty() && line[0] == '/') {  // no answer: a replug's new terminal
            slavePath_ = line;
            continue;
        }
        lines.push_back(line);
        if (!block || line == "end") break;
    }
    return lines;
}

std::string SubstituteProcess::slavePath() const {
    std::lock_guard lock(mu_);
    return slavePath_;
}

Snapshot SubstituteProcess::snapshot() const {
    std::string text;
    for (const std::string& line : request("state", true, kAnswerTime)) text += line + "\n";
    Snapshot s;
    // A failed parse may have filled part of `s`, so it is reset.
    if (!deserialize(text, s)) s = Snapshot{};
    return s;
}

void SubstituteProcess::setFaults(const Faults& faults) {
    std::string command = "faults";
    for (const std::string& a : toArgs(faults)) command += " " + a;
    // The answer is read even though it is unused, or the next request would take it for its own.
    request(command, false, kAnswerTime);
}

void SubstituteProcess::hangUp() {
    if (pid_ > 0) kill(pid_, SIGUSR1);
}

bool SubstituteProcess::waitQuiet(uint64_t lines, std::chrono::milliseconds timeout) {
    // The child gets the plain timeout and the parent waits longer: for 2 s the command says 2000
    // and the parent allows 12 s, so the child's own verdict can arrive.
    auto answer = request("quiet " + std::to_string(lines) + " " + std::to_string(timeout.count()),
                          false, timeout + kAnswerTime);
    return answer.size() == 1 && answer[0] == "ok";
}

void SubstituteProcess::stop() {
    std::lock_guard lock(mu_);
    if (pid_ <= 0) return;
    bool ended = false;
    if (socket_ >= 0) {
        // End of input asks the child to stop; the end of its output says it
        // is exiting.
        ::shutdown(socket_, SHUT_WR);
        Clock::time_point deadline = Clock::now() + kAnswerTime;
        std::string rest;
        // Leftover output is discarded until end of file or the deadline.
        while (readLine(rest, deadline)) {
        }
        ended = Clock::now() < deadline;
        ::close(socket_);
        socket_ = -1;
    }
    // Without the kill, waitpid could block forever on a child that ignores the end of its input.
    if (!ended) kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    // Makes a second stop, such as the destructor's, return early, and keeps hangUp from
    // signalling a reaped pid.
    pid_ = -1;
}

}  // namespace sim
