// Closing the main window while a handler waits: in the start-up search, the
// settings dialog's search, a key-code write or read, a pause of the link, or
// with a dialog on screen. Every wait ends, the handler unwinds as after a
// failure, and then the window closes as always: the settings of the
// operator and the table as it stood before the interrupted work are saved,
// the port is closed, and no window or dialog is left on screen.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <functional>

#include "core/files/KeyCodeFile.h"
#include "support/FileBytes.h"
#include "support/Marker.h"
#include "support/Modal.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Com.h"
#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"
#include "windows/D_Setup.h"

namespace {

const QByteArray kTable =
    "KC:01,\"one\",DLM:0,REP:0,CMT:first\r\n"
    "KC:02,\"two\",DLM:2,REP:1,CMT:\x83\x65\x83\x58\x83\x67\r\n"  // テスト
    "KC:03,\"three\",DLM:1,REP:0,CMT:\r\n";

class QuitTest : public WindowFixture {
  public:
    using WindowFixture::dir;
    using WindowFixture::start;
    using WindowFixture::usePorts;
    using WindowFixture::waitConnected;
    using WindowFixture::writeSettings;

    // The operator's table, loaded from a file of its own.
    void loadTable() {
        const QString path = dir.filePath("mine.Csv");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kTable);
        f.close();
        frmMain->LoadKeyCodeFile(path);
    }
    // Connected to `rx` and in setup mode, with the operator's table.
    void connectInSetupMode(Receiver& rx) {
        ASSERT_TRUE(rx.ok());
        writeSettings(rx.path());
        start();
        ASSERT_TRUE(waitConnected());
        frmMain->mmSetupMode->trigger();
        ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));
        loadTable();
    }
    // Closes the main window as the title-bar button does, as soon as
    // `inside` holds while a handler is waiting.
    void closeWhen(std::function<bool()> inside) {
        auto* timer = new QTimer(frmMain);
        closer_ = timer;
        QObject::connect(timer, &QTimer::timeout, frmMain, [this, timer, inside] {
            if (NestedWaits() == 0 || !inside()) return;
            timer->stop();
            closedWhileWaiting = true;
            frmMain->close();
        });
        timer->start(2);
    }
    // The window is gone, nothing else is on screen, the port is closed.
    void expectClosedCleanly() {
        const bool closing = QTest::qWaitFor([this] { return closedWhileWaiting; }, 10000);
        delete closer_;  // its condition may refer to what the case is about to destroy
        ASSERT_TRUE(closing);
        ASSERT_TRUE(QTest::qWaitFor([] { return !frmMain->isVisible(); }, 3000));
        // A notice would be on screen once what was queued by now has run
        // (closed here, so that a modal one cannot hold the test).
        QStringList shown;
        ASSERT_TRUE(AfterPostedEvents([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                shown << w->objectName() + " " + w->windowTitle();
                w->close();
            }
        }));
        EXPECT_TRUE(shown.isEmpty()) << shown.join(" | ").toStdString();
        EXPECT_FALSE(ComSettings.IsOpen);
        EXPECT_EQ(NestedWaits(), 0);
    }
    void expectSavedPort(const QString& port) {
        EXPECT_TRUE(
            FileBytes(SettingsFilePath()).contains("PortName=" + port.toLocal8Bit() + "\r\n"))
            << FileBytes(SettingsFilePath()).toStdString();
    }
    void expectSavedTable(const QByteArray& content) {
        EXPECT_EQ(FileBytes(dir.filePath("tool.Csv")), content);
    }

    bool closedWhileWaiting = false;
    QPointer<QTimer> closer_;
};

struct QuitCase {
    const char* name;
    std::function<void(QuitTest&)> run;
};

void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

// Faults that keep the receiver quiet from the next line it receives.
void silence(Receiver& rx) {
    rx.sub().setFaults(SilentFrom(uint64_t(rx.lines().size() + 1)));
}

const QuitCase kCases[] = {
    {"StartUpSearch",
     [](QuitTest& t) {
         // The configured port is gone; two ports exist and stay silent, so
         // the search tries the candidates one after the other.
         Receiver a(sim::Model::KQ24, SilentFrom(1)), b(sim::Model::KQ24, SilentFrom(1));
         ASSERT_TRUE(a.ok() && b.ok());
         const QString configured = t.dir.filePath("gone-port");
         t.writeSettings(configured);
         t.usePorts({a.path(), b.path()});
         t.start();  // the search begins once events are served
         t.closeWhen([&] { return Probing && ComSettings.PortName != configured.toLocal8Bit(); });
         t.expectClosedCleanly();
         t.expectSavedPort(configured);  // never the candidate being tried
     }},
    {"SettingsDialogSearch",
     [](QuitTest& t) {
         Receiver rx, quiet(sim::Model::KQ24, SilentFrom(1));
         t.writeSettings(rx.path());
         t.start();
         ASSERT_TRUE(t.waitConnected());
         t.usePorts({quiet.path()});
         silence(rx);  // the dialog's search then goes on to the candidates
         t.closeWhen([] { return frmCom->isVisible() && Probing; });
         frmMain->mmComPort->trigger();
         t.expectClosedCleanly();
         t.expectSavedPort(rx.path());
     }},
    {"KeyCodeWrite",
     [](QuitTest& t) {
         Receiver rx;
         t.connectInSetupMode(rx);
         silence(rx);
         AnswerNextModal([](QWidget*) { frmMsg->btnStart->click(); });
         t.closeWhen([] { return frmMain->WriteInProgress; });
         frmMain->btnKCWrite->click();
         t.expectClosedCleanly();
         t.expectSavedTable(kTable);
         t.expectSavedPort(rx.path());
     }},
    {"KeyCodeRead",
     [](QuitTest& t) {
         Receiver rx;
         t.connectInSetupMode(rx);
         rx.sub().setFaults(SilentFrom(uint64_t(rx.lines().size() + 3)));
         AnswerNextModal([](QWidget*) { frmMsg->btnStart->click(); });
         // Two keys have been read over the operator's table by then.
         t.closeWhen([&] { return frmMain->ReadInProgress && rx.count("KC:03,?") == 1; });
         frmMain->btnKCRead->click();
         t.expectClosedCleanly();
         t.expectSavedTable(kTable);
     }},
    {"DisconnectPause",
     [](QuitTest& t) {
         Receiver rx;
         t.connectInSetupMode(rx);
         silence(rx);
         t.closeWhen([] { return true; });
         frmMain->btnConnect->click();
         t.expectClosedCleanly();
         t.expectSavedTable(kTable);
     }},
    {"ResetCyclePause",
     [](QuitTest& t) {
         Receiver rx;
         t.connectInSetupMode(rx);
         t.closeWhen([] { return !ComSettings.IsOpen; });
         frmMain->tmResetTimer();
         t.expectClosedCleanly();
         t.expectSavedTable(kTable);
     }},
    {"SetupWindowRadioQuery",
     [](QuitTest& t) {
         Receiver rx;
         t.connectInSetupMode(rx);
         silence(rx);
         t.closeWhen([&] { return rx.count("RFdid:?") == 1; });
         frmMain->mmRemSetup->trigger();
         t.expectClosedCleanly();
         EXPECT_EQ(rx.count("Setup:RFREM"), 0);  // the window never opened
         t.expectSavedTable(kTable);
     }},
    {"SetupWindowOnScreen",
     [](QuitTest& t) {
         Receiver rx;
         t.connectInSetupMode(rx);
         t.closeWhen([&] { return frmSetup->isVisible() && frmSetup->Cell(2, 5) == "1A2B-0005"; });
         frmMain->mmRemSetup->trigger();
         t.expectClosedCleanly();
         // Its close steps ran while the port was still open.
         EXPECT_TRUE(rx.waitFor("Setup:EXIT"));
         EXPECT_TRUE(QFile::exists(t.dir.filePath("V-SERLNK-KQ24_2400-1001.Txt")));
         t.expectSavedTable(kTable);
     }},
    {"PairingMessage",
     [](QuitTest& t) {
         Receiver rx;
         t.connectInSetupMode(rx);
         AnswerNextModalWhen([&] { return rx.count("Dev:?") == 1; },
                             [](QWidget*) { frmSetup->btnPairing->click(); });
         t.closeWhen([] { return frmMsg->isVisible() && frmMsg->Tag == TfrmMsg::Waiting; });
         frmMain->mmRemSetup->trigger();
         t.expectClosedCleanly();
         EXPECT_TRUE(rx.waitFor("Setup:EXIT"));
         EXPECT_EQ(rx.count("Setup:RFREM"), 1);  // only the opening's: nothing new after the quit
     }},
    {"OptionPanelOnScreen",
     [](QuitTest& t) {
         Receiver rx;
         t.connectInSetupMode(rx);
         t.closeWhen([] { return frmPopupMenu->isVisible(); });
         frmMain->mmNew->trigger();
         t.expectClosedCleanly();
         t.expectSavedTable(kTable);  // the panel's "Create New" was not confirmed
     }},
};

class QuitDuringWait : public QuitTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringWait, EndsTheWaitSavesAndCloses) {
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfWait, QuitDuringWait, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuitTest, ReadThatFailsGivesBackTheTableAsItWas) {
    Receiver rx;
    connectInSetupMode(rx);
    rx.sub().setFaults(SilentFrom(uint64_t(rx.lines().size() + 3)));
    QList<KeyCodeRow> before;
    for (int row = 1; row <= 70; ++row) before << frmMain->RowOf(row);
    AnswerNextModal([](QWidget*) { frmMsg->btnStart->click(); });
    auto notice = AnswerNextModalWhen([] { return frmMsg->Tag == TfrmMsg::Notice; }, PressCancel);
    frmMain->btnKCRead->click();
    EXPECT_EQ(notice->text, QStringLiteral("読込失敗！"));
    for (int row = 1; row <= 70; ++row) EXPECT_EQ(frmMain->RowOf(row), before[row - 1]) << row;
    frmMain->close();
    expectSavedTable(kTable);
}

}  // namespace
