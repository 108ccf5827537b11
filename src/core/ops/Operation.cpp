/*
 * Keeps one process-wide slot for the running operation and a queue of actions that wait for it to
 * be free. An Operation takes the slot in its constructor and gives it back in release(), which
 * the destructor also calls. Both update the slot before they emit changed(), so listeners read
 * the new state. Giving it back posts a zero timer, and the queue is drained from the event loop.
 * The state has no lock, so callers must share one thread.
 */
#include "core/ops/Operation.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <vector>

namespace {
std::optional<OperationKind> g_running;

struct Waiting {
    QPointer<QObject> context;
    std::function<void()> action;
};
std::vector<Waiting> g_waiting;
// True from posting the timer until runWaiting starts, so several requests in one turn share a
// single timer.
bool g_posted = false;

void runWaiting();

void postWaiting() {
    if (g_posted || g_waiting.empty() || !QCoreApplication::instance()) return;
    g_posted = true;
    QTimer::singleShot(0, QCoreApplication::instance(), &runWaiting);
}

void runWaiting() {
    g_posted = false;
    // One at a time: the first may start an operation of its own, and the
    // rest then wait for that one too.
    while (!g_running && !g_waiting.empty()) {
        // Taken out of the queue before it runs, because the action may itself call RunWhenIdle
        // and make the vector reallocate. An action whose context has been destroyed is dropped.
        Waiting next = std::move(g_waiting.front());
        g_waiting.erase(g_waiting.begin());
        if (next.context) next.action();
    }
}
}  // namespace

const char* OperationName(OperationKind kind) {
    switch (kind) {
        case OperationKind::PortSearch:
            return "port search";
        case OperationKind::Connection:
            return "connection";
        case OperationKind::PortSettings:
            return "port settings";
        case OperationKind::SendBox:
            return "line from the send box";
        case OperationKind::SetupMode:
            return "setup mode";
        case OperationKind::LineParameters:
            return "line parameters";
        case OperationKind::KeyCodeWrite:
            return "key-code write";
        case OperationKind::KeyCodeRead:
            return "key-code read";
        case OperationKind::SetupWindow:
            return "setup window";
        case OperationKind::SetupAction:
            return "setup action";
        case OperationKind::FirmwareUpdate:
            return "firmware update";
        case OperationKind::FirmwareDownload:
            return "firmware download";
        case OperationKind::ResetCycle:
            return "reconnection after a receiver reset";
        case OperationKind::PortVanished:
            return "vanished port";
        case OperationKind::Reconnect:
            return "reconnection";
    }
    return "operation";
}

Operation::Operation(OperationKind kind) {
    // claimed_ stays false here, so the destructor of a refused object does not free the running
    // operation's slot.
    if (g_running) return;
    g_running = kind;
    claimed_ = true;
    emit OperationSlot::instance().changed();
}

Operation::~Operation() {
    release();
}

void Operation::release() {
    if (!claimed_) return;
    claimed_ = false;
    g_running.reset();
    emit OperationSlot::instance().changed();
    postWaiting();
}

std::optional<OperationKind> RunningOperation() {
    return g_running;
}

OperationSlot& OperationSlot::instance() {
    static OperationSlot* slot = new OperationSlot;  // outlives the windows that listen
    return *slot;
}

void RunWhenIdle(QObject* context, std::function<void()> action) {
    g_waiting.push_back({context, std::move(action)});
    if (!g_running) postWaiting();
}

void ResetOperationsForTests() {
    g_running.reset();
    g_waiting.clear();
}
