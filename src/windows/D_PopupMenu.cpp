#include "windows/D_PopupMenu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include "core/link/Settings.h"

namespace {

// The blue frame around the panel and the panel's own sky blue: quiet
// shades that keep dark text readable.
const QColor kFrameBlue(0x2f, 0x5e, 0x9e);
const QColor kPanelSkyBlue(0xa6, 0xca, 0xf0);

// Where every group sits in the panel, and how much the panel adds around
// the shown group (the close button's row above it, a margin on each side).
constexpr QPoint kGroupOrigin(8, 20);
constexpr int kPanelExtraWidth = 16;
constexpr int kPanelExtraHeight = 28;
// The panel's place in the window, and the blue frame that shows around it.
constexpr QPoint kPanelOrigin(2, 2);
constexpr int kFrame = 2;
constexpr int kCloseSize = 18;

// The rates the list offers. A rate in the settings that is none of them
// is shown as one more entry behind these, for that showing only.
const QStringList kBaudRates = {"2400", "4800", "9600", "19200", "38400", "57600", "115200"};
const QStringList kParities = {"NONE", "ODD", "EVEN"};
const QStringList kStopBits = {"S1", "S2"};
const QStringList kMaxKeys = {"18", "27", "32", "48", "70"};
constexpr int kMaxKeysPreset = 4;  // "70"

template <typename W, typename... Args>
W* make(QWidget* parent, const char* name, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QGroupBox* makeGroup(QWidget* parent, const char* name, const QString& caption, int w, int h) {
    auto* g = make<QGroupBox>(parent, name, caption);
    g->setFixedSize(w, h);
    return g;
}

}  // namespace

TfrmPopupMenu::TfrmPopupMenu(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("frmPopupMenu"));
    buildControls();
    connectControls();
    FormCreate();
}

void TfrmPopupMenu::buildControls() {
    QFont f = font();
    f.setPointSize(9);
    setFont(f);

    QPalette outer = palette();
    outer.setColor(QPalette::Window, kFrameBlue);
    setPalette(outer);
    setAutoFillBackground(true);

    pnlBase = make<QFrame>(this, "pnlBase");
    QPalette inner = palette();
    inner.setColor(QPalette::Window, kPanelSkyBlue);
    pnlBase->setPalette(inner);
    pnlBase->setAutoFillBackground(true);
    pnlBase->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnlBase->setLineWidth(kFrame);
    // The close button follows the panel's right edge as the panel resizes.
    pnlBase->installEventFilter(this);

    btnClose = make<QPushButton>(pnlBase, "btnClose", QStringLiteral("X"));
    QFont bold = btnClose->font();
    bold.setBold(true);
    btnClose->setFont(bold);
    btnClose->setFixedSize(kCloseSize, kCloseSize);

    // Group 0: delimiter.
    gboxDlmt = makeGroup(pnlBase, "gboxDlmt", tr("Delimiter Setting"), 108, 189);
    rbCRLF = make<QRadioButton>(gboxDlmt, "rbCRLF", QStringLiteral("CRLF"));
    rbCR = make<QRadioButton>(gboxDlmt, "rbCR", QStringLiteral("CR"));
    rbLF = make<QRadioButton>(gboxDlmt, "rbLF", QStringLiteral("LF"));
    rbETX = make<QRadioButton>(gboxDlmt, "rbETX", QStringLiteral("ETX"));
    rbNone = make<QRadioButton>(gboxDlmt, "rbNone", tr("None"));
    int y = 20;
    for (QRadioButton* rb : {rbCRLF, rbCR, rbLF, rbETX, rbNone}) {
        rb->setGeometry(12, y, 88, 18);
        y += 19;
    }
    rbCRLF->setChecked(true);
    btnDmtThisKey = make<QPushButton>(gboxDlmt, "btnDmtThisKey", tr("This Key"));
    btnDmtThisKey->setGeometry(8, 120, 92, 25);
    btnDmtAllKey = make<QPushButton>(gboxDlmt, "btnDmtAllKey", tr("All Key"));
    btnDmtAllKey->setGeometry(8, 153, 92, 25);

    // Group 1: repeat.
    gboxRep = makeGroup(pnlBase, "gboxRep", tr("Repeat Setting"), 108, 115);
    ckRep = make<QCheckBox>(gboxRep, "ckRep", tr("Key Repeat"));
    ckRep->setGeometry(12, 20, 92, 20);
    btnRepThisKey = make<QPushButton>(gboxRep, "btnRepThisKey", tr("This Key"));
    btnRepThisKey->setGeometry(8, 48, 92, 25);
    btnRepAllKey = make<QPushButton>(gboxRep, "btnRepAllKey", tr("All Key"));
    btnRepAllKey->setGeometry(8, 80, 92, 25);

    // Group 2: create new.
    gboxNew = makeGroup(pnlBase, "gboxNew", tr("Create New"), 161, 115);
    ckSno = make<QCheckBox>(gboxNew, "ckSno", tr("Code is Serial number"));
    ckSno->setGeometry(6, 20, 153, 20);
    lblMaxKey = make<QLabel>(gboxNew, "lblMaxKey", tr("Max of Keys : "));
    lblMaxKey->setGeometry(8, 49, 86, 20);
    cmbMaxKey = make<QComboBox>(gboxNew, "cmbMaxKey");
    cmbMaxKey->setEditable(true);
    // Typed numbers are read by the caller, not collected into the list.
    cmbMaxKey->setInsertPolicy(QComboBox::NoInsert);
    cmbMaxKey->addItems(kMaxKeys);
    cmbMaxKey->setGeometry(94, 48, 58, 22);
    btnNew = make<QPushButton>(gboxNew, "btnNew", tr("Create"));
    btnNew->setGeometry(40, 80, 80, 25);

    // Group 3: the receiver's line parameters.
    gboxBps = makeGroup(pnlBase, "gboxBps", tr("COM Port Setting"), 142, 185);
    lblBps = make<QLabel>(gboxBps, "lblBps", tr("BaudRate"));
    lblBps->setGeometry(6, 22, 58, 20);
    cmbBps = make<QComboBox>(gboxBps, "cmbBps");
    cmbBps->addItems(kBaudRates);
    cmbBps->setGeometry(64, 21, 74, 22);
    lblParity = make<QLabel>(gboxBps, "lblParity", tr("Parity"));
    lblParity->setGeometry(6, 52, 58, 20);
    cmbParity = make<QComboBox>(gboxBps, "cmbParity");
    cmbParity->addItems(kParities);
    cmbParity->setGeometry(64, 51, 74, 22);
    lblSBits = make<QLabel>(gboxBps, "lblSBits", tr("StopBits"));
    lblSBits->setGeometry(6, 82, 58, 20);
    cmbSBits = make<QComboBox>(gboxBps, "cmbSBits");
    cmbSBits->addItems(kStopBits);
    cmbSBits->setGeometry(64, 81, 74, 22);
    ckRTS = make<QCheckBox>(gboxBps, "ckRTS", tr("RTS Control"));
    ckRTS->setGeometry(8, 112, 128, 20);
    btnBps = make<QPushButton>(gboxBps, "btnBps", tr("Change"));
    btnBps->setGeometry(21, 148, 100, 25);

    // Group 4: a registered device.
    gboxDev = makeGroup(pnlBase, "gboxDev", tr("DevID Setting"), 101, 129);
    rbPause = make<QRadioButton>(gboxDev, "rbPause", tr("Pause"));
    rbPause->setGeometry(12, 20, 84, 18);
    rbResume = make<QRadioButton>(gboxDev, "rbResume", tr("Resume"));
    rbResume->setGeometry(12, 40, 84, 18);
    rbDelete = make<QRadioButton>(gboxDev, "rbDelete", tr("Delete"));
    rbDelete->setGeometry(12, 60, 84, 18);
    rbPause->setChecked(true);
    btnDevID = make<QPushButton>(gboxDev, "btnDevID", tr("Set"));
    btnDevID->setGeometry(8, 92, 85, 25);

    // A double click on the frame of the delimiter and repeat groups is a
    // quick way out of the panel.
    gboxDlmt->installEventFilter(this);
    gboxRep->installEventFilter(this);

    // Before the first showing the panel is big enough for any group.
    pnlBase->setGeometry(
        QRect(kPanelOrigin, QSize(161 + kPanelExtraWidth, 189 + kPanelExtraHeight)));
    setFixedSize(pnlBase->size() + QSize(2 * kFrame, 2 * kFrame));
}

void TfrmPopupMenu::connectControls() {
    connect(btnDmtThisKey, &QPushButton::clicked, this, &TfrmPopupMenu::btnDmtThisKeyClick);
    connect(btnDmtAllKey, &QPushButton::clicked, this, &TfrmPopupMenu::btnDmtAllKeyClick);
    connect(btnRepThisKey, &QPushButton::clicked, this, &TfrmPopupMenu::btnRepThisKeyClick);
    connect(btnRepAllKey, &QPushButton::clicked, this, &TfrmPopupMenu::btnRepAllKeyClick);
    connect(btnNew, &QPushButton::clicked, this, &TfrmPopupMenu::btnNewClick);
    connect(btnBps, &QPushButton::clicked, this, &TfrmPopupMenu::btnBpsClick);
    connect(btnDevID, &QPushButton::clicked, this, &TfrmPopupMenu::btnDevIDClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmPopupMenu::btnCloseClick);
}

void TfrmPopupMenu::FormCreate() {
    // All groups share one place; only the chosen one is shown.
    for (QGroupBox* g : {gboxDlmt, gboxRep, gboxNew, gboxBps, gboxDev}) g->move(kGroupOrigin);
}

void TfrmPopupMenu::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TfrmPopupMenu::FormShow() {
    for (QGroupBox* g : {gboxDlmt, gboxRep, gboxNew, gboxBps, gboxDev}) g->hide();

    switch (Tag) {
        case Delimiter:
            fitPanelTo(gboxDlmt);
            gboxDlmt->show();
            btnDmtThisKey->setFocus();
            break;
        case Repeat:
            fitPanelTo(gboxRep);
            gboxRep->show();
            btnRepThisKey->setFocus();
            break;
        case CreateNew:
            fitPanelTo(gboxNew);
            // A new table always starts from these, whatever was used last.
            ckSno->setChecked(false);
            cmbMaxKey->setCurrentIndex(kMaxKeysPreset);
            gboxNew->show();
            btnNew->setFocus();
            break;
        case ComPort:
            fitPanelTo(gboxBps);
            presetComPort();
            gboxBps->show();
            btnBps->setFocus();
            break;
        case DevId:
            fitPanelTo(gboxDev);
            gboxDev->show();
            btnDevID->setFocus();
            break;
        default:
            // No group: the panel keeps its size.
            break;
    }

    pnlBase->move(kPanelOrigin);
    setFixedSize(pnlBase->size() + QSize(2 * kFrame, 2 * kFrame));
}

void TfrmPopupMenu::fitPanelTo(const QGroupBox* group) {
    pnlBase->resize(group->width() + kPanelExtraWidth, group->height() + kPanelExtraHeight);
}

void TfrmPopupMenu::presetComPort() {
    // A rate shown last time that is not one of the offered rates goes away
    // again: the list holds the offered rates and at most the current one.
    while (cmbBps->count() > kBaudRates.size()) cmbBps->removeItem(cmbBps->count() - 1);
    int rateIndex = -1;
    for (int i = 0; i < kBaudRates.size(); ++i) {
        if (kBaudRates[i].toInt() == ComSettings.BaudRate) {
            rateIndex = i;
            break;
        }
    }
    if (rateIndex < 0) {
        // The list cannot be typed into, so the rate in use becomes an entry
        // of its own: "Change" without touching the box reads it back as it is.
        cmbBps->addItem(QString::number(ComSettings.BaudRate));
        rateIndex = cmbBps->count() - 1;
    }
    cmbBps->setCurrentIndex(rateIndex);

    // A parity word the list does not know leaves the selection as it was.
    const int parityIndex = cmbParity->findText(QString::fromLatin1(ComSettings.Parity));
    if (parityIndex >= 0) cmbParity->setCurrentIndex(parityIndex);

    if (ComSettings.StopBits == 1) cmbSBits->setCurrentIndex(0);
    if (ComSettings.StopBits == 2) cmbSBits->setCurrentIndex(1);

    ckRTS->setChecked(ComSettings.IsRTS);
}

void TfrmPopupMenu::btnDmtThisKeyClick() {
    DlmtThisKey = true;
    DlmtAllKey = false;
    accept();
}

void TfrmPopupMenu::btnDmtAllKeyClick() {
    DlmtThisKey = false;
    DlmtAllKey = true;
    accept();
}

void TfrmPopupMenu::btnRepThisKeyClick() {
    RepThisKey = true;
    RepAllKey = false;
    accept();
}

void TfrmPopupMenu::btnRepAllKeyClick() {
    RepThisKey = false;
    RepAllKey = true;
    accept();
}

void TfrmPopupMenu::btnNewClick() {
    accept();
}

void TfrmPopupMenu::btnBpsClick() {
    accept();
}

void TfrmPopupMenu::btnDevIDClick() {
    accept();
}

void TfrmPopupMenu::btnCloseClick() {
    reject();
}

void TfrmPopupMenu::gboxDlmtDblClick() {
    reject();
}

void TfrmPopupMenu::gboxRepDblClick() {
    reject();
}

bool TfrmPopupMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnlBase && event->type() == QEvent::Resize) {
        btnClose->move(pnlBase->width() - kFrame - kCloseSize, kFrame);
    } else if (event->type() == QEvent::MouseButtonDblClick &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Only the group's own frame and background arrive here; its buttons
        // take their clicks themselves.
        if (watched == gboxDlmt) {
            gboxDlmtDblClick();
            return true;
        }
        if (watched == gboxRep) {
            gboxRepDblClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
