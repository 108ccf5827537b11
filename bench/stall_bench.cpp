// The longest stall of the window's event loop while an operation runs,
// beside the same loop left idle for as long, round by round:
//  - a key-code write and a key-code read of all 70 keys through the main
//    window, the substitute paced at 115200 bit/s;
//  - a firmware run of a 400-line image through the download window, the
//    substitute's boot loader paced at 115200 bit/s (only the run itself,
//    from its first line to its result);
//  - a key-code write to a stuck adapter: a pseudo-terminal whose other end
//    reads nothing and whose queue is full, so the first key's line never
//    goes out and the write ends after the key's time-out.
// The loop's pulse is a 1 ms precise timer; a stall is the longest time
// between two of its ticks. The goal is no stall over 50 ms.
// Run: <build>/bench/stall_bench [rounds, 3]  (offscreen unless
// QT_QPA_PLATFORM says otherwise)
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/commands/KeyCodes.h"
#include "core/files/KeyCodeFile.h"
#include "core/link/Link.h"
#include "core/link/ProductVariant.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "core/ops/Operation.h"
#include "platform/PortCatalogue.h"
#include "platform/Sound.h"
#include "support/HexRecords.h"
#include "support/Modal.h"
#include "support/Pty.h"
#include "support/SimReceiver.h"
#include "windows/D_Download.h"
#include "windows/D_Main.h"
#include "windows/D_Msg.h"
#include "windows/Forms.h"

namespace {

// The longest time between two ticks of a 1 ms timer while it runs.
class StallMeter {
  public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
    }
    void start() {
        worst_ = 0;
        last_ = -1;
        clock_.start();
        timer_.start();
    }
    double stopMs() {
        timer_.stop();
        return worst_ / 1e6;
    }
    qint64 elapsedMs() const { return clock_.elapsed(); }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worst_ = 0;
};

// The idle loop's longest gap over `ms`: the reference of a round.
double idleStall(StallMeter& meter, qint64 ms) {
    meter.start();
    // An event loop of its own (QTest::qWait sleeps between its turns).
    QEventLoop loop;
    QTimer::singleShot(int(std::max<qint64>(ms, 10)), &loop, &QEventLoop::quit);
    loop.exec();
    return meter.stopMs();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double maximum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

struct Row {
    const char* name;
    std::vector<double> stall, idle;
};

QTemporaryDir* g_dir = nullptr;

// The tool's windows, connected to `rx` in setup mode.
bool startWindows(Receiver& rx) {
    ProgramFiles::setFolderForTests(g_dir->path(), QStringLiteral("tool"));
    ResetLinkForTests();
    ResetSettingsForTests();
    ResetOperationsForTests();
    SetPortCatalogue(std::make_unique<FixedPortCatalogue>(
        QList<PortInfo>{PortInfo{rx.path().toLocal8Bit(), rx.path(), QString()}}));
    ComSettings.PortName = rx.path().toLocal8Bit();
    ComSettings.BaudRate = 115200;
    ComSettings.ByteSize = 8;
    ComSettings.StopBits = 1;
    ComSettings.Parity = "NONE";
    ComSettings.SendHead = "\x96\xb3\x82\xb5";
    ComSettings.SendDlmt = "CRLF";
    ComSettings.RecvHead = "\x96\xb3\x82\xb5";
    ComSettings.RecvDlmt = "CRLF";
    ComSettings.RecvTout = 50;
    SaveSettings();
    CreateForms(ApplicationTitleFor(QStringLiteral("KQ24")));
    frmMain->show();
    if (!QTest::qWaitFor([] { return ProbeDone && ComSettings.IsOpen; }, 15000)) return false;
    frmMain->mmSetupMode->trigger();
    return QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 5000);
}

void stopWindows() {
    DestroyForms();
    ResetLinkForTests();
}

// A key-code transfer through its button: the stall from "Start" to the
// result notice.
double transfer(QPushButton* button, StallMeter& meter, qint64* ms) {
    AnswerNextModal([&meter](QWidget*) {
        meter.start();
        frmMsg->btnStart->click();
    });
    double stall = 0;
    AnswerNextModalWhen([] { return frmMsg->Tag == TfrmMsg::Notice; },
                        [&](QWidget* modal) {
                            stall = meter.stopMs();
                            *ms = meter.elapsedMs();
                            PressCancel(modal);
                        });
    button->click();
    return stall;
}

QByteArray image(int lines) {
    return hexrec::Join(hexrec::ImageLines(lines - 2));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    g_dir = &dir;
    Sound::setPlayer(std::make_unique<RecordingSoundPlayer>());
    StallMeter meter;

    Row write{"key-code write, 115200 bit/s", {}, {}};
    Row read{"key-code read, 115200 bit/s", {}, {}};
    Row firmware{"firmware run, 400 lines, 115200 bit/s", {}, {}};
    Row stuck{"key-code write, stuck adapter", {}, {}};

    const QString imagePath = dir.filePath(QStringLiteral("image.Hex"));
    {
        QFile f(imagePath);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(image(400));
    }

    for (int round = 0; round < rounds; ++round) {
        sim::Options paced;
        paced.pace = true;
        paced.bps = 115200;
        {
            Receiver rx(paced);
            if (!rx.ok() || !startWindows(rx)) {
                std::fprintf(stderr, "the window did not connect\n");
                return 1;
            }
            for (int row = 1; row <= kKeyCount; ++row)
                frmMain->SetCell(1, row, QStringLiteral("KEY%1").arg(row));
            qint64 ms = 0;
            write.stall.push_back(transfer(frmMain->btnKCWrite, meter, &ms));
            write.idle.push_back(idleStall(meter, ms));
            frmMain->mmSetupMode->setChecked(false);
            frmMain->mmSetupMode->trigger();
            if (!QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 5000)) return 1;
            frmMain->SelectCell(1, 1);
            read.stall.push_back(transfer(frmMain->btnKCRead, meter, &ms));
            read.idle.push_back(idleStall(meter, ms));
            stopWindows();
        }
        {
            Receiver rx(paced);
            if (!rx.ok() || !startWindows(rx)) return 1;
            HexFileName = QFile::encodeName(imagePath);
            frmDownload->edtAckLno->setText(QStringLiteral("15"));
            const auto modalIs = [](QWidget* w) { return QApplication::activeModalWidget() == w; };
            AnswerNextModalWhen([&] { return modalIs(frmDownload) && frmDownload->Tag == 1; },
                                [](QWidget*) { frmDownload->btnDownload->click(); });
            AnswerNextModalWhen(
                [&] { return modalIs(frmMsg) && frmMsg->Tag == TfrmMsg::StartCancel; },
                [](QWidget*) { frmMsg->btnStart->click(); });
            // The run's start: its first line is about to go.
            bool started = false;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (started || frmDownload->DownloadState != TfrmDownload::Sending) return;
                started = true;
                meter.start();
            });
            watch.start(1);
            qint64 ms = 0;
            double stall = 0;
            AnswerNextModalWhen([&] { return modalIs(frmMsg) && frmMsg->Tag == TfrmMsg::Notice; },
                                [&](QWidget* modal) {
                                    stall = meter.stopMs();
                                    ms = meter.elapsedMs();
                                    watch.stop();
                                    PressCancel(modal);
                                },
                                nullptr, 60000);
            frmMain->mmUpdate->trigger();
            firmware.stall.push_back(stall);
            firmware.idle.push_back(idleStall(meter, ms));
            stopWindows();
        }
        {
            // The stuck adapter: the other end reads nothing, and the
            // terminal's queue is full before the write begins.
            Pty pty;
            ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("tool"));
            ResetLinkForTests();
            ResetSettingsForTests();
            ResetOperationsForTests();
            SetPortCatalogue(std::make_unique<FixedPortCatalogue>(QList<PortInfo>{}));
            CreateForms(ApplicationTitleFor(QStringLiteral("KQ24")));
            frmMain->show();
            if (!QTest::qWaitFor([] { return ProbeDone; }, 5000)) return 1;
            const int filler =
                ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ComSettings.PortName = pty.slavePath().toLocal8Bit();
            OpenPort(true);
            const QByteArray block(4096, 'x');
            for (int idle = 0; idle < 5;) {
                if (::write(filler, block.constData(), size_t(block.size())) > 0)
                    idle = 0;
                else
                    ++idle, QTest::qWait(20);
            }
            qint64 ms = 0;
            stuck.stall.push_back(transfer(frmMain->btnKCWrite, meter, &ms));
            stuck.idle.push_back(idleStall(meter, ms));
            ::close(filler);
            stopWindows();
        }
    }

    std::printf("Longest stall of the window's event loop (1 ms pulse), %d rounds\n", rounds);
    std::printf("%-42s %12s %12s %14s\n", "operation", "median ms", "worst ms", "idle ref. ms");
    for (const Row* r : {&write, &read, &firmware, &stuck})
        std::printf("%-42s %12.1f %12.1f %14.1f\n", r->name, median(r->stall), maximum(r->stall),
                    median(r->idle));
    std::printf("goal: no stall over 50 ms\n");
    return 0;
}
