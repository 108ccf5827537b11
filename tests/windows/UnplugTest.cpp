// A pulled cable and a hostile line in every state the tool has: the
// substitute receiver hangs up (after answering properly, or after sending
// garbage) while the tool is idle, searching at start-up, searching in the
// settings dialog, writing or reading the key-code table, or in setup mode.
// Whatever the state, the operator sees the vanished-port message, the port
// ends up closed, nothing hangs or spins, and the grid and the files on disk
// are what they were.
//
// A new state (the setup window, a firmware run) is one more row in
// kStates: how to get there and what to do once the receiver is gone.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/files/KeyCodeFile.h"
#include "core/link/Discovery.h"
#include "platform/TextCodec.h"
#include "support/HexRecords.h"
#include "support/Modal.h"
#include "support/Pty.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Com.h"
#include "windows/D_Download.h"
#include "windows/D_Msg.h"
#include "windows/D_Setup.h"

namespace {

using namespace std::chrono_literals;

const QString kVanishedText = QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。");

// Answers every modal window as an operator would, for as long as it lives,
// and notes what it saw: confirmations get "Start", the settings dialog is
// cancelled, every message box and notice is acknowledged.
class Operator {
  public:
    Operator() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(5);
    }
    QList<ModalSeen> seen;
    bool saw(const QString& textPart) const {
        for (const ModalSeen& s : seen)
            if (s.text.contains(textPart)) return true;
        return false;
    }
    QStringList texts() const {
        QStringList out;
        for (const ModalSeen& s : seen) out << s.title + ": " + s.text;
        return out;
    }

  private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        ModalSeen s{true, modal->windowTitle(), {}, modal->metaObject()->className()};
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            s.text = box->text();
            seen << s;
            PressOk(box);
        } else if (modal == frmMsg) {
            s.text = frmMsg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
            seen << s;
            // The download's start dialog stays open after "Start": pressed
            // once, and again only once the port has gone.
            const bool downloadStart = frmDownload && frmDownload->Tag == 1;
            if (frmMsg->Tag == TfrmMsg::StartCancel && downloadStart) {
                // Its switch-over waits for the receiver: from the event loop,
                // so that this timer answers what comes up meanwhile.
                if (!startPressed_ || !ComSettings.IsOpen)
                    QTimer::singleShot(0, frmMsg->btnStart, &QPushButton::click);
                startPressed_ = true;
            } else if (frmMsg->Tag == TfrmMsg::StartCancel) {
                frmMsg->btnStart->click();
            } else {
                PressCancel(frmMsg);
            }
        } else if (modal == frmDownload && ComSettings.IsOpen) {
            // A firmware update: Download, once; the window is left to its
            // run while the port is there.
            if (downloadPressed_) return;
            seen << s;
            downloadPressed_ = true;
            // From the event loop: the start dialog it opens is answered by
            // this very timer.
            QTimer::singleShot(0, frmDownload->btnDownload, &QPushButton::click);
        } else {
            seen << s;
            PressCancel(modal);
        }
    }
    QTimer timer_;
    bool startPressed_ = false, downloadPressed_ = false;
};

// CPU time of the whole process (both threads of the tool and the
// substitute's), in milliseconds.
double processCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// What a row looks like after it went to the receiver and came back.
KeyCodeRow readBack(KeyCodeRow row) {
    if (row.txCode.isEmpty()) return {};
    row.comment.clear();
    if (row.delimit == "NONE") row.delimit = "CRLF";
    return row;
}

class UnplugTest : public WindowFixture {
  public:
    using WindowFixture::start;
    using WindowFixture::waitConnected;
    // Sends a line through the manual send box, as the operator does.
    static void send(const QString& line) {
        frmMain->cmbSend->setEditText(line);
        frmMain->btnSend->click();
    }
    // A table on disk that the first showing loads, and settings naming the
    // substitute's port.
    void prepare(const QString& port) {
        QList<KeyCodeRow> rows = EmptyKeyCodeRows();
        for (int key = 1; key <= 70; ++key) {
            if (key % 9 == 0) continue;
            rows[key - 1] = {"K" + QByteArray::number(key), key % 2 ? "CRLF" : "LF",
                             key % 3 ? " - " : "Rep", "note " + QByteArray::number(key)};
        }
        rows[1].txCode = "\x83\x65\x83\x58\x83\x67";  // Japanese text, code page 932
        table = rows;
        tablePath = dir.filePath("table.Csv");
        ASSERT_TRUE(WriteKeyCodeFile(tablePath, rows, CleanKeyCodeRows(rows)));
        DataFileName = tablePath.toLocal8Bit();
        writeSettings(port);
        settingsBytes = fileBytes(SettingsFilePath());
        tableBytes = fileBytes(tablePath);
    }
    QList<KeyCodeRow> grid() const {
        QList<KeyCodeRow> rows;
        for (int row = 1; row <= 70; ++row) rows << frmMain->RowOf(row);
        return rows;
    }
    void enterSetupMode() {
        frmMain->mmSetupMode->setChecked(false);
        frmMain->mmSetupMode->trigger();
        ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));
    }

    // An image to update with, named in the settings (which the download
    // window saves when it closes).
    void firmwareImage(Receiver& rx) {
        QByteArrayList lines{hexrec::UpperQ(0)};
        for (int i = 0; i < 60; ++i)
            lines << hexrec::Rec(0, uint32_t(i) * 16, hexrec::Pattern(16, i));
        lines << hexrec::kEndQ;
        const QString path = dir.filePath("image.Hex");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(hexrec::Join(lines));
        f.close();
        HexFileName = QFile::encodeName(path);
        prepare(rx.path());
    }

    QList<KeyCodeRow> table;
    QString tablePath;
    QByteArray settingsBytes, tableBytes;
};

// How the receiver misbehaves before it goes.
enum class Line { Answers, Garbage };

struct State {
    const char* name;
    // Brings the tool into the state and pulls the cable there.
    void (*run)(UnplugTest& t, Receiver& rx, Line line);
    // The grid afterwards: the table as loaded, or (for a read) either the
    // table given back or, whole, what the receiver held.
    bool gridIsTheTable;
};

// Pulls the cable from inside the event loop as soon as `ready` holds, so
// that it happens while the tool waits in a nested loop of its own.
void hangUpWhen(Receiver& rx, std::function<bool()> ready) {
    auto* poll = new QTimer(frmMain);
    QObject::connect(poll, &QTimer::timeout, [&rx, poll, ready] {
        if (!ready()) return;
        rx.sub().hangUp();
        poll->stop();
    });
    poll->start(2);
}

void connected(UnplugTest& t, Receiver&) {
    t.start();
    ASSERT_TRUE(t.waitConnected());
}

// From the next line on, the receiver sends garbage instead of its answers.
void garbageFromNow(Receiver& rx, Line line, sim::Faults faults = {}) {
    if (line == Line::Garbage) {
        faults.garbage = {uint64_t(rx.lines().size()) + 1, true};
    }
    rx.sub().setFaults(faults);
}

// The setup window open in service mode, beside the main window: the
// operator's helper answers only modal windows, so it stays open.
void openSetupWindowBeside(UnplugTest& t, Receiver& rx) {
    connected(t, rx);
    t.enterSetupMode();
    frmMain->sBarDblClick();
    ASSERT_TRUE(ServiceMode);
    frmMain->mmRemSetup->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&rx] { return frmSetup->isVisible() && frmSetup->Tag == 1 && rx.count("Dev:?") == 1; },
        3000));
}

const State kStates[] = {
    {"idle",
     [](UnplugTest& t, Receiver& rx, Line line) {
         connected(t, rx);
         garbageFromNow(rx, line);
         if (line == Line::Garbage) {
             UnplugTest::send("Ver");
             ASSERT_TRUE(rx.waitFor("Ver"));
         }
         rx.sub().hangUp();
     },
     true},
    {"start-up search",
     [](UnplugTest& t, Receiver& rx, Line line) {
         sim::Faults f;
         if (line == Line::Garbage)
             f.garbage = {1, true};
         else
             f.silentFrom = 1;  // the search waits for an answer that does not come
         rx.sub().setFaults(f);
         t.start();
         hangUpWhen(rx, [&rx] { return rx.count("Ver") == 1; });
     },
     true},
    {"settings-dialog search",
     [](UnplugTest& t, Receiver& rx, Line line) {
         connected(t, rx);
         sim::Faults f;
         if (line == Line::Garbage)
             f.garbage = {2, true};
         else
             f.silentFrom = 2;
         rx.sub().setFaults(f);
         // The dialog's search asks the configured port again; the cable goes
         // while it waits. The dialog's own call returns once it is cancelled.
         hangUpWhen(rx, [&rx] { return rx.count("Ver") == 2; });
         frmMain->mmComPort->trigger();
     },
     true},
    {"key-code write",
     [](UnplugTest& t, Receiver& rx, Line line) {
         connected(t, rx);
         t.enterSetupMode();
         sim::Faults f;
         f.hangupAfter = uint64_t(rx.lines().size()) + 20;  // the 20th key's line
         garbageFromNow(rx, line, f);
         if (line == Line::Garbage) QTimer::singleShot(300, [&rx] { rx.sub().hangUp(); });
         frmMain->btnKCWrite->click();
     },
     true},
    {"key-code read",
     [](UnplugTest& t, Receiver& rx, Line line) {
         connected(t, rx);
         t.enterSetupMode();
         frmMain->btnKCWrite->click();  // the receiver learns the table first
         ASSERT_TRUE(rx.waitFor("Setup:EXIT"));
         t.enterSetupMode();
         frmMain->SelectCell(1, 1);
         sim::Faults f;
         f.hangupAfter = uint64_t(rx.lines().size()) + 30;
         garbageFromNow(rx, line, f);
         if (line == Line::Garbage) QTimer::singleShot(300, [&rx] { rx.sub().hangUp(); });
         frmMain->btnKCRead->click();
     },
     false},
    {"firmware: waiting for the loader",
     [](UnplugTest& t, Receiver& rx, Line line) {
         t.firmwareImage(rx);
         connected(t, rx);
         garbageFromNow(rx, line);
         hangUpWhen(rx, [&rx] { return rx.count("DNL:on") == 1; });
         frmMain->mmUpdate->trigger();
     },
     true},
    {"firmware: erase",
     [](UnplugTest& t, Receiver& rx, Line line) {
         t.firmwareImage(rx);
         connected(t, rx);
         sim::Faults f;
         // The erase report (or the garbage in its place) comes late enough
         // for the cable to go while the tool waits for it.
         f.replyDelayMs = 300;
         garbageFromNow(rx, line, f);
         hangUpWhen(rx, [&rx] { return rx.count("Download Ready ?") == 1; });
         frmMain->mmUpdate->trigger();
     },
     true},
    {"firmware: image",
     [](UnplugTest& t, Receiver& rx, Line line) {
         t.firmwareImage(rx);
         connected(t, rx);
         sim::Faults f;
         f.lateAckBlock = 2;  // the tool waits for it when the cable goes
         f.lateAckMs = 3000;
         rx.sub().setFaults(f);
         auto* poll = new QTimer(frmMain);
         auto garbled = std::make_shared<bool>(false);
         QObject::connect(poll, &QTimer::timeout, [&rx, poll, line, garbled] {
             const size_t taken = rx.snapshot().receiver.firmware.records.size();
             if (line == Line::Garbage && taken >= 10 && !*garbled) {
                 *garbled = true;
                 garbageFromNow(rx, line);  // the first block's ACK is garbage
             }
             if (taken < (line == Line::Garbage ? 15u : 30u)) return;
             rx.sub().hangUp();
             poll->stop();
         });
         poll->start(2);
         frmMain->mmUpdate->trigger();
     },
     true},
    {"setup mode",
     [](UnplugTest& t, Receiver& rx, Line line) {
         connected(t, rx);
         t.enterSetupMode();
         garbageFromNow(rx, line);
         if (line == Line::Garbage) {
             UnplugTest::send("Version:S");
             ASSERT_TRUE(rx.waitFor("Version:S"));
         }
         rx.sub().hangUp();
     },
     true},
    {"setup window, radio query",
     [](UnplugTest& t, Receiver& rx, Line line) {
         connected(t, rx);
         t.enterSetupMode();
         // The window waits for the radio report before it opens; the cable
         // goes during that wait (an answer would end the wait).
         garbageFromNow(
             rx, line,
             line == Line::Answers ? SilentFrom(uint64_t(rx.lines().size()) + 1) : sim::Faults{});
         hangUpWhen(rx, [&rx] { return rx.count("RFdid:?") == 1; });
         frmMain->mmRemSetup->trigger();
     },
     true},
    {"setup window on screen",
     [](UnplugTest& t, Receiver& rx, Line line) {
         openSetupWindowBeside(t, rx);
         if (::testing::Test::HasFatalFailure()) return;
         garbageFromNow(rx, line);
         if (line == Line::Garbage) {
             frmSetup->btnPID->click();
             ASSERT_TRUE(rx.waitFor("RFpid:" + frmSetup->edtPID->text().toLatin1()));
         }
         rx.sub().hangUp();
     },
     true},
    {"setup window, pairing message",
     [](UnplugTest& t, Receiver& rx, Line line) {
         openSetupWindowBeside(t, rx);
         if (::testing::Test::HasFatalFailure()) return;
         sim::Faults f;
         f.hangupAfter = uint64_t(rx.lines().size()) + 1;  // "Setup:RFDEV"
         garbageFromNow(rx, line, f);
         frmSetup->btnPairing->click();
     },
     true},
    {"setup window, channel message",
     [](UnplugTest& t, Receiver& rx, Line line) {
         openSetupWindowBeside(t, rx);
         if (::testing::Test::HasFatalFailure()) return;
         sim::Faults f;
         f.hangupAfter = uint64_t(rx.lines().size()) + 2;  // "Setup:RFRCH", then "RFch:"
         garbageFromNow(rx, line, f);
         frmSetup->btnRFch->click();
     },
     true},
};

}  // namespace

TEST_F(UnplugTest, CablePulledInEveryState) {
    for (const Line line : {Line::Answers, Line::Garbage}) {
        for (const State& state : kStates) {
            SCOPED_TRACE(std::string(state.name) +
                         (line == Line::Garbage ? ", after garbage" : ", after answers"));
            DestroyForms();
            ResetLinkForTests();
            Receiver rx;
            ASSERT_TRUE(rx.ok());
            usePorts({});
            prepare(rx.path());
            Operator op;
            state.run(*this, rx, line);
            if (::testing::Test::HasFatalFailure()) return;

            // The message, then the port closed and reception ended.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return op.saw(rx.path() + kVanishedText) && !ComSettings.IsOpen &&
                           !ComSettings.IsReceiving && !QApplication::activeModalWidget();
                },
                15000))
                << op.texts().join(" | ").toStdString() << " open " << ComSettings.IsOpen
                << " receiving " << ComSettings.IsReceiving << " search done " << ProbeDone;
            EXPECT_TRUE(ProbeDone);
            EXPECT_EQ(PortHandle(), nullptr);
            EXPECT_FALSE(frmMain->WriteInProgress);
            EXPECT_FALSE(frmMain->ReadInProgress);

            // Nothing keeps running: over half a second the process uses a
            // small part of one core (a spinning thread would use all of it).
            const double cpu0 = processCpuMs();
            QElapsedTimer wall;
            wall.start();
            QTest::qWait(500);
            EXPECT_LT(processCpuMs() - cpu0, 0.5 * wall.elapsed());

            // The grid and the files.
            // The grid is one whole: the table, or (only where a read ran) the
            // table as a read that completed gives it back. A read that fails
            // gives the table back as it was, never a mix torn at some key.
            const QList<KeyCodeRow> rows = grid();
            QList<KeyCodeRow> asRead;
            for (const KeyCodeRow& row : table) asRead << readBack(row);
            if (state.gridIsTheTable) {
                EXPECT_EQ(rows, table);
            } else {
                EXPECT_TRUE(rows == table || rows == asRead) << ::testing::PrintToString(rows);
            }
            EXPECT_EQ(fileBytes(tablePath), tableBytes);
            EXPECT_EQ(fileBytes(SettingsFilePath()), settingsBytes);
        }
    }
}

// The line delivers 10 MB of random bytes as fast as the terminal takes them
// while the tool is connected: the monitor stays bounded, the operator can
// still use the window, and the port stays usable.
TEST_F(UnplugTest, TenMegabytesOfNoiseWhileConnected) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Listed too: should the configured port's answer come late on a loaded
    // machine, the search asks it again.
    usePorts({pty.slavePath()});
    writeSettings(pty.slavePath());
    // The start-up search is answered as a receiver would, whatever the
    // window is busy with (its first paint on a loaded machine): every
    // "Ver" it hears, until the window is connected.
    std::atomic<bool> connectedYet{false};
    std::atomic<int> answers{0};
    QByteArray heard;
    std::thread receiver([&] {
        for (QDeadlineTimer d(60000); !d.hasExpired() && !connectedYet;) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            ::poll(&p, 1, 20);
            heard += pty.drain();
            for (qsizetype at = heard.indexOf("Ver\r\n"); at >= 0; at = heard.indexOf("Ver\r\n")) {
                heard.remove(0, at + 5);
                pty.write("V-SERLNK-KQ24 Ver1.00\r\n");
                ++answers;
            }
        }
    });
    start();
    bool connected = waitConnected();
    // What this test is about is the noise once connected. A sanitizer build
    // beside other tests has once ended the start-up search unconnected (it
    // waits half a second for each answer); the operator would search again,
    // and so does the test, saying so in its output.
    for (int again = 1; !connected && again <= 2; ++again) {
        std::fprintf(stderr,
                     "not connected after the search (search done %d, port open %d, line "
                     "error %d, %d answer(s) given): searching again\n",
                     int(ProbeDone), int(ComSettings.IsOpen), int(ComSettings.IsError),
                     answers.load());
        ProbePorts();
        connected = waitConnected(5000);
    }
    connectedYet = true;
    receiver.join();
    ASSERT_TRUE(connected) << answers
                           << " answer(s) given; left unanswered: " << heard.toStdString();

    constexpr qsizetype kTotal = 10 * 1024 * 1024;
    std::atomic<qsizetype> written{0};
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        QByteArray chunk(4096, Qt::Uninitialized);
        while (!stop && written < kTotal) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()),
                                                  chunk.size() / 4);
            qsizetype done = 0;
            while (!stop && done < chunk.size()) {
                const ssize_t n =
                    ::write(pty.masterFd(), chunk.constData() + done, size_t(chunk.size() - done));
                if (n > 0) {
                    done += n;
                } else {
                    // The terminal is full: wait until the tool has read some.
                    pollfd p{pty.masterFd(), POLLOUT, 0};
                    ::poll(&p, 1, 100);
                }
            }
            written += done;
        }
    });

    // Meanwhile the operator clears the monitor and sends a line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return written > kTotal / 4; }, 60000));
    int afterClear = -1;
    QObject::connect(frmMain->btnClear, &QPushButton::clicked,
                     [&] { afterClear = frmMain->memoRecv->lineCount(); });
    QTest::mouseClick(frmMain->btnClear, Qt::LeftButton);
    EXPECT_EQ(afterClear, 0);
    frmMain->cmbSend->setEditText("Ver");
    QTest::mouseClick(frmMain->btnSend, Qt::LeftButton);
    EXPECT_TRUE(pty.readUntil("Ver\r\n", 5s).endsWith("Ver\r\n"));

    const bool allWritten = QTest::qWaitFor([&] { return written >= kTotal; }, 120000);
    stop = true;
    noise.join();
    ASSERT_TRUE(allWritten) << written << " bytes taken";
    EXPECT_LE(frmMain->memoRecv->lineCount(), kMainMonitorLimit + 1);
    EXPECT_LE(frmMain->memoRecv->document()->blockCount(), kMainMonitorLimit + 2);
    EXPECT_TRUE(ComSettings.IsOpen);
}
