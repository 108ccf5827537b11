#include "windows/D_Com.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/commands/Numbers.h"
#include "core/link/Link.h"
#include "core/link/Settings.h"
#include "platform/PortWatcher.h"
#include "windows/Forms.h"
#include "windows/ShowModal.h"
#include "windows/WidgetText.h"

namespace {
// "無し": the settings' word for no header or no delimiter. The lists show
// it in the reader's language; what is kept is always this word.
const QString kNone = QStringLiteral("無し");
const char* const kNoneShown = QT_TRANSLATE_NOOP("TfrmCom", "無し");

QString noneShown() {
    return QCoreApplication::translate("TfrmCom", kNoneShown);
}

// A header or delimiter as the lists show it, and as the settings keep it.
QString shownChoice(const QString& kept) {
    return kept == kNone ? noneShown() : kept;
}
QString keptChoice(const QString& shown) {
    return shown == noneShown() ? kNone : shown;
}

// The ports shown in the list: the device name, and the adapter's maker and
// product where the system knows them. The name alone is what is kept.
QString portLabel(const PortInfo& port) {
    const QString name = QFile::decodeName(port.name);
    return port.description.isEmpty() ? name
                                      : name + QStringLiteral("  (") + port.description + ')';
}

QComboBox* combo(QWidget* parent, const char* name, const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(true);  // typed text is stored as it stands
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    return box;
}

// The text as a whole number, or an error box like the one for any failed
// conversion: the dialog then stays open.
std::optional<int> integerOf(QWidget* parent, const QString& text) {
    const std::optional<int> n = ParseWholeNumber(text.toLatin1());
    if (!n) {
        QMessageBox box(
            QMessageBox::Critical, QCoreApplication::translate("TfrmCom", "Error"),
            QCoreApplication::translate("TfrmCom", "'%1' is not a valid integer value.").arg(text),
            QMessageBox::Ok, parent);
        ShowModal(&box);
    }
    return n;
}
}  // namespace

TfrmCom::TfrmCom(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmCom"));
    buildControls();
    FormCreate();
    SetPortListSink(this);
    if (portWatcher) {
        connect(portWatcher, &PortWatcher::portAdded, this, &TfrmCom::portAppeared);
        connect(portWatcher, &PortWatcher::portRemoved, this, &TfrmCom::portGone);
    }
}

TfrmCom::~TfrmCom() {
    SetPortListSink(nullptr);
}

void TfrmCom::buildControls() {
    QFont f = font();
    f.setFamilies({QStringLiteral("Tahoma"), font().family()});
    f.setPointSize(9);
    setFont(f);

    auto* link = new QGroupBox(tr("通信パラメータ"), this);
    link->setObjectName(QStringLiteral("gboxLink"));
    auto* linkForm = new QFormLayout(link);
    cmbPort = combo(link, "cmbPort", {});
    cmbPort->setMinimumWidth(220);
    cmbSpeed =
        combo(link, "cmbSpeed", {"2400", "4800", "9600", "19200", "38400", "57600", "115200"});
    cmbParity = combo(link, "cmbParity", {"NONE", "ODD", "EVEN"});
    cmbStopBits = combo(link, "cmbStopBits", {"1", "2"});
    ckRTS = new QCheckBox(tr("RTS Control"), link);
    ckRTS->setObjectName(QStringLiteral("ckRTS"));
    linkForm->addRow(tr("接続ポート"), cmbPort);
    linkForm->addRow(tr("通信速度"), cmbSpeed);
    linkForm->addRow(tr("パリティ"), cmbParity);
    linkForm->addRow(tr("ストップビット"), cmbStopBits);
    linkForm->addRow(QString(), ckRTS);

    const QStringList delimiters = {noneShown(), "ETX", "CR", "LF", "CRLF"};
    auto* send = new QGroupBox(tr("送信条件"), this);
    send->setObjectName(QStringLiteral("gboxSend"));
    auto* sendForm = new QFormLayout(send);
    cmbSendHead = combo(send, "cmbSendHead", {noneShown(), "STX"});
    cmbSendDlmt = combo(send, "cmbSendDlmt", delimiters);
    sendForm->addRow(tr("ヘッダー"), cmbSendHead);
    sendForm->addRow(tr("デリミタ"), cmbSendDlmt);

    auto* recv = new QGroupBox(tr("受信条件"), this);
    recv->setObjectName(QStringLiteral("gboxRecv"));
    auto* recvForm = new QFormLayout(recv);
    cmbRecvDlmt = combo(recv, "cmbRecvDlmt", delimiters);
    edtRecvTout = new QLineEdit(recv);
    edtRecvTout->setObjectName(QStringLiteral("edtRecvTout"));
    auto* tout = new QHBoxLayout;
    tout->addWidget(edtRecvTout);
    tout->addWidget(new QLabel(QStringLiteral("mS"), recv));
    recvForm->addRow(tr("デリミタ"), cmbRecvDlmt);
    recvForm->addRow(tr("タイムアウト"), tout);

    btnOk = new QPushButton(tr("設定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(tr("キャンセル"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* column = new QVBoxLayout(this);
    column->addWidget(link);
    column->addWidget(send);
    column->addWidget(recv);
    column->addLayout(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOk, &QPushButton::clicked, this, &TfrmCom::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCom::btnCancelClick);
    // Choosing a listed port puts its bare name into the box, also when the
    // entry chosen is the current one (the box then copies the whole entry
    // without telling of a change).
    connect(cmbPort, &QComboBox::activated, this, [this](int index) {
        const QVariant name = cmbPort->itemData(index);
        if (name.isValid()) cmbPort->setEditText(name.toString());
    });
}

void TfrmCom::FormCreate() {
    setWindowTitle(tr("通信パラメータの設定"));
    // Until the first search, the list offers the ports this machine has.
    for (const PortInfo& port : CurrentPortCatalogue().ports()) addPort(port);
}

void TfrmCom::clearPorts() {
    cmbPort->clear();
}

void TfrmCom::addPort(const PortInfo& port) {
    if (indexOfPort(port.name) >= 0) return;  // listed already (the watcher was first)
    cmbPort->addItem(portLabel(port), QFile::decodeName(port.name));
}

int TfrmCom::indexOfPort(const QByteArray& name) const {
    return cmbPort->findData(QFile::decodeName(name), Qt::UserRole,
                             Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TfrmCom::portAppeared(const PortInfo& port) {
    if (!isOpen() || !isVisible()) return;
    // Adding the first entry would make it the box's text.
    const QString shown = cmbPort->currentText();
    addPort(port);
    cmbPort->setEditText(shown);
}

void TfrmCom::portGone(const PortInfo& port) {
    if (!isOpen() || !isVisible()) return;
    const int index = indexOfPort(port.name);
    if (index < 0) return;
    // Removing the current entry would put another port into the box: the
    // operator's choice stays, listed or not.
    const QString shown = cmbPort->currentText();
    cmbPort->removeItem(index);
    cmbPort->setEditText(shown);
}

void TfrmCom::setPortText(const QByteArray& portName) {
    cmbPort->setEditText(QFile::decodeName(portName));
}

void TfrmCom::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (Tag != 0) return;  // the show event can repeat while the dialog is open
    Tag = 1;
    if (QWidget* main = MainWindow())
        move(main->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    // Let the dialog appear before the search, which can take a while.
    QTimer::singleShot(0, this, &TfrmCom::FormShow);
}

void TfrmCom::FormShow() {
    if (!isOpen() || !isVisible()) return;  // closed before the search began
    const RS232C& s = ComSettings;
    cmbPort->setEditText(QFile::decodeName(s.PortName));
    cmbSpeed->setEditText(QString::number(s.BaudRate));
    cmbParity->setEditText(WidgetText::text(s.Parity));
    cmbStopBits->setEditText(QString::number(s.StopBits));
    cmbSendHead->setEditText(shownChoice(WidgetText::text(s.SendHead)));
    cmbSendDlmt->setEditText(shownChoice(WidgetText::text(s.SendDlmt)));
    cmbRecvDlmt->setEditText(shownChoice(WidgetText::text(s.RecvDlmt)));
    edtRecvTout->setText(QString::number(s.RecvTout));
    ckRTS->setChecked(s.IsRTS);
    // The dialog is edited with the port closed; its caller reopens it.
    searching_ = true;
    ProbePorts();
    searching_ = false;
    ClosePort();
    if (confirmed_) {
        // Confirmed during the search: the operator's entries win over the
        // record the search restored (the link state stays the search's).
        RS232C entries = *confirmed_;
        entries.IsOpen = ComSettings.IsOpen;
        entries.IsReceiving = ComSettings.IsReceiving;
        entries.IsError = ComSettings.IsError;
        ComSettings = entries;
        confirmed_.reset();
    }
}

void TfrmCom::btnOkClick() {
    const std::optional<int> speed = integerOf(this, cmbSpeed->currentText());
    if (!speed) return;
    const std::optional<int> stopBits = integerOf(this, cmbStopBits->currentText());
    if (!stopBits) return;
    RS232C& s = ComSettings;
    s.PortName = QFile::encodeName(portNameOf(cmbPort->currentText()));
    s.BaudRate = *speed;
    s.ByteSize = 8;
    s.Parity = WidgetText::bytes(cmbParity->currentText());
    s.StopBits = *stopBits;
    s.SendHead = WidgetText::bytes(keptChoice(cmbSendHead->currentText()));
    s.SendDlmt = WidgetText::bytes(keptChoice(cmbSendDlmt->currentText()));
    s.RecvDlmt = WidgetText::bytes(keptChoice(cmbRecvDlmt->currentText()));
    s.RecvTout = ParseWholeNumber(edtRecvTout->text().toLatin1()).value_or(100);
    s.IsRTS = ckRTS->isChecked();
    // A search still running restores its saved record when it ends; what
    // the operator confirmed is put back over it then.
    if (searching_) confirmed_ = s;
    accept();
}

QString TfrmCom::portNameOf(const QString& shown) const {
    // An entry of the list, however it got into the box, stands for its port.
    for (int i = 0; i < cmbPort->count(); ++i)
        if (cmbPort->itemText(i) == shown && cmbPort->itemData(i).isValid())
            return cmbPort->itemData(i).toString();
    return shown;
}

void TfrmCom::btnCancelClick() {
    reject();
}

void TfrmCom::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TfrmCom::FormClose() {
    ProbeDone = true;
    Tag = 0;
}
