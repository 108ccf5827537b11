#include "windows/D_Download.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <iterator>

#include "core/journal/Journal.h"
#include "core/link/Discovery.h"
#include "core/link/Link.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Router.h"
#include "core/link/Settings.h"
#include "core/ops/FirmwareUpdate.h"
#include "platform/Sound.h"
#include "windows/D_Com.h"
#include "windows/D_Main.h"
#include "windows/D_Msg.h"
#include "windows/FileDialogs.h"
#include "windows/Forms.h"
#include "windows/ShowModal.h"
#include "windows/WidgetText.h"

namespace {

constexpr int kWidth = 460;
constexpr int kTopHeight = 52;
constexpr int kSendHeight = 41;
constexpr int kRecvHeight = 31;
constexpr int kMonitorHeight = 400;
constexpr int kMonitorTop = 100;

// Header and delimiter choices, and what each stores in the settings. The
// first of each, 無し, is shown in the reader's language.
const char* const kHeadStored[] = {"NONE", "STX", "SOH"};
const char* const kDlmtItems[] = {
    "\xe7\x84\xa1\xe3\x81\x97", "ETX", "CR", "LF", "CRLF", "ACK", "NAK"};  // first: 無し
const char* const kNoneShown = QT_TRANSLATE_NOOP("TfrmDownload", "無し");
const char* const kDlmtStored[] = {"NONE", "ETX", "CR", "LF", "CRLF", "ACK", "NAK"};

using WidgetText::bytes;
using WidgetText::pathBytes;
using WidgetText::text;

QLabel* lowered(const QString& caption, QWidget* parent, const char* name) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QLatin1String(name));
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setTextFormat(Qt::PlainText);
    return l;
}

}  // namespace

TfrmDownload::TfrmDownload(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmDownload"));
    buildControls();
    FormCreate();
}

void TfrmDownload::buildControls() {
    QFont f = font();
    f.setFamilies({QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"), font().family()});
    f.setPointSize(9);
    setFont(f);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetNoConstraint);

    // The top panel: Download, the image path with the progress under it, File.
    pnlTop = new QWidget(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(kTopHeight);
    auto* top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(6, 6, 6, 6);
    btnDownload = new QPushButton(tr("Download"), pnlTop);
    btnDownload->setObjectName(QStringLiteral("btnDownload"));
    btnDownload->setCheckable(true);
    btnDownload->setMinimumSize(90, 36);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    pnlHex = lowered(QString(), pnlTop, "pnlHex");
    QPalette hp = pnlHex->palette();
    hp.setColor(QPalette::Window, QColor(0xF4, 0xF8, 0xFF));
    pnlHex->setPalette(hp);
    pnlHex->setAutoFillBackground(true);
    pnlHex->setMinimumWidth(80);
    prgBar = new QProgressBar(pnlTop);
    prgBar->setObjectName(QStringLiteral("prgBar"));
    prgBar->setFixedHeight(14);
    prgBar->setTextVisible(true);
    prgBar->setAlignment(Qt::AlignCenter);
    QPalette pp = prgBar->palette();
    pp.setColor(QPalette::Highlight, QColor(0x32, 0xCD, 0x32));
    prgBar->setPalette(pp);
    QFont small = prgBar->font();
    small.setPointSize(7);
    prgBar->setFont(small);
    middle->addWidget(pnlHex, 1);
    middle->addWidget(prgBar);
    btnFile = new QPushButton(tr("File"), pnlTop);
    btnFile->setObjectName(QStringLiteral("btnFile"));
    btnFile->setMinimumSize(60, 36);
    top->addWidget(btnDownload);
    top->addLayout(middle, 1);
    top->addWidget(btnFile);
    column->addWidget(pnlTop);

    // The manual send line.
    pnlSend = new QWidget(this);
    pnlSend->setObjectName(QStringLiteral("pnlSend"));
    pnlSend->setFixedHeight(kSendHeight);
    auto* send = new QHBoxLayout(pnlSend);
    send->setContentsMargins(6, 2, 6, 2);
    btnSend = new QPushButton(tr("Text Send"), pnlSend);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    cmbHead = new QComboBox(pnlSend);
    cmbHead->setObjectName(QStringLiteral("cmbHead"));
    for (const QString& item : {tr(kNoneShown), QStringLiteral("STX"), QStringLiteral("SOH")})
        cmbHead->addItem(item);
    cmbSend = new SendBox(pnlSend);
    cmbSend->setObjectName(QStringLiteral("cmbSend"));
    cmbSend->setMinimumWidth(120);
    cmbSendDlmt = new QComboBox(pnlSend);
    cmbSendDlmt->setObjectName(QStringLiteral("cmbSendDlmt"));
    cmbSendDlmt->setEditable(true);
    cmbSendDlmt->setInsertPolicy(QComboBox::NoInsert);
    cmbSendDlmt->addItem(tr(kNoneShown));
    for (std::size_t i = 1; i < std::size(kDlmtItems); ++i)
        cmbSendDlmt->addItem(QString::fromUtf8(kDlmtItems[i]));
    send->addWidget(btnSend);
    send->addWidget(new QLabel(tr("Header"), pnlSend));
    send->addWidget(cmbHead);
    send->addWidget(new QLabel(tr("Text"), pnlSend));
    send->addWidget(cmbSend, 1);
    send->addWidget(new QLabel(tr("Delimit"), pnlSend));
    send->addWidget(cmbSendDlmt);
    column->addWidget(pnlSend);

    // Monitor controls and link panels.
    pnlRecv = new QWidget(this);
    pnlRecv->setObjectName(QStringLiteral("pnlRecv"));
    pnlRecv->setFixedHeight(kRecvHeight);
    auto* recv = new QHBoxLayout(pnlRecv);
    recv->setContentsMargins(6, 2, 6, 2);
    btnClear = new QPushButton(tr("Monitor Clear"), pnlRecv);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    pnlCom = lowered(QString(), pnlRecv, "pnlCom");
    pnlCom->setMinimumWidth(90);
    pnlCom->setCursor(Qt::PointingHandCursor);
    pnlCom->installEventFilter(this);
    pnlBps = lowered(QString(), pnlRecv, "pnlBps");
    pnlBps->setMinimumWidth(80);
    pnlBps->setCursor(Qt::PointingHandCursor);
    pnlBps->installEventFilter(this);
    edtAckLno = new QLineEdit(pnlRecv);
    edtAckLno->setObjectName(QStringLiteral("edtAckLno"));
    edtAckLno->setFixedWidth(44);
    ckDispHex = new QCheckBox(tr("DispHex"), pnlRecv);
    ckDispHex->setObjectName(QStringLiteral("ckDispHex"));
    recv->addWidget(btnClear);
    recv->addWidget(pnlCom);
    recv->addWidget(pnlBps);
    recv->addStretch(1);
    recv->addWidget(new QLabel(tr("AckLno"), pnlRecv));
    recv->addWidget(edtAckLno);
    recv->addWidget(ckDispHex);
    column->addWidget(pnlRecv);

    memoRecv = new TMonitorMemo(this);
    memoRecv->setObjectName(QStringLiteral("memoRecv"));
    QFont mf = memoRecv->font();
    mf.setFamilies({QStringLiteral("MS Mincho"), QStringLiteral("IPAMincho")});
    memoRecv->setFont(mf);
    column->addWidget(memoRecv, 1);

    sBar = new QStatusBar(this);
    sBar->setObjectName(QStringLiteral("sBar"));
    sBar->setSizeGripEnabled(false);
    const int widths[4] = {50, 70, 120, 50};
    for (int i = 0; i < 4; ++i) {
        sBarPanel[i] = new QLabel(sBar);
        sBarPanel[i]->setObjectName(QStringLiteral("sBarPanel%1").arg(i));
        sBarPanel[i]->setMinimumWidth(widths[i]);
        sBarPanel[i]->setTextFormat(Qt::PlainText);
        sBarPanel[i]->installEventFilter(this);
        sBar->addWidget(sBarPanel[i], i == 3 ? 1 : 0);
    }
    sBarPanel[0]->setAlignment(Qt::AlignCenter);
    // The address panel shows only while a download reports one, so that the
    // image's summary ("LastAdrs[...] ErasePage:NNN") has the room it needs.
    sBarPanel[2]->hide();
    sBar->installEventFilter(this);
    column->addWidget(sBar);

    tmAutoStart = new QTimer(this);
    tmAutoStart->setObjectName(QStringLiteral("tmAutoStart"));
    tmAutoStart->setInterval(1000);
    tmLoaderWait_ = new QTimer(this);
    tmLoaderWait_->setObjectName(QStringLiteral("tmLoaderWait"));
    tmLoaderWait_->setSingleShot(true);

    dlgOpen = LazyFileDialog([this] {
        auto* dlgOpen = new QFileDialog(this);
        dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
        dlgOpen->setOption(QFileDialog::DontUseNativeDialog);
        dlgOpen->setOption(QFileDialog::ReadOnly, false);
        dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
        dlgOpen->setFileMode(QFileDialog::ExistingFile);
        // "Hex File|*.Hex|All File|*.*"; names on Linux differ in case.
        dlgOpen->setNameFilters({tr("Hex File (*.Hex *.hex *.HEX)"), tr("All File (*)")});
        dlgOpen->setSizeGripEnabled(true);
        OfferSamplesFolder(dlgOpen);
        // As when it was made with the window, below: its buttons too
        // answer Enter only through its default button.
        for (QPushButton* b : dlgOpen->findChildren<QPushButton*>()) b->setAutoDefault(false);
        return dlgOpen;
    });

    // Only the send button answers Enter (and only when it has the focus).
    for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
    btnSend->setAutoDefault(true);

    connect(btnDownload, &QPushButton::clicked, this, &TfrmDownload::btnDownloadClick);
    connect(btnFile, &QPushButton::clicked, this, &TfrmDownload::btnFileClick);
    connect(btnSend, &QPushButton::clicked, this, &TfrmDownload::btnSendClick);
    // Enter in the box moves on to Send; it does not send.
    connect(cmbSend, &SendBox::enterPressed, this, [this] { btnSend->setFocus(); });
    connect(btnClear, &QPushButton::clicked, this, &TfrmDownload::btnClearClick);
    connect(cmbHead, &QComboBox::activated, this, &TfrmDownload::cmbHeadChange);
    connect(cmbSendDlmt, &QComboBox::activated, this, &TfrmDownload::cmbSendDlmtChange);
    connect(cmbSendDlmt->lineEdit(), &QLineEdit::textEdited, this,
            &TfrmDownload::cmbSendDlmtChange);
    connect(tmAutoStart, &QTimer::timeout, this, &TfrmDownload::tmAutoStartTimer);
    connect(tmLoaderWait_, &QTimer::timeout, this, &TfrmDownload::loaderSilent);
    connect(&OperationSlot::instance(), &OperationSlot::changed, this,
            &TfrmDownload::UpdateControls);
    // While this window is shown, every line is the boot loader's and is
    // this window's to take.
    Replies& replies = LinkReplies();
    replies.listeningToLoader = [this] { return isVisible(); };
    connect(&replies, &Replies::loaderLine, this, [this](const QByteArray& line) {
        AddBoundedLine(*memoRecv, line, kDownloadMonitorLimit);
    });
    connect(&replies, &Replies::loaderAnnounced, this, &TfrmDownload::OnLoaderAnnounced);
    connect(&replies, &Replies::loaderProgress, this, &TfrmDownload::ShowLoaderProgress);
    connect(&replies, &Replies::loaderRequest, this, &TfrmDownload::OnLoaderRequest);
}

TfrmDownload::~TfrmDownload() {
    LinkReplies().listeningToLoader = nullptr;
}

void TfrmDownload::UpdateControls() {
    // During a run "Download" is its cancel; between the switch-over and the
    // run it does nothing (Escape and the close box cancel there). Nothing
    // else that sends, changes the framing or the image waits for the port.
    const bool idle = !OperationRunning();
    btnDownload->setEnabled(idle || running_);
    for (QWidget* w : {static_cast<QWidget*>(btnFile), static_cast<QWidget*>(btnSend),
                       static_cast<QWidget*>(cmbHead), static_cast<QWidget*>(cmbSendDlmt)})
        w->setEnabled(idle);
}

bool TfrmDownload::InLoaderGap() const {
    return download_ && switchedOver_ && !running_;
}

// ---- Creation, showing, closing ------------------------------------------------------

void TfrmDownload::FormCreate() {
    setWindowTitle(tr("Firmwaer Update"));
    tmAutoStart->stop();
    pnlSend->hide();
    pnlRecv->hide();
    memoRecv->hide();
    prgBar->hide();
    setFixedSize(kWidth, compactHeight());
    edtAckLno->setText(QString::number(AckLno));
    memoRecv->clear();
    cmbSend->clear();
    cmbSend->setEditText(QString());
    ShowPortInfo();
}

int TfrmDownload::compactHeight() const {
    return kTopHeight + sBar->sizeHint().height();
}

bool TfrmDownload::monitorMode() const {
    return !pnlSend->isHidden();
}

void TfrmDownload::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmDownload::FormShow() {
    if (Tag != 0) return;  // shown again while open (a border change)
    Tag = 1;
    tmAutoStart->stop();
    ProbeDone = true;
    pnlSend->hide();
    pnlRecv->hide();
    memoRecv->hide();
    FormResize();
    pnlHex->setText(QFile::decodeName(HexFileName));
    ShowPortInfo();
    DownloadState = Idle;
    prgBar->hide();
    ErasePages = ScanHexFile(HexFileName);
}

void TfrmDownload::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormResize();
}

void TfrmDownload::FormResize() {
    if (!monitorMode() && height() != compactHeight()) setFixedSize(kWidth, compactHeight());
}

void TfrmDownload::closeEvent(QCloseEvent* event) {
    if (download_ && !QuitRequested()) {
        // The close box during a download asks it to stop; the window closes
        // (or stays) as the download's end decides. Outside one it closes.
        cancelRequest();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmDownload::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && download_ && !QuitRequested()) {
        // No way out past a download in progress: Escape asks it to stop.
        event->accept();
        cancelRequest();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmDownload::cancelRequest() {
    if (running_) {
        DownloadState = CancelRequested;
        return;
    }
    if (InLoaderGap()) endInGap(DecideOutcome(LoaderError.isSet(), true), QString());
}

void TfrmDownload::PortLost() {
    if (!download_ || running_) return;  // a run finds it by itself
    // Nothing can reach the receiver any more: the start is over, as after
    // "Cancel", and a download waiting for the loader ends as a failure.
    if (frmMsg->isVisible() && frmMsg->Tag == TfrmMsg::StartCancel) frmMsg->reject();
    if (InLoaderGap()) endInGap(RunOutcome::Failure, QStringLiteral("Port vanished"));
}

void TfrmDownload::endInGap(RunOutcome outcome, const QString& why, const QString& shown) {
    if (DialogInUse(frmMsg)) {
        // The start dialog has closed and its loop is still on its way out:
        // the result is shown from the next turn, never inside it.
        QTimer::singleShot(0, this, [this, outcome, why, shown] {
            if (InLoaderGap()) endInGap(outcome, why, shown);
        });
        return;
    }
    tmAutoStart->stop();
    tmLoaderWait_->stop();
    cancelledInGap_ = true;
    const QString result = OutcomeText(outcome);
    if (!why.isEmpty()) monitorLine(bytes(why));
    if (frmMain)
        frmMain->RecordChange(QStringLiteral("firmware"),
                              (outcome == RunOutcome::Cancel
                                   ? QStringLiteral("interrupted: cancelled")
                                   : QStringLiteral("failed: ") + (why.isEmpty() ? result : why)) +
                                  QStringLiteral(" before the image was sent; ") +
                                  ReceiverLeftText(update_.left()),
                              pnlHex->text(), QByteArray());
    Sound::play(OutcomeSound(outcome));
    frmMsg->ask(tr("Download"), shown.isEmpty() ? result : result + QLatin1Char('\n') + shown,
                TfrmMsg::Notice);
    sBarPanel[3]->setText(shown.isEmpty() ? result : shown);
    DownloadState = Idle;
    releaseDownloadButton();
    endDownload();
}

void TfrmDownload::armLoaderWait() {
    if (!InLoaderGap()) return tmLoaderWait_->stop();
    const qint64 left = update_.loaderAnnounced()
                            ? FirmwareUpdate::kLoaderRequestMs - sinceAnnounced_.elapsed()
                            : FirmwareUpdate::kLoaderAnnounceMs - sinceReset_.elapsed();
    tmLoaderWait_->start(int(std::max<qint64>(left, 0)));
}

void TfrmDownload::loaderSilent() {
    if (!InLoaderGap() || running_) return;
    if (frmMsg->isVisible() && frmMsg->Tag == TfrmMsg::StartCancel) {
        // The operator still looks at the start dialog: the download ends
        // once it has closed (btnDownloadClick arms this again then).
        return;
    }
    if (update_.loaderAnnounced())
        endInGap(RunOutcome::Failure,
                 FirmwareUpdate::loaderWaitText(FirmwareUpdate::LoaderWait::NotRequested),
                 tr("ブートローダーが %1 秒以内にイメージを求めませんでした。受信機はブートローダー"
                    "にいます（ファームウェアは消えているかもしれません）。Download "
                    "でやり直して下さい。")
                     .arg(FirmwareUpdate::kLoaderRequestMs / 1000));
    else
        endInGap(
            RunOutcome::Failure,
            FirmwareUpdate::loaderWaitText(FirmwareUpdate::LoaderWait::NotAnnounced),
            tr("Reset から %1 秒、ブートローダーの応答がありません。受信機はブートローダーに"
               "いるかもしれません（ファームウェアは消えているかもしれません）。Download でやり直"
               "して下さい。")
                .arg(FirmwareUpdate::kLoaderAnnounceMs / 1000));
}

void TfrmDownload::endDownload() {
    tmLoaderWait_->stop();
    switchedOver_ = false;
    switching_ = false;
    download_.reset();
    UpdateControls();
}

void TfrmDownload::done(int result) {
    if (isOpen()) FormClose();
    QDialog::done(result);
}

void TfrmDownload::FormClose() {
    tmAutoStart->stop();
    if (download_ && !running_) {
        // Closed by the program (it is closing) while the receiver was on
        // its way into its boot loader: the download ends here.
        if (switchedOver_ && frmMain)
            frmMain->RecordChange(QStringLiteral("firmware"),
                                  QStringLiteral("interrupted: the program was closing before "
                                                 "the image was sent; ") +
                                      ReceiverLeftText(update_.left()),
                                  pnlHex->text(), QByteArray());
        endDownload();
    }
    AckLno = StoredAckLno(edtAckLno->text().toLatin1());
    SaveSettings();
    Tag = 0;
}

// ---- Link settings -------------------------------------------------------------------

void TfrmDownload::ShowPortInfo() {
    // Showing the settings is not choosing them: no change handler runs.
    const QSignalBlocker headBlock(cmbHead);
    const QSignalBlocker dlmtBlock(cmbSendDlmt);
    const QSignalBlocker dlmtEditBlock(cmbSendDlmt->lineEdit());
    if (ComSettings.SendHead == "STX")
        cmbHead->setCurrentIndex(1);
    else if (ComSettings.SendHead == "SOH")
        cmbHead->setCurrentIndex(2);
    else
        cmbHead->setCurrentIndex(0);

    // The settings dialog keeps 無し itself, which the list shows as its first item.
    const QString kept = text(ComSettings.SendDlmt);
    const QString dlmt = kept == QString::fromUtf8(kDlmtItems[0]) ? cmbSendDlmt->itemText(0) : kept;
    const int found = cmbSendDlmt->findText(dlmt, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) {
        cmbSendDlmt->setCurrentIndex(found);
    } else {
        cmbSendDlmt->addItem(dlmt);
        cmbSendDlmt->setCurrentIndex(cmbSendDlmt->count() - 1);
    }

    pnlCom->setText(QFile::decodeName(ComSettings.PortName));
    pnlBps->setText(QString::number(ComSettings.BaudRate) + QStringLiteral("bps"));
    sBarPanel[0]->setText(pnlCom->text());
    sBarPanel[1]->setText(pnlBps->text());
}

void TfrmDownload::cmbHeadChange() {
    const int i = cmbHead->currentIndex();
    if (i >= 0 && i < 3) ComSettings.SendHead = kHeadStored[i];
    cmbSend->setFocus();
}

void TfrmDownload::cmbSendDlmtChange() {
    const QString shown = cmbSendDlmt->currentText();
    const int i = cmbSendDlmt->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0 && i < 7)
        ComSettings.SendDlmt = kDlmtStored[i];
    else
        ComSettings.SendDlmt = bytes(shown);  // typed, or an item the settings brought
}

void TfrmDownload::pnlComClick() {
    if (DownloadState != Idle) return;  // not while the port is in use
    Operation op(OperationKind::PortSettings);
    if (!op) return;
    ClosePort();
    if (ShowModal(frmCom) == QDialog::Accepted) SaveSettings();
    // The reopened port is to hear the receiver again, also after a failed
    // download stopped reception.
    LoaderError.clear();
    OpenPort(true);
    ShowPortInfo();
}

// ---- Monitor mode ---------------------------------------------------------------------

void TfrmDownload::sBarDblClick() {
    if (monitorMode()) {
        pnlSend->hide();
        pnlRecv->hide();
        memoRecv->hide();
        ckDispHex->setChecked(false);
        setFixedSize(kWidth, compactHeight());
    } else {
        move(x(), kMonitorTop);
        pnlSend->show();
        pnlRecv->show();
        memoRecv->show();
        ckDispHex->setChecked(true);
        setMinimumSize(kWidth, kTopHeight + kSendHeight + kRecvHeight + 60);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(width(), kMonitorHeight);
    }
}

void TfrmDownload::btnSendClick() {
    Operation op(OperationKind::SendBox);
    if (!op) return;
    SendLine(bytes(cmbSend->currentText()));
    cmbSend->remember();
}

void TfrmDownload::btnClearClick() {
    memoRecv->clear();
    sBarPanel[0]->clear();
}

bool TfrmDownload::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonDblClick &&
        (watched == sBar ||
         std::find(std::begin(sBarPanel), std::end(sBarPanel), watched) != std::end(sBarPanel))) {
        sBarDblClick();
        return true;
    }
    if (type == QEvent::MouseButtonPress && (watched == pnlCom || watched == pnlBps)) {
        // After the click has been delivered, not inside it.
        QTimer::singleShot(0, this, &TfrmDownload::pnlComClick);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmDownload::mousePressEvent(QMouseEvent* event) {
    // A click on the window's own background, as on the port panels.
    QDialog::mousePressEvent(event);
    if (DownloadState == Idle && !childAt(event->position().toPoint()))
        QTimer::singleShot(0, this, &TfrmDownload::pnlComClick);
}

// ---- The image -------------------------------------------------------------------------

int TfrmDownload::ScanHexFile(const QByteArray& path) {
    scannedImage_ = ReadImageFile(path).value_or(QByteArray());
    sBarPanel[2]->clear();  // the last run's address
    sBarPanel[2]->hide();
    QApplication::processEvents();
    const HexScan scan = ScanHexImage(scannedImage_);
    sBarPanel[3]->setText(QString::fromLatin1(ScanSummary(scan)));
    return scan.erasePages;
}

void TfrmDownload::btnFileClick() {
    dlgOpen->selectNameFilter(dlgOpen->nameFilters().first());
    dlgOpen->setDefaultSuffix(QStringLiteral("Hex"));
    if (HexFileName.isEmpty()) {
        dlgOpen->setDirectory(ProgramFiles::path(QStringLiteral("Hex")));
        dlgOpen->selectFile(QString());
    } else {
        dlgOpen->selectFile(QFile::decodeName(HexFileName));
    }
    if (ShowModal(dlgOpen) != QDialog::Accepted || dlgOpen->selectedFiles().isEmpty()) return;
    pnlHex->setText(dlgOpen->selectedFiles().first());
    HexFileName = QFile::encodeName(pnlHex->text());
    ErasePages = ScanHexFile(HexFileName);
}

bool TfrmDownload::confirmDamagedImage(const HexProblem& problem) {
    const QString what = ProblemText(problem);
    sBarPanel[3]->setText(what);
    AddBoundedLine(*memoRecv, bytes(what), kDownloadMonitorLimit);
    QMessageBox box(
        QMessageBox::Warning, windowTitle(),
        tr("The image is damaged or does not fit the flash:\n") + what + tr("\n\nSend it anyway?"),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("DamagedImageBox"));
    box.setDefaultButton(QMessageBox::No);
    return ShowModal(&box) == QMessageBox::Yes;
}

// Reads and checks the image before anything goes to the receiver; the erase
// count the boot loader is given comes from these very bytes.
bool TfrmDownload::checkBeforeStart() {
    const QByteArray path = pathBytes(pnlHex->text());
    QString why;
    const std::optional<QByteArray> image = ReadImageFile(path, &why);
    if (!image) {
        sBarPanel[3]->setText(tr("Can't open ... ") + pnlHex->text());
        AddBoundedLine(*memoRecv, bytes(why), kDownloadMonitorLimit);
        return false;
    }
    if (*image != scannedImage_) ErasePages = ScanHexFile(path);
    if (const std::optional<HexProblem> problem = CheckHexImage(*image))
        return confirmDamagedImage(*problem);
    return true;
}

// ---- Starting and cancelling ------------------------------------------------------------

void TfrmDownload::releaseDownloadButton() {
    btnDownload->setChecked(false);
}

void TfrmDownload::btnDownloadClick() {
    if (download_) {
        // A press during the run is its cancel. Between the switch-over and
        // the run it does nothing: a second start there would switch the
        // receiver over again in the middle of its image.
        btnDownload->setChecked(running_);
        if (running_) {
            DownloadState = CancelRequested;
        } else {
            Sound::play(QStringLiteral("chord.wav"));
            sBarPanel[3]->setText(tr("ブートローダーを待っています（Esc で中止）"));
        }
        return;
    }
    download_.emplace(OperationKind::FirmwareDownload);
    if (!*download_) {
        download_.reset();
        releaseDownloadButton();
        Sound::play(QStringLiteral("chord.wav"));
        return;
    }
    cancelledInGap_ = false;
    if (!ComSettings.IsOpen) ProbePorts();
    if (!ComSettings.IsOpen) {
        releaseDownloadButton();
        DownloadState = Idle;
        endDownload();
        return;
    }
    ShowLinkStatus();
    if (DownloadState != Idle) {
        // The loader announced itself outside a download (lines typed by
        // hand): this press cancels what it began.
        DownloadState = CancelRequested;
        endDownload();
        return;
    }
    // A failed download stops reception; the next one must hear
    // the boot loader again.
    if (!ComSettings.IsReceiving) {
        LoaderError.clear();
        OpenPort(true);
    }
    if (!checkBeforeStart()) {
        releaseDownloadButton();
        endDownload();
        return;
    }
    DownloadState = Armed;
    erasedPages_ = ErasePages;
    memoRecv->clear();
    switchedOver_ = false;

    // "Start" switches the receiver over to its boot loader; the dialog
    // stays open and is closed by the boot loader's announcement.
    frmMsg->move(frmMsg->x(), frameGeometry().top() + 2);
    frmMsg->ask(tr("Download"), tr("Click the Start button to start Downloading."),
                TfrmMsg::StartCancel, [this] { SendSwitchOver(); });
    // Every way out of the start dialog here is its cancel: the operator's,
    // or the boot loader's announcement closing it.
    releaseDownloadButton();
    DownloadState = Idle;
    // Nothing switched the receiver over: the download is over. Otherwise
    // it heads for its boot loader, and the download goes on through the
    // gap to the run the loader asks for (or to the operator's cancel).
    if (!switchedOver_ || QuitRequested()) {
        endDownload();
        return;
    }
    armLoaderWait();
    UpdateControls();
}

void TfrmDownload::SendSwitchOver() {
    // A press during the sequence would interleave a second one with it.
    if (!download_ || switching_ || running_) return;
    // With the port gone (the cable pulled) nothing can reach the receiver:
    // the start is over, as after "Cancel".
    if (!ComSettings.IsOpen) {
        frmMsg->reject();
        return;
    }
    switching_ = true;
    // Once the dialog has been closed (by the operator or by the loader's
    // announcement), the rest of the sequence is no longer wanted.
    const LoaderSwitch reached =
        update_.switchToLoader([this] { return frmMsg->isVisible() && download_; });
    // Unless the line failed at once, the receiver heads for its loader.
    switchedOver_ =
        reached == LoaderSwitch::ResetSent && ComSettings.IsOpen && SendFailure().isEmpty();
    if (switchedOver_) sinceReset_.start();
    switching_ = false;
}

// ---- The boot loader's steps ------------------------------------------------------------

void TfrmDownload::OnLoaderAnnounced(const QByteArray& line) {
    // The loader erases as many pages as the image last scanned needs.
    update_.answerLoader(ErasePages);
    erasedPages_ = update_.erasedPages();
    DownloadState = LoaderReady;
    sinceAnnounced_.start();
    if (InLoaderGap()) armLoaderWait();
    if (frmMsg->isVisible()) frmMsg->reject();
    sBarPanel[3]->setText(text(line));
}

void TfrmDownload::ShowLoaderProgress(const QByteArray& line) {
    sBarPanel[3]->setText(text(line));
}

void TfrmDownload::OnLoaderRequest() {
    update_.loaderRequested();
    Sound::play(QStringLiteral("chimes.wav"));
    // The start dialog of this download is over once the loader asks.
    if (frmMsg->isVisible() && frmMsg->Tag == TfrmMsg::StartCancel) frmMsg->reject();
    if (cancelledInGap_) {
        // The operator ended this download before its run: none starts.
        sBarPanel[3]->setText(tr("ブートローダーがイメージを求めています: Download"));
        return;
    }
    tmAutoStart->start();
}

void TfrmDownload::tmAutoStartTimer() {
    tmAutoStart->stop();
    // A second request of the loader during a run starts nothing.
    if (!isOpen() || QuitRequested() || running_ || cancelledInGap_) return;
    // The run's result is a dialog: never inside another dialog's own loop.
    if (QWidget* modal = QApplication::activeModalWidget();
        (modal && modal != this) || DialogInUse(frmMsg)) {
        QTimer::singleShot(50, this, &TfrmDownload::tmAutoStartTimer);
        return;
    }
    RunDownload();
}

// ---- The run ------------------------------------------------------------------------------

void TfrmDownload::RunDownload() {
    if (!download_) {
        // A run the loader asked for outside a download (its lines typed by
        // hand in the monitor): it holds the port from here.
        download_.emplace(OperationKind::FirmwareDownload);
        if (!*download_) {
            download_.reset();
            return;
        }
    }
    running_ = true;
    tmLoaderWait_->stop();
    switchedOver_ = false;  // the gap is over: the run has the receiver now
    UpdateControls();
    DownloadState = Sending;
    btnFile->setEnabled(false);
    sBarPanel[2]->clear();
    sBarPanel[2]->hide();
    sBarPanel[3]->setText(tr("Now Downloading ..."));
    QApplication::processEvents();
    LoaderError.clear();
    runFailure_.clear();
    sentImage_.clear();

    SendHexFile(pathBytes(pnlHex->text()));

    // A program that is closing stops the run like the operator's cancel.
    const RunOutcome outcome =
        DecideOutcome(LoaderError.isSet(), DownloadState != Sending || QuitRequested());
    const QString result = OutcomeText(outcome);
    if (frmMain)
        frmMain->RecordChange(
            QStringLiteral("firmware"),
            outcome == RunOutcome::Completed ? QStringLiteral("ok")
            : outcome == RunOutcome::Cancel
                ? QStringLiteral("interrupted: cancelled; ") + ReceiverLeftText(update_.left())
                : QStringLiteral("failed: ") +
                      (runFailure_.isEmpty() ? QStringLiteral("Failure") : runFailure_),
            pnlHex->text(), sentImage_);
    Sound::play(OutcomeSound(outcome));
    frmMsg->ask(tr("Download"), result, TfrmMsg::Notice);

    sBarPanel[3]->setText(result);
    prgBar->hide();
    // A cancel (also one that came with a failure) leaves the receiver in
    // its boot loader and the window open.
    running_ = false;
    // Also when the program was told to end while the result was shown (a
    // log-out): the receiver is not left in its boot loader.
    if (DownloadState == Sending && outcome != RunOutcome::Cancel) {
        update_.reset();
        if (!monitorMode() && isOpen() && !QuitRequested()) done(QDialog::Accepted);
    }
    DownloadState = Idle;
    releaseDownloadButton();
    btnFile->setEnabled(true);
    endDownload();
}

void TfrmDownload::SendHexFile(const QByteArray& path) {
    QString why;
    const std::optional<QByteArray> image = ReadImageFile(path, &why);
    if (!image) {
        sBarPanel[3]->setText(tr("Can't open ... ") + QFile::decodeName(path));
        monitorLine(bytes(why));
        runFailure_ = QStringLiteral("cannot read the image: ") + why;
        LoaderError.raise();
        return;
    }
    if (*image != scannedImage_) {
        // The file has changed since it was checked: scan and check it again
        // before a byte of it goes out.
        ErasePages = ScanHexFile(path);
        if (ErasePages > erasedPages_) {
            monitorLine(
                QString::asprintf(
                    "The image has changed: it needs ErasePage:%03d, the loader erased %03d",
                    ErasePages, erasedPages_)
                    .toLatin1());
            runFailure_ = QStringLiteral("the image changed after the erase");
            LoaderError.raise();
            return;
        }
        if (const std::optional<HexProblem> problem = CheckHexImage(*image)) {
            if (!confirmDamagedImage(*problem)) {
                DownloadState = CancelRequested;
                return;
            }
        }
    }
    AckLno = RunAckLno(edtAckLno->text().toLatin1());
    prgBar->setRange(0, int(image->size()));
    prgBar->setValue(0);
    prgBar->show();
    sentImage_ = *image;
    const FirmwareRunResult run = update_.sendImage(*image, AckLno, *this);
    runFailure_ = text(run.failure);
}

// ---- What the run shows --------------------------------------------------------------------

bool TfrmDownload::listLines() const {
    return ckDispHex->isChecked();
}

void TfrmDownload::monitorLine(const QByteArray& line) {
    AddBoundedLine(*memoRecv, line, kDownloadMonitorLimit);
}

// The sender reports its progress a few times a second, not per line.
void TfrmDownload::showAddress(const QByteArray& address) {
    sBarPanel[2]->setText(QString::fromLatin1(address));
    sBarPanel[2]->show();
}

void TfrmDownload::showProgress(qint64 sent, qint64 total, qint64 remainingMs) {
    prgBar->setValue(int(sent));
    prgBar->setFormat(ProgressText(sent, total, remainingMs));
}

bool TfrmDownload::cancelRequested() const {
    return DownloadState == CancelRequested || QuitRequested();
}
