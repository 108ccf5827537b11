// The main window's transfers of the key-code table to and from the
// receiver (登録 and 読込), with their confirmations and result notices.
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>

#include "core/commands/Commands.h"
#include "core/commands/KeyCodes.h"
#include "core/files/KeyCodeFile.h"
#include "core/link/Link.h"
#include "core/link/Settings.h"
#include "core/ops/KeyCodeTransfer.h"
#include "core/ops/Operation.h"
#include "platform/Sound.h"
#include "windows/D_Main.h"
#include "windows/D_Msg.h"
#include "windows/Forms.h"
#include "windows/ShowModal.h"
#include "windows/ThrottledUpdates.h"
#include "windows/WidgetText.h"

namespace {
using WidgetText::bytes;
using WidgetText::pathBytes;
using WidgetText::pathText;
using WidgetText::text;
}  // namespace

bool TfrmMain::confirm(const QString& caption, const QString& message) {
    return frmMsg->ask(caption, message, TfrmMsg::StartCancel) == QDialog::Accepted;
}

void TfrmMain::showNotice(const QString& caption, const QString& message) {
    frmMsg->ask(caption, message, TfrmMsg::Notice);
}

void TfrmMain::finishTransfer(bool completed, const QString& done, const QString& failed) {
    if (completed) {
        Sound::play(QStringLiteral("chimesW10.wav"));
        SelectCell(1, 1);
        showNotice(tr("確認"), done);
    } else {
        // The selection stays on the key that was not answered.
        Sound::play(QStringLiteral("notify.wav"));
        showNotice(tr("確認"), failed);
    }
}

namespace {
// The selection shows the progress of a write. Moving it goes through the
// selection model, the view and the accessibility layer, which costs more
// than a key's round trip on a fast line; following it row by row would
// also scroll and repaint the whole grid for every key. So the key sent is
// noted, and the selection is moved to it before each repaint, turning a
// page at a time, and once more after a write that failed: it stays on the
// key that was not answered.
class GridWriteProgress : public KeyCodeTransferProgress {
  public:
    explicit GridWriteProgress(TfrmMain& window) : w_(window) {}
    void keyStarting(int key) override { key_ = key; }
    void show() {
        if (key_ == 0 || key_ == shown_) return;
        shown_ = key_;
        w_.SelectCell(1, key_);
        QTableWidgetItem* item = w_.sGrid->item(key_ - 1, 1);
        if (item && !w_.sGrid->viewport()->rect().contains(w_.sGrid->visualItemRect(item)))
            w_.sGrid->scrollToItem(item, QAbstractItemView::PositionAtTop);
    }

  private:
    TfrmMain& w_;
    int key_ = 0;
    int shown_ = 0;
};
}  // namespace

// The grid's texts as they stand, key by key (kColumns - 1 cells a key),
// and a key's row of them as the receiver's bytes.
QList<QString> TfrmMain::GridTexts() const {
    QList<QString> texts;
    texts.reserve(kKeyRows * (kColumns - 1));
    for (int row = 1; row <= kKeyRows; ++row)
        for (int column = 1; column < kColumns; ++column) texts << Cell(column, row);
    return texts;
}

void TfrmMain::SetGridTexts(const QList<QString>& texts) {
    auto cell = texts.cbegin();
    for (int row = 1; row <= kKeyRows; ++row)
        for (int column = 1; column < kColumns; ++column) SetCell(column, row, *cell++);
}

namespace {
KeyCodeRow RowOfTexts(const QList<QString>& texts, int key) {
    constexpr int kCells = TfrmMain::kColumns - 1;
    const qsizetype at = qsizetype(key - 1) * kCells;
    if (key < 1 || at + kCells > texts.size()) return {};
    return {bytes(texts[at]), bytes(texts[at + 1]), bytes(texts[at + 2]), bytes(texts[at + 3])};
}
}  // namespace

void TfrmMain::commitOpenEditors() {
    // A cell still being typed in counts as the operator sees it.
    for (QWidget* editor : sGrid->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!editor->isVisible()) continue;
        emit sGrid->itemDelegate()->commitData(editor);
        emit sGrid->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void TfrmMain::btnKCWriteClick() {
    Operation op(OperationKind::KeyCodeWrite);
    if (!op) return refused();
    commitOpenEditors();
    if (!confirm(tr("Write TxCode"), tr("Tx Code を登録します。"))) return;
    WriteInProgress = true;
    SelectCell(1, SelectedRow());
    // The table sent is the grid as it stands now; each key's texts become
    // bytes while the receiver answers the key before.
    const QList<QString> texts = GridTexts();
    const bool autoScroll = sGrid->hasAutoScroll();
    sGrid->setAutoScroll(false);
    KeyCodeTransferResult result;
    {
        GridWriteProgress progress(*this);
        ThrottledUpdates repaint(sGrid, [&progress] { progress.show(); });
        result = WriteKeyCodes([&texts](int key) { return RowOfTexts(texts, key); }, &progress);
        // A completed write selects the first key again.
        if (!result.completed) progress.show();
    }
    sGrid->setAutoScroll(autoScroll);
    // The journal keeps the hash of the table as it was sent (its 70 lines),
    // as vserlnk does for a file: one table, one hash. The lines are made
    // where the row is written.
    // A pulled cable: the receiver keeps what it got and stays in setup
    // mode, as nothing can tell it otherwise now.
    const bool vanished = !result.completed && PortHungUp();

    RecordChange(
        QStringLiteral("table write"),
        result.completed ? QStringLiteral("ok")
        : QuitRequested()
            ? QStringLiteral("interrupted ") + WriteEndText(WriteEnd::Interrupted, result.lastKey)
        : vanished
            ? QStringLiteral("the port vanished ") +
                  WriteEndText(WriteEnd::PortVanished, result.lastKey) +
                  QStringLiteral("; it is still in setup mode")
            : QStringLiteral("failed: ") + WriteEndText(WriteEnd::NotAcknowledged, result.lastKey),
        pathText(DataFileName),
        [texts] { return SentKeyCodeTable([&texts](int key) { return RowOfTexts(texts, key); }); });
    finishTransfer(result.completed, tr("登録完了！"),
                   vanished ? tr("登録失敗！") + QLatin1Char('\n') +
                                  tr("ポートが無くなりました（ケーブルが抜かれた？）。キー %1 "
                                     "の書込み中でした。受信機のテーブルは途中まで書き込まれ、"
                                     "受信機は設定モードのままです。")
                                      .arg(result.lastKey)
                            : tr("登録失敗！"));
    WriteInProgress = false;
    if (!ServiceMode && !PortHungUp()) SendRestoringLine(Cmd::kSetupExit);
}

namespace {
// A read shows each reply in the grid once the next key has been asked for,
// while the receiver answers it: filling a row goes through the model, the
// view and the accessibility layer, which costs a good part of a round trip
// on a fast line.
class GridReadProgress : public KeyCodeTransferProgress {
  public:
    explicit GridReadProgress(TfrmMain& window) : w_(window) {}
    void lineSent(int) override { w_.ShowHeardKeyCodes(); }

  private:
    TfrmMain& w_;
};
}  // namespace

void TfrmMain::btnKCReadClick() {
    Operation op(OperationKind::KeyCodeRead);
    if (!op) return refused();
    commitOpenEditors();
    if (!confirm(tr("Read TxCode"), tr("Tx Code を読込みます。"))) return;
    // A read that does not complete gives the table back as it was: the
    // operator's table must not be lost to a receiver that stopped answering.
    // It is kept as the grid shows it, so nothing is converted twice.
    const QList<QString> before = GridTexts();
    ReadInProgress = true;
    KeyCodeTransferResult result;
    {
        // The replies fill the rows while the read waits for them; the
        // emptied grid shows with the first of them.
        ThrottledUpdates repaint(sGrid, [this] { ShowHeardKeyCodes(); });
        clearTable();
        memoRecv->clear();
        GridReadProgress progress(*this);
        result = ReadKeyCodes(SelectedRow(), &progress);
        if (result.completed)
            ShowHeardKeyCodes();
        else
            SetGridTexts(before);
    }
    const bool vanished = !result.completed && PortHungUp();
    finishTransfer(result.completed, tr("読込完了！"),
                   vanished ? tr("読込失敗！") + QLatin1Char('\n') +
                                  tr("ポートが無くなりました（ケーブルが抜かれた？）。キー %1 "
                                     "の読込み中でした。表は元のままです。受信機は設定モードの"
                                     "ままです。")
                                      .arg(result.lastKey)
                            : tr("読込失敗！"));
    ReadInProgress = false;
    // Whatever was heard after the read was over (a late answer, while the
    // notice showed) is no part of the table.
    heardKeyCodes_.clear();
    if (!ServiceMode && !PortHungUp()) SendRestoringLine(Cmd::kSetupExit);
}
