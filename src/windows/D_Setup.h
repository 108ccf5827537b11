#pragma once
// The remote-control setup window: the IR code of an infrared receiver; the
// pairing, radio channel, PID and radio options of a radio receiver; and the
// table of the remotes a radio or EnOcean receiver has registered, with the
// operator's comment per remote kept in a file named after the receiver.
// Which of these it shows depends on the receiver model of the build.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

struct IdentityReport;

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TToggleSwitch;

class TfrmSetup : public QDialog {
    Q_OBJECT
    Q_PROPERTY(int Tag MEMBER Tag)

  public:
    explicit TfrmSetup(QWidget* parent = nullptr);
    ~TfrmSetup() override;

    // The open flag: 1 from the start of each showing to its close (isOpen),
    // which is not quite on screen. The message dialog's OK confirms a
    // device action only while the window is open.
    int Tag = 0;
    bool isOpen() const { return Tag == 1; }

    // Raised by the receiver's radio report while it sets a check box, so
    // that the box's handler sends nothing for that change.
    bool ckRFackQuiet = false;
    bool ckRFchkQuiet = false;
    bool ckRFdspQuiet = false;

    // The IR panel.
    QWidget* pnlIR;
    QLabel* lblIR;
    TToggleSwitch* tswIR;
    QLabel* lblMK;
    QLineEdit* edtMK;
    QLineEdit* edtID;
    QPushButton* btnIRSet;
    QPushButton* btnCloseIR;

    // The radio panel.
    QWidget* pnlRF;
    QLabel* lblMyDevID;
    QPushButton* btnPairing;
    QComboBox* cmbRFch;
    QPushButton* btnRFch;
    QPushButton* btnPID;
    QLineEdit* edtPID;
    QCheckBox* ckRFack;
    QCheckBox* ckRFchk;
    QCheckBox* ckRFdsp;
    QPushButton* btnCloseRF;

    // The registered devices: rows 1 to 128 are the receiver's slots 000 to
    // 127; columns 0 to 4 are RNo., Condition, Device ID, Rch, Comments.
    QTableWidget* sGrid;

    // Handlers.
    void FormCreate();
    void FormShow();
    void focusClose(QPushButton* close);
    void FormClose();
    void btnCloseClick();
    void tswIRClick();
    void btnIRSetClick();
    void btnPairingClick() { StartPairing(); }
    void btnRFchClick() { ChangeRfChannel(); }
    void btnPIDClick();
    void ckRFackClick();
    void ckRFchkClick();
    void ckRFdspClick();
    void sGridSelectCell(int row, int column);
    void sGridMouseDown(Qt::MouseButton button);

    void StartPairing();
    void ChangeRfChannel();
    // Enables the window's actions only while no operation runs.
    void UpdateControls();
    // Closes the window whatever runs (a receiver reset, the program
    // closing); the operator's ways out wait for a running operation.
    void CloseByProgram();

    // A received device record or device id ("Dev:", "DID:").
    void OnDeviceReply(const QByteArray& text);
    // What an identity report says: the IR code, or the radio's channel,
    // options, PID and device id. Every report, shown or not, so that the
    // window opens with what the receiver last said.
    void ShowIdentityReport(const IdentityReport& report);
    // The device id the receiver reported: shown in its label, and the name
    // of the registered-device file.
    void SetDeviceId(const QString& id);
    void PauseDevice();
    void ResumeDevice();
    void DeleteDevice();
    // The path of this receiver's device file; nothing when the build or
    // the receiver's id gives none.
    std::optional<QString> DeviceFileName() const;
    void LoadDeviceFile();
    void SaveDeviceFile();

    // The device grid, by row 1 to 128 and column 0 to 4.
    QString Cell(int column, int row) const;
    void SetCell(int column, int row, const QString& text);
    void SelectCell(int column, int row);
    int CurrentRow() const;     // 1 to 128
    int CurrentColumn() const;  // 0 to 4

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString deviceId_ = QStringLiteral("XXXX-XXXX");  // until a report names it
    void buildControls();
    void connectControls();
    void placeRadioRows(bool serviceRow);
    void fitClientHeight(int height);
    void radioOptionClicked(QCheckBox* box, bool& quiet, QByteArray (*command)(bool));
    bool confirmDevice(const QString& caption, const QString& text);
    // The actions themselves, inside an operation their caller holds.
    void startPairing();
    void changeRfChannel();
    enum class DeviceAction { Pause, Resume, Delete };
    void actOnDevice(DeviceAction action);
    // An action of the window: it runs inside an operation of its own, or
    // is refused (with the refusal's sound) while another one runs.
    void asAction(const std::function<void()>& action);
    static void refused();
    bool closingByProgram_ = false;
    void waitForOperator(const QString& caption, const QString& text);
    // Sends a line that changes the receiver and records it in the journal.
    void sendChange(const QString& operation, const QByteArray& line);
    // What the receiver said to a pairing or a channel change while the
    // operator's message was open, for the journal: empty while nothing.
    QString deviceAnswer_;
    QString operatorWaitResult() const;
    // `reason`, the system's, goes under the fixed text.
    void fileError(const QString& text, const QString& reason = QString());
};
