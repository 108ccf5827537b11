// The main window's menus: the File menu's keys (Ctrl+O, Ctrl+S and Ctrl+Q
// reach their entries from the key-code grid, where the operator works), and
// Help > About.
#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTableWidget>

#include "core/journal/Journal.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "support/Modal.h"
#include "support/WindowFixture.h"

namespace {

struct MenuKey {
    const char* name;
    Qt::Key key;
    QAction* TfrmMain::*action;
};
// Named in test listings by its name, not its bytes.
void PrintTo(const MenuKey& c, std::ostream* os) {
    *os << c.name;
}

class MenuKeys : public WindowFixture, public ::testing::WithParamInterface<MenuKey> {};

TEST_P(MenuKeys, ReachTheirEntryFromTheGrid) {
    usePorts({});
    start();
    ASSERT_TRUE(QTest::qWaitFor([] { return ProbeDone; }, 5000));
    QApplication::setActiveWindow(frmMain);
    QAction* action = frmMain->*GetParam().action;
    // Only whether the entry is reached: its own work (a file dialog, the
    // end of the program) is for the tests of the entry.
    QObject::disconnect(action, &QAction::triggered, frmMain, nullptr);
    QSignalSpy triggered(action, &QAction::triggered);
    frmMain->sGrid->setFocus();
    QTest::keyClick(frmMain->sGrid, GetParam().key, Qt::ControlModifier);
    EXPECT_EQ(triggered.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(FileMenu, MenuKeys,
                         ::testing::Values(MenuKey{"Open", Qt::Key_O, &TfrmMain::mmOpen},
                                           MenuKey{"Save", Qt::Key_S, &TfrmMain::mmSave},
                                           MenuKey{"Quit", Qt::Key_Q, &TfrmMain::mmQuit}),
                         [](const auto& info) { return std::string(info.param.name); });

class HelpMenu : public WindowFixture {};

TEST_F(HelpMenu, AboutNamesTheVersionTheLicenceAndWhereTheFilesAreKept) {
    usePorts({});
    start();
    ASSERT_TRUE(QTest::qWaitFor([] { return ProbeDone; }, 5000));
    auto seen = AnswerNextModal(PressOk);
    frmMain->mmAbout->trigger();
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->title, QStringLiteral("バージョン情報"));
    for (const QString& part :
         {QStringLiteral("vserlnk-tool "), QStringLiteral("(Ver.210810)"),
          QStringLiteral("V-SERLNK-KQ24"), QStringLiteral("MIT"), SettingsFilePath(),
          ProgramFiles::path(QStringLiteral("Dat")), Journal::path()})
        EXPECT_TRUE(seen->text.contains(part))
            << part.toStdString() << " in " << seen->text.toStdString();
}

}  // namespace
