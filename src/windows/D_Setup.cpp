#include "windows/D_Setup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTableWidget>

#include "core/commands/Commands.h"
#include "core/commands/DeviceRecord.h"
#include "core/commands/IdentityReport.h"
#include "core/files/DeviceFile.h"
#include "core/link/Link.h"
#include "core/link/ProductVariant.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Router.h"
#include "core/ops/Operation.h"
#include "platform/Sound.h"
#include "windows/D_Main.h"
#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"
#include "windows/Forms.h"
#include "windows/GridColumns.h"
#include "windows/ShowModal.h"
#include "windows/ToggleSwitch.h"
#include "windows/WidgetText.h"

namespace {

constexpr int kClientWidth = 404;
constexpr int kIrPanelHeight = 68;
constexpr int kGridHeight = 168;
constexpr int kRowHeight = 18;
constexpr int kColumns = 5;
// "Comments" takes what the other four leave of the grid, less 30.
// "Condition" needs 72 for its heading, in either language.
const int kColumnWidths[kColumns] = {40, 72, 80, 36, kClientWidth - 30 - 40 - 72 - 80 - 36};
const char* const kHeadings[kColumns] = {
    QT_TRANSLATE_NOOP("TfrmSetup", "RNo."), QT_TRANSLATE_NOOP("TfrmSetup", "Condition"),
    QT_TRANSLATE_NOOP("TfrmSetup", "Device ID"), QT_TRANSLATE_NOOP("TfrmSetup", "Rch"),
    QT_TRANSLATE_NOOP("TfrmSetup", "Comments")};
constexpr int kConditionColumn = 1;
constexpr int kDeviceIdColumn = 2;
constexpr int kChannelColumn = 3;
constexpr int kCommentColumn = 4;
const QColor kCream(0xFF, 0xFB, 0xEE);

const QString kActive = QStringLiteral("〇");
const QString kPaused = QStringLiteral("休止");

using WidgetText::bytes;
using WidgetText::text;

QPushButton* button(const char* name, const QString& caption, QWidget* parent, QRect geometry) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    return b;
}

QLabel* boldLabel(const char* name, const QString& caption, QWidget* parent, QRect geometry) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QLatin1String(name));
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setGeometry(geometry);
    return l;
}

}  // namespace

TfrmSetup::TfrmSetup(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmSetup"));
    buildControls();
    connectControls();
    FormCreate();
}

TfrmSetup::~TfrmSetup() {
    // Deleted with the program: no close steps, nothing is sent any more.
    Tag = 0;
}

void TfrmSetup::buildControls() {
    // The IR panel: the reported code, the switch that picks which code
    // "Set" sends, and the code's edits.
    pnlIR = new QWidget(this);
    pnlIR->setObjectName(QStringLiteral("pnlIR"));
    pnlIR->setGeometry(0, 0, kClientWidth, kIrPanelHeight);
    lblIR = boldLabel("lblIR", QStringLiteral("V-SERLNK-IR CUSTOM:8341/VQM-ID:8341-0100"), pnlIR,
                      {8, 4, kClientWidth - 16, 18});
    tswIR = new TToggleSwitch(QStringLiteral("VQM-ID"), QStringLiteral("VQM-STD"), pnlIR);
    tswIR->setObjectName(QStringLiteral("tswIR"));
    tswIR->setGeometry(8, 36, 112, 24);
    lblMK = new QLabel(pnlIR);
    lblMK->setObjectName(QStringLiteral("lblMK"));
    lblMK->setGeometry(128, 24, 130, 16);
    edtMK = new QLineEdit(QStringLiteral("8341"), pnlIR);
    edtMK->setObjectName(QStringLiteral("edtMK"));
    edtMK->setGeometry(128, 40, 40, 22);
    edtID = new QLineEdit(QStringLiteral("0100"), pnlIR);
    edtID->setObjectName(QStringLiteral("edtID"));
    edtID->setGeometry(176, 40, 40, 22);
    btnIRSet = button("btnIRSet", tr("Set"), pnlIR, {236, 38, 70, 25});
    btnCloseIR = button("btnCloseIR", tr("Close"), pnlIR, {kClientWidth - 83, 38, 75, 25});

    // The radio panel: the receiver's own id; pairing and channel; and, in
    // service mode, the PID and the three radio options.
    pnlRF = new QWidget(this);
    pnlRF->setObjectName(QStringLiteral("pnlRF"));
    lblMyDevID = boldLabel("lblMyDevID", QStringLiteral("V-SERLNK-KQ24 DevID: XXXX-XXXX"), pnlRF,
                           {8, 8, kClientWidth - 16, 18});
    btnPairing = button("btnPairing", tr("Pairing"), pnlRF, {8, 32, 80, 25});
    cmbRFch = new QComboBox(pnlRF);
    cmbRFch->setObjectName(QStringLiteral("cmbRFch"));
    cmbRFch->setGeometry(96, 32, 72, 25);
    cmbRFch->addItem(QStringLiteral("15ch"));
    cmbRFch->setCurrentIndex(0);
    btnRFch = button("btnRFch", tr("RFch Change"), pnlRF, {176, 32, 100, 25});
    btnPID = button("btnPID", tr("PID"), pnlRF, {8, 70, 60, 25});
    edtPID = new QLineEdit(QStringLiteral("8341-0100"), pnlRF);
    edtPID->setObjectName(QStringLiteral("edtPID"));
    edtPID->setGeometry(76, 72, 80, 22);
    auto check = [&](const char* name, const QString& caption, int left) {
        auto* c = new QCheckBox(caption, pnlRF);
        c->setObjectName(QLatin1String(name));
        c->setGeometry(left, 72, 52, 22);
        return c;
    };
    ckRFack = check("ckRFack", QStringLiteral("Ack"), 164);
    ckRFchk = check("ckRFchk", QStringLiteral("Chk"), 216);
    ckRFdsp = check("ckRFdsp", QStringLiteral("Dsp"), 268);
    btnCloseRF = button("btnCloseRF", tr("Close"), pnlRF, {0, 0, 75, 25});

    sGrid = new QTableWidget(kDeviceSlots, kColumns, this);
    sGrid->setObjectName(QStringLiteral("sGrid"));
}

void TfrmSetup::connectControls() {
    connect(btnCloseIR, &QPushButton::clicked, this, &TfrmSetup::btnCloseClick);
    connect(btnCloseRF, &QPushButton::clicked, this, &TfrmSetup::btnCloseClick);
    connect(tswIR, &QAbstractButton::toggled, this, &TfrmSetup::tswIRClick);
    connect(btnIRSet, &QPushButton::clicked, this, &TfrmSetup::btnIRSetClick);
    connect(btnPairing, &QPushButton::clicked, this, &TfrmSetup::btnPairingClick);
    connect(btnRFch, &QPushButton::clicked, this, &TfrmSetup::btnRFchClick);
    connect(btnPID, &QPushButton::clicked, this, &TfrmSetup::btnPIDClick);
    // A box set by the program runs its handler as a click would.
    connect(ckRFack, &QCheckBox::toggled, this, &TfrmSetup::ckRFackClick);
    connect(ckRFchk, &QCheckBox::toggled, this, &TfrmSetup::ckRFchkClick);
    connect(ckRFdsp, &QCheckBox::toggled, this, &TfrmSetup::ckRFdspClick);
    connect(sGrid, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { sGridSelectCell(row + 1, column); });
    sGrid->viewport()->installEventFilter(this);
    connect(&OperationSlot::instance(), &OperationSlot::changed, this, &TfrmSetup::UpdateControls);
    // The receiver's reports and its registered devices: the window follows
    // every report, shown or not, so that it opens with what the receiver
    // said last.
    connect(&LinkReplies(), &Replies::identityReply, this,
            [this](const QByteArray& reply) { ShowIdentityReport(ParseIdentityReport(reply)); });
    connect(&LinkReplies(), &Replies::deviceReply, this, &TfrmSetup::OnDeviceReply);
    // Enter is the Close button's alone (focusClose): no other button of
    // the window takes it by having the focus.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
}

void TfrmSetup::UpdateControls() {
    // Nothing of this window goes to the receiver while another operation
    // runs (a key-code write beside it in service mode), and it does not
    // close under one: its closing sends a line too.
    const bool idle = !OperationRunning();
    for (QWidget* w : {static_cast<QWidget*>(btnIRSet), static_cast<QWidget*>(btnPairing),
                       static_cast<QWidget*>(btnRFch), static_cast<QWidget*>(btnPID),
                       static_cast<QWidget*>(ckRFack), static_cast<QWidget*>(ckRFchk),
                       static_cast<QWidget*>(ckRFdsp), static_cast<QWidget*>(btnCloseIR),
                       static_cast<QWidget*>(btnCloseRF)})
        w->setEnabled(idle);
}

// ---- Creation, showing, closing -------------------------------------------------

void TfrmSetup::FormCreate() {
    setWindowTitle(tr("Remocon Setup"));
    tswIR->setChecked(false);
    lblMK->setText(QStringLiteral("CUSTOM:LLHH"));
    edtID->hide();

    QStringList headings;
    for (const char* h : kHeadings) headings << tr(h);
    sGrid->setHorizontalHeaderLabels(headings);
    sGrid->verticalHeader()->hide();
    sGrid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    sGrid->verticalHeader()->setMinimumSectionSize(kRowHeight);
    for (int c = 0; c < kColumns; ++c) sGrid->setColumnWidth(c, kColumnWidths[c]);
    sGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    sGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    sGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette gp = sGrid->palette();
    gp.setColor(QPalette::Base, kCream);
    sGrid->setPalette(gp);
    for (int row = 1; row <= kDeviceSlots; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            // Only the comment is the operator's to type; the rest is the
            // receiver's.
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (column == kCommentColumn) flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
            sGrid->setItem(row - 1, column, item);
        }
        SetCell(0, row, QString::asprintf("%6d", row));
    }
    // Every column whole in the desktop's font; the comments take the rest.
    QStringList slotNumbers;
    for (int row = 1; row <= kDeviceSlots; ++row) slotNumbers << QString::asprintf("%6d", row);
    int used = FitColumn(sGrid, 0, kColumnWidths[0], slotNumbers);
    used += FitColumn(sGrid, kConditionColumn, kColumnWidths[kConditionColumn], {kActive, kPaused});
    used += FitColumn(sGrid, kDeviceIdColumn, kColumnWidths[kDeviceIdColumn],
                      {QStringLiteral("FFFF-FFFF"), QStringLiteral("8888-8888")});
    used += FitColumn(sGrid, kChannelColumn, kColumnWidths[kChannelColumn], {QStringLiteral("88")});
    sGrid->setColumnWidth(kCommentColumn, std::max(40, kClientWidth - 30 - used));

    // Until a build's first showing: the radio panel's layout, without the
    // service row.
    pnlIR->hide();
    placeRadioRows(false);
    sGrid->setGeometry(0, pnlRF->height(), kClientWidth, kGridHeight);
    fitClientHeight(pnlRF->height() + kGridHeight);
}

void TfrmSetup::placeRadioRows(bool serviceRow) {
    // The PID row only in service mode; "Close" stays in the lower right
    // corner of whatever height the panel has.
    const QPushButton* lastRow = serviceRow ? btnPID : btnPairing;
    const int height = lastRow->geometry().bottom() + 1 + 8;
    pnlRF->setGeometry(0, 0, kClientWidth, height);
    btnCloseRF->move(kClientWidth - 8 - btnCloseRF->width(), height - 8 - btnCloseRF->height());
}

void TfrmSetup::fitClientHeight(int height) {
    setFixedSize(kClientWidth, height);
}

void TfrmSetup::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TfrmSetup::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // However the window went away (Close, the close box, a receiver reset,
    // the program): the close steps run once per showing.
    if (!event->spontaneous() && isOpen()) FormClose();
}

void TfrmSetup::FormShow() {
    Tag = 1;
    // The showing's own lines and wait; its caller gave the port up for it.
    Operation op(OperationKind::SetupWindow);
    if (!op) {
        // Another operation took the port first: the window shows what it
        // has, and its actions wait for that operation.
        qWarning("vserlnk: the setup window opened while a %s ran; nothing was sent",
                 OperationName(*RunningOperation()));
        return;
    }
    switch (ProductVariant) {
        case 1: {
            pnlIR->show();
            pnlRF->hide();
            sGrid->hide();
            fitClientHeight(kIrPanelHeight);
            SendLine(Cmd::kVersionF);
            // The version reply hands its IR code to the controls meanwhile.
            // Closed while waiting (a receiver reset, the program closing):
            // the rest is not wanted any more.
            if (!WaitReply(500) && QuitRequested()) return;
            if (!isOpen()) return;
            if (lblIR->text().contains(QLatin1String(Cmd::kIrCustom))) {
                tswIR->setChecked(false);
                edtID->hide();
            } else if (lblIR->text().contains(QStringLiteral("VQM-ID:"))) {
                tswIR->setChecked(true);
                edtID->show();
            }
            SendLine(Cmd::kSetupIrSet);
            op.release();
            focusClose(btnCloseIR);
            break;
        }
        case 2:
        case 3:
            pnlIR->hide();
            pnlRF->show();
            sGrid->show();
            SendLine(Cmd::kSetupRfRemote);
            placeRadioRows(ServiceMode);
            sGrid->setGeometry(0, pnlRF->height(), kClientWidth, kGridHeight);
            SelectCell(1, 1);
            LoadDeviceFile();
            SendLine(Cmd::kDeviceQuery);
            op.release();
            focusClose(btnCloseRF);
            fitClientHeight(pnlRF->height() + kGridHeight);
            break;
        case 4:
            pnlIR->hide();
            pnlRF->hide();
            sGrid->show();
            sGrid->setGeometry(0, 0, kClientWidth, kGridHeight);
            fitClientHeight(kGridHeight);
            break;
        default:
            break;  // no model: the window stays as it is
    }
    // Centred on the main window.
    if (QWidget* main = MainWindow()) {
        const QRect m = main->frameGeometry();
        move(m.left() + (m.width() - frameGeometry().width()) / 2,
             m.top() + (m.height() - frameGeometry().height()) / 2);
    }
}

// The window opens with the focus on its Close button, which Enter presses
// wherever the focus is: an operator who dismisses a window with Enter must
// not pair a remote or send a code. The showing's lines are out and its
// operation has ended, so the button is enabled again and takes the focus.
void TfrmSetup::focusClose(QPushButton* close) {
    close->setDefault(true);
    close->setFocus();
}

void TfrmSetup::FormClose() {
    SaveDeviceFile();
    Tag = 0;
    SendRestoringLine(ServiceMode && ProductVariant != 1 ? Cmd::kSetupKeyCodeSet : Cmd::kSetupExit);
}

void TfrmSetup::btnCloseClick() {
    close();
}

void TfrmSetup::closeEvent(QCloseEvent* event) {
    if (OperationRunning() && !closingByProgram_ && !QuitRequested()) {
        event->ignore();
        Sound::play(QStringLiteral("chord.wav"));
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmSetup::CloseByProgram() {
    closingByProgram_ = true;
    close();
    closingByProgram_ = false;
}

void TfrmSetup::mouseDoubleClickEvent(QMouseEvent* event) {
    // Panels and labels pass on the double clicks they do not use; only one
    // on the window's own surface, with no control under it, closes it.
    event->accept();
    if (!childAt(event->position().toPoint())) btnCloseClick();
}

void TfrmSetup::keyPressEvent(QKeyEvent* event) {
    // Escape does not close the window (a dialog's default): the window is
    // left with Close, the close box or a double click on its surface.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- IR code ------------------------------------------------------------------------

void TfrmSetup::tswIRClick() {
    if (tswIR->isChecked()) {
        lblMK->setText(QStringLiteral("MK:LLHH - ID:LLHH"));
        edtID->show();
    } else {
        lblMK->setText(QStringLiteral("CUSTOM:LLHH"));
        edtID->hide();
    }
}

void TfrmSetup::sendChange(const QString& operation, const QByteArray& line) {
    SendLine(line);
    // The receiver's record or report follows on its own; none is awaited.
    frmMain->RecordChange(operation + QStringLiteral(": ") + text(line), TfrmMain::SendResult());
}

void TfrmSetup::btnIRSetClick() {
    // Sent as typed: a wrong code is for the receiver to refuse.
    asAction([this] {
        sendChange(QStringLiteral("IR code"),
                   tswIR->isChecked() ? Cmd::IrIdCode(bytes(edtMK->text()), bytes(edtID->text()))
                                      : Cmd::IrCustomCode(bytes(edtMK->text())));
    });
}

// ---- Radio settings --------------------------------------------------------------------

void TfrmSetup::btnPIDClick() {
    asAction([this] { sendChange(QStringLiteral("PID"), Cmd::RadioPid(bytes(edtPID->text()))); });
}

void TfrmSetup::radioOptionClicked(QCheckBox* box, bool& quiet, QByteArray (*command)(bool)) {
    if (quiet) {
        quiet = false;  // the receiver's own report set it: nothing to tell it
        return;
    }
    Operation op(OperationKind::SetupAction);
    if (!op) {
        // Not told to the receiver: the box shows what the receiver has.
        quiet = true;
        box->setChecked(!box->isChecked());
        return refused();
    }
    sendChange(QStringLiteral("radio option"), command(box->isChecked()));
}

void TfrmSetup::ckRFackClick() {
    radioOptionClicked(ckRFack, ckRFackQuiet, &Cmd::RadioAck);
}
void TfrmSetup::ckRFchkClick() {
    radioOptionClicked(ckRFchk, ckRFchkQuiet, &Cmd::RadioCheck);
}
void TfrmSetup::ckRFdspClick() {
    radioOptionClicked(ckRFdsp, ckRFdspQuiet, &Cmd::RadioDisplay);
}

void TfrmSetup::waitForOperator(const QString& caption, const QString& message) {
    frmMsg->ask(caption, message, TfrmMsg::Waiting);
}

// The result of a pairing or a channel change, once the operator's message
// has closed.
QString TfrmSetup::operatorWaitResult() const {
    if (!deviceAnswer_.isEmpty()) return deviceAnswer_;
    if (QuitRequested()) return QStringLiteral("interrupted: the program was closing");
    const QString sent = TfrmMain::SendResult();
    return sent == QLatin1String("sent") ? QStringLiteral("failed: no remote answered") : sent;
}

void TfrmSetup::StartPairing() {
    asAction([this] { startPairing(); });
}

void TfrmSetup::startPairing() {
    deviceAnswer_.clear();
    SendLine(Cmd::kSetupPairing);
    // Replies keep arriving while the operator presses the remote's key:
    // the new device's record fills its row under the open message.
    waitForOperator(tr("Pairing"),
                    tr("リモコンの設定(Pairing)をします。\n任意のキーを押して下さい。"));
    frmMain->RecordChange(QStringLiteral("pairing"), operatorWaitResult());
    // When the program is closing, the window's close steps end the setup state.
    if (QuitRequested()) return;
    SendLine(Cmd::kSetupRfRemote);
}

void TfrmSetup::ChangeRfChannel() {
    asAction([this] { changeRfChannel(); });
}

void TfrmSetup::changeRfChannel() {
    deviceAnswer_.clear();
    const QByteArray channel = Cmd::RadioChannel(ChannelOfItem(bytes(cmbRFch->currentText())));
    SendLine(Cmd::kSetupRadioChannel);
    SendLine(channel);
    waitForOperator(tr("RFch Change"),
                    tr("リモコンの無線チャンネルを変更します。\n任意のキーを押して下さい。"));
    frmMain->RecordChange(QStringLiteral("channel: ") + text(channel), operatorWaitResult());
    if (QuitRequested()) return;
    SendLine(Cmd::kSetupRfRemote);
}

// ---- The device grid ---------------------------------------------------------------------

QString TfrmSetup::Cell(int column, int row) const {
    const QTableWidgetItem* item = sGrid->item(row - 1, column);
    return item ? item->text() : QString();
}

void TfrmSetup::SetCell(int column, int row, const QString& value) {
    if (QTableWidgetItem* item = sGrid->item(row - 1, column)) item->setText(value);
}

void TfrmSetup::SelectCell(int column, int row) {
    sGrid->setCurrentCell(row - 1, column);
}
int TfrmSetup::CurrentRow() const {
    return std::max(0, sGrid->currentRow()) + 1;
}
int TfrmSetup::CurrentColumn() const {
    return std::max(0, sGrid->currentColumn());
}

void TfrmSetup::sGridSelectCell(int, int column) {
    // The comment is the only column to type in; elsewhere a click picks
    // the whole row.
    if (column == kCommentColumn) {
        sGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
        sGrid->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                               QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);
    } else {
        sGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        sGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    }
}

bool TfrmSetup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sGrid->viewport() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // A right click acts on the selected cell and does not move it.
        sGridMouseDown(Qt::RightButton);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmSetup::sGridMouseDown(Qt::MouseButton mouseButton) {
    if (mouseButton != Qt::RightButton) return;
    const int column = CurrentColumn();
    const int row = CurrentRow();
    if (column == kCommentColumn) return;
    Operation op(OperationKind::SetupAction);
    if (!op) return refused();
    if (Cell(kDeviceIdColumn, row).isEmpty()) {
        startPairing();
        return;
    }
    // The choices appear over the selected cell.
    const QRect cell = sGrid->visualRect(sGrid->model()->index(row - 1, column));
    const QPoint inGrid = sGrid->viewport()->mapTo(sGrid, cell.topLeft());
    const QRect frame = frameGeometry();
    const int radioHeight = pnlRF->isVisible() ? pnlRF->height() : 0;
    frmPopupMenu->move(frame.left() + inGrid.x(), frame.top() + radioHeight + inGrid.y() + 28);
    frmPopupMenu->Tag = TfrmPopupMenu::DevId;
    if (Cell(kConditionColumn, row) == kPaused)
        frmPopupMenu->rbResume->setChecked(true);
    else
        frmPopupMenu->rbPause->setChecked(true);
    if (ShowModal(frmPopupMenu) != QDialog::Accepted) return;
    if (frmPopupMenu->rbPause->isChecked())
        actOnDevice(DeviceAction::Pause);
    else if (frmPopupMenu->rbResume->isChecked())
        actOnDevice(DeviceAction::Resume);
    else if (frmPopupMenu->rbDelete->isChecked())
        actOnDevice(DeviceAction::Delete);
}

bool TfrmSetup::confirmDevice(const QString& caption, const QString& message) {
    return frmMsg->ask(caption, message, TfrmMsg::OkCancel) == QDialog::Accepted;
}

void TfrmSetup::asAction(const std::function<void()>& action) {
    Operation op(OperationKind::SetupAction);
    if (!op) return refused();
    action();
}

void TfrmSetup::refused() {
    Sound::play(QStringLiteral("chord.wav"));
}

namespace {
// What the device grid's menu does to a registered device, with the words
// of its confirmation ("%1" the row, "%2" the device id) and its journal
// row.
struct DeviceActionLook {
    const char* caption;
    const char* message;
    const char* journal;
};
const DeviceActionLook kDeviceActions[] = {
    {QT_TRANSLATE_NOOP("TfrmSetup", "Pause"),
     QT_TRANSLATE_NOOP("TfrmSetup", "Rno:%1 DevID:%2 を休止にします。"), "pause"},
    {QT_TRANSLATE_NOOP("TfrmSetup", "Resume"),
     QT_TRANSLATE_NOOP("TfrmSetup", "Rno:%1 DevID:%2 を再開します。"), "resume"},
    {QT_TRANSLATE_NOOP("TfrmSetup", "Delete"),
     QT_TRANSLATE_NOOP("TfrmSetup", "Rno:%1 DevID:%2 を削除します。"), "delete"},
};
}  // namespace

void TfrmSetup::PauseDevice() {
    asAction([this] { actOnDevice(DeviceAction::Pause); });
}

void TfrmSetup::ResumeDevice() {
    asAction([this] { actOnDevice(DeviceAction::Resume); });
}

void TfrmSetup::DeleteDevice() {
    asAction([this] { actOnDevice(DeviceAction::Delete); });
}

// Records arrive while the confirmation is open and may move the current
// row: the command acts on the row and device taken before it was shown.
void TfrmSetup::actOnDevice(DeviceAction action) {
    const int row = CurrentRow();
    const QString id = Cell(kDeviceIdColumn, row);
    const bool paused = Cell(kConditionColumn, row) == kPaused;
    if (id.isEmpty() || (action == DeviceAction::Pause && paused) ||
        (action == DeviceAction::Resume && !paused))
        return;
    const int channel = ChannelOfCell(bytes(Cell(kChannelColumn, row)));
    const DeviceActionLook& look = kDeviceActions[int(action)];
    if (!confirmDevice(tr(look.caption), tr(look.message).arg(QString::number(row), id))) return;
    const QByteArray line =
        action == DeviceAction::Pause    ? Cmd::DevicePause(row - 1, bytes(id), channel)
        : action == DeviceAction::Resume ? Cmd::DeviceResume(row - 1, bytes(id), channel)
                                         : Cmd::DeviceDelete(row - 1);
    sendChange(QString::fromLatin1(look.journal), line);
}

void TfrmSetup::ShowIdentityReport(const IdentityReport& report) {
    if ((report.kind == IdentityReport::Kind::IrCustom ||
         report.kind == IdentityReport::Kind::IrId)) {
        const bool idCode = report.kind == IdentityReport::Kind::IrId;
        lblIR->setText(QStringLiteral("V-SERLNK-IR ") + text(report.irLabel));
        tswIR->setChecked(idCode);  // a change runs its handler
        edtMK->setText(text(report.maker));
        if (idCode) edtID->setText(text(report.id));
    } else if (report.kind == IdentityReport::Kind::Radio) {
        if (report.hasChannel) {
            cmbRFch->clear();
            for (const QByteArray& item : report.channels) cmbRFch->addItem(text(item));
            cmbRFch->setCurrentIndex(cmbRFch->findText(text(report.wantedChannel),
                                                       Qt::MatchExactly | Qt::MatchCaseSensitive));
        }
        // The boxes show the receiver's state; telling it back is not wanted.
        const struct {
            QCheckBox* box;
            bool* quiet;
            bool on;
        } options[] = {{ckRFack, &ckRFackQuiet, report.ack},
                       {ckRFchk, &ckRFchkQuiet, report.chk},
                       {ckRFdsp, &ckRFdspQuiet, report.dsp}};
        for (const auto& o : options) {
            *o.quiet = true;
            o.box->setChecked(o.on);
            *o.quiet = false;
        }
        if (report.pid) edtPID->setText(text(*report.pid));
        if (report.deviceId) SetDeviceId(text(*report.deviceId));
    }
}

void TfrmSetup::SetDeviceId(const QString& id) {
    deviceId_ = id;
    lblMyDevID->setText(QStringLiteral(" V-SERLNK-") + ModelNameOf(ProductVariant) +
                        QStringLiteral(" DevID: ") + id);
}

void TfrmSetup::OnDeviceReply(const QByteArray& line) {
    if (line.contains(Cmd::kAlreadyRegistered)) {
        deviceAnswer_ = QStringLiteral("failed: ") + text(line).trimmed();
        Sound::play(QStringLiteral("chord.wav"));
        frmMain->addMonitorLine(line);
        return;
    }
    if (const std::optional<QByteArray> id = DeviceIdOfLine(line)) {
        deviceAnswer_ = QStringLiteral("ok: ") + text(line).trimmed();
        Sound::play(QStringLiteral("chimesW10.wav"));
        frmMain->addMonitorLine(line);
        const QString wanted = text(*id);
        for (int row = 1; row <= kDeviceSlots; ++row) {
            if (Cell(kDeviceIdColumn, row) == wanted) {
                SelectCell(CurrentColumn(), row);
                break;
            }
        }
        return;
    }
    const std::optional<DeviceRecord> record = ParseDeviceRecord(line);
    if (!record) return;  // a slot out of range: the line is dropped
    const int row = record->row;
    SelectCell(kDeviceIdColumn, row);
    if (record->empty()) {
        for (int column = 1; column < kColumns; ++column) SetCell(column, row, QString());
    } else {
        SetCell(kConditionColumn, row, record->active ? kActive : kPaused);
        SetCell(kDeviceIdColumn, row, text(record->deviceId));
        SetCell(kChannelColumn, row, text(record->channel));
    }
    if (line.contains(Cmd::kSaved) || line.contains(Cmd::kChannelSet)) {
        if (deviceAnswer_.isEmpty()) deviceAnswer_ = QStringLiteral("ok: ") + text(line).trimmed();
        Sound::play(QStringLiteral("chimes.wav"));
        frmMain->addMonitorLine(line);
    } else if (ServiceMode) {
        frmMain->addMonitorLine(line);
    }
}

// ---- The device file -----------------------------------------------------------------------

std::optional<QString> TfrmSetup::DeviceFileName() const {
    const std::optional<QString> name = DeviceFileNameFor(ProductVariant, deviceId_);
    if (!name) return std::nullopt;
    return ProgramFiles::path(*name);
}

void TfrmSetup::fileError(const QString& message, const QString& reason) {
    QMessageBox box(QMessageBox::NoIcon, tr("File Error"), message,
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("FileErrorBox"));
    box.setInformativeText(reason);
    ShowModal(&box);
}

void TfrmSetup::LoadDeviceFile() {
    for (int row = 1; row <= kDeviceSlots; ++row)
        for (int column = 1; column < kColumns; ++column) SetCell(column, row, QString());
    const std::optional<QString> path = DeviceFileName();
    if (!path) return;
    const DeviceFileRead read = ReadDeviceFile(*path);
    if (!read.found) return;  // no comments yet
    for (int row = 1; row <= kDeviceSlots; ++row)
        SetCell(kCommentColumn, row, text(read.comments[row - 1]));
    if (!read.readOk) fileError(tr("Can't Open ! ... ") + QFileInfo(*path).fileName(), read.why);
}

void TfrmSetup::SaveDeviceFile() {
    const std::optional<QString> path = DeviceFileName();
    if (!path) return;
    // A comment still being typed counts.
    // (The view takes only its own open editors.)
    for (QWidget* editor : sGrid->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        emit sGrid->itemDelegate()->commitData(editor);
    QList<DeviceRow> rows;
    for (int row = 1; row <= kDeviceSlots; ++row)
        rows << DeviceRow{bytes(Cell(kConditionColumn, row)), bytes(Cell(kDeviceIdColumn, row)),
                          bytes(Cell(kChannelColumn, row)), bytes(Cell(kCommentColumn, row))};
    // A comment typed on a row without a device is not kept.
    for (int row = 1; row <= kDeviceSlots; ++row)
        if (rows[row - 1].condition.isEmpty())
            for (int column = 2; column < kColumns; ++column) SetCell(column, row, QString());
    // A line end in a comment (pasted text) is written as a blank; the grid
    // shows the comment as the file keeps it.
    for (int row = 1; row <= kDeviceSlots; ++row) {
        const QByteArray kept = CommentForFile(rows[row - 1].comment);
        if (kept != rows[row - 1].comment && !rows[row - 1].condition.isEmpty())
            SetCell(kCommentColumn, row, text(kept));
    }
    QString why;
    if (!WriteDeviceFile(*path, rows, &why)) fileError(tr("Can't Save ! ... ") + *path, why);
}
