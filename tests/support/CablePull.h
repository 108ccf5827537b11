#pragma once
// A pulled cable and a hostile line in every state the tool has: the
// substitute receiver hangs up (after answering properly, or after sending
// garbage) while the tool is idle, searching at start-up, searching in the
// settings dialog, writing or reading the key-code table, updating the
// firmware, or in setup mode and its setup window. The window tests check
// what the operator is left with in each state; a benchmark measures what
// the process does afterwards.
//
// A new state is one more row in kStates: how to get there and what to do
// once the receiver is gone.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/files/KeyCodeFile.h"
#include "core/link/Discovery.h"
#include "support/FileBytes.h"
#include "support/HexRecords.h"
#include "support/KeyCodeTable.h"
#include "support/Modal.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Download.h"
#include "windows/D_Msg.h"
#include "windows/D_Setup.h"

namespace unplug {

inline const QString kVanishedText =
    QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。");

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
            const bool downloadStart = frmDownload && frmDownload->isOpen();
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

// What a row looks like after it went to the receiver and came back.
inline KeyCodeRow readBack(KeyCodeRow row) {
    if (row.txCode.isEmpty()) return {};
    row.comment.clear();
    if (row.delimit == "NONE") row.delimit = "CRLF";
    return row;
}

class CablePullFixture : public WindowFixture {
  public:
    using WindowFixture::dir;
    using WindowFixture::start;
    using WindowFixture::usePorts;
    using WindowFixture::waitConnected;
    // Sends a line through the manual send box, as the operator does.
    static void send(const QString& line) {
        frmMain->cmbSend->setEditText(line);
        frmMain->btnSend->click();
    }
    // A table on disk that the first showing loads, and settings naming the
    // substitute's port.
    void prepare(const QString& port) {
        QList<KeyCodeRow> rows = VariedKeyCodeRows();
        rows[1].txCode = "\x83\x65\x83\x58\x83\x67";  // Japanese text, code page 932
        table = rows;
        tablePath = dir.filePath("table.Csv");
        ASSERT_TRUE(WriteKeyCodeFile(tablePath, rows, CleanKeyCodeRows(rows)));
        DataFileName = tablePath.toLocal8Bit();
        writeSettings(port);
        settingsBytes = FileBytes(SettingsFilePath());
        tableBytes = FileBytes(tablePath);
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
        useImage(hexrec::ImageLines(60));
        if (::testing::Test::HasFatalFailure()) return;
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
    void (*run)(CablePullFixture& t, Receiver& rx, Line line);
    // The grid afterwards: the table as loaded, or (for a read) either the
    // table given back or, whole, what the receiver held.
    bool gridIsTheTable;
};

// Pulls the cable from inside the event loop as soon as `ready` holds, so
// that it happens while the tool waits in a nested loop of its own.
inline void hangUpWhen(Receiver& rx, std::function<bool()> ready) {
    auto* poll = new QTimer(frmMain);
    QObject::connect(poll, &QTimer::timeout, [&rx, poll, ready] {
        if (!ready()) return;
        rx.sub().hangUp();
        poll->stop();
    });
    poll->start(2);
}

inline void connected(CablePullFixture& t, Receiver&) {
    t.start();
    ASSERT_TRUE(t.waitConnected());
}

// From the next line on, the receiver sends garbage instead of its answers.
inline void garbageFromNow(Receiver& rx, Line line, sim::Faults faults = {}) {
    if (line == Line::Garbage) {
        faults.garbage = {uint64_t(rx.lines().size()) + 1, true};
    }
    rx.sub().setFaults(faults);
}

// The setup window open in service mode, beside the main window: the
// operator's helper answers only modal windows, so it stays open.
inline void openSetupWindowBeside(CablePullFixture& t, Receiver& rx) {
    connected(t, rx);
    t.enterSetupMode();
    frmMain->sBarDblClick();
    ASSERT_TRUE(ServiceMode);
    frmMain->mmRemSetup->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&rx] { return frmSetup->isVisible() && frmSetup->isOpen() && rx.count("Dev:?") == 1; },
        3000));
}

inline const State kStates[] = {
    {"idle",
     [](CablePullFixture& t, Receiver& rx, Line line) {
         connected(t, rx);
         garbageFromNow(rx, line);
         if (line == Line::Garbage) {
             CablePullFixture::send("Ver");
             ASSERT_TRUE(rx.waitFor("Ver"));
         }
         rx.sub().hangUp();
     },
     true},
    {"start-up search",
     [](CablePullFixture& t, Receiver& rx, Line line) {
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
     [](CablePullFixture& t, Receiver& rx, Line line) {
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
     [](CablePullFixture& t, Receiver& rx, Line line) {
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
     [](CablePullFixture& t, Receiver& rx, Line line) {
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
     [](CablePullFixture& t, Receiver& rx, Line line) {
         t.firmwareImage(rx);
         connected(t, rx);
         garbageFromNow(rx, line);
         hangUpWhen(rx, [&rx] { return rx.count("DNL:on") == 1; });
         frmMain->mmUpdate->trigger();
     },
     true},
    {"firmware: erase",
     [](CablePullFixture& t, Receiver& rx, Line line) {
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
     [](CablePullFixture& t, Receiver& rx, Line line) {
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
     [](CablePullFixture& t, Receiver& rx, Line line) {
         connected(t, rx);
         t.enterSetupMode();
         garbageFromNow(rx, line);
         if (line == Line::Garbage) {
             CablePullFixture::send("Version:S");
             ASSERT_TRUE(rx.waitFor("Version:S"));
         }
         rx.sub().hangUp();
     },
     true},
    {"setup window, radio query",
     [](CablePullFixture& t, Receiver& rx, Line line) {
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
     [](CablePullFixture& t, Receiver& rx, Line line) {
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
     [](CablePullFixture& t, Receiver& rx, Line line) {
         openSetupWindowBeside(t, rx);
         if (::testing::Test::HasFatalFailure()) return;
         sim::Faults f;
         f.hangupAfter = uint64_t(rx.lines().size()) + 1;  // "Setup:RFDEV"
         garbageFromNow(rx, line, f);
         frmSetup->btnPairing->click();
     },
     true},
    {"setup window, channel message",
     [](CablePullFixture& t, Receiver& rx, Line line) {
         openSetupWindowBeside(t, rx);
         if (::testing::Test::HasFatalFailure()) return;
         sim::Faults f;
         f.hangupAfter = uint64_t(rx.lines().size()) + 2;  // "Setup:RFRCH", then "RFch:"
         garbageFromNow(rx, line, f);
         frmSetup->btnRFch->click();
     },
     true},
};

// One case: a state, and how the line behaved before the cable went.
struct Pull {
    const State* state;
    Line line;
};

inline std::vector<Pull> EveryPull() {
    std::vector<Pull> out;
    for (const Line line : {Line::Answers, Line::Garbage})
        for (const State& state : kStates) out.push_back({&state, line});
    return out;
}

// The case's name in a test or benchmark listing: "key-code write" after
// garbage is KeyCodeWrite_AfterGarbage.
inline std::string CaseName(const State& state, Line line) {
    std::string out;
    bool upper = true;
    for (const char* c = state.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            out += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return out + (line == Line::Garbage ? "_AfterGarbage" : "_AfterAnswers");
}
// The case in a test's listing by its name, not its bytes (a pointer's bytes
// would name the case differently at every run).
inline void PrintTo(const Pull& pull, std::ostream* os) {
    *os << CaseName(*pull.state, pull.line);
}

// Fresh windows against `rx`, brought into `state` with the cable pulled
// there; returns once the operator has seen the vanished-port message and
// the port is closed and reception ended.
inline void PullTheCable(CablePullFixture& t, Receiver& rx, Operator& op, const State& state,
                         Line line) {
    DestroyForms();
    ResetLinkForTests();
    ASSERT_TRUE(rx.ok());
    t.usePorts({});
    t.prepare(rx.path());
    if (::testing::Test::HasFatalFailure()) return;
    state.run(t, rx, line);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return op.saw(rx.path() + kVanishedText) && !ComSettings.IsOpen &&
                   !ComSettings.IsReceiving && !QApplication::activeModalWidget();
        },
        15000))
        << op.texts().join(" | ").toStdString() << " open " << ComSettings.IsOpen << " receiving "
        << ComSettings.IsReceiving << " search done " << ProbeDone;
}

}  // namespace unplug
