// The main window's key-code table: cells, rows, selection, the keys and
// mouse of the grid, the option menu below a cell and the New command.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <algorithm>

#include "core/commands/Numbers.h"
#include "core/ops/Operation.h"
#include "windows/D_Main.h"
#include "windows/D_PopupMenu.h"
#include "windows/Forms.h"
#include "windows/ShowModal.h"
#include "windows/WidgetText.h"

namespace {
using WidgetText::bytes;
using WidgetText::pathBytes;
using WidgetText::pathText;
using WidgetText::text;
}  // namespace

// Holds the key-code table in the grid and turns mouse, keyboard and menu actions into changes of
// its cells. Callers count rows from 1, and the cell accessors convert to the widget's rows from
// 0; column 0 carries the key number, and columns 1 to 4 the code, delimiter, repeat and comment.
// Events arrive in eventFilter, which passes right clicks to sGridMouseDown and character keys to
// sGridKeyPress. GridKeyState links selection and typing: a new selection sets it to 1, and the
// key handler moves it on.
QString TfrmMain::Cell(int column, int row) const {
    const QTableWidgetItem* item = sGrid->item(row - 1, column);
    return item ? item->text() : QString();
}

// Positions outside the table are ignored. A cell gets its item on the first write, and the table
// owns the item once setItem has taken it.
void TfrmMain::SetCell(int column, int row, const QString& value) {
    if (row < 1 || row > kKeyRows || column < 0 || column >= kColumns) return;
    QTableWidgetItem* item = sGrid->item(row - 1, column);
    if (!item) {
        item = new QTableWidgetItem;
        if (column == 0) {
            // Key numbers are headings, not data.
            item->setFlags(Qt::ItemIsEnabled);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            item->setBackground(QApplication::palette().color(QPalette::Button));
        }
        sGrid->setItem(row - 1, column, item);
    }
    item->setText(value);
}

KeyCodeRow TfrmMain::RowOf(int row) const {
    return {bytes(Cell(1, row)), bytes(Cell(2, row)), bytes(Cell(3, row)), bytes(Cell(4, row))};
}

void TfrmMain::SetRow(int row, const KeyCodeRow& cells) {
    SetCell(1, row, text(cells.txCode));
    SetCell(2, row, text(cells.delimit));
    SetCell(3, row, text(cells.repeat));
    SetCell(4, row, text(cells.comment));
}

void TfrmMain::SelectCell(int column, int row) {
    sGrid->setCurrentCell(row - 1, column);
}
// Without a current cell Qt reports row -1, which becomes 0 and then row 1, so the result is a
// usable row number in either case.
int TfrmMain::SelectedRow() const {
    return std::max(0, sGrid->currentRow()) + 1;
}
int TfrmMain::SelectedColumn() const {
    return std::max(0, sGrid->currentColumn());
}

// SetRow starts at column 1, so the key numbers in column 0 survive.
void TfrmMain::clearTable() {
    for (int row = 1; row <= kKeyRows; ++row) SetRow(row, KeyCodeRow{});
}

void TfrmMain::sGridSelectCell(int, int) {
    GridKeyState = 1;
}

// Enter acts only from the second character key after a selection. Select a cell, type 5 and press
// Enter: the 5 moves the state from 1 to 2, then Enter fills an empty delimiter and repeat with
// their defaults and goes down a row. Enter pressed first only moves the state to 2.
void TfrmMain::sGridKeyPress(int key) {
    if (TransferRunning()) return;  // the grid is read-only meanwhile
    if (GridKeyState == 1) {
        // The first key after a selection only arms the Enter rule.
        GridKeyState = 2;
        return;
    }
    if (key != '\r') return;
    const int row = SelectedRow();
    if (!Cell(1, row).isEmpty()) {
        if (Cell(2, row).isEmpty()) SetCell(2, row, QLatin1String(DelimiterNames[0]));
        if (Cell(3, row).isEmpty()) SetCell(3, row, QLatin1String(RepeatNames[0]));
    }
    if (row < kKeyRows) {
        // Set before the move, so that a state written by sGridSelectCell during the move is not
        // overwritten.
        GridKeyState = 0;
        SelectCell(SelectedColumn(), row + 1);
    }
}

QPoint TfrmMain::panelPositionBelowCell(int column, int row) const {
    // The cell's rectangle in grid coordinates (below the column headings).
    // A cell scrolled out of sight has none, as the grid tells it: the
    // panel then goes to the grid's top left, not to where the cell would
    // be (hundreds of pixels above the window, where no one finds it).
    QRect cell = sGrid->visualRect(sGrid->model()->index(row - 1, column));
    if (!sGrid->viewport()->rect().intersects(cell)) cell = QRect(0, 0, 0, 0);
    const QPoint gridOffset = sGrid->viewport()->mapTo(sGrid, QPoint(0, 0));
    const QRect frame = frameGeometry();
    QPoint at(frame.left() + gridOffset.x() + cell.left() + cell.width(),
              frame.top() + 82 + gridOffset.y() + cell.top() + cell.height());
    // Whole on the screen the window is on, however the window stands.
    if (const QScreen* screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        const QSize size = frmPopupMenu ? frmPopupMenu->frameGeometry().size() : QSize();
        at.setX(std::clamp(at.x(), room.left(),
                           std::max(room.left(), room.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), room.top(),
                           std::max(room.top(), room.bottom() + 1 - size.height())));
    }
    return at;
}

// Starts at the selected key, not at key 1. With row 5 selected, allKeys set and row 8 without a
// code, rows 5 to 7 change and row 9 keeps its option even if it has a code.
void TfrmMain::applyOptionToRange(int column, const QString& name, bool allKeys) {
    const int first = SelectedRow();
    const int last = allKeys ? kKeyRows : first;
    for (int row = first; row <= last; ++row) {
        if (Cell(1, row).isEmpty()) break;  // keys after an unused one stay as they are
        SetCell(column, row, name);
    }
}

void TfrmMain::sGridMouseDown(Qt::MouseButton button) {
    if (button != Qt::RightButton || TransferRunning()) return;
    const int column = SelectedColumn();
    const int row = SelectedRow();
    if (column != 2 && column != 3) return;
    frmPopupMenu->move(panelPositionBelowCell(column, row));
    if (column == 2) {
        frmPopupMenu->Tag = TfrmPopupMenu::Delimiter;
        if (ShowModal(frmPopupMenu) != QDialog::Accepted) return;
        // The index found here also picks the entry of DelimiterNames, so the buttons must stay in
        // the order of that table.
        const QRadioButton* choices[] = {frmPopupMenu->rbCRLF, frmPopupMenu->rbCR,
                                         frmPopupMenu->rbLF, frmPopupMenu->rbETX,
                                         frmPopupMenu->rbNone};
        int code = 0;
        for (int i = 0; i < 5; ++i)
            if (choices[i]->isChecked()) code = i;
        applyOptionToRange(2, QLatin1String(DelimiterNames[code]), frmPopupMenu->DlmtAllKey);
    } else {
        frmPopupMenu->Tag = TfrmPopupMenu::Repeat;
        if (ShowModal(frmPopupMenu) != QDialog::Accepted) return;
        applyOptionToRange(3, QLatin1String(RepeatNames[frmPopupMenu->ckRep->isChecked() ? 1 : 0]),
                           frmPopupMenu->RepAllKey);
    }
}

void TfrmMain::mmNewClick() {
    if (TransferRunning()) return refused();
    SelectCell(1, 1);
    frmPopupMenu->move(panelPositionBelowCell(1, 1));
    frmPopupMenu->Tag = TfrmPopupMenu::CreateNew;
    if (ShowModal(frmPopupMenu) != QDialog::Accepted) return;
    // More keys than the table has are held at its size.
    const int keys = std::min(
        kKeyRows,
        ParseWholeNumber(frmPopupMenu->cmbMaxKey->currentText().toLatin1()).value_or(kKeyRows));
    const bool serial = frmPopupMenu->ckSno->isChecked();
    for (int row = 1; row <= kKeyRows; ++row) {
        const bool numbered = serial && row <= keys;
        SetCell(1, row, numbered ? QString::asprintf("%02d", row) : QString());
        SetCell(2, row, numbered ? QLatin1String(DelimiterNames[0]) : QString());
        SetCell(3, row, numbered ? QLatin1String(RepeatNames[0]) : QString());
    }
    sBarPanel1->clear();
    // An empty name makes the next Open start in the default folder instead of at the previous
    // file.
    DataFileName.clear();
    memoRecv->clear();
    SelectCell(1, 1);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonDblClick &&
        (watched == sBar || watched == sBarPanel0 || watched == sBarPanel1)) {
        sBarDblClick();
        return true;
    }
    if (type == QEvent::MouseButtonPress && watched == sGrid->viewport()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            // A right click acts on the selected cell and does not move it.
            sGridMouseDown(Qt::RightButton);
            return true;
        }
        return false;
    }
    if (type != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);

    auto* key = static_cast<QKeyEvent*>(event);
    const bool inEditor = watched != sGrid && watched->parent() == sGrid->viewport();
    if (watched != sGrid && !inEditor) return false;
    // Character keys only, as a key press of the grid sees them.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (key->text().isEmpty() && !enter) return false;
    if (enter && inEditor) {
        // Finish the typing first, so that the rule sees the cell's text.
        auto* editor = static_cast<QWidget*>(watched);
        QAbstractItemDelegate* delegate = sGrid->itemDelegate();
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
        sGridKeyPress('\r');
        return true;
    }
    sGridKeyPress(enter ? '\r' : key->text().at(0).unicode());
    return false;
}
