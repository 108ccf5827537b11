#include "cli/PortJob.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <algorithm>

#include "cli/PortHolders.h"
#include "core/commands/Commands.h"
#include "core/commands/IdentityReport.h"
#include "core/commands/VersionReply.h"
#include "core/files/HexImage.h"
#include "core/files/KeyCodeFile.h"
#include "core/journal/Journal.h"
#include "core/link/Link.h"
#include "core/link/Router.h"
#include "core/link/Settings.h"
#include "core/ops/FirmwareRun.h"
#include "core/ops/KeyCodeTransfer.h"
#include "platform/AtomicFile.h"
#include "platform/SerialDevice.h"
#include "platform/TerminationSignals.h"
#include "platform/TextCodec.h"

namespace {

constexpr int kAnswerMs = 500;           // a "Ver" is answered at once or not at all
constexpr int kSetupModeMs = 1000;       // the receiver's switch into setup mode
constexpr int kLoaderPauseMs = 500;      // a restart of the receiver
constexpr int kLoaderRequestMs = 60000;  // the boot loader starts and erases the flash
constexpr int kLoaderStartMs = 1000;     // from its request to the first line of the image

QString shown(const QByteArray& cp932) {
    return TextCodec::toUnicode(cp932);
}

// A word of a command line, quoted for a shell where it needs it.
QString shellWord(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+,-]+$"));
    if (plain.match(word).hasMatch()) return word;
    QString quoted = word;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return '\'' + quoted + '\'';
}

// A receiver refuses a line with a reply that ends in NAK ("ERR" NAK); the
// router shows the NAK as " 15h", and as it ends the line, a refusal is a
// line that ends so.
bool isRefusal(const QByteArray& rendered) {
    static const QByteArray nak = RenderLine(&Cmd::kNak, 1);
    return rendered.endsWith(nak);
}

// The last replies of a send, bounded by kOutputLines and kOutputBytes.
struct OutputTail {
    QByteArrayList lines;
    qsizetype bytes = 0;
    qint64 dropped = 0;
    void add(const QByteArray& line) {
        lines << line;
        bytes += line.size();
        while (lines.size() > kOutputLines || (bytes > kOutputBytes && lines.size() > 1)) {
            bytes -= lines.first().size();
            lines.removeFirst();
            ++dropped;
        }
    }
};

// Hears every received line but keeps only what the jobs look at: a
// receiver may send without end. The replies that answer a command raise
// the flag as the window's handlers do.
void announce(JobProgress* progress, const QString& stage) {
    if (progress) progress->stage(stage);
}

// How a table read from a receiver differs from the one it should hold: by
// what the receiver keeps of a key (its code and, for a key in use, the
// delimiter and repeat numbers).
struct TableDifference {
    int firstKey = 0;  // 0: the same
    int keys = 0;      // how many keys differ
};
TableDifference CompareKeyTables(const QList<KeyCodeRow>& wanted, const QList<KeyCodeRow>& read) {
    TableDifference d;
    for (int key = 1; key <= kKeyCount; ++key) {
        const KeyCodeRow& a = wanted[key - 1];
        const KeyCodeRow& b = read[key - 1];
        if (a.txCode != b.txCode ||
            (!a.txCode.isEmpty() && (DelimiterCode(a.delimit) != DelimiterCode(b.delimit) ||
                                     RepeatCode(a.repeat) != RepeatCode(b.repeat)))) {
            if (d.firstKey == 0) d.firstKey = key;
            ++d.keys;
        }
    }
    return d;
}
class Recorder : public ReplyHandlers, public LinkUi {
  public:
    quint64 heard = 0;    // lines so far ("quiet" waits for one)
    QByteArray lastLine;  // a boot loader's last word
    QByteArray refusal;   // the first refusal since it was cleared
    // While a send runs, each line goes to one of these.
    std::function<void(const QByteArray&)> echo;
    OutputTail* tail = nullptr;
    void note(const QByteArray& line) {
        ++heard;
        lastLine = line;
        if (refusal.isEmpty() && isRefusal(line)) refusal = line;
        if (echo)
            echo(line);
        else if (tail)
            tail->add(line);
    }
    QByteArray version;
    bool reading = false;
    QList<KeyCodeRow> rows = EmptyKeyCodeRows();
    QString openFailure;

    bool loaderMode = false;  // the boot loader's lines drive a firmware run
    bool loaderAsks = false;  // it has asked for the image
    bool listeningToLoader() const override { return loaderMode; }
    void OnOtherLine(const QByteArray& text) override { note(text); }
    void OnLoaderLine(const QByteArray& text) override { note(text); }
    void OnSystemReset() override { note(Cmd::kSystemReset); }
    // The router takes each reply as the answer to the line it belongs to.
    void OnVersionReply(const QByteArray& text) override {
        version = text;
        note(text);
    }
    QByteArray identity;  // the last identity line
    void OnIdentityReply(const QByteArray& text) override {
        identity = text;
        note(text);
    }
    void OnKeyCodeReply(const QByteArray& text) override {
        // The line reaches the monitor next, and is heard there.
        if (reading) ApplyKeyCodeReply(rows, text);
    }
    void OnDeviceReply(const QByteArray& text) override { note(text); }
    void OnLoaderRequest() override {
        note(Cmd::kLoaderRequest);
        loaderAsks = true;
    }
    void OnLoaderAnnounced(const QByteArray& text) override { note(text); }
    void ShowLoaderProgress(const QByteArray& text) override { note(text); }

    void showOpenFailure(const QString& message, const QString& reason) override {
        // The reason names the port and what to do about it.
        openFailure = reason.isEmpty() ? message.trimmed() : reason;
    }
    void showSettingsError(const QString&) override {}

    // The device is gone: a pulled cable or adapter. The waits run out on
    // their own; the failure they report is then the port's, not the
    // receiver's.
    bool vanished = false;
    void portVanished() override { vanished = true; }
};

class Session {
  public:
    explicit Session(const PortJob& job) : job_(job) {
        SetReplyHandlers(&rec_);
        SetLinkUi(&rec_);
    }
    ~Session() {
        ClosePort();
        SetReplyHandlers(nullptr);
        SetLinkUi(nullptr);
    }

    PortResult run(JobProgress* progress) {
        QElapsedTimer clock;
        clock.start();
        result_.port = job_.port;
        if ((job_.command == QLatin1String("firmware") ||
             job_.command == QLatin1String("check-image")) &&
            !loadImage()) {
            // nothing sent: the image is not fit to go
        } else if (job_.command == QLatin1String("check-image")) {
            result_.result = QStringLiteral("ok");  // no port: the check was all
        } else if ((job_.command == QLatin1String("table-write") ||
                    job_.command == QLatin1String("table-verify")) &&
                   !loadTable()) {
            // nothing sent, the port not even opened: the file is no table
        } else if (job_.command == QLatin1String("table-read") && !outputWritable()) {
            // nothing sent: the table read would have nowhere to go
        } else if (stoppedBeforeOpening()) {
            // a signal while the file was read: the port is not even opened
        } else if (configure(), open()) {
            if (job_.command == QLatin1String("version") || job_.command == QLatin1String("probe"))
                version();
            else if (job_.command == QLatin1String("identify"))
                identify();
            else if (job_.command == QLatin1String("send"))
                send();
            else if (job_.command == QLatin1String("table-write"))
                tableWrite(progress);
            else if (job_.command == QLatin1String("table-read"))
                tableRead(progress);
            else if (job_.command == QLatin1String("firmware"))
                firmware(progress);
            else if (job_.command == QLatin1String("table-verify"))
                tableVerify(progress);
        }
        if (result_.status == kExitOk && !QuitRequested() &&
            (job_.command.startsWith(QLatin1String("table-")) ||
             job_.command == QLatin1String("firmware")))
            announce(progress, QStringLiteral("done"));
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

  private:
    // A signal (Ctrl-C, SIGTERM) that came while a file was read and checked
    // is heard here, before the port is opened.
    bool stoppedBeforeOpening() {
        ServePendingEvents();
        if (!QuitRequested()) return false;
        phase_ = QStringLiteral("before the port was opened");
        left_ = QStringLiteral("nothing was sent");
        return true;
    }

    void fail(const QString& why, int status = kExitReceiverFailed) {
        if (result_.status != kExitOk) return;  // the first failure is the one to report
        // A wait cut short by a signal is no fault of the receiver's: the
        // interruption is reported instead, once the receiver is put back.
        if (QuitRequested() && status == kExitReceiverFailed) return;
        if (rec_.vanished && status == kExitReceiverFailed) {
            result_.status = kExitPortUnavailable;
            const QString where = why.startsWith(QLatin1String("while ")) ? why : ": " + why;
            result_.result =
                QStringLiteral(
                    "the port vanished (cable or adapter pulled?)%1%2; "
                    "plug it in again and repeat the command")
                    .arg(where.startsWith(':') ? QString() : QStringLiteral(" "), where);
            return;
        }
        result_.status = status;
        result_.result = why;
    }

    // A receiver that does not answer: when another program has the port
    // open (without the lock that would have kept us out), it is the likely
    // reason, and the operator needs its name.
    void noAnswer(const QString& why) {
        const QString device = SerialDevice::devicePath(job_.port);
        const QList<PortHolder> holders =
            rec_.vanished ? QList<PortHolder>() : OtherPortHolders(device);
        if (holders.isEmpty()) return fail(why);
        fail(QStringLiteral("%1; %2 is also open in %3, which may take the receiver's replies: "
                            "close it and try again")
                 .arg(why, device, HolderList(holders)));
    }

    // The settings of the window tool, with the port and what was given.
    void configure() {
        LoadSettings();
        ProbeDone = true;  // no search here: a port that fails to open is reported
        ComSettings.PortName = job_.port;
        if (job_.line.baudRate) ComSettings.BaudRate = *job_.line.baudRate;
        if (job_.line.parity) ComSettings.Parity = *job_.line.parity;
        if (job_.line.stopBits) ComSettings.StopBits = *job_.line.stopBits;
        ComSettings.ByteSize = 8;
    }

    bool open() {
        if (OpenPort(true)) return opened_ = true;
        fail(rec_.openFailure.isEmpty() ? QStringLiteral("cannot open the port") : rec_.openFailure,
             kExitPortUnavailable);
        return false;
    }

    // Waits for a version reply that `accept` takes.
    bool awaitVersion(const QByteArray& line, int ms, bool (*accept)(const QByteArray&),
                      WaitKind kind = WaitKind::Operator) {
        rec_.version.clear();
        if (kind == WaitKind::Housekeeping)
            SendRestoringLine(line);
        else
            SendLine(line);
        return ServeEventsUntil(
            [this, accept] { return !rec_.version.isEmpty() && accept(rec_.version); },
            QDeadlineTimer(ms), kind);
    }

    bool version() {
        phase_ = QStringLiteral("while waiting for the version");
        if (awaitVersion(Cmd::kVer, kAnswerMs, [](const QByteArray&) { return true; })) {
            result_.output << rec_.version;
            result_.result = QStringLiteral("ok");
            return true;
        }
        noAnswer(QStringLiteral("no answer"));
        return false;
    }

    // Which receiver this is: its version, and a radio receiver's own device
    // id, which only setup mode gives. A receiver of another kind has no id
    // of its own to tell.
    void identify() {
        if (!version()) return;
        const QByteArray& v = rec_.version;
        if (!v.contains("KQ24") && !v.contains("920D")) return;
        if (!enterSetupMode()) {
            if (QuitRequested()) leaveSetupMode();
            return;
        }
        phase_ = QStringLiteral("while asking for the device id");
        result_.id = deviceId();
        leaveSetupMode();
    }

    void send() {
        // The replies go out as they come, or the last of them are kept.
        OutputTail tail;
        if (job_.reply)
            rec_.echo = job_.reply;
        else
            rec_.tail = &tail;
        const QDeadlineTimer overall = job_.timeoutS > 0
                                           ? QDeadlineTimer(qint64(job_.timeoutS) * 1000)
                                           : QDeadlineTimer(QDeadlineTimer::Forever);
        int sent = 0;
        for (const QByteArray& line : job_.lines) {
            rec_.refusal.clear();
            phase_ = QStringLiteral("while waiting for the replies to line %1 of %2")
                         .arg(++sent)
                         .arg(job_.lines.size());
            left_ = sent == job_.lines.size() ? QStringLiteral("every line was sent")
                                              : QStringLiteral("lines %1 to %2 were not sent")
                                                    .arg(sent + 1)
                                                    .arg(job_.lines.size());
            SendLine(line);
            // Not written, or cut short: the rest is not sent.
            if (!FlushOutput(WaitKind::Operator) && !QuitRequested()) {
                fail(SendFailure());
                break;
            }
            const bool quietCame = quiet(overall);
            if (QuitRequested()) break;
            // A refused line stops the rest: a later line may rely on it.
            if (!rec_.refusal.isEmpty()) {
                fail(QStringLiteral("the receiver refused '%1': %2")
                         .arg(shown(line), shown(rec_.refusal)));
                break;
            }
            if (!quietCame) {
                fail(QStringLiteral("no quiet after %1 s (--timeout): the receiver kept sending")
                         .arg(job_.timeoutS));
                break;
            }
        }
        rec_.echo = nullptr;
        rec_.tail = nullptr;
        result_.output = tail.lines;
        result_.dropped = tail.dropped;
        if (result_.status == kExitOk) result_.result = QStringLiteral("ok");
    }

    // Serves replies until none has come for the quiet time (true), or the
    // overall deadline passes first (false).
    bool quiet(const QDeadlineTimer& overall) {
        for (;;) {
            // While the replies are not being taken (a full output), nothing
            // is heard: that is no silence of the receiver's.
            if (ReceptionHeld() && !ServeEventsUntil([] { return !ReceptionHeld(); }, overall))
                return !overall.hasExpired() && !QuitRequested();
            const quint64 seen = rec_.heard;
            const QDeadlineTimer calm(job_.quietMs);
            const bool limited = overall < calm;  // the overall deadline comes first
            if (!ServeEventsUntil([&] { return rec_.heard != seen; }, limited ? overall : calm))
                return !limited;
        }
    }

    bool enterSetupMode() {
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
    void leaveSetupMode() {
        // Also after a failure or an interruption: the receiver is not left
        // in setup mode. Its acknowledgement is awaited so that the line is
        // out before the port closes.
        SendRestoringLine(Cmd::kSetupExit);
        const bool left = ServeEventsUntil([] { return ReplyFlag.isSet(); },
                                           QDeadlineTimer(kAnswerMs), WaitKind::Housekeeping);
        left_ += left ? QStringLiteral("; the receiver left setup mode")
                      : QStringLiteral("; the receiver did not confirm leaving setup mode");
    }

    class Steps : public KeyCodeTransferProgress {
      public:
        Steps(JobProgress* p, int first, int total) : p_(p), first_(first), total_(total) {}
        void keyStarting(int key) override {
            if (p_) p_->step(key - first_, total_);
        }
        // The last key is answered: the bar reaches its end.
        void finished() {
            if (p_) p_->step(total_, total_);
        }

      private:
        JobProgress* p_;
        int first_, total_;
    };

    bool readInto(QList<KeyCodeRow>& rows, Steps* steps) {
        rec_.rows = EmptyKeyCodeRows();
        rec_.reading = true;
        const KeyCodeTransferResult r = ReadKeyCodes(1, steps);
        rec_.reading = false;
        if (!r.completed) {
            noAnswer(
                rec_.vanished
                    ? QStringLiteral("while reading key %1 of %2").arg(r.lastKey).arg(kKeyCount)
                    : QStringLiteral("key %1 was not answered").arg(r.lastKey));
            return false;
        }
        rows = rec_.rows;
        return true;
    }

    bool loadTable() {
        // Read once per job: the rows a check already read are the ones sent.
        if (job_.rows) {
            table_ = *job_.rows;
            return true;
        }
        TableFileCheck check = CheckTableFile(job_.file, job_.force);
        if (check.status != kExitOk) {
            fail(check.message, check.status);
            return false;
        }
        table_ = std::move(check.rows);
        return true;
    }

    void tableWrite(JobProgress* progress) {
        const QList<KeyCodeRow>& rows = table_;
        announce(progress, QStringLiteral("setup mode"));
        if (!enterSetupMode()) {
            if (QuitRequested()) leaveSetupMode();
            return;
        }
        // A radio receiver tells its own id in setup mode: the journal's row
        // names the receiver whose table this is.
        if (job_.knownId.isEmpty() && radioModel()) {
            phase_ = QStringLiteral("while asking for the device id");
            result_.id = deviceId();
            if (QuitRequested()) return leaveSetupMode();
        }
        announce(progress, QStringLiteral("writing %1 keys").arg(kKeyCount));
        Steps steps(progress, 1, kKeyCount);
        const KeyCodeTransferResult r = WriteKeyCodes(rows, &steps);
        if (QuitRequested()) {
            phase_ = QStringLiteral("at key %1 of %2").arg(r.lastKey).arg(kKeyCount);
            // The key it waited for may have been written without its answer.
            left_ = QStringLiteral(
                        "keys 1 to %1 were written (key %2 perhaps), the others are "
                        "as they were (run the command again to write the whole "
                        "table)")
                        .arg(r.lastKey - 1)
                        .arg(r.lastKey);
            if (r.lastKey <= 1) left_ = QStringLiteral("key 1 was perhaps written, no other");
        } else if (!r.completed) {
            noAnswer(rec_.vanished
                         ? QStringLiteral("while writing key %1 of %2 (the receiver's table "
                                          "is half written)")
                               .arg(r.lastKey)
                               .arg(kKeyCount)
                         : QStringLiteral("key %1 was not acknowledged").arg(r.lastKey));
        } else if (!job_.verify) {
            steps.finished();
            writtenWhole();
        } else {
            steps.finished();
            writtenWhole();
            // A stage of its own, with its own bar.
            announce(progress, QStringLiteral("verifying %1 keys").arg(kKeyCount));
            Steps second(progress, 1, kKeyCount);
            phase_ = QStringLiteral("while verifying");
            left_ = QStringLiteral("the table was written whole but not verified");
            QList<KeyCodeRow> back;
            if (readInto(back, &second)) {
                second.finished();
                const TableDifference d = CompareKeyTables(rows, back);
                if (d.keys > 0)
                    fail(QStringLiteral("key %1 reads back differently").arg(d.firstKey));
                else
                    left_ = QStringLiteral("the table was written whole and verified");
            }
        }
        if (!QuitRequested()) phase_ = QStringLiteral("while leaving setup mode");
        leaveSetupMode();
        if (result_.status == kExitOk && !QuitRequested())
            result_.result = job_.verify ? QStringLiteral("ok, verified") : QStringLiteral("ok");
    }

    // Every key's line was acknowledged: whatever stops the job from here,
    // the receiver holds the whole table.
    void writtenWhole() {
        phase_ = QStringLiteral("after all %1 keys were written").arg(kKeyCount);
        left_ = QStringLiteral("the table was written whole");
    }

    // Reads the receiver's table and compares it with the file; nothing is
    // written.
    void tableVerify(JobProgress* progress) {
        announce(progress, QStringLiteral("setup mode"));
        if (!enterSetupMode()) {
            if (QuitRequested()) leaveSetupMode();
            return;
        }
        announce(progress, QStringLiteral("reading %1 keys").arg(kKeyCount));
        phase_ = QStringLiteral("while reading the table");
        left_ = QStringLiteral("nothing was written");
        QList<KeyCodeRow> back;
        Steps steps(progress, 1, kKeyCount);
        const bool read = readInto(back, &steps);
        if (read) steps.finished();
        leaveSetupMode();
        if (!read || QuitRequested()) return;
        const TableDifference d = CompareKeyTables(table_, back);
        if (d.keys == 0) {
            result_.result = QStringLiteral("ok, same");
        } else {
            fail(QStringLiteral("key %1 differs from the file (%2 of %3 keys differ)")
                     .arg(d.firstKey)
                     .arg(d.keys)
                     .arg(kKeyCount));
        }
    }

    // A radio receiver's own device id, from its radio report.
    QByteArray deviceId() {
        rec_.identity.clear();
        SendLine(Cmd::kRadioQuery);
        ServeEventsUntil([this] { return !rec_.identity.isEmpty(); }, QDeadlineTimer(kAnswerMs));
        return ParseIdentityReport(rec_.identity).deviceId.value_or(QByteArray()).trimmed();
    }

    void tableRead(JobProgress* progress) {
        announce(progress, QStringLiteral("setup mode"));
        if (!enterSetupMode()) {
            if (QuitRequested()) leaveSetupMode();
            return;
        }
        QByteArray id;
        if (job_.file.contains(QLatin1String("{id}"))) {
            phase_ = QStringLiteral("while asking for the device id");
            id = result_.id = deviceId();
            if (id.isEmpty()) {
                fail(QStringLiteral("the receiver reported no device id for {id}"));
                leaveSetupMode();
                return;
            }
        }
        QList<KeyCodeRow> rows;
        announce(progress, QStringLiteral("reading %1 keys").arg(kKeyCount));
        Steps steps(progress, 1, kKeyCount);
        phase_ = QStringLiteral("while reading the table");
        left_ = QStringLiteral("no file was written");
        const bool read = readInto(rows, &steps);
        if (read) steps.finished();
        leaveSetupMode();
        if (!read || QuitRequested()) return;  // a table that did not arrive whole is not written
        const int last = CleanKeyCodeRows(rows);
        if (job_.file == QLatin1String("-")) {
            result_.table = FormatKeyCodeFile(rows, last);
            result_.result = QStringLiteral("ok");
            return;
        }
        // Whole or not at all: the file is replaced only once it is complete.
        const QString name = TableFileName(job_.file, job_.port, id);
        // Another receiver of this run wrote that file (two receivers that
        // report the same id): its table is not replaced.
        QByteArray holder;
        if (!job_.claims.isEmpty() &&
            !OutputClaims::claim(job_.claims, QFileInfo(name).absoluteFilePath(), job_.port,
                                 &holder)) {
            fail(QStringLiteral("%1 was written by the job on %2 of this run (the same {id}?); "
                                "not replaced")
                     .arg(name, QFile::decodeName(holder)));
            return;
        }
        QString why;
        if (!WriteKeyCodeFile(name, rows, last, &why)) {
            fail(QStringLiteral("cannot write %1: %2").arg(name, why), kExitUsage);
            return;
        }
        result_.result =
            name == job_.file ? QStringLiteral("ok") : QStringLiteral("ok, %1").arg(name);
    }

    // The file a table read goes to must be writable before 70 keys are
    // asked for. A name made of the receiver's id is known only once it is
    // heard; its folder is known now.
    bool outputWritable() {
        if (job_.file == QLatin1String("-")) return true;
        if (QFileInfo(job_.file).path().contains(QLatin1String("{id}"))) return true;
        // Any plain id stands for the one to come: the folder is the same.
        const QString name = TableFileName(job_.file, job_.port, QByteArrayLiteral("id"));
        QString why;
        if (AtomicFile::checkWritable(name, &why)) return true;
        QString shown = job_.file;
        shown.replace(QLatin1String("{port}"),
                      QFileInfo(TableFileName(QStringLiteral("{port}"), job_.port, {})).fileName());
        fail(QStringLiteral("cannot write %1: %2").arg(shown, why), kExitUsage);
        return false;
    }

    // Reads and checks the image before anything goes to the receiver.
    bool loadImage() {
        QString why;
        const std::optional<QByteArray> image = ReadImageFile(QFile::encodeName(job_.file), &why);
        if (!image) {
            fail(QStringLiteral("cannot read %1: %2").arg(job_.file, why), kExitUsage);
            return false;
        }
        if (const std::optional<HexProblem> problem = CheckHexImage(*image)) {
            if (!job_.force) {
                fail(QStringLiteral("%1: %2 (--force sends it all the same)")
                         .arg(job_.file, ProblemText(*problem)),
                     kExitUsage);
                return false;
            }
        }
        image_ = *image;
        ErasePages = ScanHexImage(image_).erasePages;
        return true;
    }

    // A pause that only a request to stop cuts short.
    void pause(int ms) {
        ServeEventsUntil([] { return false; }, QDeadlineTimer(ms));
    }

    class Upload : public FirmwareRunView {
      public:
        Upload(Recorder& rec, JobProgress* progress) : rec_(rec), progress_(progress) {}
        bool listLines() const override { return false; }
        void monitorLine(const QByteArray& text) override { rec_.note(text); }
        void showAddress(const QByteArray&) override {}
        void showProgress(qint64 sent, qint64 total, qint64) override {
            if (progress_) progress_->step(sent, total);
        }
        bool cancelRequested() const override { return QuitRequested(); }

      private:
        Recorder& rec_;
        JobProgress* progress_;
    };

    // The command that finishes an update interrupted in the boot loader.
    QString firmwareCommand() const {
        return QStringLiteral("vserlnk firmware %1 -p %2")
            .arg(shellWord(job_.file), shellWord(QFile::decodeName(job_.port)));
    }

    // The receiver's own line as this run found it, and the download speed
    // the firmware update sets.
    static void toDownloadSpeed(RS232C& line) {
        line.BaudRate = 115200;
        line.Parity = "NONE";
        line.StopBits = 1;
        line.IsRTS = false;
    }
    static bool sameLine(const RS232C& a, const RS232C& b) {
        return a.BaudRate == b.BaudRate && a.Parity == b.Parity && a.StopBits == b.StopBits &&
               a.IsRTS == b.IsRTS;
    }
    static QString lineText(const RS232C& line) {
        return QStringLiteral("%1 bit/s").arg(line.BaudRate);
    }

    // After "Bps:" the receiver runs at the download speed: it is set back to
    // `original` as a line change is made (setup mode, then the parameters),
    // and the port follows. Says in left_ what came of it.
    void restoreLine(const RS232C& original, bool portFollowed) {
        const QString check = QStringLiteral("; check it with 'vserlnk version -b 115200 -p %1'")
                                  .arg(shellWord(QFile::decodeName(job_.port)));
        if (!portFollowed) {
            ClosePort();
            // The receiver restarts at the new speed before it listens again.
            ServeEventsUntil([] { return false; }, QDeadlineTimer(kLoaderPauseMs),
                             WaitKind::Housekeeping);
            toDownloadSpeed(ComSettings);
            if (!OpenPort(true)) {
                left_ = QStringLiteral("the receiver may be left at 115200 bit/s") + check;
                return;
            }
        }
        const QByteArray heard = rec_.version;  // not the setup-mode reply below
        const bool setup =
            awaitVersion(Cmd::kVersionS, kSetupModeMs, &InSetupMode, WaitKind::Housekeeping);
        bool back = false;
        if (setup) {
            SendRestoringLine(Cmd::LinkParameters(original.BaudRate, original.Parity,
                                                  original.StopBits, original.IsRTS));
            back = ServeEventsUntil([] { return ReplyFlag.isSet(); }, QDeadlineTimer(kAnswerMs),
                                    WaitKind::Housekeeping);
        }
        ClosePort();
        ComSettings = original;
        rec_.version = heard;
        left_ =
            back ? QStringLiteral("the receiver's line was set back to %1").arg(lineText(original))
                 : QStringLiteral(
                       "the receiver did not confirm that its line was set back "
                       "to %1")
                           .arg(lineText(original)) +
                       check;
    }

    // Which receiver this is, before anything is sent to it: its version
    // reply names its model. An image names none, so it is for the model the
    // job was given; a receiver of another model is refused. One that names
    // none (a boot loader left from an interrupted update) is taken as it is.
    bool rightModel() {
        phase_ = QStringLiteral("while asking for the version");
        left_ = QStringLiteral("nothing was changed");
        if (!awaitVersion(Cmd::kVer, kAnswerMs, [](const QByteArray&) { return true; }))
            return !QuitRequested();
        versionBefore_ = ReceiverOfVersionReply(rec_.version);
        const QByteArray model = ModelOfVersionReply(rec_.version);
        if (model.isEmpty() || model == job_.model || job_.force) return true;
        fail(QStringLiteral("the receiver is a V-SERLNK-%1, the image is for the V-SERLNK-%2: "
                            "nothing was sent (--model %1 if the image is for it, --force "
                            "sends it all the same)")
                 .arg(shown(model), shown(job_.model)),
             kExitUsage);
        return false;
    }

    // The window's sequence: the receiver to the download speed, then into
    // its boot loader, which erases, asks for the image and takes it.
    void firmware(JobProgress* progress) {
        const RS232C original = ComSettings;
        RS232C download = original;
        toDownloadSpeed(download);
        const bool changesLine = !sameLine(original, download);

        announce(progress, QStringLiteral("setup mode"));
        if (!rightModel()) return;
        phase_ = QStringLiteral("while waiting for setup mode");
        left_ = QStringLiteral("nothing was changed");
        SendLine(Cmd::kVersionS);
        WaitReply(kSetupModeMs);
        if (QuitRequested()) return leaveSetupMode();
        // In setup mode a radio receiver tells its own id, for the journal.
        if (InSetupMode(rec_.version) && radioModel()) result_.id = deviceId();
        if (QuitRequested()) return leaveSetupMode();
        phase_ = QStringLiteral("while the receiver changed to the download speed");
        SendLine(Cmd::kFirmwareLinkParameters);
        WaitReply(kSetupModeMs);
        if (QuitRequested()) {
            if (changesLine) return restoreLine(original, false);
            return leaveSetupMode();
        }
        // The receiver restarts at the download speed; follow it.
        ClosePort();
        ComSettings = download;
        pause(kLoaderPauseMs);
        if (QuitRequested()) {
            if (changesLine) return restoreLine(original, false);
            return;
        }
        if (!open()) return;

        phase_ = QStringLiteral("while the boot loader was being prepared");
        rec_.loaderMode = true;
        rec_.loaderAsks = false;
        SendLine(Cmd::kVersionS);
        WaitReply(100);
        if (QuitRequested()) {
            rec_.loaderMode = false;
            if (changesLine) return restoreLine(original, true);
            return leaveSetupMode();
        }
        SendLine(Cmd::kDownloadOn);
        WaitReply(100);
        if (QuitRequested()) {
            // What undoes "DNL:on" is the receiver's own affair; only its
            // next restart is known to start the boot loader.
            left_ = QStringLiteral(
                        "the receiver is at 115200 bit/s, in setup mode and set to start its "
                        "boot loader at its next restart: run '%1' again to finish the update")
                        .arg(firmwareCommand());
            return;
        }
        SendLine(Cmd::kReset);
        phase_ = QStringLiteral("while waiting for the boot loader");
        left_ = QStringLiteral(
                    "the receiver is in its boot loader, its firmware may be erased: run '%1' "
                    "again to finish the update")
                    .arg(firmwareCommand());
        announce(progress, QStringLiteral("erasing"));
        if (!ServeEventsUntil([this] { return rec_.loaderAsks; },
                              QDeadlineTimer(kLoaderRequestMs))) {
            rec_.loaderMode = false;
            return fail(QStringLiteral("the boot loader did not ask for the image"));
        }
        pause(kLoaderStartMs);
        if (QuitRequested()) return;
        LoaderError.clear();
        announce(progress, QStringLiteral("sending image"));
        Upload upload(rec_, progress);
        phase_ = QStringLiteral("while sending the image");
        left_ = QStringLiteral(
                    "the receiver is in its boot loader with part of the image: run '%1' again "
                    "to finish the update")
                    .arg(firmwareCommand());
        const FirmwareRunResult run = SendHexImage(image_, AckLno, upload);
        // The sender may find the device gone before reception hears of it.
        if (run.portVanished) rec_.vanished = true;
        const RunOutcome outcome = DecideOutcome(LoaderError.isSet(), QuitRequested());
        rec_.loaderMode = false;
        if (outcome == RunOutcome::Cancel) return;
        // The receiver starts its (new or old) firmware either way.
        SendLine(Cmd::kReset);
        if (outcome == RunOutcome::Failure) {
            // The sender's own reason, else the loader's last word.
            const QByteArray why = !run.failure.isEmpty() ? run.failure : rec_.lastLine;
            return fail(QStringLiteral("Failure") +
                        (why.isEmpty() ? QString() : QStringLiteral(" (") + shown(why) + ')'));
        }
        // The new firmware introduces itself.
        phase_ = QStringLiteral("after the update was completed");
        left_ = QStringLiteral("the new firmware was not asked for its version");
        ClosePort();
        pause(kLoaderPauseMs);
        // The update is done; a port that does not reopen only leaves the
        // receiver column empty.
        if (OpenPort(true) &&
            awaitVersion(Cmd::kVer, kAnswerMs, [](const QByteArray&) { return true; }))
            versionAfter_ = ReceiverOfVersionReply(rec_.version);
        result_.result = QStringLiteral("Completed");
        if (changesLine) {
            // The receiver runs at the download speed now: set it back, as
            // an interrupted update does, and say where it is.
            phase_ = QStringLiteral("after the update was completed");
            restoreLine(original, ComSettings.IsOpen);
            result_.result += QStringLiteral("; ") + left_;
        }
    }

    // A receiver model that has a device id of its own.
    bool radioModel() const {
        const QByteArray model = ModelOfVersionReply(rec_.version);
        return model == "KQ24" || model == "920D";
    }

    // What the job changes in a receiver, for the journal: empty for a job
    // that only asks.
    QString change() const {
        if (job_.command == QLatin1String("table-write")) return QStringLiteral("table write");
        if (job_.command == QLatin1String("firmware")) return QStringLiteral("firmware");
        if (job_.command != QLatin1String("send")) return {};
        QStringList changing;
        for (const QByteArray& line : job_.lines)
            if (!Cmd::ChangeMadeBy(line).isEmpty()) changing << shown(line.trimmed());
        if (changing.isEmpty()) return {};
        QString text = QStringLiteral("send: ") + changing.join(QLatin1Char(' '));
        if (text.size() > 300) text = text.left(297) + QStringLiteral("...");
        return text;
    }

    // One row in the journal of changes for a job that set out to change the
    // receiver and reached it. The job's own result stands whatever becomes
    // of the row.
    void recordChange() {
        const QString operation = change();
        if (operation.isEmpty()) return;
        JournalRow row = JournalRowForPort(job_.port);
        // The receiver as it was before the change (a firmware update names
        // the version it had and, in the result, the one it has now).
        row.receiver =
            shown(versionBefore_.isEmpty() ? ReceiverOfVersionReply(rec_.version) : versionBefore_);
        if (!rec_.identity.isEmpty())
            row.receiverId =
                shown(ParseIdentityReport(rec_.identity).deviceId.value_or(QByteArray()).trimmed());
        if (row.receiverId.isEmpty()) row.receiverId = shown(job_.knownId);
        row.operation = operation;
        if (!job_.file.isEmpty()) {
            row.file = job_.fromStandardInput ? QStringLiteral("standard input")
                                              : QFileInfo(job_.file).absoluteFilePath();
            // What was sent, as read once: the image, or the table's lines.
            if (!image_.isEmpty())
                row.sent = image_;
            else if (job_.command == QLatin1String("table-write"))
                row.sent = SentKeyCodeTable(table_);
        }
        if (!result_.id.isEmpty() && row.receiverId.isEmpty()) row.receiverId = shown(result_.id);
        if (result_.status == kExitOk) {
            // "Completed" is the update's word; the journal says "ok".
            row.result = result_.result.startsWith(QLatin1String("Completed"))
                             ? QStringLiteral("ok") + result_.result.mid(9)
                             : result_.result;
            if (!versionAfter_.isEmpty() && versionAfter_ != versionBefore_)
                row.result += QStringLiteral(" (now %1)").arg(shown(versionAfter_));
        } else if (QuitRequested() && result_.status == InterruptedStatus()) {
            row.result = result_.result;  // "interrupted while ...; where it was left"
        } else {
            row.result = QStringLiteral("failed: ") + result_.result;
        }
        Journal::record(row);
    }

    const PortJob& job_;
    bool opened_ = false;  // the port was opened: something may have reached the receiver
    // What the job was doing, and where that leaves the receiver, for the
    // report of a signal that stops it.
    QString phase_ = QStringLiteral("before anything was sent");
    QString left_ = QStringLiteral("nothing was sent");
    QList<KeyCodeRow> table_;
    QByteArray image_;
    // A firmware update's receiver before and after it.
    QByteArray versionBefore_, versionAfter_;
    Recorder rec_;
    PortResult result_;
};

}  // namespace

int InterruptedStatus() {
    const int sig = LastTerminationSignal();
    return 128 + (sig != 0 ? sig : SIGINT);
}

PortResult RunPortJob(const PortJob& job, JobProgress* progress) {
    Session session(job);
    return session.run(progress);
}

QString IdForFileName(const QByteArray& id) {
    static const char kHex[] = "0123456789ABCDEF";
    QString name;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (plain) {
            name += QLatin1Char(char(c));
        } else {
            name += QLatin1Char('%');
            name += QLatin1Char(kHex[c >> 4]);
            name += QLatin1Char(kHex[c & 15]);
        }
    }
    return name;
}

namespace OutputClaims {
QString create() {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/vserlnk-run-XXXXXX.claims"));
    file.setAutoRemove(false);
    if (!file.open()) return {};
    return file.fileName();
}

bool claim(const QString& claims, const QString& target, const QByteArray& port,
           QByteArray* holder) {
    const int fd = ::open(QFile::encodeName(claims).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;  // no list: nothing to keep apart
    ::flock(fd, LOCK_EX);
    QFile list;
    bool free = true;
    if (list.open(fd, QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
        const QByteArray mine = QFile::encodeName(target);
        for (const QByteArray& line : list.readAll().split('\n')) {
            const qsizetype tab = line.indexOf('\t');
            if (tab < 0 || line.left(tab) != mine) continue;
            free = false;
            if (holder) *holder = line.mid(tab + 1);
            break;
        }
        if (free) {
            list.seek(list.size());
            list.write(mine + '\t' + port + '\n');
            list.flush();
        }
        list.close();
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return free;
}
}  // namespace OutputClaims

QString TableFileName(const QString& pattern, const QByteArray& port, const QByteArray& id) {
    QByteArray tag = port.startsWith("/dev/") ? port.mid(5) : port;
    tag.replace('/', '-');
    if (tag.startsWith('-')) tag.remove(0, 1);
    QString name = pattern;
    name.replace(QLatin1String("{port}"), QFile::decodeName(tag));
    name.replace(QLatin1String("{id}"), IdForFileName(id));
    return name;
}

TableFileCheck CheckTableFile(const QString& path, bool force, const QString& shownAs) {
    const QString shown = shownAs.isEmpty() ? path : shownAs;
    TableFileCheck check;
    // Read up to one byte beyond the largest table, whatever the file is (a
    // pipe, or a device such as /dev/zero that never ends, included).
    QFile file(path);
    QByteArray content;
    bool readOk = !QFileInfo(path).isDir() && file.open(QIODevice::ReadOnly);
    while (readOk && content.size() <= kKeyCodeFileLimit) {
        const QByteArray chunk = file.read(kKeyCodeFileLimit + 1 - content.size());
        if (chunk.isEmpty()) {
            readOk = file.error() == QFileDevice::NoError;
            break;
        }
        content += chunk;
    }
    if (!readOk) {
        check.status = kExitUsage;
        check.message = QStringLiteral("cannot read %1").arg(shown);
        return check;
    }
    if (content.size() > kKeyCodeFileLimit) {
        // Not even --force sends this: it cannot be a table.
        check.status = kExitUsage;
        check.message = QStringLiteral("%1: larger than any key-code table (more than %2 bytes)")
                            .arg(shown)
                            .arg(kKeyCodeFileLimit);
        return check;
    }
    KeyCodeFileReader reader;
    reader.feed(content);
    reader.finish();
    if (const auto& problem = reader.problem()) {
        check.message = QStringLiteral("%1: %2").arg(shown, problem->text());
        if (!force) {
            check.status = kExitUsage;
            check.message += QStringLiteral(" (--force sends it all the same)");
            return check;
        }
    }
    check.rows = reader.rows();
    CleanKeyCodeRows(check.rows);
    check.codes = int(std::count_if(check.rows.begin(), check.rows.end(),
                                    [](const KeyCodeRow& r) { return !r.txCode.isEmpty(); }));
    return check;
}

QByteArray ResultToJson(const PortResult& r) {
    QJsonObject o;
    o.insert(QStringLiteral("port"), QString::fromLocal8Bit(r.port));
    o.insert(QStringLiteral("receiver"), TextCodec::toUnicode(r.receiver));
    o.insert(QStringLiteral("status"), r.status);
    o.insert(QStringLiteral("result"), r.result);
    o.insert(QStringLiteral("seconds"), r.seconds);
    QJsonArray out;
    for (const QByteArray& line : r.output) out.append(TextCodec::toUnicode(line));
    o.insert(QStringLiteral("output"), out);
    o.insert(QStringLiteral("dropped"), r.dropped);
    if (!r.id.isEmpty()) o.insert(QStringLiteral("id"), TextCodec::toUnicode(r.id));
    if (!r.journal.isEmpty()) o.insert(QStringLiteral("journal"), r.journal);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<PortResult> ResultFromJson(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    PortResult r;
    r.port = o.value(QStringLiteral("port")).toString().toLocal8Bit();
    r.receiver = TextCodec::fromUnicode(o.value(QStringLiteral("receiver")).toString());
    r.status = o.value(QStringLiteral("status")).toInt(kExitReceiverFailed);
    r.result = o.value(QStringLiteral("result")).toString();
    r.seconds = o.value(QStringLiteral("seconds")).toDouble();
    for (const QJsonValue& v : o.value(QStringLiteral("output")).toArray())
        r.output << TextCodec::fromUnicode(v.toString());
    r.dropped = o.value(QStringLiteral("dropped")).toInteger();
    r.id = TextCodec::fromUnicode(o.value(QStringLiteral("id")).toString());
    r.journal = o.value(QStringLiteral("journal")).toString();
    return r;
}
