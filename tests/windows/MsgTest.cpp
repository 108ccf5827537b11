#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>

#include "core/link/Link.h"
#include "support/Layout.h"
#include "support/LinkFixture.h"
#include "support/Modal.h"
#include "support/Pty.h"
#include "support/WindowFixture.h"
#include "windows/D_Msg.h"
#include "windows/Forms.h"

namespace {

// The other windows this dialog consults do not exist here: the download
// and setup windows count as closed and there is no main window.
class MsgTest : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_FALSE(DownloadWindowOpen());
        ASSERT_FALSE(SetupWindowOpen());
    }
    QPushButton* button(const char* name) {
        auto* b = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    void press(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    void showAs(int mode) {
        dialog.Tag = mode;
        dialog.show();
    }

    TfrmMsg dialog;
};

struct ModeLook {
    int mode;
    const char* message;  // one the tool shows in this mode
    bool startShown;
    const char* startCaption;  // when shown
    const char* cancelCaption;
};

TEST_F(MsgTest, EachModeShowsItsMessageAndButtonsWhole) {
    const ModeLook looks[] = {
        {TfrmMsg::StartCancel, "Click the Start button to start Downloading.", true, "Start",
         "Cancel"},
        {TfrmMsg::Notice, "登録完了！", false, nullptr, "OK"},
        {TfrmMsg::Waiting, "リモコンの設定(Pairing)をします。\n任意のキーを押して下さい。", false,
         nullptr, "Close"},
        {TfrmMsg::OkCancel, "Rno:128 DevID:1A2B-0005 を削除します。", true, "OK", "Cancel"},
    };
    // Every mode after every other one: nothing of the previous mode may
    // survive into the next (a Notice before a StartCancel must give the
    // "Start" button back, an OkCancel before it its caption, a Waiting
    // before a Notice its size).
    std::map<int, QSize> sizes;
    for (const ModeLook& before : looks) {
        for (const ModeLook& look : looks) {
            SCOPED_TRACE(testing::Message() << before.mode << " then " << look.mode);
            dialog.lblMsg->setText(QString::fromUtf8(before.message));
            showAs(before.mode);
            dialog.hide();
            dialog.lblMsg->setText(QString::fromUtf8(look.message));
            showAs(look.mode);
            if (!sizes.count(look.mode)) sizes[look.mode] = dialog.size();
            EXPECT_EQ(dialog.size(), sizes[look.mode]);
            auto* start = button("btnStart");
            auto* cancel = button("btnCancel");
            EXPECT_EQ(start->isVisible(), look.startShown);
            if (look.startShown) EXPECT_EQ(start->text(), look.startCaption);
            EXPECT_EQ(cancel->text(), look.cancelCaption);
            // The message and the buttons whole, side by side, their texts
            // in full.
            EXPECT_EQ(CutOff(&dialog), QStringList());
            EXPECT_EQ(OutOfSight(&dialog), QStringList());
            EXPECT_EQ(Overlaps(&dialog), QStringList());
            EXPECT_EQ(ClippedTexts(&dialog), QStringList());
            // Return presses Start where it shows, the only button otherwise
            // (an operator's Enter on "Write failed!" after the confirmation
            // had Start in focus).
            QPushButton* leads = look.startShown ? start : cancel;
            EXPECT_EQ(dialog.focusWidget(), leads);
            QSignalSpy pressed(leads, &QPushButton::clicked);
            QTest::keyClick(&dialog, Qt::Key_Return);
            EXPECT_EQ(pressed.count(), 1);
            dialog.hide();
        }
    }
}

TEST_F(MsgTest, AModeOutsideTheFourKeepsThePreviousLook) {
    showAs(TfrmMsg::Waiting);
    const QSize waiting = dialog.size();
    dialog.hide();
    showAs(9);
    EXPECT_EQ(dialog.size(), waiting);
    EXPECT_FALSE(button("btnStart")->isVisible());
    EXPECT_EQ(button("btnCancel")->text(), "Close");
}

TEST_F(MsgTest, NoticeOkGivesTheCancelResult) {
    dialog.Tag = TfrmMsg::Notice;
    dialog.setWindowTitle(QStringLiteral("確認"));
    dialog.lblMsg->setText(QStringLiteral("登録完了！"));
    EXPECT_EQ(execAnswering(dialog, [this] { press("btnCancel"); }), QDialog::Rejected);
}

TEST_F(MsgTest, StartWithTheDownloadWindowClosedAcceptsAndSendsNothing) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    usePort(pty.slavePath());
    ASSERT_TRUE(OpenPort(false));

    dialog.Tag = TfrmMsg::StartCancel;
    EXPECT_EQ(execAnswering(dialog, [this] { press("btnStart"); }), QDialog::Accepted);
    // SendLine writes at once, so anything sent is already waiting here.
    EXPECT_EQ(pty.drain(), QByteArray());
    ClosePort();
}

TEST_F(MsgTest, OkCancelWithTheSetupWindowClosedEndsOnlyByCancel) {
    const std::pair<const char*, std::function<void(TfrmMsg&)>> ways[] = {
        {"Cancel", [](TfrmMsg& d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); }},
        {"close box", [](TfrmMsg& d) { d.close(); }},
        {"Escape", [](TfrmMsg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    // Plain variables, not a structured binding: clang 14 cannot capture one
    // in a lambda.
    for (const auto& way : ways) {
        const auto& leave = way.second;
        SCOPED_TRACE(way.first);
        dialog.Tag = TfrmMsg::OkCancel;
        bool stayedOpen = false;
        const int result = execAnswering(dialog, [&] {
            press("btnStart");
            stayedOpen = dialog.isVisible();
            leave(dialog);
        });
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(result, QDialog::Rejected);
    }
}

TEST_F(MsgTest, ACloseByProgramAfterAnEarlierOkGivesCancel) {
    dialog.Tag = TfrmMsg::StartCancel;
    ASSERT_EQ(execAnswering(dialog, [this] { press("btnStart"); }), QDialog::Accepted);
    dialog.Tag = TfrmMsg::Waiting;
    EXPECT_EQ(execAnswering(dialog, [this] { dialog.close(); }), QDialog::Rejected);
}

TEST_F(MsgTest, WithoutAMainWindowThePositionIsLeftAlone) {
    ASSERT_EQ(MainWindow(), nullptr);
    dialog.move(40, 50);
    showAs(TfrmMsg::Notice);
    EXPECT_EQ(dialog.pos(), QPoint(40, 50));
}

// With the tool's windows created: the dialog sits centred over the main
// window, wherever that is, and keeps the height it was given.
class MsgOverMainWindowTest : public WindowFixture {};

TEST_F(MsgOverMainWindowTest, CentresHorizontallyOverTheMainWindow) {
    usePorts({});
    start(ApplicationTitleFor(QStringLiteral("KQ24")), false);
    const QRect places[] = {{100, 80, 640, 480}, {-300, 10, 913, 600}};
    for (const QRect& place : places) {
        SCOPED_TRACE(place.x());
        frmMain->setGeometry(place);
        frmMsg->Tag = TfrmMsg::Notice;
        frmMsg->move(10, 50);
        frmMsg->show();
        const QRect main = frmMain->frameGeometry();
        const QRect msg = frmMsg->frameGeometry();
        EXPECT_EQ(msg.top(), 50);
        // An odd pixel left over goes to the right-hand side.
        const int leftGap = msg.left() - main.left();
        const int rightGap = main.right() - msg.right();
        EXPECT_GE(rightGap - leftGap, 0);
        EXPECT_LE(rightGap - leftGap, 1);
        frmMsg->hide();
    }
}

}  // namespace
