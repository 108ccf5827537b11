#include "cli/PortSession.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "cli/Output.h"
#include "cli/PortHolders.h"
#include "core/commands/Commands.h"
#include "core/commands/IdentityReport.h"
#include "core/commands/VersionReply.h"
#include "core/journal/Journal.h"
#include "core/link/Settings.h"
#include "platform/SerialDevice.h"

namespace {

// A receiver refuses a line with a reply that ends in NAK ("ERR" NAK); the
// router shows the NAK as " 15h", and as it ends the line, a refusal is a
// line that ends so.
bool isRefusal(const QByteArray& rendered) {
    static const QByteArray nak = RenderLine(&Cmd::kNak, 1);
    return rendered.endsWith(nak);
}

}  // namespace

void OutputTail::add(const QByteArray& line) {
    lines << line;
    bytes += line.size();
    while (lines.size() > kOutputLines || (bytes > kOutputBytes && lines.size() > 1)) {
        bytes -= lines.first().size();
        lines.removeFirst();
        ++dropped;
    }
}

void Recorder::note(const QByteArray& line) {
    ++heard;
    lastLine = line;
    if (refusal.isEmpty() && isRefusal(line)) refusal = line;
    if (echo)
        echo(line);
    else if (tail)
        tail->add(line);
}

void Recorder::OnSystemReset() {
    note(Cmd::kSystemReset);
}

void Recorder::OnKeyCodeReply(const QByteArray& text) {
    // The line reaches the monitor next, and is heard there.
    if (reading) ApplyKeyCodeReply(rows, text);
}

void Recorder::OnLoaderRequest() {
    note(Cmd::kLoaderRequest);
    if (update) update->loaderRequested();
}

void Recorder::OnLoaderAnnounced(const QByteArray& text) {
    if (update) update->answerLoader(ErasePages);
    note(text);
}

void Recorder::showRateMismatch(const QByteArray& portName, int wanted, int actual, int below,
                                int above) {
    QStringList nearest;
    for (const int rate : {below, above})
        if (rate > 0) nearest << QString::number(rate);
    rateMismatch = QStringLiteral(
                       "%1 cannot run at %2 bit/s: its UART would run at %3 bit/s, "
                       "too far off for the receiver; the nearest it makes are %4 "
                       "bit/s (-b)")
                       .arg(QFile::decodeName(portName))
                       .arg(wanted)
                       .arg(actual)
                       .arg(nearest.join(QStringLiteral(" and ")));
}

PortSession::PortSession(const PortJob& job) : job_(job) {
    rec_.onVanished = [this] {
        if (vanishedPhase_.isEmpty()) vanishedPhase_ = phase_;
    };
    SetLinkUi(&rec_);
    Replies& r = LinkReplies();
    r.listeningToLoader = [this] { return rec_.listeningToLoader(); };
    const auto to = [this](void (Recorder::*handler)(const QByteArray&)) {
        return [this, handler](const QByteArray& text) { (rec_.*handler)(text); };
    };
    QObject::connect(&r, &Replies::otherLine, &listening_, to(&Recorder::OnOtherLine));
    QObject::connect(&r, &Replies::loaderLine, &listening_, to(&Recorder::OnLoaderLine));
    QObject::connect(&r, &Replies::versionReply, &listening_, to(&Recorder::OnVersionReply));
    QObject::connect(&r, &Replies::identityReply, &listening_, to(&Recorder::OnIdentityReply));
    QObject::connect(&r, &Replies::keyCodeReply, &listening_, to(&Recorder::OnKeyCodeReply));
    QObject::connect(&r, &Replies::deviceReply, &listening_, to(&Recorder::OnDeviceReply));
    QObject::connect(&r, &Replies::loaderAnnounced, &listening_, to(&Recorder::OnLoaderAnnounced));
    QObject::connect(&r, &Replies::loaderProgress, &listening_, to(&Recorder::ShowLoaderProgress));
    QObject::connect(&r, &Replies::systemReset, &listening_, [this] { rec_.OnSystemReset(); });
    QObject::connect(&r, &Replies::loaderRequest, &listening_, [this] { rec_.OnLoaderRequest(); });
}

PortSession::~PortSession() {
    ClosePort();
    LinkReplies().listeningToLoader = nullptr;
    SetLinkUi(nullptr);
}

PortResult PortSession::run(JobProgress& progress) {
    QElapsedTimer clock;
    clock.start();
    result_.port = job_.port;
    if (!prepare()) {
        // nothing sent, the port not even opened: the file is not fit to
        // go, the output has nowhere to go, or the check was all
    } else if (stoppedBeforeOpening()) {
        // a signal while the file was read: the port is not even opened
    } else if (configure(), open()) {
        recordStart();
        perform(progress);
        // A pulled cable ends the job where it was, whatever step noticed
        // it: nothing that was promised can be confirmed any more.
        if (vanished() && !QuitRequested()) fail(phase_);
        // Said once the job has put the receiver back as far as it could.
        if (!vanishedAt_.isEmpty()) result_.result = vanishedText();
    }
    if (result_.status == kExitOk && !QuitRequested() && hasStages())
        progress.stage(QStringLiteral("done"));
    if (QuitRequested() && result_.status == kExitOk) {
        // Said once, at the end: what was going on, and where the
        // receiver was left by the lines that put it back.
        result_.status = InterruptedStatus();
        result_.result = QStringLiteral("interrupted %1; %2").arg(phase_, left_);
    }
    // The receiver as it names itself, without the settings that follow
    // its name in setup mode.
    result_.receiver = ReceiverOfVersionReply(rec_.version);
    result_.seconds = clock.elapsed() / 1000.0;
    // Once the result is known, never in the middle of the transfer.
    if (opened_) recordChange();
    return result_;
}

// A signal (Ctrl-C, SIGTERM) that came while a file was read and checked
// is heard here, before the port is opened.
bool PortSession::stoppedBeforeOpening() {
    ServePendingEvents();
    if (!QuitRequested()) return false;
    phase_ = QStringLiteral("before the port was opened");
    left_ = QStringLiteral("nothing was sent");
    return true;
}

// "while ...", "at key ...", "after ...": a phrase that says where a job was.
static bool during(const QString& phrase) {
    return phrase.startsWith(QLatin1String("while ")) || phrase.startsWith(QLatin1String("at ")) ||
           phrase.startsWith(QLatin1String("after "));
}

void PortSession::fail(const QString& why, int status) {
    if (result_.status != kExitOk) return;  // the first failure is the one to report
    // A wait cut short by a signal is no fault of the receiver's: the
    // interruption is reported instead, once the receiver is put back.
    if (QuitRequested() && status == kExitReceiverFailed) return;
    if (vanished() && status == kExitReceiverFailed) {
        result_.status = kExitPortUnavailable;
        // A reason the pull caused (no answer, a boot loader that did not
        // ask) says less than where the job was.
        vanishedAt_ = during(why) ? why : vanishedPhase_.isEmpty() ? phase_ : vanishedPhase_;
        result_.result = vanishedText();
        return;
    }
    result_.status = status;
    result_.result = why;
}

// The port vanished: where the job was, where that left the receiver, and
// what to do.
QString PortSession::vanishedText() const {
    QString text = QStringLiteral("the port vanished (cable or adapter pulled?)") +
                   (during(vanishedAt_) ? QStringLiteral(" ") : QStringLiteral(": ")) + vanishedAt_;
    // Where the receiver is, unless nothing reached it; a command that
    // finishes the job is named there already.
    const bool saysWhatToRun = left_.contains(QLatin1String("' again"));
    if (opened_ && !left_.isEmpty() && !left_.startsWith(QLatin1String("nothing was")))
        text += QStringLiteral("; ") + left_;
    return text + (saysWhatToRun ? QStringLiteral(", once it is plugged in again")
                                 : QStringLiteral("; plug it in again and repeat the command"));
}

// A receiver that does not answer: when another program has the port
// open (without the lock that would have kept us out), it is the likely
// reason, and the operator needs its name.
void PortSession::noAnswer(const QString& why) {
    const QString device = SerialDevice::devicePath(job_.port);
    const QList<PortHolder> holders = vanished() ? QList<PortHolder>() : OtherPortHolders(device);
    if (holders.isEmpty()) return fail(why);
    fail(QStringLiteral("%1; %2 is also open in %3, which may take the receiver's replies: "
                        "close it and try again")
             .arg(why, device, HolderList(holders)));
}

// The settings of the window tool, with the port and what was given.
void PortSession::configure() {
    LoadSettings();
    ProbeDone = true;  // no search here: a port that fails to open is reported
    ComSettings.PortName = job_.port;
    if (job_.line.baudRate) ComSettings.BaudRate = *job_.line.baudRate;
    if (job_.line.parity) ComSettings.Parity = *job_.line.parity;
    if (job_.line.stopBits) ComSettings.StopBits = *job_.line.stopBits;
    ComSettings.ByteSize = 8;
}

bool PortSession::open() {
    // A port that is in use is reported at once, with whoever holds it: no
    // part of this program holds a port it is about to open.
    // A port that vanished in this job is not looked for again: the job
    // ends there, saying where it was.
    if (vanished()) {
        fail(phase_);
        return false;
    }
    rec_.rateMismatch.clear();
    if (!OpenPort(true)) return openFailed();
    if (!rec_.rateMismatch.isEmpty()) {
        // The line would run at another rate without a word: nothing goes out.
        ClosePort();
        fail(rec_.rateMismatch + QStringLiteral("; nothing was sent"), kExitPortUnavailable);
        return false;
    }
    return opened_ = true;
}

bool PortSession::openFailed() {
    fail(rec_.openFailure.isEmpty() ? QStringLiteral("cannot open the port") : rec_.openFailure,
         kExitPortUnavailable);
    return false;
}

bool PortSession::awaitVersion(const QByteArray& line, int ms, bool (*accept)(const QByteArray&),
                               WaitKind kind) {
    rec_.version.clear();
    if (kind == WaitKind::Housekeeping)
        SendRestoringLine(line);
    else
        SendLine(line);
    return ServeEventsUntil(
        [this, accept] { return !rec_.version.isEmpty() && accept(rec_.version); },
        QDeadlineTimer(ms), kind);
}

bool PortSession::version() {
    phase_ = QStringLiteral("while waiting for the version");
    if (awaitVersion(Cmd::kVer, kAnswerMs, [](const QByteArray&) { return true; })) {
        result_.output << rec_.version;
        result_.result = QStringLiteral("ok");
        return true;
    }
    noAnswer(QStringLiteral("no answer"));
    return false;
}

bool PortSession::enterSetupMode() {
    phase_ = QStringLiteral("while waiting for setup mode");
    left_ = QStringLiteral("nothing was written");
    if (awaitVersion(Cmd::kVersionS, kSetupModeMs, &InSetupMode)) return true;
    if (QuitRequested()) return false;
    if (rec_.version.isEmpty())
        noAnswer(QStringLiteral("no answer"));
    else
        fail(QStringLiteral("the receiver did not enter setup mode"));
    return false;
}

bool PortSession::startInSetupMode() {
    if (enterSetupMode()) return true;
    // The receiver may have gone into setup mode as the stop came.
    if (QuitRequested()) leaveSetupMode();
    return false;
}

void PortSession::leaveSetupMode() {
    // Also after a failure or an interruption: the receiver is not left
    // in setup mode. Its acknowledgement is awaited so that the line is
    // out before the port closes.
    SendRestoringLine(Cmd::kSetupExit);
    const bool left = ServeEventsUntil([] { return ReplyFlag.isSet(); }, QDeadlineTimer(kAnswerMs),
                                       WaitKind::Housekeeping);
    left_ += left ? QStringLiteral("; the receiver left setup mode")
                  : QStringLiteral("; the receiver did not confirm leaving setup mode");
}

bool PortSession::readInto(QList<KeyCodeRow>& rows, KeySteps* steps) {
    rec_.rows = EmptyKeyCodeRows();
    rec_.reading = true;
    const KeyCodeTransferResult r = ReadKeyCodes(1, steps);
    rec_.reading = false;
    if (!r.completed) {
        noAnswer(vanished()
                     ? QStringLiteral("while reading key %1 of %2").arg(r.lastKey).arg(kKeyCount)
                     : QStringLiteral("key %1 was not answered").arg(r.lastKey));
        return false;
    }
    rows = rec_.rows;
    return true;
}

QByteArray PortSession::deviceId() {
    rec_.identity.clear();
    SendLine(Cmd::kRadioQuery);
    ServeEventsUntil([this] { return !rec_.identity.isEmpty(); }, QDeadlineTimer(kAnswerMs));
    return ParseIdentityReport(rec_.identity).deviceId.value_or(QByteArray()).trimmed();
}

bool PortSession::radioModel() const {
    const QByteArray model = ModelOfVersionReply(rec_.version);
    return model == "KQ24" || model == "920D";
}

void PortSession::pause(int ms) {
    ServeEventsUntil([] { return false; }, QDeadlineTimer(ms));
}

// One row in the journal of changes for a job that set out to change the
// receiver and reached it. The job's own result stands whatever becomes
// of the row.
// The row of a job that is to change the receiver, written as it begins:
// a job that never ends (kill -9, a power cut) still leaves its trace. Its
// end writes the row again with the result.
void PortSession::recordStart() {
    if (change().isEmpty()) return;
    journalUid_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    JournalRow row = changeRow();
    row.result = Journal::kStartedResult;
    Journal::record(row);
}

JournalRow PortSession::changeRow() const {
    JournalRow row = JournalRowForPort(job_.port);
    row.uid = journalUid_;
    row.operation = change();
    if (!job_.file.isEmpty()) {
        row.file = job_.fromStandardInput ? QStringLiteral("standard input")
                                          : QFileInfo(job_.file).absoluteFilePath();
        // What was sent, as read once: the image, or the table's lines.
        row.sent = sent();
    }
    return row;
}

void PortSession::recordChange() {
    const QString operation = change();
    if (operation.isEmpty()) return;
    JournalRow row = changeRow();
    // The receiver as it was before the change (a firmware update names
    // the version it had and, in the result, the one it has now).
    row.receiver =
        Shown(versionBefore_.isEmpty() ? ReceiverOfVersionReply(rec_.version) : versionBefore_);
    if (!rec_.identity.isEmpty())
        row.receiverId =
            Shown(ParseIdentityReport(rec_.identity).deviceId.value_or(QByteArray()).trimmed());
    if (row.receiverId.isEmpty()) row.receiverId = Shown(job_.knownId);
    if (!result_.id.isEmpty() && row.receiverId.isEmpty()) row.receiverId = Shown(result_.id);
    if (result_.status == kExitOk) {
        // "Completed" is the update's word; the journal says "ok".
        row.result = result_.result.startsWith(QLatin1String("Completed"))
                         ? QStringLiteral("ok") + result_.result.mid(9)
                         : result_.result;
        if (!versionAfter_.isEmpty() && versionAfter_ != versionBefore_)
            row.result += QStringLiteral(" (now %1)").arg(Shown(versionAfter_));
    } else if (QuitRequested() && result_.status == InterruptedStatus()) {
        row.result = result_.result;  // "interrupted while ...; where it was left"
    } else {
        row.result = QStringLiteral("failed: ") + result_.result;
    }
    Journal::record(row);
}
