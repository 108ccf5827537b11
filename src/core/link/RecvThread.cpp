#include "core/link/RecvThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <cerrno>
#include <chrono>

#include "core/link/Link.h"
#include "core/link/LinkPrivate.h"
#include "core/link/Router.h"

namespace {
int g_syncDepth = 0;
using Clock = std::chrono::steady_clock;
}  // namespace

// Hands assembled lines to the router and acknowledgements to ReplyFlag.
class TRecvThread::RouteSink : public LineAssembler::Sink {
  public:
    void acknowledged() override { ReplyFlag.raise(); }
    void lineReceived(const char* data, int length) override { RouteReply(data, length); }
};

TRecvThread::TRecvThread(int deviceFd, LineAssembler::Mode mode, int recvTout)
    : fd_(deviceFd), initialRecvTout_(recvTout), assembler_(mode) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TRecvThread::~TRecvThread() {
    requestStop();
    wait();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

int TRecvThread::syncDepth() {
    return g_syncDepth;
}

void TRecvThread::requestStop() {
    stop_ = true;
    wake();
}

void TRecvThread::wake() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

template <typename F>
TRecvThread::PassResult TRecvThread::onUiThread(F&& work) {
    PassResult result;
    result.stop = true;
    // This object lives on the user-interface thread, so the call runs there
    // while this thread waits for it.
    QMetaObject::invokeMethod(
        this,
        [&] {
            ++g_syncDepth;
            result = work();
            --g_syncDepth;
        },
        Qt::BlockingQueuedConnection);
    return result;
}

TRecvThread::PassResult TRecvThread::state() const {
    PassResult r;
    r.stop = ComSettings.IsError || LoaderError.isSet();
    r.linePending = assembler_.pendingLength() > 0;
    r.recvTout = ComSettings.RecvTout;
    return r;
}

TRecvThread::PassResult TRecvThread::CheckFlags() {
    return state();
}

TRecvThread::PassResult TRecvThread::ReadPending(const char* data, qsizetype size, bool hungUp) {
    if (QueryLineErrors() != 0) {
        // Line errors stop reception; what is queued is not read.
        ComSettings.IsError = true;
        return state();
    }
    RouteSink sink;
    assembler_.feed(data, size, sink);
    if (hungUp) {
        // The other end is gone. The unfinished line is dropped with the
        // port; the main window hears of it once this call has returned.
        ComSettings.IsError = true;
        ReportPortVanished();
    }
    return state();
}

TRecvThread::PassResult TRecvThread::IdleDelivery() {
    RouteSink sink;
    assembler_.flush(sink);
    return state();
}

void TRecvThread::Execute() {
    auto lastActivity = Clock::now();
    PassResult pass;
    pass.recvTout = initialRecvTout_;
    char buffer[8192];

    while (!stop_) {
        // Sleep until bytes arrive, the device hangs up, we are woken, or a
        // partial line has been quiet for longer than RecvTout.
        int timeoutMs = -1;
        if (pass.linePending) {
            const auto quiet =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastActivity)
                    .count();
            timeoutMs = std::max<long long>(0, static_cast<long long>(pass.recvTout) + 1 - quiet);
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (stop_) break;
        if (ready < 0) {
            if (errno == EINTR) continue;
            pass = onUiThread([this] { return ReadPending(nullptr, 0, true); });
            break;
        }

        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
            pass = onUiThread([this] { return CheckFlags(); });
            if (pass.stop) break;
        }

        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            const bool again = n < 0 && (errno == EAGAIN || errno == EINTR);
            // A readable device that gives no bytes has hung up; so has one
            // that fails or reports a hang-up with nothing to read. Never
            // "try again" on that: it would spin.
            const bool gone = n == 0 || (n < 0 && !again) ||
                              (again && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)));
            if (again && !gone) continue;
            const qsizetype got = n > 0 ? n : 0;
            pass =
                onUiThread([this, &buffer, got, gone] { return ReadPending(buffer, got, gone); });
            lastActivity = Clock::now();
            if (pass.stop) break;
        } else if (ready == 0 && pass.linePending) {
            const auto quiet = Clock::now() - lastActivity;
            if (quiet > std::chrono::milliseconds(pass.recvTout)) {
                pass = onUiThread([this] { return IdleDelivery(); });
                lastActivity = Clock::now();
                if (pass.stop) break;
            }
        }
    }
}
