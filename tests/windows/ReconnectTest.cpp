// Following the receiver's adapter: after the vanished-port message the main
// window waits for the same adapter to come back and connects again, unless
// the operator turned that off or chose another port; a return while a
// dialog is open waits for the dialog. The settings dialog's port list
// follows adapters coming and going.
//
// An adapter is played by a link in the test's folder that leads to a
// substitute receiver's pseudo-terminal: pulled, the link goes; plugged in
// again, it comes back leading to a new substitute.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "SubstituteProcess.h"
#include "platform/PortWatcher.h"
#include "support/Marker.h"
#include "support/Modal.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Com.h"
#include "windows/D_Msg.h"
#include "windows/ShowModal.h"

namespace {

const QString kVanishedText = QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。");
const QString kWaitingText = QStringLiteral(": アダプターが戻るのを待っています");

QString panel0() {
    return frmMain->sBarPanel0->text();
}

bool listsPort(const QString& name) {
    return frmCom->cmbPort->findData(name) >= 0;
}

// How often the substitute program has received `line`.
int timesReceived(const sim::SubstituteHandle& rx, const QByteArray& line) {
    int n = 0;
    for (QByteArray l : QByteArray::fromStdString(rx.snapshot().received).split('\n')) {
        if (l.endsWith('\r')) l.chop(1);
        if (l == line) ++n;
    }
    return n;
}

class ReconnectTest : public WindowFixture {
  protected:
    QString link() const { return dir.filePath(QStringLiteral("ttyUSB9")); }
    // Plugs the adapter in: the link leads to `rx` (replacing what it led to).
    void plugIn(const Receiver& rx) {
        QFile::remove(link());
        ASSERT_TRUE(QFile::link(rx.path(), link()));
    }
    // Connected through the link to `rx`, as configured in the settings.
    void connectThroughLink(const Receiver& rx) {
        ASSERT_TRUE(rx.ok());
        plugIn(rx);
        writeSettings(link());
        start();
        ASSERT_TRUE(waitConnected());
        ASSERT_EQ(rx.count("Ver"), 1);
        ASSERT_EQ(panel0(), link() + ":OK");
    }
    // Pulls the adapter: the receiver hangs up and the link goes. Waits until
    // the watcher has heard of it, so that the next plugIn is a return.
    void pullOut(Receiver& rx) {
        bool removed = false;
        const QMetaObject::Connection c =
            QObject::connect(portWatcher, &PortWatcher::portRemoved, [&](const PortInfo& p) {
                if (p.name == QFile::encodeName(link())) removed = true;
            });
        rx.sub().hangUp();
        QFile::remove(link());
        const bool heard = QTest::qWaitFor([&] { return removed || !portListed(); }, 5000);
        QObject::disconnect(c);
        ASSERT_TRUE(heard);
    }
    bool portListed() const {
        for (const PortInfo& p : portWatcher->ports())
            if (p.name == QFile::encodeName(link())) return true;
        return false;
    }
    // Plugs in again and waits until the watcher lists the link: whatever
    // the window does about it has been set off by then.
    void plugInAndWaitUntilListed(const Receiver& rx) {
        plugIn(rx);
        ASSERT_TRUE(QTest::qWaitFor([&] { return portListed(); }, 5000));
        ASSERT_TRUE(AfterPostedEvents());
    }
};

TEST_F(ReconnectTest, ReturningAdapterIsConnectedAgainAndAskedForItsVersion) {
    Receiver first;
    connectThroughLink(first);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(frmMain->mmReconnect->isChecked());  // on by default

    auto seen = AnswerNextModal(PressOk);
    pullOut(first);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->seen && !ComSettings.IsOpen; }, 5000));
    // The message is the one the operator always saw; then the panel says
    // what the tool is doing.
    EXPECT_EQ(seen->title, QStringLiteral("確認"));
    EXPECT_EQ(seen->text, link() + kVanishedText);
    ASSERT_TRUE(AfterPostedEvents());
    EXPECT_EQ(panel0(), link() + kWaitingText);
    EXPECT_FALSE(ComSettings.IsOpen);

    Receiver second;
    ASSERT_TRUE(second.ok());
    plugIn(second);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ComSettings.IsOpen && second.count("Ver") == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return panel0().endsWith(":OK"); }, 3000));
    EXPECT_EQ(panel0(), link() + ":OK");
    EXPECT_EQ(ComSettings.PortName, QFile::encodeName(link()));
    EXPECT_EQ(frmMain->btnConnect->text(), QStringLiteral("接続中"));
    // The answer is handled as at start-up: it shows in the monitor.
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return frmMain->memoRecv->text().contains(QStringLiteral("V-SERLNK-KQ24")); }, 3000));
    // One reconnection: "Ver" went out once, and nothing else did.
    EXPECT_EQ(LinesBeforeMarker(second), QByteArrayList{"Ver"});

    // Pulled and plugged in again, it is followed again.
    auto again = AnswerNextModal(PressOk);
    pullOut(second);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->seen && !ComSettings.IsOpen; }, 5000));
    Receiver third;
    plugIn(third);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ComSettings.IsOpen && third.count("Ver") == 1; }, 5000));
}

// What answers on the returning port is taken back only when it names the
// same model: a port known by its path alone (as here: no serial number, no
// by-id name) cannot tell one adapter from another, and the adapter itself
// may have gone onto another receiver. Another receiver is left alone (the
// panel says so) and the wait goes on for the operator's.
TEST_F(ReconnectTest, ADeviceOfAnotherModelOnThePathIsLeftAlone) {
    Receiver first;
    connectThroughLink(first);
    if (HasFatalFailure()) return;
    auto seen = AnswerNextModal(PressOk);
    pullOut(first);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->seen && !ComSettings.IsOpen; }, 5000));

    Receiver other(sim::Model::IR);
    ASSERT_TRUE(other.ok());
    plugIn(other);
    const QString refused = link() + QStringLiteral(": 別の受信機が応答しました（V-SERLNK-IR");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel0().startsWith(refused); }, 5000))
        << panel0().toStdString();
    EXPECT_FALSE(ComSettings.IsOpen);
    EXPECT_EQ(other.lines(), QByteArrayList{"Ver"});  // asked once, then left alone

    pullOut(other);
    if (HasFatalFailure()) return;
    Receiver ours;
    plugIn(ours);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ComSettings.IsOpen && ours.count("Ver") == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return panel0().endsWith(":OK"); }, 3000));
}

// A receiver that comes back with its adapter may still be starting up: it
// is asked again, and no other port is tried meanwhile (the operator
// plugged this one back in; another receiver must not be taken for it).
TEST_F(ReconnectTest, ReturningReceiverStillStartingIsAskedAgainAndNoOtherPortIsTried) {
    Receiver first, other;
    ASSERT_TRUE(other.ok());
    usePorts({other.path()});
    connectThroughLink(first);
    if (HasFatalFailure()) return;
    const int otherVersions = other.count("Ver");

    auto seen = AnswerNextModal(PressOk);
    pullOut(first);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->seen && !ComSettings.IsOpen; }, 5000));

    sim::Faults starting;
    starting.mute.first = 1;  // the first "Ver" goes unanswered
    Receiver second(sim::Model::KQ24, starting);
    ASSERT_TRUE(second.ok());
    plugIn(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.count("Ver") == 2; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return panel0().endsWith(":OK"); }, 3000));
    EXPECT_TRUE(ComSettings.IsOpen);
    EXPECT_EQ(ComSettings.PortName, QFile::encodeName(link()));
    EXPECT_EQ(other.count("Ver"), otherVersions);
}

// The substitute program keeps the link itself: SIGUSR1 pulls the cable (the
// link goes), and a moment later it is back on a new terminal behind the
// same link, the same receiver.
TEST_F(ReconnectTest, SubstituteHungUpBySignalIsConnectedAgainWhenItComesBack) {
    sim::Options options;
    options.link = link().toStdString();
    options.replugAfterMs = 200;
    sim::SubstituteProcess rx(VSL_SIM_PROGRAM, options);
    std::string error;
    ASSERT_TRUE(rx.start(&error)) << error;
    writeSettings(link());
    start();
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return timesReceived(rx, "Ver") == 1; }, 3000));

    // What the panel says once the message is dismissed, before anything
    // else can happen.
    QString afterMessage;
    auto seen = AnswerNextModal([&](QWidget* box) {
        PressOk(box);
        QTimer::singleShot(0, frmMain, [&] { afterMessage = panel0(); });
    });
    rx.hangUp();  // SIGUSR1
    ASSERT_TRUE(QTest::qWaitFor([&] { return !afterMessage.isEmpty(); }, 5000));
    EXPECT_EQ(seen->text, link() + kVanishedText);
    EXPECT_EQ(afterMessage, link() + kWaitingText);

    ASSERT_TRUE(QTest::qWaitFor([&] { return ComSettings.IsOpen && timesReceived(rx, "Ver") == 2; },
                                10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return frmMain->memoRecv->text().contains(QStringLiteral("V-SERLNK-KQ24")); }, 3000));
    EXPECT_EQ(panel0(), link() + ":OK");
    EXPECT_EQ(ComSettings.PortName, QFile::encodeName(link()));
}

TEST_F(ReconnectTest, TurnedOffTheToolStaysClosedAndTheSettingIsKept) {
    Receiver first;
    connectThroughLink(first);
    if (HasFatalFailure()) return;
    frmMain->mmReconnect->trigger();
    ASSERT_FALSE(frmMain->mmReconnect->isChecked());

    auto seen = AnswerNextModal(PressOk);
    pullOut(first);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->seen && !ComSettings.IsOpen; }, 5000));
    EXPECT_EQ(seen->text, link() + kVanishedText);

    Receiver second;
    plugInAndWaitUntilListed(second);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(ComSettings.IsOpen);
    EXPECT_TRUE(second.lines().isEmpty());
    EXPECT_EQ(panel0(), link() + ":OFF");

    // Kept in the settings file when the window closes, and read back.
    frmMain->close();
    ResetSettingsForTests();
    LoadSettings();
    EXPECT_FALSE(ReconnectOnReturn);
    DestroyForms();
    start(ApplicationTitleFor(QStringLiteral("KQ24")), false);
    EXPECT_FALSE(frmMain->mmReconnect->isChecked());
}

// The adapter comes back while a dialog is open: nothing happens until the
// dialog has closed, then the port opens. The dialog is answered from inside
// its own event loop, where the adapter is plugged in again meanwhile.
TEST_F(ReconnectTest, ReturnWhileADialogIsOpenWaitsForTheDialog) {
    enum class Dialog { VanishedMessage, FileDialogAfterIt };
    for (const Dialog which : {Dialog::VanishedMessage, Dialog::FileDialogAfterIt}) {
        SCOPED_TRACE(which == Dialog::VanishedMessage ? "the vanished message itself"
                                                      : "a file dialog opened after the message");
        DestroyForms();
        ResetLinkForTests();
        Receiver first, second;
        ASSERT_TRUE(second.ok());
        connectThroughLink(first);
        if (HasFatalFailure()) return;

        bool plugged = false;
        // Plugs the adapter in while `dialog` is open, and closes it once
        // the window has had every chance to react.
        const auto plugInWhileOpen = [&](QWidget* dialog) {
            QPointer<QWidget> open(dialog);
            if (!QTest::qWaitFor([&] { return !portListed(); }, 5000)) return;
            plugInAndWaitUntilListed(second);
            // Not opened: the new receiver heard nothing. (Under the
            // vanished message the dead port is closed only once it is
            // dismissed.)
            EXPECT_TRUE(second.lines().isEmpty());
            EXPECT_TRUE(open && open->isVisible());
            plugged = true;
            if (open) PressCancel(open);
        };
        auto seen = AnswerNextModal(which == Dialog::VanishedMessage
                                        ? std::function<void(QWidget*)>(plugInWhileOpen)
                                        : std::function<void(QWidget*)>(PressOk));
        first.sub().hangUp();
        QFile::remove(link());
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen->seen && !ComSettings.IsOpen; }, 5000));
        EXPECT_EQ(seen->text, link() + kVanishedText);
        if (which == Dialog::FileDialogAfterIt) {
            ASSERT_TRUE(AfterPostedEvents());
            ASSERT_FALSE(ComSettings.IsOpen);
            auto fileDialog = AnswerNextModal(plugInWhileOpen);
            frmMain->mmOpen->trigger();
            EXPECT_TRUE(fileDialog->seen);
        }
        ASSERT_TRUE(plugged);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return ComSettings.IsOpen && second.count("Ver") == 1; }, 5000));
        EXPECT_EQ(LinesBeforeMarker(second), QByteArrayList{"Ver"});
    }
}

// The cable goes half-way through a key-code write and the adapter is back
// before the vanished message shows: "Write failed!" comes first, and the
// operator reads it while the watcher hears of the removal and the return.
// The window must not wait for another removal: once the message is
// dismissed it opens the adapter again.
TEST_F(ReconnectTest, AReturnBeforeTheVanishedMessageIsNotMissed) {
    sim::Options options;
    options.link = link().toStdString();
    options.replugAfterMs = 50;
    Receiver rx(options);
    ASSERT_TRUE(rx.ok());
    writeSettings(link());
    start();
    ASSERT_TRUE(waitConnected());
    frmMain->mmSetupMode->setChecked(false);
    frmMain->mmSetupMode->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));

    bool removed = false;
    QObject::connect(portWatcher, &PortWatcher::portRemoved, frmMain, [&](const PortInfo& p) {
        if (p.name == QFile::encodeName(link())) removed = true;
    });
    // The write runs inside the click: the receiver keeps the answer to its
    // fifth key back, and the cable goes from a timer served by the write's
    // wait for it.
    const uint64_t held = rx.snapshot().lines + 5;
    sim::Faults hold;
    hold.mute.first = held;
    rx.sub().setFaults(hold);
    QTimer pull;
    QObject::connect(&pull, &QTimer::timeout, [&] {
        if (rx.snapshot().lines < held) return;
        pull.stop();
        rx.sub().hangUp();
    });
    pull.start(5);
    AnswerNextModalWhen([] { return frmMsg->isVisible() && frmMsg->Tag == TfrmMsg::StartCancel; },
                        [](QWidget*) { frmMsg->btnStart->click(); });
    QString failure;
    AnswerNextModalWhen([] { return frmMsg->isVisible() && frmMsg->Tag == TfrmMsg::Notice; },
                        [&](QWidget*) {
                            failure = frmMsg->lblMsg->text();
                            // Gone and back, as far as the watcher can tell.
                            if (QTest::qWaitFor([&] { return removed && portListed(); }, 5000))
                                AfterPostedEvents();
                            PressCancel(frmMsg);
                        });
    auto vanished = AnswerNextModalWhen(
        [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
        PressOk);
    frmMain->btnKCWrite->click();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("登録失敗！"))) << failure.toStdString();
    ASSERT_TRUE(removed && portListed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return vanished->seen; }, 5000));
    EXPECT_EQ(vanished->text, link() + kVanishedText);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ComSettings.IsOpen && rx.count("Ver") == 2; }, 5000))
        << panel0().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return panel0().endsWith(":OK"); }, 3000));
    EXPECT_EQ(panel0(), link() + ":OK");
}

// Choosing another port in the settings dialog ends the wait: the adapter's
// return then changes nothing.
TEST_F(ReconnectTest, AnotherPortChosenInTheSettingsDialogEndsTheWait) {
    Receiver first, other;
    ASSERT_TRUE(other.ok());
    connectThroughLink(first);
    if (HasFatalFailure()) return;
    auto seen = AnswerNextModal(PressOk);
    pullOut(first);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->seen && !ComSettings.IsOpen; }, 5000));
    ASSERT_TRUE(AfterPostedEvents());
    ASSERT_EQ(panel0(), link() + kWaitingText);

    AnswerNextModalWhen([] { return ProbeDone && !Probing; },
                        [&](QWidget*) {
                            frmCom->cmbPort->setEditText(other.path());
                            frmCom->btnOk->click();
                        });
    frmMain->mmComPort->trigger();
    ASSERT_TRUE(ComSettings.IsOpen);
    EXPECT_EQ(panel0(), other.path() + ":OK");

    Receiver second;
    plugInAndWaitUntilListed(second);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(second.lines().isEmpty());
    EXPECT_EQ(ComSettings.PortName, other.path().toLocal8Bit());
    EXPECT_EQ(panel0(), other.path() + ":OK");
}

// While the settings dialog is open, adapters plugged in appear in its port
// list and pulled ones leave it; the operator's choice stays in the box.
TEST_F(ReconnectTest, SettingsDialogListFollowsAdaptersComingAndGoing) {
    Receiver rx, plugged;
    ASSERT_TRUE(rx.ok() && plugged.ok());
    usePorts({rx.path()});
    start(ApplicationTitleFor(QStringLiteral("KQ24")), false);
    const QString node = devDir() + QStringLiteral("/ttyUSB7");
    bool checked = false;
    AnswerNextModalWhen(
        [] { return ProbeDone && !Probing; },
        [&](QWidget*) {
            frmCom->cmbPort->setEditText(rx.path());
            ASSERT_TRUE(listsPort(rx.path()));
            // Plugged in: listed, and the box keeps its text.
            ASSERT_TRUE(QFile::link(plugged.path(), node));
            ASSERT_TRUE(QTest::qWaitFor([] { return listsPort("ttyUSB7"); }, 5000));
            EXPECT_EQ(frmCom->cmbPort->currentText(), rx.path());
            // Pulled out: gone from the list, the box unchanged.
            QFile::remove(node);
            ASSERT_TRUE(QTest::qWaitFor([] { return !listsPort("ttyUSB7"); }, 5000));
            EXPECT_EQ(frmCom->cmbPort->currentText(), rx.path());
            EXPECT_TRUE(listsPort(rx.path()));
            // The chosen port itself going keeps the choice.
            ASSERT_TRUE(QFile::link(plugged.path(), node));
            ASSERT_TRUE(QTest::qWaitFor([] { return listsPort("ttyUSB7"); }, 5000));
            frmCom->cmbPort->setCurrentIndex(frmCom->cmbPort->findData("ttyUSB7"));
            const QString chosen = frmCom->cmbPort->currentText();
            QFile::remove(node);
            ASSERT_TRUE(QTest::qWaitFor([] { return !listsPort("ttyUSB7"); }, 5000));
            EXPECT_EQ(frmCom->cmbPort->currentText(), chosen);
            checked = true;
            frmCom->btnCancel->click();
        });
    EXPECT_EQ(ShowModal(frmCom), QDialog::Rejected);
    EXPECT_TRUE(checked);

    // Closed, the dialog's list is left alone.
    const int count = frmCom->cmbPort->count();
    ASSERT_TRUE(QFile::link(plugged.path(), node));
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            for (const PortInfo& p : portWatcher->ports())
                if (p.name == "ttyUSB7") return true;
            return false;
        },
        5000));
    ASSERT_TRUE(AfterPostedEvents());
    EXPECT_EQ(frmCom->cmbPort->count(), count);
}

}  // namespace
