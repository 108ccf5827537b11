// Figures of the key-code transfer through the real main window, each beside
// a reference measured in the same run:
//  1. writing and reading all 70 keys against the substitute receiver on a
//     pseudo-terminal (unpaced), vs. 70 bare round trips of the very same
//     bytes: write one line, poll/read the answer (the ACK byte, or the reply
//     line of a read request). The bare trips go to a second substitute (the
//     same peer code as the window's) and, for the ACKs, to a minimal peer
//     thread that answers every line end with an ACK (the floor of the pty);
//  2. and 3. writing and reading all 70 keys with the substitute paced at
//     9600 and at 115200 bit/s, vs. the line time of those bytes (command
//     lines out, ACK bytes or reply lines back, 10 bits per byte at 8N1) and
//     vs. bare round trips of the same lines to a second paced substitute,
//     round by round in turn.
// Every transfer starts from a machine at rest, as after an operator's press
// of "Start": the confirmation is answered after a rest of kRestMs, and every
// set of bare trips starts after the same rest. On a virtual machine the
// first answers after a rest take several times as long as the ones that
// follow (the processors sleep and wake slowly): measured, 260, 120 and
// 80 µs for the first three bare trips after 20 ms at rest, 40 µs once
// going. The bare trips are also run without the rest, right after the
// rested ones, which is how the reference ran before; both ratios are shown.
// Only the transfer itself is timed: from the confirmation's "Start" (the
// dialog hides) to the result notice showing. Every run is checked: the
// substitute's stored table must equal the grid after a write, the grid must
// equal what was written after a read.
// Run: <build>/bench/keycode_bench [unpaced rounds, 7] [paced rounds, 3]
// (offscreen unless QT_QPA_PLATFORM says otherwise)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Substitute.h"
#include "core/commands/KeyCodes.h"
#include "core/link/Link.h"
#include "core/link/ProductVariant.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "platform/PortCatalogue.h"
#include "platform/Sound.h"
#include "platform/TextCodec.h"
#include "support/Modal.h"
#include "windows/D_Main.h"
#include "windows/D_Msg.h"
#include "windows/Forms.h"
#include "windows/ToolApplication.h"

namespace {

QElapsedTimer g_clock;  // one time base for every figure

// The rest before every transfer and every set of bare trips.
constexpr int kRestMs = 20;

// CPU time of the calling thread in ns.
qint64 threadCpuNs() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000'000LL +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1000LL;
}

// ---- The table that is written -----------------------------------------------------------------

struct Row {
    QString txCode, delimit, repeat;
};

// Texts of mixed length and kind, Japanese included, with every delimiter
// and repeat setting. Two variants of equal length (each text ends in "a" or
// "b"), so that every round stores something the previous one did not and a
// check cannot pass on what an earlier round left behind.
std::vector<Row> tableRows(int variant) {
    const QString texts[] = {
        QStringLiteral("POWER"),
        QStringLiteral("音量＋"),
        QStringLiteral("CH%1"),
        QStringLiteral("0123456789ABCDEF"),
        QStringLiteral("A"),
        QStringLiteral("Key %1, left"),
        QStringLiteral("チャンネル%1"),
        QStringLiteral("MENU/%1/OK"),
    };
    const char* delimits[] = {"CRLF", "CR", "LF", "ETX", "NONE"};
    std::vector<Row> rows;
    for (int r = 1; r <= kKeyCount; ++r) {
        QString text = texts[r % 8];
        if (text.contains(QLatin1String("%1"))) text = text.arg(r);
        text += QLatin1Char(variant % 2 ? 'b' : 'a');
        rows.push_back(
            {text, QLatin1String(delimits[r % 5]), QLatin1String(RepeatNames[(r / 3) % 2])});
    }
    return rows;
}

void fillGrid(const std::vector<Row>& rows) {
    for (int r = 1; r <= kKeyCount; ++r) {
        frmMain->SetCell(1, r, rows[r - 1].txCode);
        frmMain->SetCell(2, r, rows[r - 1].delimit);
        frmMain->SetCell(3, r, rows[r - 1].repeat);
    }
    frmMain->SelectCell(1, 1);
}

char delimiterDigit(const QString& delimit) {
    for (int d = 0; d < 4; ++d)
        if (delimit == QLatin1String(DelimiterNames[d])) return char('0' + d);
    return '0';  // "NONE" and anything else go out as 0
}

// Empty when the receiver holds exactly the rows, else the first mismatch.
QString checkStored(const sim::Snapshot& s, const std::vector<Row>& rows) {
    for (int r = 1; r <= kKeyCount; ++r) {
        const sim::KeyCode& k = s.receiver.keys[r - 1];
        const Row& row = rows[r - 1];
        const QByteArray text = TextCodec::fromUnicode(row.txCode);
        const char repeat = row.repeat == QLatin1String("Rep") ? '1' : '0';
        if (k.text != text.toStdString() || k.delimiter != delimiterDigit(row.delimit) ||
            k.repeat != repeat)
            return QStringLiteral("key %1 stored as \"%2\",%3,%4")
                .arg(r)
                .arg(TextCodec::toUnicode(QByteArray::fromStdString(k.text)))
                .arg(k.delimiter)
                .arg(k.repeat);
    }
    return {};
}

// Empty when the grid shows what was written (a delimiter written as 0 reads
// back as "CRLF"), else the first mismatch.
QString checkGrid(const std::vector<Row>& rows) {
    for (int r = 1; r <= kKeyCount; ++r) {
        const Row& row = rows[r - 1];
        const QString delimit = QLatin1String(DelimiterNames[delimiterDigit(row.delimit) - '0']);
        if (frmMain->Cell(1, r) != row.txCode || frmMain->Cell(2, r) != delimit ||
            frmMain->Cell(3, r) != row.repeat)
            return QStringLiteral("row %1 reads \"%2\",%3,%4")
                .arg(r)
                .arg(frmMain->Cell(1, r), frmMain->Cell(2, r), frmMain->Cell(3, r));
    }
    return {};
}

// ---- Driving the window ------------------------------------------------------------------------

// Notes when the message dialog hides after the confirmation and when the
// result notice shows: the transfer runs in between. Also the CPU time the
// user-interface thread spends meanwhile, which tells working from waiting.
class MsgWatch : public QObject {
  public:
    qint64 start = -1, end = -1, cpuStart = 0, cpuEnd = 0;
    QString notice;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == frmMsg) {
            if (event->type() == QEvent::Hide && frmMsg->Tag == TfrmMsg::StartCancel) {
                start = g_clock.nsecsElapsed();
                cpuStart = threadCpuNs();
            } else if (event->type() == QEvent::Show && frmMsg->Tag == TfrmMsg::Notice) {
                cpuEnd = threadCpuNs();
                end = g_clock.nsecsElapsed();
                notice = frmMsg->lblMsg->text();
            }
        }
        return false;
    }
};
MsgWatch* g_watch = nullptr;

// The transfer's last "Setup:EXIT" is answered by a plain version reply,
// which leaves setup mode; the menu enters it again.
bool enterSetupMode() {
    if (!QTest::qWaitFor([] { return !frmMain->SetupModeShown(); }, 5000)) return false;
    frmMain->mmSetupMode->trigger();
    return QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 5000);
}

struct Transfer {
    double ms = -1;
    double cpuMs = -1;  // of the user-interface thread
    QString notice;
};

// Presses `button`, starts the transfer and answers the notice; returns the
// time from "Start" to the notice.
Transfer runTransfer(QPushButton* button) {
    g_watch->start = g_watch->end = -1;
    g_watch->notice.clear();
    AnswerNextModalWhen([] { return frmMsg->Tag == TfrmMsg::StartCancel; },
                        [](QWidget* modal) {
                            // Queued only now, so that it cannot take the confirmation.
                            AnswerNextModalWhen([] { return frmMsg->Tag == TfrmMsg::Notice; },
                                                PressOk, nullptr, 60000);
                            std::this_thread::sleep_for(std::chrono::milliseconds(kRestMs));
                            PressOk(modal);
                        },
                        nullptr, 10000);
    button->click();  // returns once the notice has been answered
    Transfer t;
    if (g_watch->start >= 0 && g_watch->end > g_watch->start) {
        t.ms = (g_watch->end - g_watch->start) / 1e6;
        t.cpuMs = (g_watch->cpuEnd - g_watch->cpuStart) / 1e6;
    }
    t.notice = g_watch->notice;
    return t;
}

// ---- Bare round trips --------------------------------------------------------------------------

// The command lines among `bytes` that start with `prefix`, each with its
// line end.
QList<QByteArray> commandLines(const std::string& bytes, const char* prefix) {
    QList<QByteArray> out;
    size_t from = 0;
    for (size_t nl; (nl = bytes.find('\n', from)) != std::string::npos; from = nl + 1) {
        const QByteArray line = QByteArray::fromStdString(bytes.substr(from, nl + 1 - from));
        if (line.startsWith(prefix)) out << line;
    }
    return out;
}

// Waits until the substitute has taken everything up to the "Setup:EXIT"
// that ends a transfer (a paced substitute answers a line at its CR, while
// the LF may still be on the way), and returns what it received since `mark`.
std::string receivedThroughExit(const sim::Substitute& sub, size_t mark) {
    std::string got;
    [[maybe_unused]] const bool taken = QTest::qWaitFor(
        [&] {
            got = sub.snapshot().received.substr(mark);
            return got.find("Setup:EXIT\r\n") != std::string::npos;
        },
        5000);
    return got;
}

// CPU time in ms that the last bareTrips spent on the calling thread.
double g_bareCpuMs = 0;

// After `restMs` at rest, writes each line and polls/reads until the answer
// has ended with `endByte`; the total time of all trips in ms, or -1 when an
// answer is missing.
double bareTrips(int fd, const QList<QByteArray>& lines, char endByte, int restMs = kRestMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
    double totalNs = 0;
    const qint64 cpuStart = threadCpuNs();
    const auto cpuTaken = qScopeGuard([&] { g_bareCpuMs = (threadCpuNs() - cpuStart) / 1e6; });
    char buf[512];
    for (const QByteArray& line : lines) {
        const qint64 t0 = g_clock.nsecsElapsed();
        if (::write(fd, line.constData(), line.size()) != line.size()) return -1;
        for (bool done = false; !done;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return -1;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return -1;
            done = std::memchr(buf, endByte, n) != nullptr;
        }
        totalNs += g_clock.nsecsElapsed() - t0;
    }
    return totalNs / 1e6;
}

// A second substitute, spoken to directly over its pty.
class BareSubstitute {
  public:
    explicit BareSubstitute(const sim::Options& options) : sub_(options) {
        std::string error;
        if (!sub_.start(&error)) return;
        fd_ = ::open(sub_.slavePath().c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        // Setup mode, in which it takes key codes.
        ok_ = bareTrips(fd_, {QByteArray("Version:S\r\n")}, '\n', 0) >= 0;
    }
    ~BareSubstitute() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    int fd() const { return fd_; }

  private:
    sim::Substitute sub_;
    int fd_ = -1;
    bool ok_ = false;
};

// The least a peer can do: one ACK for every line end, from a thread of its
// own on the master side of a fresh pty.
class AckPeer {
  public:
    AckPeer() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        thread_ = std::thread([this] { run(); });
    }
    ~AckPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    int fd() const { return slave_; }

  private:
    void run() {
        char buf[512];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\n' && ::write(master_, "\x06", 1) != 1) return;
        }
    }
    int master_ = -1, slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- Reporting ---------------------------------------------------------------------------------

QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return "?";
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() >= 3 ? parts[0] + " " + parts[1] + " " + parts[2] : "?";
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printSpread(const char* name, const std::vector<double>& v) {
    if (v.empty()) return;
    std::printf("   %-34s median %8.2f   min %8.2f   max %8.2f\n", name, median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

void note(const QString& what, const QString& mismatch) {
    std::printf("      %s: %s\n", qPrintable(what),
                mismatch.isEmpty() ? "verified" : qPrintable("MISMATCH, " + mismatch));
}

bool connectTo(const sim::Substitute& sub, int baudRate) {
    ClosePort();
    ComSettings.PortName = QByteArray::fromStdString(sub.slavePath());
    ComSettings.BaudRate = baudRate;
    return OpenPort(true);
}

// The offscreen platform says this at every showing of a dialog.
QtMessageHandler g_previousHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!message.contains(QLatin1String("propagateSizeHints")))
        g_previousHandler(type, context, message);
}

// The write and the read with the substitute paced at `bps`, against the
// line time of the bytes that cross the line (10 bits a byte at 8N1) and
// against bare trips of the same lines to a second paced substitute, round
// by round in turn.
bool pacedRun(int section, int bps, int rounds, const sim::Options& plain,
              const QList<QByteArray>& writeLines, const QList<QByteArray>& readLines) {
    sim::Options paced = plain;
    paced.pace = true;
    paced.bps = bps;
    sim::Substitute slow(paced);
    std::string error;
    // The last transfer's "Setup:EXIT" is answered before the port changes.
    if (!QTest::qWaitFor([] { return !frmMain->SetupModeShown(); }, 5000)) return false;
    if (!slow.start(&error) || !connectTo(slow, bps)) {
        std::printf("cannot connect to the substitute paced at %d bit/s\n", bps);
        return false;
    }
    BareSubstitute bare(paced);
    if (!bare.ok()) {
        std::printf("cannot speak to the second paced substitute\n");
        return false;
    }
    const auto msFor = [bps](qsizetype bytes) { return bytes * 10 * 1000.0 / bps; };
    qsizetype out = 0, readOut = 0;
    for (const QByteArray& l : writeLines) out += l.size();
    for (const QByteArray& l : readLines) readOut += l.size();
    const double writeLineMs = msFor(out + kKeyCount);  // one ACK byte back per line
    std::printf(
        "%d. Paced at %d bit/s: the write sends %lld bytes and gets %d ACK bytes back, line\n"
        "   time %.1f ms; the read sends %lld bytes, its line time counts the reply bytes\n"
        "   of each round. Bare trips of the same lines to a second paced substitute.\n",
        section, bps, static_cast<long long>(out), int(kKeyCount), writeLineMs,
        static_cast<long long>(readOut));
    std::printf("   %5s %9s %9s %6s %8s %6s   %9s %9s %6s %8s %6s\n", "round", "line ms",
                "win write", "ratio", "UI cpu", "bare", "line ms", "win read", "ratio", "UI cpu",
                "bare");
    std::vector<double> writeRatio, readRatio, bareWriteRatio, bareReadRatio;
    bool verified = true;
    for (int round = 1; round <= rounds; ++round) {
        const double bw = bareTrips(bare.fd(), writeLines, '\x06');
        const std::vector<Row> rows = tableRows(round);
        fillGrid(rows);
        if (!enterSetupMode()) return false;
        size_t mark = slow.snapshot().received.size();
        const Transfer w = runTransfer(frmMain->btnKCWrite);
        const QList<QByteArray> sent = commandLines(receivedThroughExit(slow, mark), "KC:");
        const QString stored = checkStored(slow.snapshot(), rows);
        qsizetype bytes = 0;
        for (const QByteArray& l : sent) bytes += l.size();
        if (sent.size() != kKeyCount || bytes != out)
            note("lines", QStringLiteral("%1 KC lines of %2 bytes, not 70 of %3")
                              .arg(sent.size())
                              .arg(bytes)
                              .arg(out));
        if (w.notice != QStringLiteral("登録完了！")) note("write notice", w.notice);
        if (!stored.isEmpty()) note(QStringLiteral("table stored by the substitute"), stored);

        if (!enterSetupMode()) return false;
        const size_t sentMark = slow.snapshot().sent.size();
        mark = slow.snapshot().received.size();
        const Transfer r = runTransfer(frmMain->btnKCRead);
        const std::string afterRead = receivedThroughExit(slow, mark);
        // The replies: what the substitute sent up to its answer to the last
        // read request (the "Setup:EXIT" that follows is not part of the read).
        const std::string replies = slow.snapshot().sent.substr(sentMark);
        const qsizetype replyBytes = qsizetype(replies.rfind("KC:70,"));
        const qsizetype lastEnd = qsizetype(replies.find("\r\n", size_t(replyBytes)));
        const double readLineMs = msFor(readOut + (lastEnd < 0 ? 0 : lastEnd + 2));
        const double br = bareTrips(bare.fd(), readLines, '\n');
        const QString shown = checkGrid(rows);
        if (r.notice != QStringLiteral("読込完了！")) note("read notice", r.notice);
        if (!shown.isEmpty()) note(QStringLiteral("grid after the read"), shown);
        std::printf("   %5d %9.1f %9.1f %6.3f %8.2f %6.3f   %9.1f %9.1f %6.3f %8.2f %6.3f\n", round,
                    writeLineMs, w.ms, w.ms / writeLineMs, w.cpuMs, bw / writeLineMs, readLineMs,
                    r.ms, r.ms / readLineMs, r.cpuMs, br / readLineMs);
        verified = verified && stored.isEmpty() && shown.isEmpty() && afterRead.size() > 0;
        writeRatio.push_back(w.ms / writeLineMs);
        readRatio.push_back(r.ms / readLineMs);
        bareWriteRatio.push_back(bw / writeLineMs);
        bareReadRatio.push_back(br / readLineMs);
    }
    std::printf(
        "   every round: the stored table and the grid after the read equal what was "
        "written: %s\n",
        verified ? "verified" : "NOT verified (see above)");
    printSpread("window write / line time", writeRatio);
    printSpread("bare write trips / line time", bareWriteRatio);
    printSpread("window read / line time", readRatio);
    printSpread("bare read trips / line time", bareReadRatio);
    // Let go of the port before this substitute goes (its hang-up would
    // otherwise greet the next run with the vanished-port message), once the
    // last read's "Setup:EXIT" has been answered.
    if (!QTest::qWaitFor([] { return !frmMain->SetupModeShown(); }, 5000))
        std::printf("   (setup mode did not end after the last read)\n");
    ClosePort();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    g_previousHandler = qInstallMessageHandler(quietHandler);
    // The tool's own application object: its style and palette decide what
    // a repaint costs.
    const QString title = ApplicationTitleFor(QStringLiteral("KQ24"));
    ToolApplication app(argc, argv, title);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int pacedRounds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
    g_clock.start();
    const QByteArray loadBefore = loadAverage();

    // The tool's own files in a folder of their own; the port is the
    // substitute's.
    sim::Options plain;
    plain.model = sim::Model::KQ24;
    sim::Substitute rx(plain);
    std::string error;
    if (!rx.start(&error)) {
        std::printf("cannot start the substitute: %s\n", error.c_str());
        return 1;
    }
    QTemporaryDir dir;
    ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("bench"));
    ResetSettingsForTests();
    LoadSettings();
    const QString path = QString::fromStdString(rx.slavePath());
    ComSettings.PortName = path.toLocal8Bit();
    SaveSettings();  // the window loads its settings while it is created
    SetPortCatalogue(std::make_unique<FixedPortCatalogue>(
        QList<PortInfo>{PortInfo{path.toLocal8Bit(), path, QString()}}));
    Sound::setPlayer(std::make_unique<RecordingSoundPlayer>());
    CreateForms(title);
    MsgWatch watch;
    g_watch = &watch;
    frmMsg->installEventFilter(&watch);
    frmMain->show();
    if (!QTest::qWaitFor([] { return ProbeDone && ComSettings.IsOpen; }, 10000)) {
        std::printf("the window did not connect to %s\n", qPrintable(path));
        return 1;
    }

    std::printf("keycode_bench: 70 keys, %d unpaced round(s), %d paced; load average %s\n", rounds,
                pacedRounds, loadBefore.constData());

    // A first write and read, not counted: warms the caches and yields the
    // exact bytes the window sends, which the bare trips then replay.
    QList<QByteArray> writeLines, readLines;
    {
        size_t mark = rx.snapshot().received.size();
        fillGrid(tableRows(0));
        if (!enterSetupMode()) {
            std::printf("the window did not enter setup mode\n");
            return 1;
        }
        runTransfer(frmMain->btnKCWrite);
        writeLines = commandLines(receivedThroughExit(rx, mark), "KC:");
        if (!enterSetupMode()) return 1;
        mark = rx.snapshot().received.size();
        runTransfer(frmMain->btnKCRead);
        readLines = commandLines(receivedThroughExit(rx, mark), "KC:");
        if (writeLines.size() != kKeyCount || readLines.size() != kKeyCount) {
            std::printf("the warm-up sent %lld write and %lld read lines, not 70 each\n",
                        static_cast<long long>(writeLines.size()),
                        static_cast<long long>(readLines.size()));
            return 1;
        }
    }

    // 1. Unpaced.
    std::printf(
        "1. Unpaced pty, ms for all 70 lines. Bare trips replay the window's bytes: to a\n"
        "   minimal ACK peer thread (peer) and to a second substitute (sub). 'cpu' is the\n"
        "   CPU time of the sending thread: the bare trips' own, and the window's during its\n"
        "   transfer.\n");
    std::printf("   'no rest': the same bare trips again right after, with no rest before them.\n");
    std::printf("   %5s %8s %8s %6s %7s %9s %6s %6s   %8s %6s %7s %9s %6s %6s\n", "round",
                "peer ACK", "sub ACK", "cpu", "no rest", "win write", "cpu", "ratio", "sub read",
                "cpu", "no rest", "win read", "cpu", "ratio");
    std::vector<double> peerAck, subAck, subAckCpu, subAckHot, winWrite, writeCpu, subRead,
        subReadCpu, subReadHot, winRead, readCpu, writeRatio, readRatio, writeRatioHot,
        readRatioHot;
    bool allVerified = true;
    {
        BareSubstitute bare(plain);
        AckPeer peer;
        if (!bare.ok()) {
            std::printf("cannot speak to the second substitute\n");
            return 1;
        }
        bareTrips(bare.fd(), writeLines, '\x06');  // warm-up
        for (int round = 1; round <= rounds; ++round) {
            const double pa = bareTrips(peer.fd(), writeLines, '\x06');
            const double sa = bareTrips(bare.fd(), writeLines, '\x06');
            const double saCpu = g_bareCpuMs;
            const double saHot = bareTrips(bare.fd(), writeLines, '\x06', 0);
            const std::vector<Row> rows = tableRows(round);
            fillGrid(rows);
            if (!enterSetupMode()) return 1;
            const size_t mark = rx.snapshot().received.size();
            const Transfer w = runTransfer(frmMain->btnKCWrite);
            receivedThroughExit(rx, mark);
            const QString stored = checkStored(rx.snapshot(), rows);
            if (!enterSetupMode()) return 1;
            const Transfer r = runTransfer(frmMain->btnKCRead);
            const QString shown = checkGrid(rows);
            const double sr = bareTrips(bare.fd(), readLines, '\n');
            const double srCpu = g_bareCpuMs;
            const double srHot = bareTrips(bare.fd(), readLines, '\n', 0);
            std::printf(
                "   %5d %8.2f %8.2f %6.2f %7.2f %9.2f %6.2f %6.2f   %8.2f %6.2f %7.2f %9.2f %6.2f "
                "%6.2f\n",
                round, pa, sa, saCpu, saHot, w.ms, w.cpuMs, w.ms / sa, sr, srCpu, srHot, r.ms,
                r.cpuMs, r.ms / sr);
            if (w.notice != QStringLiteral("登録完了！")) note("write notice", w.notice);
            if (r.notice != QStringLiteral("読込完了！")) note("read notice", r.notice);
            if (!stored.isEmpty()) note(QStringLiteral("table stored by the substitute"), stored);
            if (!shown.isEmpty()) note(QStringLiteral("grid after the read"), shown);
            peerAck.push_back(pa);
            subAck.push_back(sa);
            subAckCpu.push_back(saCpu);
            subAckHot.push_back(saHot);
            subReadHot.push_back(srHot);
            writeRatioHot.push_back(w.ms / saHot);
            readRatioHot.push_back(r.ms / srHot);
            subReadCpu.push_back(srCpu);
            winWrite.push_back(w.ms);
            writeCpu.push_back(w.cpuMs);
            subRead.push_back(sr);
            winRead.push_back(r.ms);
            readCpu.push_back(r.cpuMs);
            writeRatio.push_back(w.ms / sa);
            readRatio.push_back(r.ms / sr);
            allVerified = allVerified && stored.isEmpty() && shown.isEmpty();
        }
    }
    std::printf(
        "   every round: table stored by the substitute equals the grid, grid after the "
        "read equals it: %s\n",
        allVerified ? "verified" : "NOT verified (see above)");
    printSpread("bare ACK trips, minimal peer", peerAck);
    printSpread("bare ACK trips, substitute", subAck);
    printSpread("  of it sending thread CPU", subAckCpu);
    printSpread("window write", winWrite);
    printSpread("  of it UI thread CPU", writeCpu);
    printSpread("  ratio to bare substitute ACK", writeRatio);
    std::printf("   %-34s %8.2f (of the medians)\n", "  ratio to bare minimal-peer ACK",
                median(winWrite) / median(peerAck));
    printSpread("bare ACK trips, sub, no rest", subAckHot);
    printSpread("  ratio to them", writeRatioHot);
    printSpread("bare read trips, substitute", subRead);
    printSpread("  of it sending thread CPU", subReadCpu);
    printSpread("window read", winRead);
    printSpread("  of it UI thread CPU", readCpu);
    printSpread("  ratio to bare substitute read", readRatio);
    printSpread("bare read trips, sub, no rest", subReadHot);
    printSpread("  ratio to them", readRatioHot);
    std::printf("   %-34s %8.2f (of the medians)\n", "  ratio to bare substitute ACK",
                median(winRead) / median(subAck));

    // 2. and 3. Paced at 9600 and at 115200 bit/s.
    int section = 2;
    for (const int bps : {9600, 115200}) {
        if (pacedRounds == 0) break;
        if (!pacedRun(section++, bps, pacedRounds, plain, writeLines, readLines)) return 1;
    }

    std::printf("load average at the end %s\n", loadAverage().constData());
    frmMsg->removeEventFilter(&watch);
    DestroyForms();
    ResetLinkForTests();
    return 0;
}
