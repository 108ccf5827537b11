/*
 * Plays the tool's side of the line against a substitute receiver and checks what comes back.
 * runScript sends a step through the client, waits until the receiver has settled, and takes from
 * its snapshot how many bytes there are to read. Line and byte counts are totals that run on from
 * one step to the next, so scripts can follow one another on one receiver. The client's descriptor
 * is non-blocking, and its waits are polls bounded by a deadline.
 */
#include "SimClient.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "State.h"
#include "SubstituteProcess.h"

namespace simtest {

void SimClient::open() {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void SimClient::close() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 here a later open() really opens; while a descriptor is held it does nothing.
    fd_ = -1;
}

static int msLeft(Clock::time_point deadline) {
    // Rounded up: with 0.2 ms left this gives 1, where cutting off would give 0, which callers
    // take as expired.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool SimClient::write(std::string_view bytes, std::chrono::milliseconds timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (msLeft(deadline) == 0) return false;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, msLeft(deadline));
    }
    return true;
}

std::string SimClient::readTimed(size_t count, std::vector<Arrival>& arrivals,
                                 std::chrono::milliseconds timeout) {
    // One deadline covers the whole call, however many pieces arrive; on expiry the result is just
    // shorter than count.
    Clock::time_point deadline = Clock::now() + timeout;
    std::string out;
    while (out.size() < count) {
        char buf[4096];
        // Capped at what is still wanted, so that surplus bytes stay in the terminal for the next
        // read.
        ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0) {
            arrivals.push_back({Clock::now(), static_cast<size_t>(n)});
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;  // hung up
        if (msLeft(deadline) == 0) break;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, msLeft(deadline));
    }
    return out;
}

std::string SimClient::read(size_t count, std::chrono::milliseconds timeout) {
    std::vector<Arrival> arrivals;
    return readTimed(count, arrivals, timeout);
}

bool SimClient::waitHangUp(std::chrono::milliseconds timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) return true;
        // Unread input is thrown away, or poll would keep returning at once for it.
        char buf[256];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno == EIO)) return true;
    }
}

std::string launchName(Launch launch) {
    return launch == Launch::InProcess ? "InProcess" : "Child";
}

// Null after a failed start, which is also recorded as a test failure; callers have to check
// before use.
std::unique_ptr<sim::SubstituteHandle> launch(Launch how, const sim::Options& options) {
    std::string error;
    if (how == Launch::InProcess) {
        auto sim = std::make_unique<sim::Substitute>(options);
        if (!sim->start(&error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return sim;
    }
    auto sim = std::make_unique<sim::SubstituteProcess>(VSL_SIM_PROGRAM, options);
    if (!sim->start(&error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return sim;
}

std::string runScript(sim::SubstituteHandle& sim, SimClient& client,
                      const std::vector<Step>& steps) {
    // Goes on from what has passed already; the client has read everything.
    sim::Snapshot before = sim.snapshot();
    uint64_t lines = before.lines;
    size_t received = before.sent.size();
    std::string sent;
    for (const Step& step : steps) {
        SCOPED_TRACE("after sending " + sim::render(step.send));
        if (step.reopen) {
            client.close();
            client.open();
            EXPECT_TRUE(client.ok());
        }
        Clock::time_point start = Clock::now();
        EXPECT_TRUE(client.write(step.send));
        sent += step.send;
        lines += step.lines;
        // The substitute hangs up only once the answer has been read.
        std::string early = step.hangsUp ? client.read(step.expect.size()) : std::string();
        received += early.size();
        // Only once the receiver is quiet is the snapshot's byte total final for this step.
        EXPECT_TRUE(sim.waitQuiet(lines, 10s)) << "the substitute did not settle";
        sim::Snapshot state = sim.snapshot();
        EXPECT_EQ(state.lines, lines) << "command lines cut from what was sent";
        size_t total = state.sent.size();
        std::string answer = early;
        if (total > received) {
            // Reads what the receiver says it sent, not what the step expects: with 1 byte
            // received before and a total of 3, it asks for 2. A surplus or missing answer thus
            // shows as a difference without waiting for a timeout.
            std::string rest = client.read(total - received);
            received += rest.size();
            answer += rest;
        }
        if (step.check) {
            EXPECT_TRUE(step.check(answer)) << "answer: " << sim::render(answer);
        } else {
            EXPECT_EQ(sim::render(answer), sim::render(step.expect));
        }
        // A lower bound only, timed from before the write until the answer has been read.
        EXPECT_GE(Clock::now() - start, step.notBefore);
        if (step.hangsUp) {
            EXPECT_TRUE(client.waitHangUp());
            EXPECT_TRUE(sim.snapshot().hungUp);
        }
    }
    return sent;
}

}  // namespace simtest
