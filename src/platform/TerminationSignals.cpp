/*
 * Carries a signal into the Qt event loop: the handler stores its number and writes one byte to a
 * pipe, then the socket notifier wakes, empties the pipe and runs the callback outside signal
 * context.
 */
#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_last = 0;

void onSignal(int sig) {
    // The write below may change errno under the code that was interrupted.
    const int saved = errno;
    g_last = sig;
    const char byte = 1;
    // A full pipe already holds a request: nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

void HandleTerminationSignals(QObject* context, std::function<void()> onRequest, bool brokenPipe) {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [onRequest = std::move(onRequest)] {
                         char bytes[16];
                         // Leftover bytes would fire the notifier again; three signals queued by
                         // now make one onRequest() call.
                         while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
                         }
                         onRequest();
                     });
    // Handlers are installed last, when the pipe they write to exists.
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    if (brokenPipe) ::sigaction(SIGPIPE, &action, nullptr);
}

int LastTerminationSignal() {
    return g_last;
}
