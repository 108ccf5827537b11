#include "core/link/RecvThread.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>

#include "core/link/Link.h"
#include "core/link/LinkPrivate.h"
#include "core/link/Router.h"
#include "core/link/Settings.h"

namespace {
int g_syncDepth = 0;

// Hands assembled lines to the router and acknowledgements to ReplyFlag,
// the bytes that made each to the link's traffic, all as come `at`.
class RouteSink : public LineAssembler::Sink {
  public:
    explicit RouteSink(const LinkTime& at) : at_(at) {}
    void heard(const char* data, int length) override { wire_ = QByteArrayView(data, length); }
    void acknowledged() override {
        Traffic().tellHeard(wire_, at_);
        ReplyFlag.raise();
    }
    void lineReceived(const char* data, int length) override {
        RouteReply(data, length, wire_, at_);
    }

  private:
    const LinkTime at_;
    QByteArrayView wire_;
};

// A device that reports a hang-up or an error (whatever a read says).
bool hungUp(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Counts a batch being handled, also when a handler throws.
struct Handling {
    explicit Handling(bool& flag) : flag_(flag) {
        flag_ = true;
        ++g_syncDepth;
    }
    ~Handling() {
        flag_ = false;
        --g_syncDepth;
    }
    bool& flag_;
};
}  // namespace

TRecvThread::TRecvThread(int deviceFd, LineAssembler::Mode mode)
    : fd_(deviceFd), assembler_(mode), notifier_(deviceFd, QSocketNotifier::Read) {
    notifier_.setEnabled(false);
    idle_.setSingleShot(true);
    idle_.setTimerType(Qt::PreciseTimer);
    connect(&notifier_, &QSocketNotifier::activated, this, &TRecvThread::ReadPending);
    connect(&idle_, &QTimer::timeout, this, &TRecvThread::IdleDelivery);
    hangupWatch_.setInterval(kHangupWatchMs);
    connect(&hangupWatch_, &QTimer::timeout, this, [this] {
        if (!hungUp(fd_)) return;
        hangupWatch_.stop();
        ComSettings.IsError = true;
        ReportPortVanished();
    });
}

TRecvThread::~TRecvThread() = default;

int TRecvThread::syncDepth() {
    return g_syncDepth;
}

void TRecvThread::Execute() {
    running_ = true;
    notifier_.setEnabled(!held_);
}

void TRecvThread::requestStop() {
    running_ = false;
    notifier_.setEnabled(false);
    idle_.stop();
    hangupWatch_.stop();
}

void TRecvThread::wake() {
    // Inside a batch the flags are looked at once it has been handled.
    if (!handling_) CheckFlags();
}

void TRecvThread::stopReceiving() {
    requestStop();
    // Reported once per opening, whoever finds it first.
    hangupWatch_.start();
    emit finished();
}

void TRecvThread::setHeld(bool held) {
    held_ = held;
    if (!running_) return;
    if (held)
        notifier_.setEnabled(false);
    else if (!handling_)
        CheckFlags();
}

void TRecvThread::CheckFlags() {
    if (!running_) return;
    if (ComSettings.IsError || LoaderError.isSet()) return stopReceiving();
    notifier_.setEnabled(!held_);
    // The line is delivered after RecvTout of silence, counted from the
    // last byte.
    if (assembler_.pendingLength() > 0)
        idle_.start(std::max(ComSettings.RecvTout, 0) + 1);
    else
        idle_.stop();
}

qsizetype TRecvThread::readBatch() {
    if (!running_ || held_) return 0;
    if (handling_) {
        // A handler of this batch waits, and the device has more: no byte is
        // read before the batch has been handled, and the notifier is off
        // meanwhile so that it does not fire again and again. CheckFlags
        // turns it on once the batch is done.
        notifier_.setEnabled(false);
        return 0;
    }
    idle_.stop();  // the line is not delivered half fed
    char buffer[8192];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    const bool again = n < 0 && (errno == EAGAIN || errno == EINTR);
    // A readable device that gives no bytes has hung up; so has one that
    // fails, or that reports a hang-up with nothing to read. Never "try
    // again" on that: the notifier would fire at once, for ever.
    const bool gone = n == 0 || (n < 0 && !again) || (again && hungUp(fd_));
    if (again && !gone) {
        CheckFlags();
        return 0;
    }
    {
        Handling batch(handling_);
        if (QueryLineErrors() != 0) {
            // Line errors stop reception; what is queued is not read.
            ComSettings.IsError = true;
        } else {
            lastRead_ = LinkTime::now();
            RouteSink sink(lastRead_);
            if (n > 0) assembler_.feed(buffer, qsizetype(n), sink);
            if (gone) {
                // The other end is gone. The unfinished line is dropped with
                // the port; the main window hears of it once this call has
                // returned.
                ComSettings.IsError = true;
                ReportPortVanished();
            }
        }
    }
    CheckFlags();
    return std::max<qsizetype>(n, 0);
}

bool TRecvThread::ListenDirectly(qint64 timeoutNs) {
    if (!running_ || handling_ || held_ || timeoutNs <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const timespec limit{time_t(timeoutNs / 1'000'000'000), long(timeoutNs % 1'000'000'000)};
    if (::ppoll(&p, 1, &limit, nullptr) <= 0) return false;
    ReadPending();
    return true;
}

bool TRecvThread::CatchUp(const std::function<bool()>& done) {
    if (!running_ || handling_ || held_) return done();
    // What the device holds now came before the wait ended; what comes
    // while it is read does not count, so a flood cannot keep this going.
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) < 0) waiting = 0;
    while (waiting > 0 && !done()) {
        const qsizetype n = readBatch();
        if (n <= 0) break;
        waiting -= int(std::min<qsizetype>(n, waiting));
    }
    if (done() || !running_ || assembler_.pendingLength() == 0) return done();
    // A line without its end: the idle rule ends it after RecvTout of
    // silence, counted from the last byte read (the idle timer knows when
    // that is). For bytes read just now, when they arrived is not known,
    // only that it was in time, so their silence counts from now. A byte
    // that comes meanwhile came after the deadline: the line goes on, and
    // is not in time.
    const qint64 quietNs = qint64(std::max(idle_.remainingTime(), 0)) * 1'000'000;
    QElapsedTimer quiet;
    quiet.start();
    for (;;) {
        const qint64 left = quietNs - quiet.nsecsElapsed();
        if (left <= 0) {
            IdleDelivery();
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        const timespec limit{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
        const int ready = ::ppoll(&p, 1, &limit, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // quiet so far: the loop looks at the time
        readBatch();               // ends the line where a delimiter came; else it goes on
        break;
    }
    return done();
}

void TRecvThread::IdleDelivery() {
    if (!running_ || handling_) return;
    {
        Handling batch(handling_);
        // The line came with the last bytes read; the silence since is not its.
        RouteSink sink(lastRead_);
        assembler_.flush(sink);
    }
    CheckFlags();
}
