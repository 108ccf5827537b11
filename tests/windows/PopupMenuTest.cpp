#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "core/link/Settings.h"
#include "support/Layout.h"
#include "support/Modal.h"
#include "windows/D_PopupMenu.h"

namespace {

const char* const kGroupNames[] = {"gboxDlmt", "gboxRep", "gboxNew", "gboxBps", "gboxDev"};

class PopupMenuTest : public ::testing::Test {
  protected:
    void SetUp() override { savedSettings = ComSettings; }
    void TearDown() override { ComSettings = savedSettings; }

    template <typename W>
    W* find(const char* name) {
        W* w = panel.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Clicks near the left edge, where a radio button or check box has its
    // indicator (the empty space right of its text does not react).
    void click(const char* name) {
        auto* b = find<QAbstractButton>(name);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    }

    // Shows the panel for a group without a nested event loop; `finished`
    // records how it closes.
    void showGroup(int group) {
        panel.Tag = group;
        panel.show();
        ASSERT_TRUE(panel.isVisible());
    }
    // The result of the last close, or -1 while the panel is still open.
    int closedWith() const { return finished.isEmpty() ? -1 : finished.takeLast().at(0).toInt(); }

    void setLink(int baud, const QByteArray& parity, int stopBits, bool rts) {
        ComSettings.BaudRate = baud;
        ComSettings.Parity = parity;
        ComSettings.StopBits = stopBits;
        ComSettings.IsRTS = rts;
    }

    RS232C savedSettings;
    TfrmPopupMenu panel;
    mutable QSignalSpy finished{&panel, &QDialog::finished};
};

struct GroupLook {
    int group;
    const char* focus;
};

TEST_F(PopupMenuTest, EachGroupShowsAloneAndWholeInAPanelFittedToIt) {
    const GroupLook cases[] = {
        {0, "btnDmtThisKey"}, {1, "btnRepThisKey"}, {2, "btnNew"}, {3, "btnBps"}, {4, "btnDevID"},
    };
    // Shown in an order where each group follows a bigger or smaller one.
    std::optional<QPoint> place;
    std::optional<QSize> around;
    for (int order : {3, 0, 4, 1, 2, 0}) {
        const GroupLook& c = cases[order];
        SCOPED_TRACE(c.group);
        showGroup(c.group);
        auto* shown = find<QGroupBox>(kGroupNames[c.group]);
        for (int g = 0; g < 5; ++g)
            EXPECT_EQ(find<QGroupBox>(kGroupNames[g])->isVisible(), g == c.group) << kGroupNames[g];
        // Every group in the same place, with the same room around it: the
        // panel fits the group shown, none is left over from a bigger one.
        if (!place) place = shown->pos();
        if (!around) around = panel.size() - shown->size();
        EXPECT_EQ(shown->pos(), *place);
        EXPECT_EQ(panel.size() - shown->size(), *around);
        // The blue frame shows on every side of the panel.
        EXPECT_TRUE(panel.rect().adjusted(1, 1, -1, -1).contains(panel.pnlBase->geometry()));
        // The group and the close button whole, apart, their texts in full.
        EXPECT_EQ(CutOff(&panel), QStringList());
        EXPECT_EQ(OutOfSight(&panel), QStringList());
        EXPECT_EQ(Overlaps(&panel), QStringList());
        EXPECT_EQ(ClippedTexts(&panel), QStringList());
        // The close button stays in the panel's top right corner.
        const QRect close = panel.btnClose->geometry();
        EXPECT_GT(close.left(), shown->geometry().center().x());
        EXPECT_LT(close.bottom(), shown->geometry().top() + shown->height() / 2);
        EXPECT_EQ(panel.focusWidget(), find<QWidget>(c.focus));
        panel.hide();
    }
}

TEST_F(PopupMenuTest, AnUnknownGroupShowsNoneAndKeepsThePanelSize) {
    showGroup(2);
    const QSize before = panel.size();
    panel.hide();
    showGroup(7);
    EXPECT_EQ(panel.size(), before);
    for (const char* name : kGroupNames) EXPECT_FALSE(find<QGroupBox>(name)->isVisible()) << name;
    click("btnClose");
    EXPECT_EQ(closedWith(), QDialog::Rejected);
}

TEST_F(PopupMenuTest, CreateNewAlwaysOpensUncheckedWithSeventy) {
    showGroup(2);
    EXPECT_FALSE(panel.ckSno->isChecked());
    EXPECT_EQ(panel.cmbMaxKey->currentText(), "70");

    // The operator's own choices reach the caller ...
    click("ckSno");
    panel.cmbMaxKey->lineEdit()->selectAll();
    QTest::keyClicks(panel.cmbMaxKey->lineEdit(), "40");
    click("btnNew");
    EXPECT_EQ(closedWith(), QDialog::Accepted);
    EXPECT_TRUE(panel.ckSno->isChecked());
    EXPECT_EQ(panel.cmbMaxKey->currentText(), "40");

    // ... and are gone at the next showing, also after picking a list item.
    showGroup(2);
    EXPECT_FALSE(panel.ckSno->isChecked());
    EXPECT_EQ(panel.cmbMaxKey->currentText(), "70");
    panel.cmbMaxKey->setCurrentIndex(0);
    click("ckSno");
    click("btnClose");
    showGroup(2);
    EXPECT_FALSE(panel.ckSno->isChecked());
    EXPECT_EQ(panel.cmbMaxKey->currentText(), "70");
    // A typed number is not collected into the list.
    EXPECT_EQ(panel.cmbMaxKey->findText("40"), -1);
}

TEST_F(PopupMenuTest, ARateOutsideTheListReadsBackUnchangedAfterChange) {
    setLink(1200, "NONE", 1, false);
    panel.Tag = 3;
    const int result = execAnswering(panel, [this] { click("btnBps"); });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(panel.cmbBps->currentText(), "1200");

    // A later rate from the list is selected as a list item, and the odd
    // rate of before is no longer offered.
    setLink(9600, "NONE", 1, false);
    showGroup(3);
    EXPECT_EQ(panel.cmbBps->currentText(), "9600");
    EXPECT_EQ(panel.cmbBps->findText("1200"), -1);
}

struct LinkPreset {
    int baud;
    QByteArray parity;
    int stopBits;
    bool rts;
    const char* bpsText;
    const char* parityText;
    const char* stopText;
};

TEST_F(PopupMenuTest, ComPortGroupFollowsTheSettingsAtEveryShowing) {
    // One panel through all rows: a value the lists do not know must leave
    // the previous row's selection in place.
    const LinkPreset cases[] = {
        {115200, "ODD", 2, true, "115200", "ODD", "S2"},
        {2400, "EVEN", 1, false, "2400", "EVEN", "S1"},
        {38400, "MARK", 0, true, "38400", "EVEN", "S1"},
        {57600, "NONE", 2, false, "57600", "NONE", "S2"},
        {76800, "", 3, true, "76800", "NONE", "S2"},
    };
    for (const LinkPreset& c : cases) {
        SCOPED_TRACE(c.baud);
        setLink(c.baud, c.parity, c.stopBits, c.rts);
        showGroup(3);
        EXPECT_EQ(panel.cmbBps->currentText(), c.bpsText);
        EXPECT_EQ(panel.cmbParity->currentText(), c.parityText);
        EXPECT_EQ(panel.cmbSBits->currentText(), c.stopText);
        EXPECT_EQ(panel.ckRTS->isChecked(), c.rts);
        click("btnClose");
    }
}

TEST_F(PopupMenuTest, TheOperatorsLastChoiceIsShownAgain) {
    showGroup(0);
    EXPECT_TRUE(panel.rbCRLF->isChecked());
    click("rbLF");
    click("btnDmtThisKey");

    showGroup(1);
    click("ckRep");
    click("btnRepAllKey");

    showGroup(4);
    EXPECT_TRUE(panel.rbPause->isChecked());
    click("rbDelete");
    click("btnClose");  // kept even when the panel was cancelled

    showGroup(0);
    EXPECT_TRUE(panel.rbLF->isChecked());
    EXPECT_FALSE(panel.rbCRLF->isChecked());
    click("btnClose");
    showGroup(1);
    EXPECT_TRUE(panel.ckRep->isChecked());
    click("btnClose");
    showGroup(4);
    EXPECT_TRUE(panel.rbDelete->isChecked());
}

TEST_F(PopupMenuTest, DoubleClickOnTheFrameCancelsOnlyTheDelimiterAndRepeatGroups) {
    for (int group = 0; group < 5; ++group) {
        SCOPED_TRACE(group);
        showGroup(group);
        auto* box = find<QGroupBox>(kGroupNames[group]);
        // The frame's lower left corner, clear of every control in it.
        QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(3, box->height() - 3));
        if (group <= 1) {
            EXPECT_EQ(closedWith(), QDialog::Rejected);
            EXPECT_FALSE(panel.isVisible());
        } else {
            EXPECT_EQ(closedWith(), -1);
            EXPECT_TRUE(panel.isVisible());
            panel.hide();
            finished.clear();
        }
    }
}

TEST_F(PopupMenuTest, ScopeMarkersChangeInPairsAndOnlyForTheirGroup) {
    struct Step {
        int group;
        const char* button;
        bool dlmtThis, dlmtAll, repThis, repAll;
    };
    const Step steps[] = {
        {0, "btnDmtAllKey", false, true, false, false},
        {1, "btnRepThisKey", false, true, true, false},
        {0, "btnDmtThisKey", true, false, true, false},
        {1, "btnRepAllKey", true, false, false, true},
        // Cancelling keeps both pairs.
        {0, "btnClose", true, false, false, true},
        {1, "btnClose", true, false, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        showGroup(s.group);
        click(s.button);
        EXPECT_FALSE(panel.isVisible());
        EXPECT_EQ(panel.DlmtThisKey, s.dlmtThis);
        EXPECT_EQ(panel.DlmtAllKey, s.dlmtAll);
        EXPECT_EQ(panel.RepThisKey, s.repThis);
        EXPECT_EQ(panel.RepAllKey, s.repAll);
    }
}

TEST_F(PopupMenuTest, EveryOtherWayOutIsCancel) {
    const std::pair<const char*, std::function<void(TfrmPopupMenu&)>> ways[] = {
        {"close button", [](TfrmPopupMenu& p) { QTest::mouseClick(p.btnClose, Qt::LeftButton); }},
        {"Escape", [](TfrmPopupMenu& p) { QTest::keyClick(&p, Qt::Key_Escape); }},
        {"closed by program", [](TfrmPopupMenu& p) { p.close(); }},
    };
    // Plain variables, not a structured binding: clang 14 cannot capture one
    // in a lambda.
    for (const auto& way : ways) {
        const auto& leave = way.second;
        SCOPED_TRACE(way.first);
        // A previous OK must not leak into this showing's result.
        panel.Tag = 4;
        ASSERT_EQ(execAnswering(panel, [this] { click("btnDevID"); }), QDialog::Accepted);
        EXPECT_EQ(execAnswering(panel, [this, &leave] { leave(panel); }), QDialog::Rejected);
    }
}

}  // namespace
