#include "windows/D_Main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/commands/Commands.h"
#include "core/commands/IdentityReport.h"
#include "core/commands/Numbers.h"
#include "core/commands/VersionReply.h"
#include "core/journal/Journal.h"
#include "core/link/Discovery.h"
#include "core/link/ProductVariant.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "core/ops/FirmwareUpdate.h"
#include "core/ops/Operation.h"
#include "platform/Folders.h"
#include "platform/Sound.h"
#include "windows/AdapterReturn.h"
#include "windows/D_Com.h"
#include "windows/D_Download.h"
#include "windows/D_PopupMenu.h"
#include "windows/D_Setup.h"
#include "windows/FileDialogs.h"
#include "windows/Forms.h"
#include "windows/GridColumns.h"
#include "windows/ShowModal.h"
#include "windows/ToggleSwitch.h"
#include "windows/WidgetText.h"

namespace {

const QString kVersionLabel = QStringLiteral("Ver.210810");
const int kColumnWidths[TfrmMain::kColumns] = {45, 170, 55, 55, 150};
const char* const kHeadings[TfrmMain::kColumns] = {
    QT_TRANSLATE_NOOP("TfrmMain", "KeyNo."), QT_TRANSLATE_NOOP("TfrmMain", "Tx Code"),
    QT_TRANSLATE_NOOP("TfrmMain", "Delimit"), QT_TRANSLATE_NOOP("TfrmMain", "Repeat"),
    QT_TRANSLATE_NOOP("TfrmMain", "Comments")};
const QColor kCream(0xFF, 0xFB, 0xEE);
const QAbstractItemView::EditTriggers kGridEditing =
    QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
    QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked;
const QColor kLinkBlue(0x00, 0x33, 0xCC);

using WidgetText::bytes;
using WidgetText::pathBytes;
using WidgetText::pathText;
using WidgetText::text;

// Lets the main window see keys typed into the grid's cell editors.
class GridDelegate : public QStyledItemDelegate {
  public:
    GridDelegate(QObject* filter, QObject* parent) : QStyledItemDelegate(parent), filter_(filter) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor) editor->installEventFilter(filter_);
        return editor;
    }

  private:
    QObject* filter_;
};

}  // namespace

// ---- Creation ------------------------------------------------------------------

TfrmMain::TfrmMain(const QString& applicationTitle, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    FormCreate(applicationTitle);
}

TfrmMain::~TfrmMain() {
    if (&CurrentLinkUi() == this) SetLinkUi(nullptr);
}

void TfrmMain::FormCreate(const QString& applicationTitle) {
    setWindowTitle(applicationTitle + QStringLiteral("  [ ") + kVersionLabel +
                   QStringLiteral(" ]"));
    ProductVariant = ProductVariantOf(windowTitle());

    QFont f = font();
    f.setFamilies({QStringLiteral("Tahoma"), font().family()});
    f.setPixelSize(12);
    setFont(f);

    buildControls();
    buildMenus();

    const QScreen* screen = QGuiApplication::primaryScreen();
    const int monitorHeight = screen ? screen->geometry().height() : 800;
    setMinimumSize(500, 500);
    setMaximumWidth(800);
    resize(500, std::max(500, monitorHeight - 300));
    if (screen) move(screen->availableGeometry().center() - rect().center());

    btnKCWrite->hide();
    btnKCRead->hide();
    btnBps->hide();
    mmOption->menuAction()->setVisible(false);

    QStringList keyNumbers;
    for (int row = 1; row <= kKeyRows; ++row) {
        keyNumbers << QString::asprintf("%6d", row);
        SetCell(0, row, keyNumbers.last());
    }
    // The key numbers, the delimiters and the repeat marks whole in the
    // desktop's font; the code and comment columns share what is left.
    QStringList delimiters, repeats;
    for (const char* name : DelimiterNames) delimiters << QLatin1String(name);
    for (const char* name : RepeatNames) repeats << QLatin1String(name);
    FitColumn(sGrid, 0, kColumnWidths[0], keyNumbers);
    FitColumn(sGrid, 2, kColumnWidths[2], delimiters);
    FitColumn(sGrid, 3, kColumnWidths[3], repeats);
    FormResize();

    memoRecv->clear();
    fillSendBox();
    cmbSend->hide();
    btnSend->hide();

    if (portWatcher) {
        adapterReturn_ = new AdapterReturn(*portWatcher, this);
        connect(adapterReturn_, &AdapterReturn::returned, this, &TfrmMain::adapterReturned);
    }
    connectControls();
    SetLinkUi(this);
    Replies& replies = LinkReplies();
    connect(&replies, &Replies::otherLine, this, &TfrmMain::OnOtherLine);
    connect(&replies, &Replies::systemReset, this, &TfrmMain::OnSystemReset);
    connect(&replies, &Replies::versionReply, this, &TfrmMain::OnVersionReply);
    connect(&replies, &Replies::identityReply, this, &TfrmMain::OnIdentityReply);
    connect(&replies, &Replies::keyCodeReply, this, &TfrmMain::OnKeyCodeReply);
    LoadSettings();
    mmReconnect->setChecked(ReconnectOnReturn);
    // The monitors' choices come from the settings just loaded.
    monitorControls = new MonitorControls(this);
    mmMonitor->addActions(monitorControls->actions());
    monitorControls->addMonitor(memoRecv);
    connect(monitorControls, &MonitorControls::statusChanged, this, [this](const QString& text) {
        sBarLog->setText(text);
        sBarLog->setVisible(!text.isEmpty());
    });
}

void TfrmMain::buildControls() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pnlTop = new QWidget(central);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(37);
    auto* top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(4, 4, 4, 4);
    auto flatButton = [&](const char* name, const QString& caption, bool blue) {
        auto* b = new QPushButton(caption, pnlTop);
        b->setObjectName(QLatin1String(name));
        b->setFlat(true);
        b->setMinimumWidth(80);
        if (blue) {
            QPalette p = b->palette();
            p.setColor(QPalette::ButtonText, kLinkBlue);
            b->setPalette(p);
        }
        return b;
    };
    btnConnect = flatButton("btnConnect", tr("未接続"), false);
    btnKCWrite = flatButton("btnKCWrite", tr("登録"), true);
    btnKCRead = flatButton("btnKCRead", tr("読込"), true);
    btnBps = flatButton("btnBps", tr("通信設定"), true);
    top->addWidget(btnConnect);
    top->addStretch(1);
    top->addWidget(btnKCWrite);
    top->addWidget(btnKCRead);
    top->addWidget(btnBps);
    column->addWidget(pnlTop);

    Splitter1 = new QSplitter(Qt::Vertical, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);

    sGrid = new QTableWidget(kKeyRows, kColumns, Splitter1);
    sGrid->setObjectName(QStringLiteral("sGrid"));
    QStringList headings;
    for (const char* h : kHeadings) headings << tr(h);
    sGrid->setHorizontalHeaderLabels(headings);
    sGrid->verticalHeader()->hide();
    sGrid->verticalHeader()->setDefaultSectionSize(18);
    sGrid->verticalHeader()->setMinimumSectionSize(18);
    for (int c = 0; c < kColumns; ++c) sGrid->setColumnWidth(c, kColumnWidths[c]);
    sGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    sGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    sGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    sGrid->setEditTriggers(kGridEditing);
    sGrid->setItemDelegate(new GridDelegate(this, sGrid));
    QFont gridFont = sGrid->font();
    gridFont.setPixelSize(13);
    sGrid->setFont(gridFont);
    QPalette gp = sGrid->palette();
    gp.setColor(QPalette::Base, kCream);
    sGrid->setPalette(gp);
    sGrid->installEventFilter(this);
    sGrid->viewport()->installEventFilter(this);

    pnlBase = new QWidget(Splitter1);
    pnlBase->setObjectName(QStringLiteral("pnlBase"));
    auto* base = new QVBoxLayout(pnlBase);
    base->setContentsMargins(0, 0, 0, 0);
    base->setSpacing(0);
    pnlMonitor = new QWidget(pnlBase);
    pnlMonitor->setObjectName(QStringLiteral("pnlMonitor"));
    pnlMonitor->setFixedHeight(30);
    auto* strip = new QHBoxLayout(pnlMonitor);
    strip->setContentsMargins(2, 2, 2, 2);
    btnSend = new QPushButton(tr("Send"), pnlMonitor);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    cmbSend = new SendBox(pnlMonitor);
    cmbSend->setObjectName(QStringLiteral("cmbSend"));
    cmbSend->setFixedWidth(224);
    btnClear = new QPushButton(tr("Log Clear"), pnlMonitor);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    strip->addWidget(btnSend);
    strip->addWidget(cmbSend);
    strip->addStretch(1);
    strip->addWidget(btnClear);
    base->addWidget(pnlMonitor);
    memoRecv = new TMonitorMemo(pnlBase);
    memoRecv->setObjectName(QStringLiteral("memoRecv"));
    base->addWidget(memoRecv);

    Splitter1->addWidget(sGrid);
    Splitter1->addWidget(pnlBase);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    column->addWidget(Splitter1, 1);
    setCentralWidget(central);

    sBar = new QStatusBar(this);
    sBar->setObjectName(QStringLiteral("sBar"));
    sBar->setSizeGripEnabled(true);
    sBarPanel0 = new QLabel(sBar);
    sBarPanel0->setObjectName(QStringLiteral("sBarPanel0"));
    sBarPanel0->setMinimumWidth(80);
    sBarPanel1 = new QLabel(sBar);
    sBarPanel1->setObjectName(QStringLiteral("sBarPanel1"));
    sBarPanel1->setMinimumWidth(50);
    sBarLog = new QLabel(sBar);
    sBarLog->setObjectName(QStringLiteral("sBarLog"));
    sBarLog->setTextFormat(Qt::PlainText);
    sBarLog->hide();
    sBar->addWidget(sBarPanel0);
    sBar->addWidget(sBarPanel1, 1);
    sBar->addPermanentWidget(sBarLog);
    for (QWidget* w : {static_cast<QWidget*>(sBar), static_cast<QWidget*>(sBarPanel0),
                       static_cast<QWidget*>(sBarPanel1)})
        w->installEventFilter(this);
    setStatusBar(sBar);

    tmReset = new QTimer(this);
    tmReset->setObjectName(QStringLiteral("tmReset"));
    tmReset->setSingleShot(false);

    const QStringList filters = {tr("カンマ形式ファイル (*.Csv)"), tr("テキストファイル (*.Txt)"),
                                 tr("全てのファイル (*.*)")};
    dlgOpen = LazyFileDialog([this, filters] {
        auto* dlgOpen = new QFileDialog(this);
        dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
        dlgOpen->setOption(QFileDialog::DontUseNativeDialog);
        dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);
        dlgOpen->setFileMode(QFileDialog::ExistingFile);
        dlgOpen->setNameFilters(filters);
        OfferSamplesFolder(dlgOpen);
        return dlgOpen;
    });
    dlgSave = LazyFileDialog([this, filters] {
        auto* dlgSave = new QFileDialog(this);
        dlgSave->setObjectName(QStringLiteral("dlgSave"));
        dlgSave->setOption(QFileDialog::DontUseNativeDialog);
        dlgSave->setAcceptMode(QFileDialog::AcceptSave);
        dlgSave->setFileMode(QFileDialog::AnyFile);
        dlgSave->setNameFilters(filters);
        dlgSave->setSizeGripEnabled(true);
        OfferSamplesFolder(dlgSave);
        return dlgSave;
    });
}

void TfrmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto action = [&](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    mmFile = bar->addMenu(tr("ファイル (&File)"));
    mmFile->setObjectName(QStringLiteral("mmFile"));
    mmNew = action(mmFile, "mmNew", tr("新規作成 (&New)"));
    mmOpen = action(mmFile, "mmOpen", tr("開く (&Open)"));
    mmSave = action(mmFile, "mmSave", tr("保存 (&Save)"));
    // Ctrl+O, Ctrl+S and Ctrl+Q, whatever the desktop's theme offers (it may have no Quit key).
    mmOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mmSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mmFile->addSeparator();
    mmSetupMode = action(mmFile, "mmSetupMode", tr("設定モード (Setup &Mode)"));
    mmSetupMode->setCheckable(true);
    mmComPort = action(mmFile, "mmComPort", tr("通信設定 (&ComPort)"));
    mmReconnect = action(mmFile, "mmReconnect", tr("アダプターが戻ったら接続し直す"));
    mmReconnect->setCheckable(true);
    mmFile->addSeparator();
    mmUpdate = action(mmFile, "mmUpdate", tr("ファームウェア更新 (&Update)"));
    mmFile->addSeparator();
    mmQuit = action(mmFile, "mmQuit", tr("終了 (&Quit)"));
    mmQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    mmOption = bar->addMenu(tr("オプション (&Option)"));
    mmOption->setObjectName(QStringLiteral("mmOption"));
    mmRemSetup = action(mmOption, "mmRemSetup", tr("リモコン設定 (&RemSetup)"));

    mmMonitor = bar->addMenu(tr("モニター (&Monitor)"));
    mmMonitor->setObjectName(QStringLiteral("mmMonitor"));

    mmHelp = bar->addMenu(tr("ヘルプ (&Help)"));
    mmHelp->setObjectName(QStringLiteral("mmHelp"));
    mmAbout = action(mmHelp, "mmAbout", tr("バージョン情報 (&About)"));
}

void TfrmMain::connectControls() {
    connect(btnConnect, &QPushButton::clicked, this, &TfrmMain::btnConnectClick);
    connect(btnSend, &QPushButton::clicked, this, &TfrmMain::btnSendClick);
    connect(cmbSend, &SendBox::enterPressed, this, &TfrmMain::cmbSendEnter);
    connect(btnClear, &QPushButton::clicked, this, &TfrmMain::btnClearClick);
    connect(btnKCWrite, &QPushButton::clicked, this, &TfrmMain::btnKCWriteClick);
    connect(btnKCRead, &QPushButton::clicked, this, &TfrmMain::btnKCReadClick);
    connect(btnBps, &QPushButton::clicked, this, &TfrmMain::btnBpsClick);
    connect(tmReset, &QTimer::timeout, this, &TfrmMain::tmResetTimer);
    connect(sGrid, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { sGridSelectCell(row + 1, column); });
    connect(mmNew, &QAction::triggered, this, &TfrmMain::mmNewClick);
    connect(mmOpen, &QAction::triggered, this, &TfrmMain::mmOpenClick);
    connect(mmSave, &QAction::triggered, this, &TfrmMain::mmSaveClick);
    connect(mmSetupMode, &QAction::triggered, this, [this] {
        // The handler decides the check mark itself.
        mmSetupMode->setChecked(!mmSetupMode->isChecked());
        mmSetupModeClick();
    });
    connect(mmComPort, &QAction::triggered, this, &TfrmMain::mmComPortClick);
    connect(mmReconnect, &QAction::triggered, this, &TfrmMain::mmReconnectClick);
    connect(mmUpdate, &QAction::triggered, this, &TfrmMain::mmUpdateClick);
    connect(mmQuit, &QAction::triggered, this, &TfrmMain::mmQuitClick);
    connect(mmRemSetup, &QAction::triggered, this, &TfrmMain::mmRemSetupClick);
    connect(mmAbout, &QAction::triggered, this, &TfrmMain::mmAboutClick);
    connect(&OperationSlot::instance(), &OperationSlot::changed, this, &TfrmMain::UpdateControls);
    connect(&OperationSlot::instance(), &OperationSlot::changed, this, &TfrmMain::refusalOver);
}

// ---- One operation at a time --------------------------------------------------------

bool TfrmMain::TransferRunning() const {
    const std::optional<OperationKind> running = RunningOperation();
    return running == OperationKind::KeyCodeWrite || running == OperationKind::KeyCodeRead;
}

void TfrmMain::UpdateControls() {
    // Whatever talks to the receiver or changes the port waits for the
    // operation running now; the table waits for a transfer, so that what is
    // sent is what is shown and a read fills a table nobody edits. Scrolling,
    // the monitor, copying text, the log's clearing and quitting stay live.
    const bool idle = !OperationRunning();
    const bool transfer = TransferRunning();
    for (QWidget* w : {static_cast<QWidget*>(btnConnect), static_cast<QWidget*>(btnKCWrite),
                       static_cast<QWidget*>(btnKCRead), static_cast<QWidget*>(btnBps),
                       static_cast<QWidget*>(btnSend)})
        w->setEnabled(idle);
    for (QAction* a : {mmSetupMode, mmComPort, mmUpdate, mmRemSetup}) a->setEnabled(idle);
    for (QAction* a : {mmNew, mmOpen, mmSave}) a->setEnabled(!transfer);
    sGrid->setEditTriggers(transfer ? QAbstractItemView::NoEditTriggers : kGridEditing);
}

QString TfrmMain::RunningText(OperationKind kind) {
    switch (kind) {
        case OperationKind::KeyCodeWrite:
            return tr("Tx Code を登録中です");
        case OperationKind::KeyCodeRead:
            return tr("Tx Code を読込中です");
        case OperationKind::PortSearch:
            return tr("ポートを探しています");
        case OperationKind::Connection:
            return tr("接続を切り替えています");
        case OperationKind::PortSettings:
            return tr("通信設定中です");
        case OperationKind::SendBox:
            return tr("送信中です");
        case OperationKind::SetupMode:
            return tr("設定モードを切り替えています");
        case OperationKind::LineParameters:
            return tr("受信機の通信設定を変更中です");
        case OperationKind::SetupWindow:
        case OperationKind::SetupAction:
            return tr("リモコン設定中です");
        case OperationKind::FirmwareUpdate:
        case OperationKind::FirmwareDownload:
            return tr("ファームウェア更新中です");
        case OperationKind::ResetCycle:
            return tr("受信機の再起動を待っています");
        case OperationKind::PortVanished:
            return tr("無くなったポートを閉じています");
        case OperationKind::Reconnect:
            return tr("戻ったポートを開いています");
    }
    return {};
}

void TfrmMain::refused() {
    Sound::play(QStringLiteral("chord.wav"));
    // Said where the operator looks, until what runs has ended.
    const std::optional<OperationKind> running = RunningOperation();
    if (!running) return;
    if (refusalText_.isEmpty()) textBeforeRefusal_ = sBarPanel1->text();
    refusalText_ = tr("%1。終わるまでお待ち下さい。").arg(RunningText(*running));
    sBarPanel1->setText(refusalText_);
}

void TfrmMain::refusalOver() {
    if (refusalText_.isEmpty() || OperationRunning()) return;
    // Unless something else has been said there since.
    if (sBarPanel1->text() == refusalText_) sBarPanel1->setText(textBeforeRefusal_);
    refusalText_.clear();
}

void TfrmMain::fillSendBox() {
    cmbSend->clear();
    for (const QByteArray& item : Cmd::SendBoxItems(ProductVariant)) cmbSend->addItem(text(item));
    cmbSend->setCurrentIndex(0);
}

// ---- Showing, closing, resizing -------------------------------------------------

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (firstShown_) return;
    firstShown_ = true;
    // The bottom panel starts 224 pixels high; the grid takes the rest.
    Splitter1->setSizes({std::max(0, Splitter1->height() - 224 - Splitter1->handleWidth()), 224});
    // Let the window appear before the port search, which can take a while.
    QTimer::singleShot(0, this, &TfrmMain::FormShow);
}

QString TfrmMain::datFolder() const {
    const QString folder = ProgramFiles::path(QStringLiteral("Dat"));
    Folders::make(folder);  // private where the program's folder is (~/.config/...)
    return folder;
}

void TfrmMain::FormShow() {
    if (DataFileName.isEmpty()) {
        const QString dat = datFolder();
        for (const LazyFileDialog& d : {dlgOpen, dlgSave})
            d.whenMade([dat](QFileDialog* d) {
                d->setDirectory(dat);
                d->selectFile(QString());
            });
    } else {
        dlgOpen.whenMade([path = pathText(DataFileName)](QFileDialog* dlgOpen) {
            dlgOpen->selectNameFilter(dlgOpen->nameFilters().first());
            dlgOpen->setDefaultSuffix(QStringLiteral("Csv"));
            dlgOpen->selectFile(path);
        });
        LoadKeyCodeFile(pathText(DataFileName));
    }
    sGrid->setFocus();
    {
        Operation search(OperationKind::PortSearch);
        if (!search) return;  // cannot happen at the first showing
        const QByteArray given = PortForThisRun();
        if (!ProbePorts() && !given.isEmpty() && !QuitRequested()) {
            // The operator named the port; no other receiver is taken instead.
            ShowLinkStatus();
            QMessageBox box(QMessageBox::Warning, tr("Warning"),
                            pathText(given) + tr(" が応答しません。--port で起動している間、"
                                                 "他のポートは探しません。"),
                            QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("PortSilentBox"));
            ShowModal(&box);
            return;
        }
    }
    ShowLinkStatus();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Whatever is running stops; nothing new starts from here on.
    RequestQuit();
    if (NestedWaits() > 0) {
        // A handler is still waiting (a transfer, a search, a dialog). Its
        // wait has ended: let it unwind as after a failure, which puts the
        // settings and the table back in order, and close after that.
        event->ignore();
        RunWhenUnwound(this, [this] { close(); });
        return;
    }
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    event->accept();
}

void TfrmMain::FormClose() {
    // Other windows close first, with their own closing steps: the setup
    // window saves its device file and returns the receiver from its setup
    // state while the port is still open.
    CloseSetupWindow();
    CloseDownloadWindow();
    AutoSaveKeyCodes();
    SaveSettings();
    ClosePort();
    // After the port, so that the last lines sent are in the log.
    monitorControls->stopLog();
}

void TfrmMain::mmQuitClick() {
    close();
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfrmMain::FormResize() {
    const int clientWidth = width();
    const int w =
        (clientWidth - sGrid->columnWidth(0) - sGrid->columnWidth(2) - sGrid->columnWidth(3)) / 2 -
        14;
    sGrid->setColumnWidth(1, w);
    sGrid->setColumnWidth(4, w);
    if (sGrid->height() < 100 && Splitter1->height() > 0) {
        // Give the grid its room back.
        const int half = height() / 2;
        Splitter1->setSizes({std::max(0, Splitter1->height() - half), half});
    }
}

// ---- Link state shown ------------------------------------------------------------

void TfrmMain::showLinkStatus(bool open, const QByteArray& portName) {
    // A port opened by the operator (or by the search that ends here) ends
    // the wait for a vanished one; the candidates of a running search do not,
    // nor does the state shown again for the same opening (a port that has
    // just vanished is still open until its message has been seen).
    if (open && !Probing && PortOpenings() != shownOpening_) {
        shownOpening_ = PortOpenings();
        CancelWaitingForAdapter();
        if (adapterReturn_) adapterReturn_->remember(portName);
    }
    if (open) portRow_ = JournalRowForPort(portName);
    btnConnect->setText(open ? tr("接続中") : tr("接続"));
    QPalette p = btnConnect->palette();
    p.setColor(QPalette::ButtonText,
               open ? kLinkBlue : QApplication::palette().color(QPalette::WindowText));
    btnConnect->setPalette(p);
    sBarPanel0->setText(pathText(portName) +
                        (open ? QStringLiteral(":OK") : QStringLiteral(":OFF")));
    if (!open && WaitingForAdapter()) showWaitingForAdapter();
}

void TfrmMain::showOpenFailure(const QString& message, const QString& reason) {
    QMessageBox box(QMessageBox::Warning, tr("Warning"), message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("OpenFailureBox"));
    box.setDetailedText(reason);
    ShowModal(&box);
}

void TfrmMain::showSettingsError(const QString& message) {
    sBarPanel1->setText(message);
}

void TfrmMain::showRateMismatch(const QByteArray& portName, int wanted, int actual, int below,
                                int above) {
    // The port is open as the settings say, but the receiver will not read
    // its line: the operator must hear why and what to choose instead.
    QStringList nearest;
    for (const int rate : {below, above})
        if (rate > 0) nearest << QString::number(rate);
    const QString text =
        tr("%1 は %2 bit/s を出せません（%3 bit/s になります）。%4 bit/s を選んで下さい。")
            .arg(pathText(portName))
            .arg(wanted)
            .arg(actual)
            .arg(nearest.join(QStringLiteral(" / ")));
    sBarPanel1->setText(text);
    AddBoundedLine(*memoRecv, bytes(text), kMainMonitorLimit);
}

JournalRow TfrmMain::changeRow(const QString& operation, const QString& result,
                               const QString& file) {
    if (portRow_.port != pathText(ComSettings.PortName))
        portRow_ = JournalRowForPort(ComSettings.PortName);
    JournalRow row = portRow_;
    row.receiver = text(receiverVersion_);
    row.receiverId = text(receiverId_);
    row.operation = operation;
    row.file = file;
    row.result = result;
    return row;
}

void TfrmMain::RecordChange(const QString& operation, const QString& result, const QString& file,
                            const QByteArray& sent) {
    JournalRow row = changeRow(operation, result, file);
    row.sent = sent;  // hashed where the row is written
    Journal::record(std::move(row));
}

void TfrmMain::RecordChange(const QString& operation, const QString& result, const QString& file,
                            std::function<QByteArray()> makeSent) {
    JournalRow row = changeRow(operation, result, file);
    row.makeSent = std::move(makeSent);
    Journal::record(std::move(row));
}

QString TfrmMain::SendResult() {
    if (QuitRequested()) return QStringLiteral("interrupted: the program was closing, not sent");
    if (!ComSettings.IsOpen) return QStringLiteral("failed: the port is not open");
    const QString why = SendFailure();
    return why.isEmpty() ? QStringLiteral("sent") : QStringLiteral("failed: ") + why;
}

void TfrmMain::showJournalFailure(const QString& message) {
    // The journal's own words ("journal not written: ..."), as a sentence.
    sBarPanel1->setText(message.left(1).toUpper() + message.mid(1));
}

void TfrmMain::addMonitorLine(const QByteArray& line) {
    AddBoundedLine(*memoRecv, line, kMainMonitorLimit);
}

void TfrmMain::portVanished() {
    if (!ComSettings.IsOpen) return;
    const QByteArray port = ComSettings.PortName;
    if (OperationRunning()) {
        // The operation running finds the port gone by itself and ends as
        // after a failure (a download waiting for the boot loader is ended
        // here, it would wait for ever); the operator hears of it after.
        if (frmDownload) frmDownload->PortLost();
        RunWhenIdle(this, [this, port] { tellPortVanished(port); });
        return;
    }
    tellPortVanished(port);
}

void TfrmMain::tellPortVanished(const QByteArray& port) {
    if (QuitRequested() || ComSettings.PortName != port) return;  // another port is in use
    if (ComSettings.IsOpen) {
        // The empty line lets the link notice a dead port; a port opened
        // again since, that answers, is not concerned.
        SendLine(Cmd::kEmptyProbe);
        if (!ComSettings.IsError) return;
    }
    Operation op(OperationKind::PortVanished);
    if (!op) {
        RunWhenIdle(this, [this, port] { tellPortVanished(port); });
        return;
    }
    // The wait begins before the message, so that an adapter that is
    // plugged in again while the message is still up is not missed.
    if (ReconnectOnReturn && adapterReturn_) {
        returnedPort_.clear();
        versionBeforeVanish_ = receiverVersion_;
        adapterReturn_->wait(port);
    }
    QMessageBox box(QMessageBox::Warning, tr("確認"),
                    pathText(port) + tr(" が閉じられました。\n通信設定をやり直して下さい。"),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("PortClosedBox"));
    ShowModal(&box);
    ClosePort();
    ProbeDone = true;
    if (WaitingForAdapter()) showWaitingForAdapter();
}

// ---- Connection, send box, service mode, reset ----------------------------------------

void TfrmMain::ToggleConnection() {
    Operation op(OperationKind::Connection);
    if (!op) return refused();
    if (ComSettings.IsOpen) {
        SendLine(Cmd::kSetupExit);
        WaitReply(500);  // a pause that ends early on any acknowledgement
        ClosePort();
    } else if (OpenPort(true)) {
        SendLine(Cmd::kVer);
    }
}

void TfrmMain::btnSendClick() {
    Operation op(OperationKind::SendBox);
    if (!op) return refused();
    SendLine(bytes(cmbSend->currentText()));
    cmbSend->remember();
}

void TfrmMain::cmbSendEnter() {
    // Enter takes the line into the list; only Send sends it.
    cmbSend->remember();
    btnSend->setFocus();
}

void TfrmMain::btnClearClick() {
    memoRecv->clear();
}

void TfrmMain::sBarDblClick() {
    Operation op(OperationKind::SetupMode);
    if (!op) return refused();
    toggleServiceMode();
}

void TfrmMain::toggleServiceMode() {
    if (ServiceMode) {
        ServiceMode = false;
        SendLine(Cmd::kSetupExit);
        return;
    }
    ServiceMode = true;
    // With the option menu on screen (setup mode of a radio or EnOcean
    // receiver) the service controls appear at once; otherwise they come with
    // the next entry into setup mode.
    if (mmOption->menuAction()->isVisible()) EnterSetupMode();
    if (!ComSettings.IsOpen) OpenPort(true);
    if (ComSettings.IsOpen) SendLine(Cmd::kVersionF);
}

void TfrmMain::OnSystemReset() {
    tmReset->setInterval(500);
    tmReset->start();
    if (KeepMonitorOnReset)
        KeepMonitorOnReset = false;
    else
        memoRecv->clear();
}

void TfrmMain::tmResetTimer() {
    tmReset->stop();
    runResetCycle();
}

void TfrmMain::runResetCycle() {
    // The port is closed and reopened here: never under a transfer or a
    // dialog's search. The firmware update's entry waits for this very cycle
    // (the receiver restarts at the download speed), so it runs inside that.
    std::optional<Operation> op;
    if (RunningOperation() != OperationKind::FirmwareUpdate) {
        op.emplace(OperationKind::ResetCycle);
        if (!*op) {
            if (!resetCycleWaiting_) {
                resetCycleWaiting_ = true;
                RunWhenIdle(this, [this] {
                    resetCycleWaiting_ = false;
                    runResetCycle();
                });
            }
            return;
        }
    }
    if (SetupWindowOnScreen()) {
        CloseSetupWindow();
        toggleServiceMode();
    }
    ClosePort();
    ReplyFlag.clear();
    WaitReply(500);  // the port is closed: a pause
    if (OpenPort(true)) SendLine(Cmd::kVer);
}

void TfrmMain::mmComPortClick() {
    Operation op(OperationKind::PortSettings);
    if (!op) return refused();
    ClosePort();
    if (ShowModal(frmCom) == QDialog::Accepted) {
        SaveSettings();
        // The operator chose another port: the vanished one is not waited
        // for any more.
        if (adapterReturn_ && WaitingForAdapter() &&
            ComSettings.PortName != adapterReturn_->portName())
            CancelWaitingForAdapter();
    }
    OpenPort(true);
}

QString TfrmMain::AboutText() const {
    return tr("vserlnk-tool %1 (%2)\nV-SERLNK-%3 の設定ツール\nMIT ライセンス\n\n設定: %4\n"
              "表: %5\nジャーナル: %6")
        .arg(QStringLiteral(VSL_VERSION), kVersionLabel, ModelCodeOf(ProductVariant),
             QDir::toNativeSeparators(SettingsFilePath()),
             QDir::toNativeSeparators(ProgramFiles::path(QStringLiteral("Dat"))),
             QDir::toNativeSeparators(Journal::path()));
}

void TfrmMain::mmAboutClick() {
    QMessageBox box(QMessageBox::Information, tr("バージョン情報"), AboutText(), QMessageBox::Ok,
                    this);
    box.setObjectName(QStringLiteral("AboutBox"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    ShowModal(&box);
}

bool TfrmMain::updateThisModel() {
    // An image names no model: it is for this build's. A receiver that
    // named another one in its last version reply is updated only when the
    // operator says so.
    const QString receiver = text(ModelOfVersionReply(receiverVersion_));
    const QString build = ModelCodeOf(ProductVariant);
    if (receiver.isEmpty() || build.isEmpty() || receiver == build) return true;
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    tr("The receiver is a V-SERLNK-%1; this tool updates the "
                       "V-SERLNK-%2.\nUpdate its firmware all the same?")
                        .arg(receiver, build),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("OtherModelBox"));
    box.setDefaultButton(QMessageBox::No);
    return ShowModal(&box) == QMessageBox::Yes;
}

void TfrmMain::mmUpdateClick() {
    std::optional<Operation> op(std::in_place, OperationKind::FirmwareUpdate);
    if (!*op) return refused();
    if (!updateThisModel()) return;
    // The answers do not matter here; only a program that is closing ends
    // the sequence.
    const auto wait = [](uint32_t ms) {
        WaitReply(ms);
        return !QuitRequested();
    };
    if (!ComSettings.IsOpen) {
        OpenPort(true);
        if (!wait(500)) return;  // a pause
    }
    // The receiver into setup mode and to the download speed; the tool
    // follows. Without an answer the window opens all the same.
    FirmwareUpdate& update = frmDownload->Update();
    update.begin(this);
    if (!update.enterSetupMode(1000)) return;
    if (!update.toDownloadSpeed(1000)) return;
    // The receiver restarts at the new speed; the reset cycle reopens the
    // port meanwhile.
    ReplyFlag.clear();
    if (!wait(2000)) return;
    memoRecv->clear();

    frmDownload->DownloadState = TfrmDownload::Idle;
    // The download window runs operations of its own (a download, its port
    // settings, a line typed in it).
    op.reset();
    if (ShowModal(frmDownload) == QDialog::Accepted) {
        op.emplace(OperationKind::FirmwareUpdate);
        if (!*op) return;        // something else took the port meanwhile
        if (!wait(500)) return;  // a pause
        SendLine(Cmd::kVer);
    }
}

void TfrmMain::receiverLineChanged(const QByteArray& line) {
    RecordChange(
        QStringLiteral("line parameters: ") + text(line) + QStringLiteral(" (firmware update)"),
        SendResult());
}

void TfrmMain::mmRemSetupClick() {
    ShowSetupWindow();
}

void TfrmMain::ShowSetupWindow() {
    if (frmSetup->isVisible()) {
        // Already open beside the main window (service mode).
        frmSetup->raise();
        frmSetup->activateWindow();
        return;
    }
    Operation op(OperationKind::SetupWindow);
    if (!op) return refused();
    if (!ComSettings.IsOpen && !OpenPort(true)) return;
    if (ProductVariant == 2 || ProductVariant == 3) {
        // The radio report that answers fills the window's controls; without
        // one the window opens all the same.
        SendLine(Cmd::kRadioQuery);
        if (!WaitReply(500) && QuitRequested()) return;
    }
    // The window's showing runs its own steps, and its actions are
    // operations of their own.
    op.release();
    if (ServiceMode)
        frmSetup->show();
    else
        ShowModal(frmSetup);
}

// ---- Setup mode and the receiver's line parameters ------------------------------------

bool TfrmMain::SetupModeShown() const {
    return !btnBps->isHidden();
}

void TfrmMain::OnVersionReply(const QByteArray& reply) {
    receiverVersion_ = reply;
    if (InSetupMode(reply)) {
        if (!SetupModeShown()) {
            // An infrared receiver reports its code in setup mode; following
            // it switches service mode on.
            // The code is a report like any other: for whoever takes them
            // (this window, and the setup window).
            if (reply.contains(Cmd::kIrCustom)) {
                emit LinkReplies().identityReply(reply);
                ServiceMode = true;
            }
            if (reply.contains(Cmd::kIrId)) {
                emit LinkReplies().identityReply(reply);
                ServiceMode = true;
            }
            EnterSetupMode();
        }
        if (SetupWindowOnScreen()) {
            const ReceiverLineParameters p = ParseLineParameters(reply);
            ComSettings.BaudRate = p.baudRate;
            if (!p.parity.isEmpty()) ComSettings.Parity = p.parity;
            ComSettings.StopBits = p.stopBits;
            ComSettings.IsRTS = p.rts;
            AddBoundedLine(*memoRecv,
                           Cmd::LinkParameters(ComSettings.BaudRate, ComSettings.Parity,
                                               ComSettings.StopBits, ComSettings.IsRTS),
                           kMainMonitorLimit);
            SaveSettings();
        }
    } else if (SetupModeShown()) {
        LeaveSetupMode();
    }
    // The router takes the reply as the answer to the line it belongs to.
    AddBoundedLine(*memoRecv, reply, kMainMonitorLimit);
}

void TfrmMain::EnterSetupMode() {
    Sound::play(QStringLiteral("notifyW10.wav"));
    btnKCWrite->show();
    btnKCRead->show();
    btnBps->show();
    mmOption->menuAction()->setVisible(ProductVariant > 1);
    mmSetupMode->setChecked(true);
    if (ServiceMode) {
        mmOption->menuAction()->setVisible(true);
        cmbSend->show();
        btnSend->show();
    }
    memoRecv->clear();
}

void TfrmMain::LeaveSetupMode() {
    Sound::play(QStringLiteral("notify.wav"));
    btnKCWrite->hide();
    btnKCRead->hide();
    btnBps->hide();
    mmOption->menuAction()->setVisible(false);
    mmSetupMode->setChecked(false);
    ServiceMode = false;
    cmbSend->hide();
    btnSend->hide();
}

void TfrmMain::mmSetupModeClick() {
    Operation op(OperationKind::SetupMode);
    if (!op) return refused();
    if (mmSetupMode->isChecked()) {
        mmSetupMode->setChecked(false);
        SendLine(Cmd::kSetupExit);
    } else {
        mmSetupMode->setChecked(true);
        SendLine(Cmd::kVersionS);
    }
}

void TfrmMain::btnBpsClick() {
    Operation op(OperationKind::LineParameters);
    if (!op) return refused();
    KeepMonitorOnReset = true;
    const QRect frame = frameGeometry();
    frmPopupMenu->move(frame.left() + frame.width() - 170, frame.top() + 82);
    frmPopupMenu->Tag = TfrmPopupMenu::ComPort;
    if (ShowModal(frmPopupMenu) != QDialog::Accepted) {
        KeepMonitorOnReset = false;
        return;
    }
    const int rate = ParseWholeNumber(frmPopupMenu->cmbBps->currentText().toLatin1())
                         .value_or(ComSettings.BaudRate);
    const QByteArray parity = bytes(frmPopupMenu->cmbParity->currentText());
    const int stopBits = frmPopupMenu->cmbSBits->currentText() == QLatin1String("S1") ? 1 : 2;
    const bool rts = frmPopupMenu->ckRTS->isChecked();
    if (rate == ComSettings.BaudRate && parity == ComSettings.Parity &&
        stopBits == ComSettings.StopBits && rts == ComSettings.IsRTS)
        return;  // nothing changed: nothing is sent
    ComSettings.BaudRate = rate;
    ComSettings.Parity = parity;
    ComSettings.StopBits = stopBits;
    ComSettings.IsRTS = rts;
    SaveSettings();
    // The receiver restarts with the new parameters and says "SystemReset";
    // the reset cycle reopens the port with them.
    const QByteArray line = Cmd::LinkParameters(rate, parity, stopBits, rts);
    SendLine(line);
    // No answer is awaited: the receiver restarts instead.
    RecordChange(QStringLiteral("line parameters: ") + text(line), SendResult());
}

// ---- Replies ---------------------------------------------------------------------------

void TfrmMain::OnOtherLine(const QByteArray& text) {
    AddBoundedLine(*memoRecv, text, kMainMonitorLimit);
}

void TfrmMain::OnIdentityReply(const QByteArray& reply) {
    // The journal names the receiver by its own id; the setup window takes
    // the report itself.
    const IdentityReport report = ParseIdentityReport(reply);
    if (report.deviceId) receiverId_ = report.deviceId->trimmed();
    if (ServiceMode) AddBoundedLine(*memoRecv, reply, kMainMonitorLimit);
}

void TfrmMain::OnKeyCodeReply(const QByteArray& reply) {
    // During a write a reply is only an acknowledgement (the router's).
    if (WriteInProgress || !ReadInProgress) return;
    heardKeyCodes_ << reply;
}

void TfrmMain::ShowHeardKeyCodes() {
    for (const QByteArray& reply : std::exchange(heardKeyCodes_, {})) {
        const std::optional<KeyCodeReply> key = ParseKeyCodeReply(reply);
        if (!key) continue;
        SetCell(1, key->key, text(key->txCode));
        SetCell(2, key->key, text(key->delimit));
        SetCell(3, key->key, text(key->repeat));
    }
}
