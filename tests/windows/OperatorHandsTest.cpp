// The operator's hands while an operation runs: a second press of the same
// button, the other transfer button, the settings dialog, the line
// parameters, the firmware update, the setup window, the send box, Escape
// and quit, each landing in a key-code write, a read, the firmware update's
// gap (the receiver on its way into its boot loader), its image, or a
// pairing of the setup window. The actions arrive as a queued click or a
// shortcut would, through their handlers, whatever the controls show.
//
// What must hold: the receiver hears the running operation's lines and
// nothing between them (each key once, the image once), the operator sees
// one result per operation, and the table file is never emptied. An action
// that is refused sends nothing and opens nothing.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <tuple>

#include "core/files/KeyCodeFile.h"
#include "core/ops/Operation.h"
#include "support/FileBytes.h"
#include "support/HexRecords.h"
#include "support/KeyCodeTable.h"
#include "support/Marker.h"
#include "support/Modal.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Download.h"
#include "windows/D_Msg.h"
#include "windows/D_Setup.h"

namespace {

enum class Phase { Write, Read, UpdateGap, UpdateImage, Pairing };
enum class Action {
    SamePress,
    OtherTransfer,
    ComPort,
    LineParameters,
    Update,
    SetupWindow,
    SendBox,
    Escape,
    Quit
};

const char* phaseName(Phase p) {
    const char* names[] = {"Write", "Read", "UpdateGap", "UpdateImage", "Pairing"};
    return names[int(p)];
}
const char* actionName(Action a) {
    const char* names[] = {"SamePress",      "OtherTransfer", "ComPort",
                           "LineParameters", "Update",        "SetupWindow",
                           "SendBox",        "Escape",        "Quit"};
    return names[int(a)];
}

bool modalIs(const QWidget* widget) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal == widget && modal->isVisible();
}

// Answers every modal window as the operator of these cases does and notes
// what came up: the confirmations and the download's start get "Start"
// (once), Download is pressed once, the pairing message stays until the
// case lets it go, every result and message box is acknowledged, and any
// other dialog (one an action should never have opened) is cancelled.
class Operator {
  public:
    Operator() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(5);
    }
    QStringList results;  // texts of the result notices, in order
    QStringList others;   // dialogs nobody should have seen
    bool letPairingGo = false;

  private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        if (modal == frmMsg) {
            const QString text = frmMsg->lblMsg->text();
            switch (frmMsg->Tag) {
                case TfrmMsg::StartCancel:
                    if (frmDownload->isOpen()) {
                        if (!startPressed_)
                            QTimer::singleShot(0, frmMsg->btnStart, &QPushButton::click);
                        startPressed_ = true;
                    } else {
                        frmMsg->btnStart->click();
                    }
                    return;
                case TfrmMsg::Notice:
                    results << text;
                    PressCancel(frmMsg);
                    return;
                case TfrmMsg::Waiting:
                    if (letPairingGo) PressCancel(frmMsg);
                    return;
                default:
                    others << frmMsg->windowTitle();
                    PressCancel(frmMsg);
                    return;
            }
        }
        if (modal == frmDownload) {
            // A download that ended with its result shown leaves the window
            // open: the operator closes it.
            if (downloadPressed_ && !results.isEmpty() && !frmDownload->DownloadRunning()) {
                frmDownload->reject();
                return;
            }
            if (downloadPressed_) return;
            downloadPressed_ = true;
            QTimer::singleShot(0, frmDownload->btnDownload, &QPushButton::click);
            return;
        }
        if (modal == frmSetup) return;  // the case works in it
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            others << box->text();
            PressOk(box);
            return;
        }
        others << modal->objectName();
        PressCancel(modal);
    }
    QTimer timer_;
    bool startPressed_ = false, downloadPressed_ = false;
};

class OperatorHands : public WindowFixture,
                      public ::testing::WithParamInterface<std::tuple<Phase, Action>> {
  protected:
    Phase phase() const { return std::get<0>(GetParam()); }
    Action action() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        WindowFixture::SetUp();
        sim::Options o;
        // Slow enough for an action to land in the middle of each phase.
        o.faults.replyDelayMs = phase() == Phase::Write || phase() == Phase::Read ? 8 : 0;
        o.flashWriteMs = 25;
        rx = std::make_unique<Receiver>(o);
        ASSERT_TRUE(rx->ok());
        usePorts({rx->path()});

        QList<KeyCodeRow> rows = VariedKeyCodeRows();
        tablePath = dir.filePath("table.Csv");
        ASSERT_TRUE(WriteKeyCodeFile(tablePath, rows, CleanKeyCodeRows(rows)));
        tableBytes = FileBytes(tablePath);
        DataFileName = QFile::encodeName(tablePath);

        imageLines = hexrec::ImageLines(150);
        useImage(imageLines);
        if (HasFatalFailure()) return;
        writeSettings(rx->path());

        start();
        ASSERT_TRUE(waitConnected());
        frmMain->mmSetupMode->trigger();
        ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));
        frmDownload->edtAckLno->setText(QStringLiteral("10"));
    }
    // The phase is under way, far enough for an action to land inside it.
    bool inside() const {
        switch (phase()) {
            case Phase::Write:
                return frmMain->WriteInProgress && keyLines(",DLM:") >= 5;
            case Phase::Read:
                return frmMain->ReadInProgress && keyLines(",?") >= 5;
            case Phase::UpdateGap:
                return frmDownload->InLoaderGap() && modalIs(frmDownload);
            case Phase::UpdateImage:
                return frmDownload->DownloadState == TfrmDownload::Sending &&
                       rx->snapshot().receiver.firmware.records.size() >= 20 &&
                       modalIs(frmDownload);
            case Phase::Pairing:
                return modalIs(frmMsg) && frmMsg->Tag == TfrmMsg::Waiting;
        }
        return false;
    }
    int keyLines(const char* kind) const {
        int n = 0;
        for (const QByteArray& l : rx->lines())
            if (l.startsWith("KC:") && l.contains(kind)) ++n;
        return n;
    }

    // The controls that would start the action, as the operator sees them.
    bool actionOffered() const {
        switch (action()) {
            case Action::SamePress:
                if (phase() == Phase::Write) return frmMain->btnKCWrite->isEnabled();
                if (phase() == Phase::Read) return frmMain->btnKCRead->isEnabled();
                if (phase() == Phase::Pairing) return frmSetup->btnPairing->isEnabled();
                return frmDownload->btnDownload->isEnabled();
            case Action::OtherTransfer:
                return (phase() == Phase::Write ? frmMain->btnKCRead : frmMain->btnKCWrite)
                    ->isEnabled();
            case Action::ComPort:
                return frmMain->mmComPort->isEnabled();
            case Action::LineParameters:
                return frmMain->btnBps->isEnabled();
            case Action::Update:
                return frmMain->mmUpdate->isEnabled();
            case Action::SetupWindow:
                return frmMain->mmRemSetup->isEnabled();
            case Action::SendBox:
                return frmMain->btnSend->isEnabled();
            case Action::Escape:
            case Action::Quit:
                return true;
        }
        return false;
    }

    // The action, as a queued click or a shortcut delivers it.
    void act() {
        switch (action()) {
            case Action::SamePress:
                if (phase() == Phase::Write) return frmMain->btnKCWriteClick();
                if (phase() == Phase::Read) return frmMain->btnKCReadClick();
                if (phase() == Phase::Pairing) return frmSetup->btnPairingClick();
                return frmDownload->btnDownloadClick();
            case Action::OtherTransfer:
                return phase() == Phase::Write ? frmMain->btnKCReadClick()
                                               : frmMain->btnKCWriteClick();
            case Action::ComPort:
                return frmMain->mmComPortClick();
            case Action::LineParameters:
                return frmMain->btnBpsClick();
            case Action::Update:
                return frmMain->mmUpdateClick();
            case Action::SetupWindow:
                return frmMain->mmRemSetupClick();
            case Action::SendBox:
                frmMain->cmbSend->setEditText(QStringLiteral("Reset"));
                return frmMain->btnSendClick();
            case Action::Escape: {
                QWidget* modal = QApplication::activeModalWidget();
                QTest::keyClick(modal ? modal : frmMain, Qt::Key_Escape);
                return;
            }
            case Action::Quit:
                frmMain->close();
                return;
        }
    }

    // Starts the phase; returns once it (and what the action started) is over.
    void runPhase() {
        switch (phase()) {
            case Phase::Write:
                return frmMain->btnKCWrite->click();
            case Phase::Read:
                return frmMain->btnKCRead->click();
            case Phase::UpdateGap:
            case Phase::UpdateImage:
                return frmMain->mmUpdate->trigger();
            case Phase::Pairing:
                frmMain->mmRemSetup->trigger();
                return;
        }
    }

    // The lines the receiver heard from the first of `first` on.
    QByteArrayList heardFrom(const QByteArray& first) const {
        const qsizetype at = heard.indexOf(first);
        return at < 0 ? QByteArrayList{} : heard.mid(at);
    }
    QByteArrayList heard;  // everything the receiver heard, once the phase is over

    std::unique_ptr<Receiver> rx;
    QString tablePath;
    QByteArray tableBytes;
    QByteArrayList imageLines;
};

TEST_P(OperatorHands, TheRunningOperationGoesOnAloneAndShowsOneResult) {
    Operator op;
    bool fired = false, offered = true, refusedSilently = true;
    const int chordsBefore = sounds->played.count(QStringLiteral("chord.wav"));
    int linesAtAction = 0;
    QString panelAfterAction;  // what the status bar says right after the action
    QTimer fire;
    QObject::connect(&fire, &QTimer::timeout, [&] {
        if (fired || !inside()) return;
        fired = true;
        fire.stop();
        offered = actionOffered();
        linesAtAction = int(rx->lines().size());
        act();
        panelAfterAction = frmMain->sBarPanel1->text();
        if (phase() == Phase::Pairing) op.letPairingGo = true;
    });
    fire.start(2);
    if (phase() == Phase::Pairing) {
        // The setup window's pairing, from the window itself once it is up.
        QTimer pair;
        QObject::connect(&pair, &QTimer::timeout, [&] {
            if (!modalIs(frmSetup) || !frmSetup->isOpen() || OperationRunning()) return;
            pair.stop();
            frmSetup->btnPairing->click();
            // The pairing is over: close the window as the operator does.
            QTimer::singleShot(0, frmSetup, [] { frmSetup->btnCloseClick(); });
        });
        pair.start(5);
        runPhase();
    } else {
        runPhase();
    }
    ASSERT_TRUE(fired) << "the action never landed inside the phase";
    // Whatever the action may have left on screen has been answered.
    ASSERT_TRUE(QTest::qWaitFor([] { return !OperationRunning(); }, 20000));
    // Everything sent by now has reached the receiver: a marker line sent
    // after it has (the receiver handles lines in order), or, once the
    // program has closed, the port's last line has.
    if (action() == Action::Quit) {
        ASSERT_TRUE(QTest::qWaitFor([] { return !ComSettings.IsOpen; }, 10000));
        // A transfer or a pairing put the receiver back with this line last.
        if (phase() != Phase::UpdateGap && phase() != Phase::UpdateImage) {
            EXPECT_TRUE(QTest::qWaitFor([this] { return rx->lines().endsWith("Setup:EXIT"); }));
        }
        heard = rx->lines();
    } else {
        heard = LinesBeforeMarker(*rx);
    }

    const bool quit = action() == Action::Quit;
    const bool cancels = action() == Action::Escape &&
                         (phase() == Phase::UpdateGap || phase() == Phase::UpdateImage);
    const bool cancelsRun = phase() == Phase::UpdateImage && action() == Action::SamePress;
    // The setup window's command while that window is open only raises it.
    const bool raisesOpenWindow = phase() == Phase::Pairing && action() == Action::SetupWindow;
    const bool refusedAction =
        !quit && !cancels && !cancelsRun && action() != Action::Escape && !raisesOpenWindow;

    // What the operator saw: the control that would start the action was
    // not offered, and the action brought up nothing of its own.
    if (refusedAction) {
        EXPECT_FALSE(offered) << "the control was enabled";
        EXPECT_TRUE(op.others.isEmpty()) << op.others.join(" | ").toStdString();
        refusedSilently = sounds->played.count(QStringLiteral("chord.wav")) > chordsBefore;
        EXPECT_TRUE(refusedSilently) << "the refusal was not heard";
        // And said: the main window names what runs, until it has ended.
        if (phase() == Phase::Write || phase() == Phase::Read) {
            const QString running = phase() == Phase::Write
                                        ? QStringLiteral("Tx Code を登録中です")
                                        : QStringLiteral("Tx Code を読込中です");
            EXPECT_EQ(panelAfterAction, running + QStringLiteral("。終わるまでお待ち下さい。"));
        }
        EXPECT_FALSE(frmMain->sBarPanel1->text().contains(QStringLiteral("お待ち下さい")));
    }

    // What the receiver heard.
    switch (phase()) {
        case Phase::Write: {
            // Keys 1 to n in order, each once, then the receiver sent out of
            // setup mode; nothing between and nothing after.
            const QByteArrayList keys = heardFrom(KeyCodeWriteLine(1, frmMain->RowOf(1)));
            qsizetype n = 0;
            while (n < keys.size() &&
                   keys[n].startsWith(QString::asprintf("KC:%02d,\"", int(n) + 1).toLatin1()))
                ++n;
            if (!quit) {
                EXPECT_EQ(n, 70);
            }
            ASSERT_EQ(keys.size(), n + 1) << keys.mid(n).join(" | ").constData();
            EXPECT_EQ(keys[n], "Setup:EXIT");
            if (!quit) {
                EXPECT_EQ(op.results, QStringList{QStringLiteral("登録完了！")});
            }
            break;
        }
        case Phase::Read: {
            const QByteArrayList asks = heardFrom("KC:01,?");
            if (!quit) {
                ASSERT_EQ(asks.size(), 71) << asks.join(" | ").constData();
                for (int k = 1; k <= 70; ++k)
                    EXPECT_EQ(asks[k - 1], QString::asprintf("KC:%02d,?", k).toLatin1());
                EXPECT_EQ(asks[70], "Setup:EXIT");
                EXPECT_EQ(op.results, QStringList{QStringLiteral("読込完了！")});
            }
            break;
        }
        case Phase::UpdateGap:
        case Phase::UpdateImage: {
            QByteArrayList records;
            for (const std::string& r : rx->snapshot().receiver.firmware.records)
                records << QByteArray::fromStdString(r);
            // One start: the update's entry and one press of "Start" (setup
            // mode was entered before).
            EXPECT_EQ(heard.count("Version:S"), 3);
            EXPECT_EQ(heard.count("DNL:on"), 1);
            if (quit) break;
            if (cancels || cancelsRun) {
                EXPECT_EQ(op.results, QStringList{QStringLiteral("Cancel")});
                EXPECT_LT(records.size(), imageLines.size());
                EXPECT_EQ(heard.count("Reset"), 1);  // the switch-over's; none after a cancel
            } else {
                EXPECT_EQ(op.results, QStringList{QStringLiteral("Completed")});
                EXPECT_EQ(records, imageLines);
                EXPECT_EQ(heard.count("Reset"), 2);  // the switch-over's and the run's end
            }
            break;
        }
        case Phase::Pairing: {
            // The pairing's end follows its start at once; a program that is
            // closing ends the setup state with the window instead.
            const QByteArrayList after = heardFrom("Setup:RFDEV");
            ASSERT_GE(after.size(), 2) << after.join(" | ").constData();
            EXPECT_EQ(after[1], quit ? "Setup:EXIT" : "Setup:RFREM")
                << after.join(" | ").constData();
            break;
        }
    }
    // Nothing the action asked for reached the receiver (the update ends
    // with a "Reset" of its own, counted above).
    if (refusedAction && phase() != Phase::UpdateGap && phase() != Phase::UpdateImage) {
        for (const QByteArray& line : heard.mid(linesAtAction))
            EXPECT_NE(line, "Reset") << "the send box's line went out";
    }

    // The table file is never emptied: the window closes as at the end of
    // the day, and the table is saved as the operator had it.
    if (!quit) frmMain->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return !frmMain->isVisible(); }, 10000));
    // (A read that completed gives the receiver's table instead.)
    if (phase() != Phase::Read || quit) {
        EXPECT_EQ(FileBytes(dir.filePath("tool.Csv")), tableBytes);
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Phase, Action>>& info) {
    return std::string(phaseName(std::get<0>(info.param))) + "_" +
           actionName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    EveryAction, OperatorHands,
    ::testing::Combine(::testing::Values(Phase::Write, Phase::Read, Phase::UpdateGap,
                                         Phase::UpdateImage, Phase::Pairing),
                       ::testing::Values(Action::SamePress, Action::OtherTransfer, Action::ComPort,
                                         Action::LineParameters, Action::Update,
                                         Action::SetupWindow, Action::SendBox, Action::Escape,
                                         Action::Quit)),
    caseName);

}  // namespace
