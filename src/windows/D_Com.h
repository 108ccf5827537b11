#pragma once
// The communication settings dialog: the port, its line parameters and the
// framing of sent and received lines. Each opening searches the ports again
// and lists those that exist; the port is closed while the dialog is open.
#include <QDialog>
#include <optional>

#include "core/link/Discovery.h"
#include "core/link/Settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class TfrmCom : public QDialog, public PortListSink {
    Q_OBJECT
  public:
    explicit TfrmCom(QWidget* parent = nullptr);
    ~TfrmCom() override;

    // 1 from the start of the dialog's show steps to its close (isOpen).
    int Tag = 0;
    bool isOpen() const { return Tag == 1; }

    QComboBox* cmbPort;
    QComboBox* cmbSpeed;
    QComboBox* cmbParity;
    QComboBox* cmbStopBits;
    QCheckBox* ckRTS;
    QComboBox* cmbSendHead;
    QComboBox* cmbSendDlmt;
    QComboBox* cmbRecvDlmt;
    QLineEdit* edtRecvTout;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    void FormCreate();
    void FormShow();
    void btnOkClick();
    void btnCancelClick();
    void FormClose();

    // The port list the search fills.
    void clearPorts() override;
    void addPort(const PortInfo& port) override;
    void setPortText(const QByteArray& portName) override;

    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildControls();
    // The list follows adapters plugged in and pulled out while the dialog
    // is open; what stands in the box stays as it is.
    void portAppeared(const PortInfo& port);
    void portGone(const PortInfo& port);
    int indexOfPort(const QByteArray& name) const;
    // The bare port name for the text of `cmbPort`.
    QString portNameOf(const QString& shown) const;

    // The operator's entries, confirmed while the search was still running.
    std::optional<RS232C> confirmed_;
    bool searching_ = false;  // this dialog's own search is running
};
