#include "core/link/Link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/link/Framing.h"
#include "core/link/LinkPrivate.h"
#include "core/link/RecvThread.h"
#include "core/link/Traffic.h"
#include "platform/SerialDevice.h"
#include "platform/TextCodec.h"

ReplyFlagType ReplyFlag;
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

// Framed lines the driver has not taken yet, in the order they were sent.
// The event loop writes them as the line takes them (a notifier on the
// device being writable), so that no send ever blocks the windows. A queue
// that does not move for kOutputStuckMs is given up (the line is cut).
QByteArray g_pending;
std::unique_ptr<QSocketNotifier> g_writable;
QTimer* g_stuck = nullptr;
// More than this waiting is not a line that is slow but one that is stuck.
constexpr qsizetype kMaxPending = qsizetype(1) << 20;

void lineCut(const QString& why);
void writePending();

// How long `bytes` take on the line at the port's rate: twelve bits a byte
// (start, eight data, parity, two stop bits at most).
qint64 msOnTheLine(qsizetype bytes) {
    return qint64(bytes) * 12 * 1000 / std::max(ComSettings.BaudRate, 300);
}

QTimer& stuckTimer() {
    if (!g_stuck) {
        g_stuck = new QTimer(QCoreApplication::instance());
        g_stuck->setSingleShot(true);
        g_stuck->setInterval(kOutputStuckMs);
        QObject::connect(g_stuck, &QTimer::timeout, [] {
            if (g_pending.isEmpty() || !g_device) return;
            lineCut(QStringLiteral("%1 took no more data for %2 ms; %3 bytes were not sent.")
                        .arg(QFile::decodeName(ComSettings.PortName))
                        .arg(kOutputStuckMs)
                        .arg(g_pending.size()));
        });
    }
    return *g_stuck;
}

void dropPending() {
    g_pending.clear();
    if (g_writable) g_writable->setEnabled(false);
    if (g_stuck) g_stuck->stop();
}

// Bytes are waiting: write them as the device takes them.
void armOutput() {
    if (!g_writable) {
        g_writable = std::make_unique<QSocketNotifier>(g_device->fd(), QSocketNotifier::Write);
        QObject::connect(g_writable.get(), &QSocketNotifier::activated, &writePending);
    }
    g_writable->setEnabled(true);
    if (!stuckTimer().isActive()) stuckTimer().start();
}

// The device has failed a write (`written` bytes of the current piece went
// out). Nothing of it at all and the device gone: the line was not sent.
// Otherwise part of a line may be on the wire: it is cut.
void writeFailed(bool nothingWritten) {
    if (nothingWritten && g_device->errorCode() == EIO) {
        // The device no longer answers: it is gone, and nothing of the line
        // went out. The main window hears of it as for any unplugged port
        // (reception may stop on IsError before it reads the hang-up).
        dropPending();
        ComSettings.IsError = true;
        g_sendFailure = QStringLiteral("not sent: %1 does not answer")
                            .arg(QString::fromLocal8Bit(ComSettings.PortName));
        ReportPortVanished();
        NotifyReceiveThread();
        return;
    }
    lineCut(g_device->errorText());
}

// The line did not go out whole (the device is gone, or the other end took
// nothing for the time-out). Its start may already be on the line without a
// line end: writing on would glue the next line onto it, and ending it now
// could turn the cut line into a shorter command the receiver accepts. So
// nothing more goes out on this port until it is opened again.
void lineCut(const QString& why) {
    dropPending();
    g_lineCut = true;
    ComSettings.IsError = true;
    g_sendFailure =
        why + QStringLiteral(" The line was cut; nothing more is sent until the port is reopened.");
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

void writePending() {
    if (!g_device || g_pending.isEmpty()) {
        if (g_writable) g_writable->setEnabled(false);
        return;
    }
    const qsizetype n = g_device->writeSome(g_pending.constData(), g_pending.size());
    if (n < 0) return writeFailed(false);
    if (n > 0) {
        g_pending.remove(0, n);
        stuckTimer().start();  // it moves: the time-out counts from here
    }
    if (g_pending.isEmpty()) dropPending();
}

// Reception tells of the batch it handles; a wait or a dialog there would
// hold it up, and no byte would be read before the handler returned.
void warnInsideReception(const char* what) {
    static int warned = 0;
    if (warned++ < 5)
        qWarning("vserlnk: %s inside a reply handler refused: reception must not wait", what);
}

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

// Line errors since the last query; 0 where the driver keeps no counters.
uint32_t queryLineErrors() {
    if (!g_device) return 0;
    SerialErrorCounts now;
    if (!g_device->errorCounts(&now)) return 0;  // no counters here: no errors to report
    const uint32_t mask = errorMask(g_errorBase, now);
    g_errorBase = now;
    return mask;
}
}  // namespace

namespace {
// The opening whose hang-up the main window has yet to hear of (0: none).
uint64_t g_vanishNoticeFor = 0;

// Tells the main window, once, that the port it has open hung up; nothing
// when the port has been opened again since.
void deliverVanishNotice() {
    const uint64_t opening = g_vanishNoticeFor;
    g_vanishNoticeFor = 0;
    if (opening != 0 && opening == g_openCount) CurrentLinkUi().portVanished();
}
}  // namespace

void ReportPortVanished() {
    if (!ComSettings.IsOpen || g_vanishReportedFor == g_openCount) return;
    g_vanishReportedFor = g_openCount;
    g_vanishNoticeFor = g_openCount;
    QTimer::singleShot(0, QCoreApplication::instance(), &deliverVanishNotice);
}

uint32_t QueryLineErrors() {
    // Reception has just read from the device: it answers, no need to ask.
    return queryLineErrors();
}

// ---- Answers to requests ---------------------------------------------------

const ReplyFlagType::Request* ReplyFlagType::find(uint64_t id) const {
    for (uint64_t i = 0; i < std::min<uint64_t>(count_, kKept); ++i)
        if (requests_[i].id == id) return &requests_[i];
    return nullptr;
}

void ReplyFlagType::raise(const Cmd::Answer& answer) {
    if (anyAnswer_) {
        unsentSet_ = true;
        return;
    }
    if (answer.kind == Cmd::Answer::Ack) {
        // An acknowledgement is the answer to the line sent last.
        latest()->answered = true;
        return;
    }
    // The newest line this reply belongs to.
    for (uint64_t back = 0; back < std::min<uint64_t>(count_, kKept); ++back) {
        Request& r = requests_[(count_ - 1 - back) % kKept];
        if (Cmd::Answers(answer, r.line)) {
            r.answered = true;
            return;
        }
    }
}

void ReplyFlagType::clear() {
    unsentSet_ = false;
    if (Request* r = latest()) r->answered = false;
}

bool ReplyFlagType::isSet() const {
    if (anyAnswer_) return unsentSet_;
    return latest()->answered;
}

bool ReplyFlagType::answered(uint64_t request) const {
    if (anyAnswer_) return unsentSet_;
    const Request* r = find(request);
    return r && r->answered;
}

void ReplyFlagType::sent(const QByteArray& line) {
    anyAnswer_ = false;
    Request& r = requests_[count_ % kKept];
    ++count_;
    r.id = next_++;
    r.line = line;
    r.answered = false;
}

void ReplyFlagType::reset() {
    for (Request& r : requests_) r = Request{};
    count_ = 0;
    anyAnswer_ = true;
    unsentSet_ = false;
}

bool InsideReception() {
    return TRecvThread::syncDepth() > 0;
}

qsizetype OutputPending() {
    return g_pending.size();
}

bool FlushOutput(WaitKind kind) {
    // The stuck timer ends a queue that does not move. The deadline is a last
    // resort against a line that moves but far slower than its rate: twice
    // the time the waiting bytes take on the line, and never less than the
    // stuck timer's own (a fixed one gave up on a long line that was still
    // going out, and said no reason).
    const QDeadlineTimer deadline(2 * (kOutputStuckMs + msOnTheLine(g_pending.size())));
    ServeEventsUntil([] { return g_pending.isEmpty() || !ComSettings.IsOpen || g_lineCut; },
                     deadline, kind);
    if (PortHungUp() && g_sendFailure.isEmpty())
        g_sendFailure = QStringLiteral("not sent whole: %1 vanished")
                            .arg(QFile::decodeName(ComSettings.PortName));
    if (!g_pending.isEmpty() && ComSettings.IsOpen && !g_lineCut && !PortHungUp() &&
        !(kind == WaitKind::Operator && g_quitRequested))
        lineCut(QStringLiteral("%1 took the line far slower than its rate; %2 bytes were not sent.")
                    .arg(QFile::decodeName(ComSettings.PortName))
                    .arg(g_pending.size()));
    if (!ComSettings.IsOpen && g_sendFailure.isEmpty())
        g_sendFailure = QStringLiteral("not sent whole: the port was closed");
    return ComSettings.IsOpen && g_pending.isEmpty() && SendFailure().isEmpty();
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
void LinkUi::showRateMismatch(const QByteArray& portName, int wanted, int actual, int, int) {
    qWarning("%s runs at %d bit/s, not %d", portName.constData(), actual, wanted);
}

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

uint64_t PortOpenings() {
    return g_openCount;
}

bool PortHungUp() {
    return ComSettings.IsOpen && g_vanishReportedFor == g_openCount;
}

void NotifyReceiveThread() {
    if (g_thread) g_thread->wake();
}

namespace {
bool g_held = false;
}

void HoldReception(bool held) {
    if (g_held == held) return;
    g_held = held;
    if (g_thread) g_thread->setHeld(held);
}

bool ReceptionHeld() {
    return g_held;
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
    if (InsideReception()) {
        warnInsideReception("a wait");
        return done();
    }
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
    // the operator, a slow receiver) is served at least that often. It earns
    // its place: without it an acknowledgement round trip of bench/link_bench
    // costs 1.8 times the instructions and an image run of bench/download_bench
    // 1.3 times.
    QTimer& timer = deadlineTimer(g_nestedWaits);
    const auto stopTimer = qScopeGuard([&timer] { timer.stop(); });
    bool timerStarted = false;
    while (!done()) {
        if (kind == WaitKind::Operator && g_quitRequested) return false;
        if (PortHungUp()) {
            // The window hears of it inside this wait, while the port is
            // still open, as it would have in a wait that ran to its time.
            deliverVanishNotice();
            return done();
        }
        if (deadline.hasExpired()) {
            // An answer that came in time may not have been read yet when
            // one long event (a first paint on a loaded machine) took the
            // rest of the wait: one last look, without sleeping, at what
            // is due (a line's idle delivery, bytes heard) and at what the
            // device holds, judged as if it had been heard in time.
            QCoreApplication::processEvents();
            g_eventsServed.start();
            if (done()) return true;
            return g_thread ? g_thread->CatchUp(done) : false;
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
    // True as soon as the answer is seen; false once more than timeoutMs
    // passed. The request is the one current now: a line sent meanwhile by
    // someone else (a reset cycle inside a pause) does not answer it.
    const uint64_t request = ReplyFlag.request();
    return ServeEventsUntil([request] { return ReplyFlag.answered(request); },
                            QDeadlineTimer(qint64(timeoutMs) + 1, Qt::PreciseTimer));
}

// ---- Opening, closing, sending -----------------------------------------------

bool OpenPort(bool startReceiving) {
    if (InsideReception()) {
        warnInsideReception("opening the port");
        return ComSettings.IsOpen;
    }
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
    // The kernel reports the rate asked for whatever the UART makes of it.
    const int wanted = LineParamsFrom(ComSettings).baudRate;
    if (ProbeDone && SerialDevice::RateTooFarOff(wanted, g_device->lineRate())) {
        const auto [below, above] = SerialDevice::UartRatesAround(g_device->uartClock(), wanted);
        CurrentLinkUi().showRateMismatch(ComSettings.PortName, wanted, g_device->lineRate(), below,
                                         above);
    }

    if (startReceiving) {
        ComSettings.IsError = false;
        ComSettings.IsReceiving = true;
        g_thread = std::make_unique<TRecvThread>(
            g_device->fd(), LineAssembler::ReceiveDelimiterMode(ComSettings.RecvDlmt));
        TRecvThread* receiver = g_thread.get();
        receiver->setHeld(g_held);
        QObject::connect(receiver, &TRecvThread::finished, receiver, [receiver] {
            if (g_thread.get() == receiver) ComSettings.IsReceiving = false;
        });
        receiver->Execute();
    }
    if (ProbeDone) ShowLinkStatus();
    return true;
}

namespace {
// The lines sent before a close are to reach the receiver ("Setup:EXIT"
// before a disconnect): wait, serving events, while what is queued here and
// in the driver goes out, about as long as those bytes take on the line.
void letOutputGo() {
    if (!g_device || g_lineCut || ComSettings.IsError) return;
    const qsizetype waiting = g_pending.size() + g_device->queuedOutput();
    if (waiting == 0) return;
    const qint64 allowed = std::min<qint64>(kOutputStuckMs, 100 + msOnTheLine(waiting));
    // The driver's queue empties without an event to tell of it.
    QTimer tick;
    tick.start(5);
    ServeEventsUntil(
        [] {
            return !g_device || ComSettings.IsError ||
                   (g_pending.isEmpty() && g_device->queuedOutput() == 0);
        },
        QDeadlineTimer(allowed), WaitKind::Housekeeping);
}
}  // namespace

void ClosePort() {
    if (!ComSettings.IsOpen) return;
    if (InsideReception()) {
        // A reply handler runs inside the batch that reception is handling;
        // the port must not close under it. It closes once the batch is done.
        warnInsideReception("closing the port");
        const uint64_t opening = g_openCount;
        QTimer::singleShot(0, QCoreApplication::instance(), [opening] {
            if (opening == g_openCount) ClosePort();
        });
        return;
    }
    letOutputGo();
    // The wait served events: someone may have closed the port meanwhile.
    if (!ComSettings.IsOpen) return;

    if (g_thread) {
        g_thread->requestStop();
        g_thread.reset();
    }
    dropPending();
    g_writable.reset();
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
    ReplyFlag.sent(line);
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
    const QByteArray bytes = FrameLine(line, ComSettings.SendHead, ComSettings.SendDlmt);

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
    Traffic().tellSent(bytes, LinkTime::now());
    if (!g_pending.isEmpty()) {
        // Behind what is still waiting, in order.
        if (g_pending.size() + bytes.size() > kMaxPending) {
            lineCut(QStringLiteral("%1 takes no data: %2 bytes are waiting.")
                        .arg(QFile::decodeName(ComSettings.PortName))
                        .arg(g_pending.size()));
            return;
        }
        g_pending += bytes;
        return;
    }
    const qsizetype written = g_device->writeSome(bytes.constData(), bytes.size());
    if (written < 0) return writeFailed(true);
    if (written == bytes.size()) return;
    g_pending = bytes.mid(written);
    armOutput();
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
    ReplyFlag.reset();
    LoaderError.clear();
    Probing = false;
    ProbeDone = false;
    ServiceMode = false;
    ErasePages = 0;
    g_quitRequested = false;
    g_held = false;
    g_whenUnwound.clear();
    SetLinkUi(nullptr);
}
