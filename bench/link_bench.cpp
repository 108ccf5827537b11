// Figures of the serial link, each beside a reference measured in the same run:
//  1. acknowledgement round trip through the whole stack vs. a bare
//     write/poll/read loop on the same kind of pseudo-terminal, trip by trip
//     in turn, with the ratio of medians and of p90s and its spread over
//     rounds;
//  2. CPU time the process uses while the port is open and idle, and (the
//     same idle open port as reference, state by state in turn) once
//     reception has stopped after a hang-up and after a line error;
//  3. receive-path throughput (assembly, rendering, routing to a null
//     handler) vs. a plain line split of the same bytes.
// Run: build/bench/link_bench [round trips] [idle seconds]
// The round trips run in 10 rounds; raw and stack alternate trip by trip.
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "MixedReplyLines.h"
#include "core/link/LineAssembler.h"
#include "core/link/Link.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Router.h"
#include "core/link/Settings.h"
#include "platform/SerialDevice.h"
#include "support/ReplyListener.h"

namespace {

struct PtyPair {
    int master = -1, slave = -1;
    char name[128] = {};
    PtyPair() {
        openpty(&master, &slave, name, nullptr, nullptr);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~PtyPair() {
        ::close(master);
        ::close(slave);
    }
};

// Answers every line ending in LF with one ACK byte, until stopped.
class AckPeer {
  public:
    explicit AckPeer(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~AckPeer() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        char buf[256];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\n') [[maybe_unused]]
                    auto w = ::write(fd_, "\x06", 1);
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double percentile(std::vector<double> v, int p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * p / 100)];
}

// One raw trip: write a line on the slave, poll and read until the ACK.
double rawTrip(const PtyPair& pty) {
    QElapsedTimer t;
    t.start();
    [[maybe_unused]] auto w = ::write(pty.slave, "X\r\n", 3);
    char c = 0;
    while (c != 0x06) {
        pollfd p{pty.slave, POLLIN, 0};
        ::poll(&p, 1, 1000);
        if (::read(pty.slave, &c, 1) != 1) break;
    }
    return t.nsecsElapsed() / 1000.0;
}

// One trip through the whole stack on the open port.
double stackTrip(int* failures) {
    QElapsedTimer t;
    t.start();
    SendLine("X");
    if (!WaitReply(1000)) ++*failures;
    return t.nsecsElapsed() / 1000.0;
}

// The raw reference and the stack, trip by trip in turn, each on a
// pseudo-terminal of its own with its own answering peer, so that both see
// the same machine at the same moment. Per round: the medians and p90s of
// both and their ratios.
void roundTrips(int rounds, int tripsPerRound) {
    PtyPair rawPty, stackPty;
    AckPeer rawPeer(rawPty.master), stackPeer(stackPty.master);
    ComSettings.PortName = stackPty.name;
    OpenPort(true);
    int failures = 0;
    for (int i = 0; i < 200; ++i) {  // warm-up
        rawTrip(rawPty);
        stackTrip(&failures);
    }
    failures = 0;
    std::vector<double> allRaw, allStack, medianRatios, p90Ratios;
    std::printf("   %5s %12s %12s %8s %12s %12s %8s\n", "round", "raw median", "stack median",
                "ratio", "raw p90", "stack p90", "ratio");
    for (int r = 1; r <= rounds; ++r) {
        std::vector<double> raw, stack;
        for (int i = 0; i < tripsPerRound; ++i) {
            // Alternate which goes first, so neither always follows the other.
            if (i % 2) {
                raw.push_back(rawTrip(rawPty));
                stack.push_back(stackTrip(&failures));
            } else {
                stack.push_back(stackTrip(&failures));
                raw.push_back(rawTrip(rawPty));
            }
        }
        const double rm = percentile(raw, 50), sm = percentile(stack, 50);
        const double r9 = percentile(raw, 90), s9 = percentile(stack, 90);
        medianRatios.push_back(sm / rm);
        p90Ratios.push_back(s9 / r9);
        std::printf("   %5d %12.1f %12.1f %7.2fx %12.1f %12.1f %7.2fx\n", r, rm, sm, sm / rm, r9,
                    s9, s9 / r9);
        allRaw.insert(allRaw.end(), raw.begin(), raw.end());
        allStack.insert(allStack.end(), stack.begin(), stack.end());
    }
    ClosePort();
    const auto [mrMin, mrMax] = std::minmax_element(medianRatios.begin(), medianRatios.end());
    const auto [prMin, prMax] = std::minmax_element(p90Ratios.begin(), p90Ratios.end());
    std::printf(
        "   all trips: raw median %.1f p90 %.1f, stack median %.1f p90 %.1f (%d unanswered)\n",
        percentile(allRaw, 50), percentile(allRaw, 90), percentile(allStack, 50),
        percentile(allStack, 90), failures);
    std::printf(
        "   ratio of medians %.2fx (rounds %.2fx to %.2fx), of p90s %.2fx (rounds %.2fx to "
        "%.2fx)\n",
        percentile(allStack, 50) / percentile(allRaw, 50), *mrMin, *mrMax,
        percentile(allStack, 90) / percentile(allRaw, 90), *prMin, *prMax);
}

double cpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

enum class Stopped { No, HangUp, LineError };

// CPU over `ms` of serving events with the port open, after reception was
// stopped as `how` says (or not at all).
double idleCpuPercent(int ms, Stopped how = Stopped::No) {
    PtyPair pty;
    ComSettings.PortName = pty.name;
    SerialDevice::setCountersForTests(how == Stopped::LineError);  // as a real port has them
    OpenPort(true);
    SerialDevice::setCountersForTests(false);
    if (how == Stopped::HangUp) {
        ::close(pty.master);
        pty.master = -1;
    } else if (how == Stopped::LineError && PortHandle()) {
        SerialErrorCounts parity;
        parity.parity = 1;
        PortHandle()->injectErrorCounts(parity);
        const char bytes[] = "KC:01,\"AB\"\r\n";
        if (::write(pty.master, bytes, sizeof bytes - 1) < 0) return -1;
    }
    if (how != Stopped::No &&
        !ServeEventsUntil([] { return !ComSettings.IsReceiving; }, QDeadlineTimer(5000)))
        return -1;
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    ServeEventsUntil([] { return false; }, QDeadlineTimer(ms));
    const double used = cpuSeconds() - before;
    const double elapsed = wall.elapsed() / 1000.0;
    ClosePort();
    return 100.0 * used / elapsed;
}

struct RouteSink : LineAssembler::Sink {
    long lines = 0;
    void acknowledged() override { ReplyFlag.raise(); }
    void lineReceived(const char* d, int n) override {
        RouteReply(d, n);
        ++lines;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int trips = argc > 1 ? std::max(100, atoi(argv[1])) : 2000;
    const int rounds = 10;
    const int idle = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    ProgramFiles::setFolderForTests(QDir::tempPath(), "link_bench");
    ResetSettingsForTests();
    ComSettings.BaudRate = 115200;
    ComSettings.ByteSize = 8;
    ComSettings.StopBits = 1;
    ComSettings.Parity = "NONE";
    ComSettings.SendDlmt = "CRLF";
    ComSettings.RecvDlmt = "CRLF";
    ComSettings.RecvTout = 50;

    std::printf(
        "1. Acknowledgement round trip, %d rounds of %d trips, raw and stack "
        "interleaved (microseconds)\n",
        rounds, trips / rounds);
    roundTrips(rounds, trips / rounds);

    std::printf("2. CPU with the port open, %d s in each state, 1 s at a time in turn\n", idle);
    double open = 0, hungUp = 0, lineError = 0;
    for (int s = 0; s < idle; ++s) {
        open += idleCpuPercent(1000) / idle;
        hungUp += idleCpuPercent(1000, Stopped::HangUp) / idle;
        lineError += idleCpuPercent(1000, Stopped::LineError) / idle;
    }
    std::printf(
        "   idle (reference) %.3f %%, after a hang-up %.3f %%, after a line error %.3f %% "
        "of one core\n",
        open, hungUp, lineError);

    const QByteArray data = MixedReplyLines(10 * 1000 * 1000);
    ReplyListener handlers;  // routing to listeners that do nothing
    QElapsedTimer t;
    t.start();
    long refLines = 0;
    for (const char *p = data.constData(), *end = p + data.size(); p < end;) {
        const void* nl = std::memchr(p, '\n', end - p);
        if (!nl) break;
        p = static_cast<const char*>(nl) + 1;
        ++refLines;
    }
    const double refSec = t.nsecsElapsed() / 1e9;
    LineAssembler assembler(LineAssembler::CrLf);
    RouteSink sink;
    t.start();
    for (qsizetype off = 0; off < data.size(); off += 4096)
        assembler.feed(data.constData() + off, std::min<qsizetype>(4096, data.size() - off), sink);
    const double sec = t.nsecsElapsed() / 1e9;
    const double mb = data.size() / 1e6;
    std::printf("3. Receive path on %.0f MB of mixed lines\n", mb);
    std::printf("   %-32s %8.1f MB/s  (%ld lines)\n", "memchr line split (reference)", mb / refSec,
                refLines);
    std::printf("   %-32s %8.1f MB/s  (%ld lines)\n", "assemble + render + route", mb / sec,
                sink.lines);
    return 0;
}
