// The main window's table files: open, save, the automatic save on closing.
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

#include "core/files/KeyCodeFile.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "core/ops/Operation.h"
#include "windows/D_Main.h"
#include "windows/ShowModal.h"
#include "windows/WidgetText.h"

namespace {
using WidgetText::bytes;
using WidgetText::pathBytes;
using WidgetText::pathText;
using WidgetText::text;
}  // namespace

void TfrmMain::showDataFileName() {
    sBarPanel1->setText(pathText(DataFileName));
}

// Makes `path` the current file before anything is read, so a missing or unreadable file still
// becomes the name in the status bar and the one mmOpenClick offers next. The table and the
// receive log are emptied in every case.
void TfrmMain::LoadKeyCodeFile(const QString& path) {
    DataFileName = pathBytes(path);
    // mmSaveClick never selects a name itself, so the save dialog learns of the loaded file here.
    dlgSave.whenMade([path](QFileDialog* dlgSave) { dlgSave->selectFile(path); });
    showDataFileName();
    clearTable();
    memoRecv->clear();
    const KeyCodeFileRead read = ReadKeyCodeFile(path);
    if (!read.found) return;  // a missing file leaves the table empty, silently
    // Grid rows count from 1 and the list from 0: key 70 comes from rows[69]. This runs before the
    // readOk check, so a failed read shows its rows behind the message.
    for (int row = 1; row <= kKeyRows; ++row) SetRow(row, read.rows[row - 1]);
    if (!read.readOk) {
        QMessageBox box(QMessageBox::NoIcon, tr("File Error"),
                        tr("Can't Open ! ... ") + QFileInfo(path).fileName(),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("FileErrorBox"));
        box.setInformativeText(read.why);  // the system's reason, under the fixed text
        ShowModal(&box);
    }
}

// The current file name changes even when the write then fails.
void TfrmMain::SaveKeyCodeFile(const QString& path) {
    DataFileName = pathBytes(path);
    showDataFileName();
    QList<KeyCodeRow> rows;
    for (int row = 1; row <= kKeyRows; ++row) rows << RowOf(row);
    // Works on the copied rows, so the grid has to be brought into line separately below, before
    // the write and whatever its result.
    const int last = CleanKeyCodeRows(rows);
    // Keys without a code lose their other cells in the grid too.
    for (int row = 1; row <= kKeyRows; ++row)
        if (rows[row - 1].txCode.isEmpty()) SetRow(row, rows[row - 1]);
    QString why;
    if (!WriteKeyCodeFile(path, rows, last, &why)) {
        QMessageBox box(QMessageBox::NoIcon, tr("File Error"),
                        tr("Can't Save ! ... ") + QFileInfo(path).fileName(),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("FileErrorBox"));
        box.setInformativeText(why);  // the system's reason, under the fixed text
        ShowModal(&box);
    }
}

// Goes through SaveKeyCodeFile, so the automatic file also becomes the current one, and a failure
// opens the same modal box.
void TfrmMain::AutoSaveKeyCodes() {
    SaveKeyCodeFile(ProgramFiles::pathWithExtension(QStringLiteral(".Csv")));
}

void TfrmMain::mmOpenClick() {
    // Loading would replace the rows under a running key-code transfer.
    if (TransferRunning()) return refused();
    dlgOpen->selectNameFilter(dlgOpen->nameFilters().first());
    // A name typed without an extension gets this one: "keys" becomes "keys.Csv".
    dlgOpen->setDefaultSuffix(QStringLiteral("Csv"));
    if (DataFileName.isEmpty()) {
        dlgOpen->setDirectory(datFolder());
        dlgOpen->selectFile(QString());
    } else {
        dlgOpen->selectFile(pathText(DataFileName));
    }
    // Cancelling leaves table, log and current name as they were.
    if (ShowModal(dlgOpen) != QDialog::Accepted || dlgOpen->selectedFiles().isEmpty()) return;
    LoadKeyCodeFile(dlgOpen->selectedFiles().first());
}

void TfrmMain::mmSaveClick() {
    if (TransferRunning()) return refused();
    dlgSave->selectNameFilter(dlgSave->nameFilters().first());
    dlgSave->setDefaultSuffix(QStringLiteral("Csv"));
    if (ShowModal(dlgSave) != QDialog::Accepted || dlgSave->selectedFiles().isEmpty()) return;
    SaveKeyCodeFile(dlgSave->selectedFiles().first());
}
