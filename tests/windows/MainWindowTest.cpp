// The main window against the substitute receiver on a pseudo-terminal:
// start-up, connecting, setup mode, the receiver's line parameters, the reset
// cycle, a vanished port and closing.
#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <thread>

#include "core/link/Discovery.h"
#include "platform/SerialDevice.h"
#include "support/FileBytes.h"
#include "support/JournalRows.h"
#include "support/Marker.h"
#include "support/Modal.h"
#include "support/Pty.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Com.h"
#include "windows/D_Download.h"
#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"
#include "windows/ShowModal.h"

namespace {

using namespace std::chrono_literals;

QString sBarText(int panel) {
    return (panel == 0 ? frmMain->sBarPanel0 : frmMain->sBarPanel1)->text();
}

class MainWindowTest : public WindowFixture {};

TEST_F(MainWindowTest, StartUpFindsTheReceiverAndConnects) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    usePorts({rx.path()});  // no settings file: the configured COM3 does not answer
    start();
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rx.snapshot().sent.size() > 0; }, 3000));
    EXPECT_EQ(rx.count("Ver"), 1);
    EXPECT_EQ(sBarText(0), rx.path() + ":OK");
    EXPECT_EQ(frmMain->btnConnect->text(), QStringLiteral("接続中"));
    EXPECT_EQ(ComSettings.PortName, rx.path().toLocal8Bit());
    // The reply shows in the monitor.
    ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->memoRecv->lineCount() == 1; }, 3000));
    EXPECT_TRUE(frmMain->memoRecv->text().startsWith("V-SERLNK-KQ24"));
}

// A window that is busy when the receiver answers (a first paint on a
// loaded machine, a laptop at log-in) still finds it: the answer waited in
// the driver and came in time. The port set to ETX, the receiver ending its
// lines with CR LF: only the idle rule can end the answer's line.
TEST_F(MainWindowTest, StartUpFindsAReceiverWhoseAnswerWaitedWhileTheWindowWasBusy) {
    sim::Faults slow;
    slow.replyDelayMs = 20;  // the answer comes while the window is busy
    Receiver rx(sim::Model::KQ24, slow);
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    ComSettings.RecvDlmt = "ETX";
    SaveSettings();
    usePorts({});
    bool held = false;
    SetLineTrace([&held](char direction, const QByteArray& line) {
        if (direction != '>' || line != "Ver" || held) return;
        held = true;
        QTimer::singleShot(0, [] { std::this_thread::sleep_for(700ms); });
    });
    const auto untrace = qScopeGuard([] { SetLineTrace({}); });
    start();
    ASSERT_TRUE(waitConnected());
    EXPECT_TRUE(held);
    EXPECT_EQ(rx.count("Ver"), 1);
    EXPECT_EQ(sBarText(0), rx.path() + ":OK");
}

TEST_F(MainWindowTest, NothingAnswersThePortStaysClosedAndNamed) {
    usePorts({});
    start();
    ASSERT_TRUE(QTest::qWaitFor([] { return ProbeDone; }, 5000));
    EXPECT_FALSE(ComSettings.IsOpen);
    EXPECT_EQ(sBarText(0), QStringLiteral("COM3:OFF"));
    EXPECT_EQ(frmMain->btnConnect->text(), QStringLiteral("接続"));
}

TEST_F(MainWindowTest, ConnectButtonOnAnOpenPortLeavesSetupModeAndCloses) {
    Receiver rx(sim::Model::KQ24, SilentFrom(2));  // answers the first "Ver" only
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(frmMain->btnConnect, Qt::LeftButton);
    EXPECT_GE(t.elapsed(), 500);  // the silent receiver costs the whole pause
    EXPECT_FALSE(ComSettings.IsOpen);
    EXPECT_TRUE(rx.waitFor("Setup:EXIT"));
    EXPECT_EQ(frmMain->btnConnect->text(), QStringLiteral("接続"));

    // Pressing it again connects and asks for the version.
    QTest::mouseClick(frmMain->btnConnect, Qt::LeftButton);
    EXPECT_TRUE(ComSettings.IsOpen);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rx.count("Ver") == 2; }, 3000));
}

TEST_F(MainWindowTest, SendBoxRemembersOnEnterAndSendsOnSend) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    // The send box shows in service mode.
    QTest::mouseDClick(frmMain->sBarPanel1, Qt::LeftButton);
    QComboBox* box = frmMain->cmbSend;
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->isVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->isEnabled(); }, 3000));
    const int items = box->count();
    box->setFocus();
    box->setEditText("Dump:9");
    // Where the keyboard sends it: to the widget that has the focus.
    QTest::keyClick(frmMain->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(box->count(), items + 1);
    EXPECT_EQ(box->itemText(items), "Dump:9");
    EXPECT_EQ(rx.count("Dump:9"), 0);  // Enter does not send

    frmMain->btnSendClick();
    frmMain->btnSendClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rx.count("Dump:9") == 2; }, 3000));
    EXPECT_EQ(box->count(), items + 1);  // the same text twice: one entry
}

TEST_F(MainWindowTest, SendBoxListPerModel) {
    struct {
        const char* model;
        const char* first;
    } cases[] = {{"IR", "IRini"}, {"KQ24", "RFini"}, {"920D", "RFini"}, {"ENOC", "Erase:0"}};
    usePorts({});
    for (const auto& c : cases) {
        start(ApplicationTitleFor(c.model), false);
        EXPECT_EQ(frmMain->cmbSend->currentText(), QLatin1String(c.first)) << c.model;
        EXPECT_TRUE(frmMain->cmbSend->isHidden());
        DestroyForms();
    }
}

TEST_F(MainWindowTest, FirstMonitorHeightSetsTheWindowHeight) {
    usePorts({});
    start(ApplicationTitleFor("KQ24"), false);
    const int screen = QGuiApplication::primaryScreen()->geometry().height();
    EXPECT_EQ(frmMain->height(), std::max(500, screen - 300));
    EXPECT_EQ(frmMain->minimumWidth(), 500);
    EXPECT_EQ(frmMain->maximumWidth(), 800);
    EXPECT_EQ(frmMain->minimumHeight(), 500);
    EXPECT_TRUE(frmMain->windowTitle().endsWith("  [ Ver.210810 ]"));
    EXPECT_EQ(ProductVariant, 2);
}

// ---- Setup mode ---------------------------------------------------------------------

struct Visibility {
    bool buttons, option, sendBox, checked;
};
Visibility visibility() {
    return {!frmMain->btnBps->isHidden() && !frmMain->btnKCWrite->isHidden() &&
                !frmMain->btnKCRead->isHidden(),
            frmMain->mmOption->menuAction()->isVisible(), !frmMain->cmbSend->isHidden(),
            frmMain->mmSetupMode->isChecked()};
}

TEST_F(MainWindowTest, SetupModeFollowsTheVersionReply) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    sounds->played.clear();

    frmMain->mmSetupMode->trigger();  // asks with "Version:S"
    ASSERT_TRUE(rx.waitFor("Version:S"));
    ASSERT_TRUE(QTest::qWaitFor([] { return visibility().buttons; }, 3000));
    EXPECT_EQ(sounds->played, QStringList{"notifyW10.wav"});
    const Visibility on = visibility();
    EXPECT_TRUE(on.option);  // a radio model offers the option menu
    EXPECT_FALSE(on.sendBox);
    EXPECT_TRUE(on.checked);
    // The monitor was emptied and then shows the reply.
    EXPECT_EQ(frmMain->memoRecv->lineCount(), 1);
    EXPECT_TRUE(frmMain->memoRecv->text().contains("Bps:115200"));

    frmMain->mmSetupMode->trigger();  // "Setup:EXIT", answered by a plain version reply
    ASSERT_TRUE(rx.waitFor("Setup:EXIT"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !visibility().buttons; }, 3000));
    EXPECT_EQ(sounds->played.last(), "notify.wav");
    EXPECT_FALSE(visibility().option);
    EXPECT_FALSE(ServiceMode);
}

TEST_F(MainWindowTest, VisibilityOfSetupControlsPerModelAndServiceMode) {
    // A version reply with "Bps:" decides the controls; no receiver needed.
    struct {
        const char* model;
        bool service;
        Visibility expected;
    } cases[] = {
        {"IR", false, {true, false, false, true}},  {"KQ24", false, {true, true, false, true}},
        {"920D", false, {true, true, false, true}}, {"ENOC", false, {true, true, false, true}},
        {"IR", true, {true, true, true, true}},     {"ENOC", true, {true, true, true, true}},
    };
    usePorts({});
    for (const auto& c : cases) {
        start(ApplicationTitleFor(c.model), false);
        ServiceMode = c.service;
        const QByteArray reply = "V-SERLNK-X Ver.1.00 Bps:115200,P_NONE,S1,RTS_OFF";
        RouteReply(reply.constData(), int(reply.size()));
        const Visibility v = visibility();
        EXPECT_EQ(v.buttons, c.expected.buttons) << c.model << c.service;
        EXPECT_EQ(v.option, c.expected.option) << c.model << c.service;
        EXPECT_EQ(v.sendBox, c.expected.sendBox) << c.model << c.service;
        EXPECT_EQ(v.checked, c.expected.checked) << c.model << c.service;
        EXPECT_TRUE(ReplyFlag.isSet());
        DestroyForms();
        ServiceMode = false;
        ReplyFlag.clear();
    }
}

TEST_F(MainWindowTest, InfraredCodeInTheVersionReplySwitchesServiceModeOn) {
    Receiver rx(sim::Model::IR);
    writeSettings(rx.path());
    start(ApplicationTitleFor("IR"));
    ASSERT_TRUE(waitConnected());
    frmMain->mmSetupMode->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return visibility().buttons; }, 3000));
    EXPECT_TRUE(ServiceMode);
    // In service mode even an infrared build shows the send box and the option menu.
    EXPECT_TRUE(visibility().sendBox);
    EXPECT_TRUE(visibility().option);
}

TEST_F(MainWindowTest, StatusBarDoubleClickEntersAndLeavesServiceMode) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    QTest::mouseDClick(frmMain->sBarPanel1, Qt::LeftButton);
    EXPECT_TRUE(ServiceMode);
    ASSERT_TRUE(rx.waitFor("Version:F"));
    ASSERT_TRUE(QTest::qWaitFor([] { return visibility().sendBox; }, 3000));
    QTest::mouseDClick(frmMain->sBarPanel1, Qt::LeftButton);
    EXPECT_FALSE(ServiceMode);
    ASSERT_TRUE(rx.waitFor("Setup:EXIT"));
    // The receiver's plain version reply then hides the controls.
    ASSERT_TRUE(QTest::qWaitFor([] { return !visibility().buttons; }, 3000));
}

// ---- The receiver's line parameters and the reset cycle ---------------------------------------

void enterSetupMode(Receiver& rx) {
    frmMain->mmSetupMode->trigger();
    ASSERT_TRUE(rx.waitFor("Version:S"));
    ASSERT_TRUE(QTest::qWaitFor([] { return visibility().buttons; }, 3000));
}

TEST_F(MainWindowTest, ChangeWithNothingChangedSendsNothing) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    enterSetupMode(rx);
    const int before = rx.lines().size();
    AnswerNextModal([](QWidget*) { frmPopupMenu->btnBps->click(); });
    QTest::mouseClick(frmMain->btnBps, Qt::LeftButton);
    EXPECT_EQ(LinesBeforeMarker(rx).size(), before);
    EXPECT_TRUE(frmMain->KeepMonitorOnReset);  // stays set, as nothing was sent
    EXPECT_EQ(JournalRows().size(), 0);        // nor is anything recorded

    AnswerNextModal([](QWidget*) { frmPopupMenu->btnClose->click(); });
    QTest::mouseClick(frmMain->btnBps, Qt::LeftButton);
    EXPECT_FALSE(frmMain->KeepMonitorOnReset);  // Cancel clears it
}

// The firmware update's switch to the download speed changes the
// receiver's line even when no image follows: the journal says so.
TEST_F(MainWindowTest, TheUpdatesSwitchToTheDownloadSpeedIsJournaled) {
    sim::Options o;
    o.bps = 9600;
    Receiver rx(o);
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    ComSettings.BaudRate = 9600;
    SaveSettings();
    start();
    ASSERT_TRUE(waitConnected());
    auto shown =
        AnswerNextModalWhen([] { return QApplication::activeModalWidget() == frmDownload; },
                            [](QWidget*) { frmDownload->reject(); });
    frmMain->mmUpdate->trigger();
    ASSERT_TRUE(shown->seen);
    EXPECT_TRUE(rx.count("Bps:115200,P_NONE,S1,RTS_OFF") == 1);
    EXPECT_EQ(
        JournalSummary(),
        QStringList{"line parameters: Bps:115200,P_NONE,S1,RTS_OFF (firmware update) | sent"});
}

TEST_F(MainWindowTest, ChangedParametersGoOutAndTheResetCycleReopensWithThem) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    enterSetupMode(rx);
    frmMain->memoRecv->appendLine("kept across the reset");

    AnswerNextModal([](QWidget*) {
        frmPopupMenu->cmbBps->setCurrentText("9600");
        frmPopupMenu->cmbSBits->setCurrentText("S2");
        frmPopupMenu->ckRTS->setChecked(true);
        frmPopupMenu->btnBps->click();
    });
    QTest::mouseClick(frmMain->btnBps, Qt::LeftButton);
    ASSERT_TRUE(rx.waitFor("Bps:9600,P_NONE,S2,RTS_ON"));
    EXPECT_EQ(JournalSummary(), QStringList{"line parameters: Bps:9600,P_NONE,S2,RTS_ON | sent"});
    EXPECT_EQ(ComSettings.BaudRate, 9600);
    EXPECT_EQ(ComSettings.StopBits, 2);
    EXPECT_TRUE(ComSettings.IsRTS);

    // "SystemReset" -> 500 ms timer -> port closed, 500 ms pause, reopened, "Ver".
    ASSERT_TRUE(QTest::qWaitFor([&] { return rx.count("Ver") == 2; }, 5000));
    EXPECT_TRUE(ComSettings.IsOpen);
    EXPECT_EQ(PortHandle()->requested().baudRate, 9600);
    EXPECT_EQ(PortHandle()->requested().stopBits, 2);
    EXPECT_TRUE(frmMain->memoRecv->text().contains("kept across the reset"));
    EXPECT_FALSE(frmMain->KeepMonitorOnReset);
    // And the settings file has them.
    ResetSettingsForTests();
    LoadSettings();
    EXPECT_EQ(ComSettings.BaudRate, 9600);
}

TEST_F(MainWindowTest, AnyOtherResetEmptiesTheMonitor) {
    usePorts({});
    start(ApplicationTitleFor("KQ24"), false);
    frmMain->memoRecv->appendLine("old");
    frmMain->OnSystemReset();
    EXPECT_EQ(frmMain->memoRecv->lineCount(), 0);
    EXPECT_TRUE(frmMain->tmReset->isActive());
    EXPECT_EQ(frmMain->tmReset->interval(), 500);
}

// ---- A vanished port -------------------------------------------------------------------

TEST_F(MainWindowTest, HangUpShowsTheMessageAndClosesThePort) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    auto seen = AnswerNextModal(PressOk);
    rx.sub().hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->seen && !ComSettings.IsOpen; }, 5000));
    EXPECT_EQ(seen->title, QStringLiteral("確認"));
    EXPECT_EQ(seen->text,
              rx.path() + QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。"));
    EXPECT_TRUE(ProbeDone);
    // Reconnecting is on, but a pseudo-terminal named by its own path never
    // comes back: its number is the kernel's to give to the next program's
    // terminal, which must be left alone. (An adapter that returns is
    // followed in ReconnectTest.)
    EXPECT_FALSE(frmMain->WaitingForAdapter());
    EXPECT_EQ(sBarText(0), rx.path() + ":OFF");
    EXPECT_FALSE(ComSettings.IsReceiving);
}

// Reception stopped on a line error or on the boot loader's error reads no
// more bytes; the adapter pulled after that is still noticed: the message
// and the port closed.
TEST_F(MainWindowTest, APulledAdapterIsNoticedAfterReceptionStoppedOnAnError) {
    struct Counters {
        Counters() { SerialDevice::setCountersForTests(true); }
        ~Counters() { SerialDevice::setCountersForTests(false); }
    } counters;
    for (const bool lineError : {true, false}) {
        SCOPED_TRACE(lineError ? "after a line error" : "after a loader error");
        DestroyForms();
        ResetLinkForTests();
        Receiver rx;
        writeSettings(rx.path());
        start();
        ASSERT_TRUE(waitConnected());
        if (lineError) {
            SerialErrorCounts parity;
            parity.parity = 1;
            PortHandle()->injectErrorCounts(parity);  // found with the next bytes
            SendLine("Ver");
        } else {
            LoaderError.raise();
        }
        ASSERT_TRUE(QTest::qWaitFor([] { return !ComSettings.IsReceiving; }, 3000));
        auto seen = AnswerNextModal(PressOk);
        rx.sub().hangUp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen->seen && !ComSettings.IsOpen; }, 5000));
        EXPECT_EQ(seen->text,
                  rx.path() + QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。"));
        EXPECT_EQ(sBarText(0), rx.path() + ":OFF");
        LoaderError.clear();
    }
}

// An adapter that takes nothing more: a send never holds the window. While
// the key's line waits for the adapter the window's events are served (the
// operator can scroll, read the monitor, quit), and the write ends as any
// write the receiver does not answer.
TEST_F(MainWindowTest, AStuckAdapterNeverHoldsTheWindow) {
    Pty pty;  // nobody reads its other end
    ASSERT_TRUE(pty.ok());
    usePorts({});
    start();
    ASSERT_TRUE(QTest::qWaitFor([] { return ProbeDone; }, 5000));
    // The adapter's queue is full before the write begins (filled through a
    // second opening of the same terminal).
    const int filler =
        ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    ComSettings.PortName = pty.slavePath().toLocal8Bit();
    ASSERT_TRUE(OpenPort(true));
    // The terminal moves what it holds on to its other end in the
    // background: full is when it has taken nothing for a while.
    const QByteArray block(4096, 'x');
    for (int idle = 0; idle < 5;) {
        if (::write(filler, block.constData(), size_t(block.size())) > 0)
            idle = 0;
        else
            ++idle, QTest::qWait(20);
    }

    bool servedWhileStuck = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (frmMain->WriteInProgress && OutputPending() > 0 && SendFailure().isEmpty())
            servedWhileStuck = true;
    });
    probe.start(1);
    AnswerNextModal([](QWidget*) { frmMsg->btnStart->click(); });
    auto notice = AnswerNextModalWhen([] { return frmMsg->Tag == TfrmMsg::Notice; }, PressCancel);
    frmMain->btnKCWriteClick();
    EXPECT_TRUE(servedWhileStuck);
    ASSERT_TRUE(notice->seen);
    EXPECT_EQ(notice->text, QStringLiteral("登録失敗！"));
    ::close(filler);
}

// --port names the receiver the operator means: when it does not answer,
// the window says so and takes no other receiver, and the settings file
// keeps its own port.
TEST_F(MainWindowTest, AGivenPortThatIsSilentIsNotReplacedByAnother) {
    Receiver silent(sim::Model::KQ24, SilentFrom(1));
    Receiver other;
    ASSERT_TRUE(silent.ok() && other.ok());
    usePorts({other.path()});
    writeSettings(QStringLiteral("/dev/the-operators-own-port"));
    SetPortForThisRun(silent.path().toLocal8Bit());
    auto box = AnswerNextModal(PressOk);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->seen; }, 10000));
    EXPECT_TRUE(box->text.startsWith(silent.path() + QStringLiteral(" が応答しません")))
        << box->text.toStdString();
    EXPECT_FALSE(ComSettings.IsOpen);
    EXPECT_EQ(ComSettings.PortName, silent.path().toLocal8Bit());
    EXPECT_EQ(other.count("Ver"), 0);  // the other receiver was never asked
    frmMain->close();
    const QByteArray settingsAfter = FileBytes(SettingsFilePath());
    EXPECT_TRUE(settingsAfter.contains("PortName=/dev/the-operators-own-port"))
        << settingsAfter.constData();
    SetPortForThisRun({});
}

// ---- The communication settings dialog ---------------------------------------------------------

TEST_F(MainWindowTest, SettingsDialogSearchesListsAndStoresEightDataBits) {
    Receiver rx;
    writeSettings(rx.path());
    ComSettings.ByteSize = 7;
    SaveSettings();
    usePorts({rx.path()});
    start();
    ASSERT_TRUE(waitConnected());

    // The dialog searches again (the configured port answers at once) and
    // closes the port; then it is edited.
    AnswerNextModalWhen([&] { return rx.count("Ver") >= 2 && !ComSettings.IsOpen; },
                        [](QWidget*) {
                            frmCom->cmbSpeed->setCurrentText("38400");
                            frmCom->edtRecvTout->setText("fast");
                            frmCom->btnOk->click();
                        });
    frmMain->mmComPort->trigger();
    EXPECT_EQ(ComSettings.ByteSize, 8);
    EXPECT_EQ(ComSettings.BaudRate, 38400);
    EXPECT_EQ(ComSettings.RecvTout, 100);  // not a number
    EXPECT_TRUE(ComSettings.IsOpen);       // reopened after the dialog
    EXPECT_EQ(frmCom->cmbPort->currentText(), rx.path());
    ResetSettingsForTests();
    LoadSettings();
    EXPECT_EQ(ComSettings.BaudRate, 38400);
}

TEST_F(MainWindowTest, SettingsDialogRefusesASpeedThatIsNoNumber) {
    usePorts({});
    start(ApplicationTitleFor("KQ24"), false);
    ComSettings.BaudRate = 115200;
    AnswerNextModalWhen([] { return ProbeDone; },
                        [](QWidget*) {
                            frmCom->cmbSpeed->setCurrentText("fast");
                            auto error = AnswerNextModal(PressOk, frmCom);
                            frmCom->btnOk->click();
                            EXPECT_TRUE(error->seen);
                            EXPECT_TRUE(frmCom->isVisible());  // the dialog stays open
                            frmCom->btnCancel->click();
                        });
    EXPECT_EQ(frmCom->exec(), QDialog::Rejected);
    EXPECT_EQ(ComSettings.BaudRate, 115200);
}

TEST_F(MainWindowTest, SettingsDialogStoresTheBarePortNameOfAListedEntry) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    SetPortCatalogue(std::make_unique<FixedPortCatalogue>(
        QList<PortInfo>{{rx.path().toLocal8Bit(), rx.path(), "Maker Product"}}));
    start(ApplicationTitleFor("KQ24"), false);
    AnswerNextModalWhen([] { return ProbeDone && frmCom->cmbPort->count() == 1; },
                        [&](QWidget*) {
                            // Choosing the entry that is already current puts the
                            // whole entry text into the box, with no change signal.
                            frmCom->cmbPort->setEditText(frmCom->cmbPort->itemText(0));
                            ASSERT_EQ(frmCom->cmbPort->currentText(),
                                      rx.path() + "  (Maker Product)");
                            frmCom->btnOk->click();
                        });
    EXPECT_EQ(ShowModal(frmCom), QDialog::Accepted);
    EXPECT_EQ(ComSettings.PortName, rx.path().toLocal8Bit());
}

TEST_F(MainWindowTest, SettingsConfirmedWhileTheDialogStillSearchesWin) {
    Receiver rx, quiet(sim::Model::KQ24, SilentFrom(1));
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    usePorts({quiet.path()});
    rx.sub().setFaults(SilentFrom(uint64_t(rx.lines().size() + 1)));
    AnswerNextModalWhen([] { return Probing; },
                        [](QWidget*) {
                            frmCom->cmbSpeed->setCurrentText("38400");
                            frmCom->cmbParity->setCurrentText("EVEN");
                            frmCom->btnOk->click();
                        });
    frmMain->mmComPort->trigger();
    EXPECT_FALSE(Probing);
    EXPECT_EQ(ComSettings.BaudRate, 38400);
    EXPECT_EQ(ComSettings.Parity, "EVEN");
    EXPECT_EQ(ComSettings.PortName, rx.path().toLocal8Bit());
    ResetSettingsForTests();
    LoadSettings();
    EXPECT_EQ(ComSettings.BaudRate, 38400);
    EXPECT_EQ(ComSettings.Parity, "EVEN");
}

// ---- Closing ------------------------------------------------------------------------------

TEST_F(MainWindowTest, ClosingSavesTableAndSettingsAndClosesThePort) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    frmMain->SetCell(1, 1, "01");
    frmMain->close();
    EXPECT_FALSE(ComSettings.IsOpen);
    const QString table = dir.filePath("tool.Csv");
    EXPECT_EQ(FileBytes(table), "KC:01,\"01\",DLM:0,REP:0,CMT:\r\n");
    const QByteArray settings = FileBytes(SettingsFilePath());
    EXPECT_TRUE(settings.startsWith(
        "[COMPORT]\r\nPortName=" + rx.path().toLocal8Bit() +
        "\r\nBaudRate=115200\r\nByteSize=8\r\nStopBits=1\r\nParity__=NONE\r\n"));
    EXPECT_TRUE(settings.contains("[FILE]\r\nDataFile=" + QFile::encodeName(table) + "\r\n"));
}

}  // namespace

namespace {

TEST_F(MainWindowTest, ShrinkingUntilTheGridIsTooLowGivesItsRoomBack) {
    usePorts({});
    start();
    frmMain->resize(500, 600);
    ASSERT_TRUE(AfterPostedEvents());  // the layout has followed
    // The operator drags the splitter down to the bottom of the grid.
    frmMain->Splitter1->setSizes({60, frmMain->Splitter1->height() - 60});
    ASSERT_LT(frmMain->sGrid->height(), 100);
    frmMain->FormResize();
    EXPECT_NEAR(frmMain->pnlBase->height(), frmMain->height() / 2, 4);
    EXPECT_GE(frmMain->sGrid->height(), 100);
    // Columns 1 and 4 share what the fixed columns leave (as wide as their
    // texts need in this font, at least the design's 45, 55 and 55).
    const QTableWidget* g = frmMain->sGrid;
    EXPECT_GE(g->columnWidth(0), 45);
    EXPECT_GE(g->columnWidth(2), 55);
    EXPECT_GE(g->columnWidth(3), 55);
    EXPECT_EQ(g->columnWidth(1),
              (500 - g->columnWidth(0) - g->columnWidth(2) - g->columnWidth(3)) / 2 - 14);
    EXPECT_EQ(frmMain->sGrid->columnWidth(4), frmMain->sGrid->columnWidth(1));
}

}  // namespace
