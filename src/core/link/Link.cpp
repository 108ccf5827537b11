#include "core/link/Link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/link/Framing.h"
#include "core/link/LinkPrivate.h"
#include "core/link/RecvThread.h"
#include "platform/SerialDevice.h"
#include "platform/TextCodec.h"

LinkFlag ReplyFlag;
// Reception stops on it.
LinkFlag LoaderError(&NotifyReceiveThread);
bool Probing = false;
bool ProbeDone = false;
bool ServiceMode = false;
int ErasePages = 0;

namespace {
LinkUi g_defaultUi;
LinkUi* g_ui = nullptr;

std::unique_ptr<SerialDevice> g_device;
std::unique_ptr<TRecvThread> g_thread;
SerialErrorCounts g_errorBase;
LineFramer g_framer;
// A line went out cut short: the receiver holds its start with no line end,
// and anything written next would be taken as the rest of that line. The
// port writes nothing more until it is closed and opened again.
bool g_lineCut = false;
// Why the last SendLine wrote nothing or not all of its line.
QString g_sendFailure;
// Each opening of the port, so that a hang-up is reported once and only for
// the port that hung up.
uint64_t g_openCount = 0;
uint64_t g_vanishReportedFor = 0;

// Closing the program: the request, who hears it, and what runs once every
// nested wait has unwound.
bool g_quitRequested = false;
bool g_restoring = false;  // SendRestoringLine is sending
std::vector<std::function<void()>> g_quitListeners;
int g_nestedWaits = 0;
struct Deferred {
    QPointer<QObject> context;
    std::function<void()> action;
};
std::vector<Deferred> g_whenUnwound;
bool g_unwoundPosted = false;

void postWhenUnwound();

void runWhenUnwound() {
    g_unwoundPosted = false;
    // Called from inside a nested wait after all: try again once it has ended.
    if (g_nestedWaits > 0) return;
    std::vector<Deferred> due;
    due.swap(g_whenUnwound);
    for (Deferred& d : due)
        if (d.context) d.action();
}

void postWhenUnwound() {
    if (g_unwoundPosted || g_whenUnwound.empty() || !QCoreApplication::instance()) return;
    g_unwoundPosted = true;
    QTimer::singleShot(0, QCoreApplication::instance(), &runWhenUnwound);
}

uint32_t errorMask(const SerialErrorCounts& was, const SerialErrorCounts& now) {
    uint32_t mask = 0;
    if (now.bufOverrun != was.bufOverrun) mask |= kErrInputOverflow;
    if (now.overrun != was.overrun) mask |= kErrOverrun;
    if (now.parity != was.parity) mask |= kErrParity;
    if (now.frame != was.frame) mask |= kErrFrame;
    if (now.brk != was.brk) mask |= kErrBreak;
    return mask;
}

// Line errors since the last query; with `ok`, also whether the device
// still answers at all.
uint32_t queryLineErrors() {
    if (!g_device) return 0;
    SerialErrorCounts now;
    if (!g_device->errorCounts(&now)) return 0;  // no counters here: no errors to report
    const uint32_t mask = errorMask(g_errorBase, now);
    g_errorBase = now;
    return mask;
}
}  // namespace

void ReportPortVanished() {
    if (!ComSettings.IsOpen || g_vanishReportedFor == g_openCount) return;
    g_vanishReportedFor = g_openCount;
    const uint64_t opening = g_openCount;
    QTimer::singleShot(0, QCoreApplication::instance(), [opening] {
        if (opening == g_openCount) CurrentLinkUi().portVanished();
    });
}

uint32_t QueryLineErrors() {
    // Reception has just read from the device: it answers, no need to ask.
    return queryLineErrors();
}

// ---- What the link shows ---------------------------------------------------

void LinkUi::showLinkStatus(bool, const QByteArray&) {}
void LinkUi::showOpenFailure(const QString& message, const QString& reason) {
    qWarning("%s (%s)", qPrintable(message), qPrintable(reason));
}
void LinkUi::showSettingsError(const QString& text) {
    qWarning("%s", qPrintable(text));
}
void LinkUi::addMonitorLine(const QByteArray&) {}
void LinkUi::portVanished() {}

LinkUi& CurrentLinkUi() {
    return g_ui ? *g_ui : g_defaultUi;
}
void SetLinkUi(LinkUi* ui) {
    g_ui = ui;
}

QString OpenFailureText(const QByteArray& portName) {
    // A port given as a path is named as the file system names it.
    return QStringLiteral("Can't Open ") + QFile::decodeName(portName) + QStringLiteral("    ");
}

void ShowLinkStatus() {
    CurrentLinkUi().showLinkStatus(ComSettings.IsOpen, ComSettings.PortName);
}

SerialDevice* PortHandle() {
    return g_device.get();
}

void NotifyReceiveThread() {
    if (g_thread) g_thread->wake();
}

// ---- Waiting with the windows alive ------------------------------------------

NestedWaitScope::NestedWaitScope() {
    ++g_nestedWaits;
}
NestedWaitScope::~NestedWaitScope() {
    if (--g_nestedWaits == 0) postWhenUnwound();
}

int NestedWaits() {
    return g_nestedWaits;
}

void RunWhenUnwound(QObject* context, std::function<void()> action) {
    g_whenUnwound.push_back({context, std::move(action)});
    if (g_nestedWaits == 0) postWhenUnwound();
}

void RequestQuit() {
    if (g_quitRequested) return;
    g_quitRequested = true;
    const std::vector<std::function<void()>> listeners = g_quitListeners;
    for (const auto& listener : listeners) listener();
}

bool QuitRequested() {
    return g_quitRequested;
}

void AddQuitListener(std::function<void()> listener) {
    g_quitListeners.push_back(std::move(listener));
}

namespace {
// When a wait last served the whole event loop.
QElapsedTimer g_eventsServed;
// A wait serves the whole event loop at least this often.
constexpr qint64 kServeEveryNs = 5'000'000;
}  // namespace

void ServePendingEvents() {
    NestedWaitScope nested;
    QCoreApplication::processEvents();
    g_eventsServed.start();
}

bool ServeEventsWhenDue() {
    if (g_eventsServed.isValid() && g_eventsServed.nsecsElapsed() < kServeEveryNs) return false;
    ServePendingEvents();
    return true;
}

namespace {

// The deadline timer of the wait at each depth of nesting, kept from one
// wait to the next: a wait per answer would otherwise make and destroy a
// timer object for every acknowledgement.
QTimer& deadlineTimer(int depth) {
    static std::vector<QPointer<QTimer>> timers;
    if (timers.size() <= size_t(depth)) timers.resize(size_t(depth) + 1);
    QPointer<QTimer>& timer = timers[size_t(depth)];
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    return *timer;
}
}  // namespace

bool ServeEventsUntil(const std::function<bool()>& done, QDeadlineTimer deadline, WaitKind kind) {
    NestedWaitScope nested;
    // Each pass of the event loop sleeps until something happens (bytes, a
    // timer, the operator), handles it and returns; the deadline is one
    // more timer, whose event ends a pass too.
    //
    // A receiver's answer mostly comes within a fraction of a millisecond,
    // and a pass of the event dispatcher costs more than the answer itself.
    // So, once the whole loop has been served within the last few
    // milliseconds, the wait listens to the device alone until then: an
    // answer costs one poll and one read. Everything else (timers, painting,
    // the operator, a slow receiver) is served at least that often.
    QTimer& timer = deadlineTimer(g_nestedWaits);
    const auto stopTimer = qScopeGuard([&timer] { timer.stop(); });
    bool timerStarted = false;
    while (!done()) {
        if (kind == WaitKind::Operator && g_quitRequested) return false;
        if (deadline.hasExpired()) {
            // An answer that came in time may not have been read yet when
            // one long event (a first paint on a loaded machine) took the
            // rest of the wait: one last look, without sleeping.
            QCoreApplication::processEvents();
            g_eventsServed.start();
            return done();
        }
        if (g_thread && g_eventsServed.isValid()) {
            const qint64 untilServe = kServeEveryNs - g_eventsServed.nsecsElapsed();
            const qint64 left = deadline.isForever() ? untilServe : deadline.remainingTimeNSecs();
            if (g_thread->ListenDirectly(std::min(untilServe, left))) continue;
        }
        if (!timerStarted && !deadline.isForever()) {
            timer.start(std::max<qint64>(deadline.remainingTime(), 0));
            timerStarted = true;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        g_eventsServed.start();
    }
    return true;
}

bool WaitReply(uint32_t timeoutMs) {
    // True as soon as the flag is seen; false once more than timeoutMs passed.
    return ServeEventsUntil([] { return ReplyFlag.isSet(); },
                            QDeadlineTimer(qint64(timeoutMs) + 1, Qt::PreciseTimer));
}

// ---- Opening, closing, sending -----------------------------------------------

bool OpenPort(bool startReceiving) {
    ClosePort();

    auto device = std::make_unique<SerialDevice>();
    if (!device->open(SerialDevice::devicePath(ComSettings.PortName))) {
        ComSettings.IsError = true;
        ComSettings.IsOpen = false;
        ComSettings.IsReceiving = false;
        if (ProbeDone) {
            CurrentLinkUi().showOpenFailure(OpenFailureText(ComSettings.PortName),
                                            device->errorText());
            ShowLinkStatus();
        }
        return false;
    }
    // A driver that refuses part of the settings leaves the port usable;
    // what it refused shows on the line, as with any serial tool.
    device->configure(LineParamsFrom(ComSettings));
    device->errorCounts(&g_errorBase);
    g_device = std::move(device);
    ++g_openCount;
    ComSettings.IsOpen = true;

    if (startReceiving) {
        ComSettings.IsError = false;
        ComSettings.IsReceiving = true;
        g_thread = std::make_unique<TRecvThread>(
            g_device->fd(), LineAssembler::ReceiveDelimiterMode(ComSettings.RecvDlmt));
        TRecvThread* receiver = g_thread.get();
        QObject::connect(receiver, &TRecvThread::finished, receiver, [receiver] {
            if (g_thread.get() == receiver) ComSettings.IsReceiving = false;
        });
        receiver->Execute();
    }
    if (ProbeDone) ShowLinkStatus();
    return true;
}

void ClosePort() {
    if (!ComSettings.IsOpen) return;
    // A reply handler runs inside the batch that reception is handling; the
    // port must not close under it.
    Q_ASSERT_X(TRecvThread::syncDepth() == 0, "ClosePort", "called from a reply handler");

    if (g_thread) {
        g_thread->requestStop();
        if (TRecvThread::syncDepth() > 0)
            g_thread.release()->deleteLater();  // still on the stack below us
        else
            g_thread.reset();
    }
    if (g_device) {
        g_device->close();  // drops DTR and RTS, restores the device's settings
        g_device.reset();
    }
    g_lineCut = false;
    ComSettings.IsError = false;
    ComSettings.IsOpen = false;
    ComSettings.IsReceiving = false;
    if (ProbeDone) ShowLinkStatus();
}

static LineTrace& lineTrace() {
    static LineTrace trace;
    return trace;
}

void SetLineTrace(LineTrace trace) {
    lineTrace() = std::move(trace);
}

void TraceLine(char direction, const QByteArray& line) {
    if (const LineTrace& trace = lineTrace()) trace(direction, line);
}

void SendLine(const QByteArray& line) {
    if (!ComSettings.IsOpen || !g_device) return;
    ReplyFlag.clear();
    g_sendFailure.clear();
    if (g_quitRequested && !g_restoring) {
        g_sendFailure = QStringLiteral("not sent: the program is closing");
        return;
    }
    if (g_lineCut) {
        // Said once in the monitor when the line was cut.
        ComSettings.IsError = true;
        g_sendFailure =
            QStringLiteral("not sent: an earlier line was cut short on %1; reopen the port")
                .arg(QString::fromLocal8Bit(ComSettings.PortName));
        return;
    }
    const QByteArray bytes = g_framer.frame(line, ComSettings.SendHead, ComSettings.SendDlmt);

    if (const uint32_t mask = queryLineErrors()) {
        if (ServiceMode)
            CurrentLinkUi().addMonitorLine(
                QByteArray("ErrorMask:0x") +
                QByteArray::number(mask, 16).toUpper().rightJustified(8, '0'));
        ComSettings.IsError = true;
        g_sendFailure = QStringLiteral("not sent: line error (mask 0x%1)")
                            .arg(QString::number(mask, 16).toUpper().rightJustified(8, '0'));
        NotifyReceiveThread();
        return;
    }
    TraceLine('>', line);
    const qsizetype written = g_device->writeAll(bytes.constData(), bytes.size());
    if (written == bytes.size()) return;

    if (written == 0 && g_device->errorCode() == EIO) {
        // The device no longer answers: it is gone, and nothing of the line
        // went out. The main window hears of it as for any unplugged port
        // (reception may stop on IsError before it reads the hang-up).
        // Asking the device first, line by line, would cost a system call
        // per line for what the write says anyway.
        ComSettings.IsError = true;
        g_sendFailure = QStringLiteral("not sent: %1 does not answer")
                            .arg(QString::fromLocal8Bit(ComSettings.PortName));
        ReportPortVanished();
        NotifyReceiveThread();
        return;
    }

    // The line did not go out whole (the device is gone, or the other end
    // took nothing for the write's time-out). Its start may already be on
    // the line without a line end: writing on would glue the next line onto
    // it, and ending it now could turn the cut line into a shorter command
    // the receiver accepts. So nothing more goes out on this port.
    g_lineCut = true;
    ComSettings.IsError = true;
    g_sendFailure =
        g_device->errorText() + QStringLiteral(
                                    " The line was cut; nothing more is sent until the port is "
                                    "reopened.");
    CurrentLinkUi().addMonitorLine("Send error: " + TextCodec::fromUnicode(g_sendFailure));
    if (g_device->errorCode() != EIO) {
        // What is still queued of the cut line need not go out.
        g_device->discardOutput();
        NotifyReceiveThread();
    } else {
        // The device is gone: the main window hears of it as for any
        // unplugged port.
        ReportPortVanished();
    }
}

void SendRestoringLine(const QByteArray& line) {
    g_restoring = true;
    SendLine(line);
    g_restoring = false;
}

QString SendFailure() {
    return g_sendFailure;
}

void ResetLinkForTests() {
    ProbeDone = false;
    ClosePort();
    ReplyFlag.clear();
    LoaderError.clear();
    Probing = false;
    ProbeDone = false;
    ServiceMode = false;
    ErasePages = 0;
    g_quitRequested = false;
    g_whenUnwound.clear();
    SetLinkUi(nullptr);
}
