// The key-code table in the main window: editing rules of the grid, the
// option panel's choices, Create New, table files through the menus, and the
// transfer to and from the substitute receiver.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "core/commands/Commands.h"
#include "core/files/KeyCodeFile.h"
#include "core/ops/KeyCodeTransfer.h"
#include "platform/TextCodec.h"
#include "support/JournalRows.h"
#include "support/Marker.h"
#include "support/Modal.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Download.h"
#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"

namespace {

// "テスト表" in the tool's 8-bit text, with a 0x5C trail byte in it.
const QByteArray kJapanese("\x83\x65\x83\x58\x83\x67\x95\x5c");

// Grid rows and columns count from 1 here: column 1 is the code, 2 the delimiter, 3 the repeat
// setting and 4 the comment. The helpers are static because they work on the global frmMain, so
// call them after open() or another start of the window.
class KeyCodeTableTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        usePorts({});
    }
    // The main window without a receiver, shown and active.
    void open() {
        // The title handed to start() is one that names a KQ24. The function returns void because
        // the ASSERT macros return from the function they stand in.
        start(ApplicationTitleFor("KQ24"));
        QApplication::setActiveWindow(frmMain);
        // The probe ends some time after the window is shown, so tests begin once ProbeDone is
        // set, or fail after 5 seconds.
        ASSERT_TRUE(QTest::qWaitFor([] { return ProbeDone; }, 5000));
    }
    static QString cell(int column, int row) { return frmMain->Cell(column, row); }
    // Writes the four cells of the row. Leaving out the comment empties column 4, so setRow(row,
    // "", "", "") clears a row completely.
    static void setRow(int row, const QString& code, const QString& dlm, const QString& rep,
                       const QString& comment = QString()) {
        frmMain->SetCell(1, row, code);
        frmMain->SetCell(2, row, dlm);
        frmMain->SetCell(3, row, rep);
        frmMain->SetCell(4, row, comment);
    }
    // Keys as the operator presses them: to the cell editor once one is open.
    static void press(Qt::Key key) {
        // Without a focus widget the key goes to the grid itself.
        QWidget* target =
            QApplication::focusWidget() ? QApplication::focusWidget() : frmMain->sGrid;
        QTest::keyClick(target, key, Qt::NoModifier);
    }
    static void type(const QString& chars) {
        for (QChar c : chars) {
            // The target is looked up again for each character: the first one may open a cell
            // editor that takes the focus, and the rest must go there. For "AB" the grid can get
            // the A and the editor the B.
            QWidget* target =
                QApplication::focusWidget() ? QApplication::focusWidget() : frmMain->sGrid;
            QTest::keyClicks(target, QString(c));
        }
    }
    static void rightClickGrid() {
        // The click point is the same for every test. The cell that the panel works on comes from
        // the selection made beforehand, not from the place clicked.
        QTest::mouseClick(frmMain->sGrid->viewport(), Qt::RightButton, Qt::NoModifier,
                          QPoint(5, 5));
    }
};

// ---- Typing and the Enter rule --------------------------------------------------------------

TEST_F(KeyCodeTableTest, EnterRightAfterASelectionOnlyArmsTheRule) {
    open();
    frmMain->SelectCell(1, 5);
    // The code is put in with SetCell, not typed, so no key comes between the selection and the
    // first Return. That Return leaves row 5 as it is; the second fills the empty cells and moves
    // to row 6.
    frmMain->SetCell(1, 5, "X");
    press(Qt::Key_Return);
    EXPECT_EQ(frmMain->SelectedRow(), 5);
    EXPECT_TRUE(cell(2, 5).isEmpty());
    press(Qt::Key_Return);
    EXPECT_EQ(cell(2, 5), "CRLF");
    EXPECT_EQ(cell(3, 5), " - ");
    EXPECT_EQ(frmMain->SelectedRow(), 6);
    EXPECT_EQ(frmMain->GridKeyState, 1);  // the move is a new selection
}

TEST_F(KeyCodeTableTest, TypingACodeAndEnterCompletesTheRowAndMovesDown) {
    open();
    // Keys follow the focus, so the grid must have it before the first character.
    frmMain->sGrid->setFocus();
    frmMain->SelectCell(1, 3);
    type("AB");
    // One Return is enough here, unlike after a bare selection: the typing before it has already
    // armed the rule.
    press(Qt::Key_Return);
    EXPECT_EQ(cell(1, 3), "AB");
    EXPECT_EQ(cell(2, 3), "CRLF");
    EXPECT_EQ(cell(3, 3), " - ");
    EXPECT_EQ(frmMain->SelectedRow(), 4);
    EXPECT_EQ(frmMain->SelectedColumn(), 1);
}

// The rule fills just the cells that are empty. With code A, "LF" and no repeat setting, the
// delimiter stays LF and the repeat cell becomes " - ". Without a code nothing is filled, but the
// selection still moves on, except from row 70, which has no row below it.
TEST_F(KeyCodeTableTest, EnterRuleCases) {
    struct {
        const char* name;
        int row;
        QString code, dlm, rep;
        QString dlmAfter, repAfter;
        int rowAfter;
    } cases[] = {
        {"keeps_lf", 8, "A", "LF", "", "LF", " - ", 9},
        {"keeps_any_text", 8, "A", "x", "Rep", "x", "Rep", 9},
        {"empty_code_fills_nothing_but_moves", 8, "", "", "", "", "", 9},
        {"last_row_fills_but_stays", 70, "A", "", "", "CRLF", " - ", 70},
    };
    open();
    for (const auto& c : cases) {
        // Three cases share row 8, so the whole row is rewritten before each one.
        setRow(c.row, c.code, c.dlm, c.rep);
        frmMain->SelectCell(1, c.row);
        // Set after SelectCell, because a new selection puts the state back to 1. The handler is
        // then called directly, which keeps focus and cell editors out of these cases.
        frmMain->GridKeyState = 2;  // armed
        frmMain->sGridKeyPress('\r');
        EXPECT_EQ(cell(2, c.row), c.dlmAfter) << c.name;
        EXPECT_EQ(cell(3, c.row), c.repAfter) << c.name;
        EXPECT_EQ(frmMain->SelectedRow(), c.rowAfter) << c.name;
    }
}

// ---- Right-click choices ---------------------------------------------------------------

TEST_F(KeyCodeTableTest, AllKeyWalksDownUntilTheFirstRowWithoutACode) {
    open();
    // Rows 5 to 9 and row 11 get a code and row 10 stays empty. Starting at row 7, the change must
    // reach 7, 8 and 9, stop at 10, and leave 11 with CRLF although it has a code.
    for (int row = 5; row <= 9; ++row) setRow(row, QString::number(row), "CRLF", " - ");
    setRow(11, "11", "CRLF", " - ");
    frmMain->SelectCell(2, 7);
    // The answer is set up before the click, because the panel is modal and the test cannot go on
    // until it has been closed.
    AnswerNextModal([](QWidget*) {
        frmPopupMenu->rbLF->setChecked(true);
        frmPopupMenu->btnDmtAllKey->click();
    });
    rightClickGrid();
    for (int row = 5; row <= 11; ++row)
        EXPECT_EQ(cell(2, row), row >= 7 && row <= 9 ? "LF" : (row == 10 ? "" : "CRLF")) << row;
    EXPECT_EQ(frmMain->SelectedRow(), 7);  // the right click did not move the selection
}

TEST_F(KeyCodeTableTest, ThisKeyChangesOneRowAndNoneIsWrittenAsNone) {
    open();
    for (int row = 1; row <= 3; ++row) setRow(row, "x", "CRLF", " - ");
    frmMain->SelectCell(2, 2);
    AnswerNextModal([](QWidget*) {
        frmPopupMenu->rbNone->setChecked(true);
        frmPopupMenu->btnDmtThisKey->click();
    });
    rightClickGrid();
    EXPECT_EQ(cell(2, 1), "CRLF");
    EXPECT_EQ(cell(2, 2), "NONE");
    EXPECT_EQ(cell(2, 3), "CRLF");

    // The same panel serves column 3 with its own controls. "All keys" starts at the selected row,
    // so row 1 must be selected for the three rows to change.
    frmMain->SelectCell(3, 1);
    AnswerNextModal([](QWidget*) {
        frmPopupMenu->ckRep->setChecked(true);
        frmPopupMenu->btnRepAllKey->click();
    });
    rightClickGrid();
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(cell(3, row), "Rep");
}

// The selected cell scrolled out of sight (the operator scrolled the grid
// after choosing it): the panel opens at the grid's top left, on the screen,
// not where the hidden row would be, above the window.
TEST_F(KeyCodeTableTest, ThePanelForACellOutOfSightOpensOnTheScreenAtTheGrid) {
    open();
    setRow(60, "x", "CRLF", " - ");
    frmMain->SelectCell(2, 60);
    frmMain->sGrid->scrollToTop();
    // Makes sure that the row really is out of view, or the test would prove nothing. The model
    // counts rows from 0, so grid row 60 is model row 59, while column 2 keeps its number.
    ASSERT_FALSE(frmMain->sGrid->viewport()->rect().intersects(
        frmMain->sGrid->visualRect(frmMain->sGrid->model()->index(59, 2))));
    // A default QRect is not valid, so the isValid() check below fails if the panel did not open
    // and the lambda did not run.
    QRect placed;
    AnswerNextModal([&](QWidget* panel) {
        placed = panel->frameGeometry();
        PressCancel(panel);
    });
    rightClickGrid();
    ASSERT_TRUE(placed.isValid());
    EXPECT_TRUE(frmMain->screen()->availableGeometry().contains(placed))
        << placed.x() << "," << placed.y();
    const QRect grid(frmMain->sGrid->mapToGlobal(QPoint(0, 0)), frmMain->sGrid->size());
    EXPECT_TRUE(frmMain->frameGeometry().contains(placed.topLeft()))
        << placed.x() << "," << placed.y();
    // The panel's left edge may lie at most one row-header width to the right of the grid's left
    // edge, which allows for a panel placed at the first cell.
    EXPECT_LE(placed.left(), grid.left() + frmMain->sGrid->verticalHeader()->width());
}

TEST_F(KeyCodeTableTest, RightClickInTheCodeOrCommentColumnDoesNothing) {
    open();
    setRow(1, "x", "CRLF", " - ", "c");
    for (int column : {1, 4}) {
        frmMain->SelectCell(column, 1);
        auto panel = AnswerNextModal(PressCancel);  // closes a menu that should not come
        rightClickGrid();
        // Lets events that are already posted run first, so that a panel opened with a delay would
        // be noticed before "seen" is checked.
        ASSERT_TRUE(AfterPostedEvents()) << column;
        EXPECT_FALSE(panel->seen) << column;
        // The answer was not used. It is taken back so that it cannot catch a dialog opened later
        // in the test.
        panel->withdrawn = true;
    }
    EXPECT_EQ(frmMain->RowOf(1), (KeyCodeRow{"x", "CRLF", " - ", "c"}));
}

// ---- Create New -----------------------------------------------------------------------

TEST_F(KeyCodeTableTest, CreateNewCases) {
    // "numbered" is the last row that gets a number. With "18", rows 1 to 18 become "01" to "18"
    // with CRLF and " - ", and rows 19 to 70 lose their code, delimiter and repeat setting.
    // Without the serial option the number of keys has no effect.
    struct {
        const char* name;
        bool serial;
        QString keys;
        int numbered;
    } cases[] = {
        {"serial_18", true, "18", 18},
        {"serial_above_70_is_held", true, "99", 70},
        {"serial_not_a_number_gives_70", true, "lots", 70},
        {"serial_zero", true, "0", 0},
        {"no_serial_empties_all", false, "18", 0},
    };
    open();
    for (const auto& c : cases) {
        // Each case starts with a full grid, a file name and received text. What is found empty
        // afterwards was therefore emptied by this run and not by the case before it.
        for (int row = 1; row <= 70; ++row) setRow(row, "old", "LF", "Rep", "note");
        DataFileName = "/tmp/some.Csv";
        frmMain->memoRecv->appendLine("old");
        AnswerNextModal([&](QWidget*) {
            EXPECT_FALSE(frmPopupMenu->ckSno->isChecked()) << c.name;  // always opens unchecked
            // The check above comes before this line on purpose: an earlier case has left the box
            // checked, so it also shows that the panel resets it on opening.
            frmPopupMenu->ckSno->setChecked(c.serial);
            // The combo box is filled as free text, which is how values outside its list, such as
            // "lots", can reach the code.
            frmPopupMenu->cmbMaxKey->setEditText(c.keys);
            frmPopupMenu->btnNew->click();
        });
        frmMain->mmNew->trigger();
        for (int row = 1; row <= 70; ++row) {
            const bool numbered = row <= c.numbered;
            EXPECT_EQ(cell(1, row), numbered ? QString::asprintf("%02d", row) : QString())
                << c.name << row;
            EXPECT_EQ(cell(2, row), numbered ? "CRLF" : "") << c.name << row;
            EXPECT_EQ(cell(3, row), numbered ? " - " : "") << c.name << row;
            EXPECT_EQ(cell(4, row), "note") << c.name << row;  // comments stay
        }
        EXPECT_TRUE(DataFileName.isEmpty()) << c.name;
        EXPECT_TRUE(frmMain->sBarPanel1->text().isEmpty()) << c.name;
        EXPECT_EQ(frmMain->memoRecv->lineCount(), 0) << c.name;
        EXPECT_EQ(frmMain->SelectedRow(), 1) << c.name;
    }
}

TEST_F(KeyCodeTableTest, CreateNewCancelledChangesNothing) {
    open();
    setRow(1, "keep", "LF", "Rep");
    AnswerNextModal([](QWidget*) { frmPopupMenu->btnClose->click(); });
    frmMain->mmNew->trigger();
    EXPECT_EQ(cell(1, 1), "keep");
}

// ---- Table files --------------------------------------------------------------------------

TEST_F(KeyCodeTableTest, SaveAndOpenThroughTheMenus) {
    open();
    // The code holds a byte equal to a backslash and the comment holds a comma, quotes and the
    // text "CMT:", which also marks a field in the file. They must come through the file
    // unchanged, without escapes.
    setRow(1, TextCodec::toUnicode(kJapanese), "NONE", "Rep", "comment, with \"CMT:\"");
    setRow(3, "03", "LF", " - ");
    frmMain->SetCell(4, 2, "dropped with its empty code");
    const QString path = dir.filePath("table.Csv");

    AnswerNextModal([&](QWidget* modal) { ChooseFile(modal, path); });
    frmMain->mmSave->trigger();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file ends with row 3, the last one that has a code. Row 2 still gets a line, so the
    // numbering has no gap. NONE is written as 0, LF as 2, Rep as 1 and " - " as 0.
    EXPECT_EQ(f.readAll(), "KC:01,\"" + kJapanese +
                               "\",DLM:0,REP:1,CMT:comment, with \"CMT:\"\r\n"
                               "KC:02,\"\",DLM:0,REP:0,CMT:\r\n"
                               "KC:03,\"03\",DLM:2,REP:0,CMT:\r\n");
    EXPECT_TRUE(cell(4, 2).isEmpty());  // saving cleans the grid too
    EXPECT_EQ(frmMain->sBarPanel1->text(), path);

    // The three rows are emptied so that what is found after opening can come from the file alone.
    for (int row = 1; row <= 3; ++row) setRow(row, "", "", "");
    AnswerNextModal([&](QWidget* modal) { ChooseFile(modal, path); });
    frmMain->mmOpen->trigger();
    // NONE does not survive the file: it was saved as DLM:0, and 0 is read as CRLF. RowOf gives
    // the code in the tool's 8-bit text, so it is compared with the bytes and not with the Unicode
    // text.
    EXPECT_EQ(frmMain->RowOf(1), (KeyCodeRow{kJapanese, "CRLF", "Rep", "comment, with \"CMT:\""}));
    EXPECT_EQ(frmMain->RowOf(3), (KeyCodeRow{"03", "LF", " - ", ""}));
    EXPECT_EQ(DataFileName, QFile::encodeName(path));
}

TEST_F(KeyCodeTableTest, FirstStartPointsTheOpenDialogAtDat) {
    open();
    EXPECT_TRUE(QFileInfo(dir.filePath("Dat")).isDir());
    // Both sides go through QDir, so that a different spelling of the same path does not count as
    // a difference.
    EXPECT_EQ(QDir(frmMain->dlgOpen->directory()).absolutePath(),
              QDir(dir.filePath("Dat")).absolutePath());
    EXPECT_EQ(QDir(frmMain->dlgSave->directory()).absolutePath(),
              QDir(dir.filePath("Dat")).absolutePath());
}

// A start with a last table: the table is loaded, and the open and save
// dialogs, whenever they are first asked for, show that file (the open
// dialog with its table filter).
TEST_F(KeyCodeTableTest, TheFileDialogsShowTheLastTable) {
    const QString path = dir.filePath(QStringLiteral("last.Csv"));
    {
        // The inner block closes the file, and so flushes it, before the window reads it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("KC:01,\"last\",DLM:0,REP:0,CMT:\r\n");
    }
    // The name must be in the saved settings before open(), because the start of the window takes
    // the last table from there.
    DataFileName = QFile::encodeName(path);
    SaveSettings();
    open();
    EXPECT_EQ(cell(1, 1), "last");
    for (QFileDialog* d : {frmMain->dlgOpen, frmMain->dlgSave}) {
        SCOPED_TRACE(d->objectName().toStdString());
        // Stops here if nothing is selected, since first() on an empty list is not allowed.
        ASSERT_EQ(d->selectedFiles().size(), 1);
        // Canonical paths are compared, so a symbolic link in the path of the test folder makes no
        // difference.
        EXPECT_EQ(QFileInfo(d->selectedFiles().first()).canonicalFilePath(),
                  QFileInfo(path).canonicalFilePath());
    }
    EXPECT_EQ(frmMain->dlgOpen->selectedNameFilter(), frmMain->dlgOpen->nameFilters().first());
}

// The installed samples are a click away in every file dialog's side bar; the
// dialogs still start in the tool's own folders.
TEST_F(KeyCodeTableTest, FileDialogsOfferTheInstalledSamples) {
    const QString share = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir(share).mkpath(QStringLiteral("vserlnk-tool/samples")));
    const QByteArray oldDataDirs = qgetenv("XDG_DATA_DIRS");
    // Set before open(), so that the forms find the changed variable when they start. The guard
    // puts the old value back even when an ASSERT leaves the test early.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(share));
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_DIRS", oldDataDirs); });
    open();
    const QUrl samples =
        QUrl::fromLocalFile(QDir(share + QStringLiteral("/vserlnk-tool/samples")).canonicalPath());
    for (QFileDialog* d : {frmMain->dlgOpen, frmMain->dlgSave, frmDownload->dlgOpen}) {
        // The trace names the dialog's parent, because two of the three dialogs are called
        // dlgOpen.
        SCOPED_TRACE(d->parent()->objectName().toStdString());
        EXPECT_TRUE(d->sidebarUrls().contains(samples));
        EXPECT_TRUE(d->sidebarUrls().contains(QUrl::fromLocalFile(QDir::homePath())));
    }
    EXPECT_EQ(QDir(frmMain->dlgOpen->directory()).absolutePath(),
              QDir(dir.filePath("Dat")).absolutePath());
}

// The settings name a named pipe as the last table (an operator's mistake,
// or a prank): the window starts, says that it cannot read it, and works.
TEST_F(KeyCodeTableTest, ANamedPipeAsTheLastTableIsRefusedAndTheWindowWorks) {
    const QString fifo = dir.filePath("last.fifo");
    // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here.
    // A window that simply opened its last table would hang at the start.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    DataFileName = QFile::encodeName(fifo);
    SaveSettings();
    usePorts({});
    // The error box can come up while the window is still starting, so its answer must be ready
    // before start(). The wait below then asks for both the box and the end of the probe.
    auto box = AnswerNextModal(PressOk);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->seen && ProbeDone; }, 10000));
    EXPECT_EQ(box->title, "File Error");
    EXPECT_TRUE(box->informativeText.contains("a named pipe, not a file"))
        << box->informativeText.toStdString();
    EXPECT_TRUE(frmMain->isVisible());
}

TEST_F(KeyCodeTableTest, AFailedSaveSaysSoAndKeepsTheOldFile) {
    open();
    const QString path = dir.filePath("kept.Csv");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("KC:01,\"old\",DLM:0,REP:0,CMT:\r\n");
    }
    QFile::setPermissions(path, QFile::ReadOwner);  // marked read-only
    setRow(1, "new", "CRLF", " - ");
    auto box = AnswerNextModal(PressOk);
    // Called directly, without the file dialog, so the error box is the one modal window that has
    // to be answered.
    frmMain->SaveKeyCodeFile(path);
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->title, "File Error");
    EXPECT_EQ(box->text, "Can't Save ! ... kept.Csv");
    EXPECT_EQ(box->informativeText, "the file is read-only");  // the system's reason under it
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The old line must still be there in full: a save that fails may not empty or shorten the
    // file first.
    EXPECT_EQ(f.readAll(), "KC:01,\"old\",DLM:0,REP:0,CMT:\r\n");
}

TEST_F(KeyCodeTableTest, TheTableOfTheLastRunComesBackAtTheNextStart) {
    open();
    const QString other = dir.filePath("other.Csv");
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The row comes from the number in the line and not from its position: this single line fills
    // row 2. DLM:1 stands for CR and REP:1 for Rep.
    f.write("KC:02,\"two\",DLM:1,REP:1,CMT:c\r\n");
    f.close();
    frmMain->LoadKeyCodeFile(other);
    EXPECT_EQ(cell(1, 2), "two");
    frmMain->close();
    // Closing and then destroying the forms ends the first run within the same process. The
    // settings held in memory are reset as well, so the second open() has to work from what was
    // stored on disk.
    DestroyForms();

    ResetSettingsForTests();
    open();
    const QString own = dir.filePath("tool.Csv");
    // After the restart the table comes from the tool's own file, not from other.Csv, so the
    // status bar shows tool.Csv while the contents are those loaded before.
    EXPECT_EQ(frmMain->sBarPanel1->text(), own);
    EXPECT_EQ(frmMain->RowOf(2), (KeyCodeRow{"two", "CR", "Rep", "c"}));
}

// ---- Transfer ---------------------------------------------------------------------------

class TransferTest : public KeyCodeTableTest {
  protected:
    // Connected to the substitute, in setup mode.
    void connect(Receiver& rx) {
        ASSERT_TRUE(rx.ok());
        // The port goes into the settings before start(), because the window connects from them.
        // Setup mode is asked for once the connection stands.
        writeSettings(rx.path());
        start(ApplicationTitleFor("KQ24"));
        ASSERT_TRUE(waitConnected());
        frmMain->mmSetupMode->trigger();
        ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));
        // Forgets the sounds of connecting, so that tests can compare the list with the sounds of
        // the transfer alone.
        sounds->played.clear();
    }
    // Presses a transfer button, confirms, and returns the result notice.
    std::shared_ptr<ModalSeen> transfer(QPushButton* button) {
        // Both answers are set up before the click. The confirmation and the notice use the same
        // form, so the second answer waits until the form's Tag says Notice; otherwise it could
        // press Cancel on the confirmation. The result is filled in by the time click() returns.
        AnswerNextModal([](QWidget*) { frmMsg->btnStart->click(); });
        // The notice comes after the confirmation.
        auto notice =
            AnswerNextModalWhen([] { return frmMsg->Tag == TfrmMsg::Notice; }, PressCancel);
        button->click();
        return notice;
    }
    void fillTable() {
        for (int row = 1; row <= 70; ++row) {
            // Rows 7, 14 and so on up to 70 stay as they were, which makes 10 unused keys and 60
            // used ones in an empty grid. Row 9, for example, gets K09 with LF and " - ".
            if (row % 7 == 0) continue;  // some keys unused
            setRow(row, QString::asprintf("K%02d", row), row % 3 ? "CRLF" : "LF",
                   row % 2 ? " - " : "Rep", "c");
        }
        // Rows 2 and 4 replace what the loop put there, with text that is harder to transmit: a
        // two-byte character ending in 0x5C, and a comma with quotes. Their comments become empty.
        setRow(2, TextCodec::toUnicode(kJapanese), "NONE", "Rep");
        setRow(4, "a,b \"q\"", "ETX", " - ");
    }
};

TEST_F(TransferTest, WriteAllKeysThenReadThemBack) {
    Receiver rx;
    connect(rx);
    fillTable();
    QList<KeyCodeRow> written;
    // Copied before the transfer, so the comparison does not depend on what the write may do to
    // the grid.
    for (int row = 1; row <= 70; ++row) written << frmMain->RowOf(row);

    auto notice = transfer(frmMain->btnKCWrite);
    EXPECT_EQ(notice->title, QStringLiteral("確認"));
    EXPECT_EQ(notice->text, QStringLiteral("登録完了！"));
    EXPECT_EQ(sounds->played, QStringList{"chimesW10.wav"});
    EXPECT_EQ(frmMain->SelectedRow(), 1);
    EXPECT_FALSE(frmMain->WriteInProgress);
    // The receiver may still be busy with the last lines when the notice is shown. Its keys are
    // read after the exit line has arrived, and by then the key lines have been handled.
    ASSERT_TRUE(rx.waitFor("Setup:EXIT"));
    const auto keys = rx.snapshot().receiver.keys;
    for (int row = 1; row <= 70; ++row) {
        // Both lists count from 0, so row 1 is entry 0.
        const KeyCodeRow& r = written[row - 1];
        EXPECT_EQ(QByteArray::fromStdString(keys[row - 1].text), r.txCode) << row;
        EXPECT_EQ(keys[row - 1].delimiter, char('0' + DelimiterCode(r.delimit))) << row;
        EXPECT_EQ(keys[row - 1].repeat, char('0' + RepeatCode(r.repeat))) << row;
    }
    EXPECT_EQ(keys[1].delimiter, '0');  // "NONE" goes out as 0

    // One row in the journal, with the hash of the table as it was sent:
    // its 70 lines, as the receiver heard them, each ended by CR LF.
    {
        QByteArray sent;
        // Takes the lines that set a key and leaves out the queries, which end in ",?". Unused
        // keys are sent too, so there must be 70 lines.
        for (const QByteArray& line : rx.lines())
            if (line.startsWith("KC:") && !line.endsWith(",?")) sent += line + "\r\n";
        ASSERT_EQ(sent.count('\n'), 70);
        const QList<JournalRow> rows = JournalRows();
        ASSERT_EQ(rows.size(), 1);
        const JournalRow& r = rows[0];
        EXPECT_EQ(r.operation, "table write");
        EXPECT_EQ(r.result, "ok");
        EXPECT_EQ(r.program, "vserlnk-tool");
        EXPECT_EQ(r.port, rx.path());
        EXPECT_EQ(r.adapter, rx.path());  // a pseudo-terminal has no USB identity
        EXPECT_TRUE(r.receiver.startsWith("V-SERLNK-KQ24")) << r.receiver.toStdString();
        EXPECT_EQ(r.sha256,
                  QString::fromLatin1(
                      QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex()));
        EXPECT_LT(r.time.secsTo(QDateTime::currentDateTimeUtc()), 60);
    }

    // Read back into an emptied grid (setup mode again: the write ended it).
    frmMain->mmSetupMode->setChecked(false);
    frmMain->mmSetupMode->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));
    for (int row = 1; row <= 70; ++row) setRow(row, "", "", "");
    // A read begins at the selected row, so row 1 must be selected to get the whole table.
    frmMain->SelectCell(1, 1);
    sounds->played.clear();
    notice = transfer(frmMain->btnKCRead);
    EXPECT_EQ(notice->text, QStringLiteral("読込完了！"));
    EXPECT_EQ(sounds->played.last(), "chimesW10.wav");
    for (int row = 1; row <= 70; ++row) {
        KeyCodeRow expected = written[row - 1];
        expected.comment.clear();  // the read empties comments, the receiver has none
        // NONE was sent as 0, and the receiver's 0 is shown as CRLF. The next line covers unused
        // keys, which come back as completely empty rows, without CRLF or " - ".
        if (expected.delimit == "NONE") expected.delimit = "CRLF";
        if (expected.txCode.isEmpty()) expected = KeyCodeRow{};
        EXPECT_EQ(frmMain->RowOf(row), expected) << row;
    }
}

TEST_F(TransferTest, ServiceModeWriteLeavesTheReceiverInSetupMode) {
    Receiver rx;
    connect(rx);
    ServiceMode = true;
    const int exits = rx.count("Setup:EXIT");
    auto notice = transfer(frmMain->btnKCWrite);
    EXPECT_EQ(notice->text, QStringLiteral("登録完了！"));
    // An ordinary write ends with Setup:EXIT. In service mode the number of exits must be the same
    // as before the transfer.
    EXPECT_EQ(LinesBeforeMarker(rx).count("Setup:EXIT"), exits);
}

TEST_F(TransferTest, ReadFromRow30AsksForKeys30To70Only) {
    Receiver rx;
    connect(rx);
    fillTable();
    transfer(frmMain->btnKCWrite);
    frmMain->mmSetupMode->setChecked(false);
    frmMain->mmSetupMode->trigger();
    ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));

    // Counted after the write and the return to setup mode, so that their lines do not mix with
    // those of the read.
    const int before = rx.lines().size();
    frmMain->SelectCell(1, 30);
    auto notice = transfer(frmMain->btnKCRead);
    EXPECT_EQ(notice->text, QStringLiteral("読込完了！"));
    const QByteArrayList asked = rx.lines().mid(before);
    QByteArrayList reads;
    for (const QByteArray& l : asked)
        if (l.endsWith(",?")) reads << l;
    // Keys 30 to 70 make 70 - 30 + 1 = 41 queries, one for each key.
    ASSERT_EQ(reads.size(), 41);
    EXPECT_EQ(reads.first(), "KC:30,?");
    EXPECT_EQ(reads.last(), "KC:70,?");
    // The test does not empty these rows itself. They held codes from fillTable(), so a read that
    // starts at row 30 leaves the rows above it empty.
    for (int row = 1; row < 30; ++row) EXPECT_EQ(frmMain->RowOf(row), KeyCodeRow{}) << row;
    EXPECT_EQ(cell(1, 30), "K30");
}

TEST_F(TransferTest, SilentReceiverFailsAfterOneLine) {
    Receiver rx;
    connect(rx);
    // Faults count lines from the start of the connection, so the lines already heard are added.
    // The first line of the write is the first one without an answer.
    rx.sub().setFaults(SilentFrom(uint64_t(rx.lines().size() + 1)));
    const int before = rx.lines().size();
    QElapsedTimer t;
    t.start();
    auto notice = transfer(frmMain->btnKCWrite);
    // The write must wait at least a second for the acknowledgement before it gives up.
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_EQ(notice->text, QStringLiteral("登録失敗！"));
    EXPECT_EQ(sounds->played, QStringList{"notify.wav"});
    ASSERT_TRUE(rx.waitFor("Setup:EXIT"));
    const QByteArrayList sent = rx.lines().mid(before);
    // The grid is empty, and key 1 is sent as an empty key all the same. After the failure no
    // second key follows, but setup mode is still ended.
    EXPECT_EQ(sent, (QByteArrayList{"KC:01,\"\",DLM:0,REP:0", "Setup:EXIT"}));
    EXPECT_EQ(JournalSummary(), QStringList{"table write | failed: key 1 was not acknowledged"});
}

// A journal that cannot be written changes nothing in the write; the
// operator hears of it once, in the status bar.
TEST_F(TransferTest, AnUnwritableJournalIsToldOnceAndTheWriteSucceeds) {
    for (const SpoiledJournal& c : kSpoiledJournals) {
        SCOPED_TRACE(c.name);
        Receiver rx;
        // The case before may have left a folder or a file at this path. One of the two calls
        // removes it, and the new case starts from nothing.
        QDir(Journal::path()).removeRecursively();
        QFile::remove(Journal::path());
        c.spoil(Journal::path());
        connect(rx);
        for (int round = 0; round < 2; ++round) {
            // Cleared before each round, so that any text found later belongs to this write.
            frmMain->sBarPanel1->clear();
            auto notice = transfer(frmMain->btnKCWrite);
            EXPECT_EQ(notice->text, QStringLiteral("登録完了！"));
            Journal::waitForWrites();
            if (round == 0) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [] { return frmMain->sBarPanel1->text().startsWith("Journal not written: "); },
                    3000));
                EXPECT_TRUE(frmMain->sBarPanel1->text().endsWith("(" + Journal::path() + ")"))
                    << frmMain->sBarPanel1->text().toStdString();
            } else {
                // Told once: the second failure says nothing (a marker event
                // after the queued notice would have run).
                bool served = false;
                QMetaObject::invokeMethod(
                    qApp, [&] { served = true; }, Qt::QueuedConnection);
                ASSERT_TRUE(QTest::qWaitFor([&] { return served; }, 3000));
                EXPECT_EQ(frmMain->sBarPanel1->text(), QString());
            }
            // The write ended setup mode, and the next round needs it again.
            frmMain->mmSetupMode->setChecked(false);
            frmMain->mmSetupMode->trigger();
            ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));
        }
        // Each case needs a new window, because the journal message is shown once and every case
        // expects to see it in its first round.
        TearDown();
        SetUp();
    }
}

// On a slow line the selection follows the write, a page at a time.
TEST_F(TransferTest, ASlowWriteShowsItsProgressInTheSelection) {
    sim::Options o;
    // The substitute keeps to the speed of a 19200 bps line, so the write lasts long enough for
    // its steps to be seen.
    o.pace = true;
    o.bps = 19200;
    Receiver rx(o);
    connect(rx);
    fillTable();
    QSet<int> seen;
    QTimer look;
    // The timer fires while click() is still running, because the transfer lets events through.
    // The test asks for any row between 1 and 70, since which rows are caught depends on timing.
    QObject::connect(&look, &QTimer::timeout, [&seen] { seen << frmMain->SelectedRow(); });
    look.start(20);
    auto notice = transfer(frmMain->btnKCWrite);
    look.stop();
    EXPECT_EQ(notice->text, QStringLiteral("登録完了！"));
    EXPECT_TRUE(
        std::any_of(seen.cbegin(), seen.cend(), [](int row) { return row > 1 && row < 70; }))
        << seen.size() << " rows seen during the write, none between the first and the last";
}

TEST_F(TransferTest, ReceiverThatStopsAtKey40LeavesTheSelectionThere) {
    Receiver rx;
    connect(rx);
    fillTable();
    // The write sends one line for each key, starting with key 1, so the 40th line from here is
    // key 40 and keys 1 to 39 are still acknowledged.
    rx.sub().setFaults(SilentFrom(uint64_t(rx.lines().size() + 40)));
    auto notice = transfer(frmMain->btnKCWrite);
    EXPECT_EQ(notice->text, QStringLiteral("登録失敗！"));
    EXPECT_EQ(frmMain->SelectedRow(), 40);
    EXPECT_EQ(rx.snapshot().receiver.keys[38].text, "K39");  // acknowledged keys stay written
}

TEST_F(TransferTest, CancelledConfirmationSendsNothing) {
    Receiver rx;
    connect(rx);
    const int before = rx.lines().size();
    AnswerNextModal([](QWidget*) { frmMsg->btnCancel->click(); });
    frmMain->btnKCWrite->click();
    AnswerNextModal([](QWidget*) { frmMsg->btnCancel->click(); });
    frmMain->btnKCRead->click();
    EXPECT_EQ(LinesBeforeMarker(rx).size(), before);
}

TEST_F(TransferTest, KeyCodeReplyOutsideATransferOnlyAcknowledges) {
    open();
    setRow(7, "keep", "LF", "Rep");
    // Cleared first, so that a set flag can come from this reply alone. The reply is routed by
    // hand, as no receiver is connected.
    ReplyFlag.clear();
    const QByteArray reply = "KC:07,\"ABC\",DLM:2,REP:1";
    RouteReply(reply.constData(), int(reply.size()));
    EXPECT_TRUE(ReplyFlag.isSet());
    frmMain->ShowHeardKeyCodes();
    EXPECT_EQ(cell(1, 7), "keep");
    // A read shows what it heard, in the order heard.
    frmMain->ReadInProgress = true;
    frmMain->OnKeyCodeReply("KC:07,\"ABC\",DLM:2,REP:1");
    frmMain->ShowHeardKeyCodes();
    EXPECT_EQ(frmMain->RowOf(7), (KeyCodeRow{"ABC", "LF", "Rep", ""}));
    frmMain->OnKeyCodeReply("KC:07,\"X\",DLM:2,REP:1");
    // The later of two replies for the same key wins. An empty code clears the whole row, even
    // though the reply still carries DLM:2 and REP:1.
    frmMain->OnKeyCodeReply("KC:07,\"\",DLM:2,REP:1");
    frmMain->ShowHeardKeyCodes();
    EXPECT_EQ(frmMain->RowOf(7), KeyCodeRow{});
    frmMain->ReadInProgress = false;
}

// A receiver that answers after the read has given up: the read gives the
// table back as it was, and the late answer, heard while the failure is
// shown, changes nothing in it.
TEST_F(TransferTest, AnAnswerAfterAFailedReadLeavesTheTableAsItWas) {
    Receiver rx;
    connect(rx);
    fillTable();
    QList<KeyCodeRow> table;
    for (int row = 1; row <= 70; ++row) table << frmMain->RowOf(row);
    sim::Faults late;
    // The answer comes 300 ms after the read has stopped waiting for it.
    late.replyDelayMs = kKeyReadTimeoutMs + 300;
    rx.sub().setFaults(late);
    frmMain->SelectCell(1, 1);
    // transfer() closes the notice at once, which would be too early here, so the two answers are
    // set up by hand.
    AnswerNextModal([](QWidget*) { frmMsg->btnStart->click(); });
    auto notice = AnswerNextModalWhen(
        [] { return frmMsg->Tag == TfrmMsg::Notice; },
        [](QWidget* modal) {
            // The notice stays until the late answer is in.
            EXPECT_TRUE(QTest::qWaitFor(
                [] { return frmMain->memoRecv->text().contains("KC:01,\""); }, 5000));
            PressCancel(modal);
        });
    frmMain->btnKCRead->click();
    EXPECT_EQ(notice->text, QStringLiteral("読込失敗！"));
    EXPECT_TRUE(frmMain->memoRecv->text().contains("KC:01,\""))
        << frmMain->memoRecv->text().toStdString();
    // The rows must match in full, comments included, although a read that succeeds empties the
    // comments.
    for (int row = 1; row <= 70; ++row) EXPECT_EQ(frmMain->RowOf(row), table[row - 1]) << row;
}

}  // namespace
