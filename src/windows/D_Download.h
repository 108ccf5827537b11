#pragma once
// The firmware download window: names the image, shows its scan, starts the
// download through the start dialog and drives the firmware update's loader
// switch, erase, image and reset (FirmwareUpdate, which sends their lines),
// showing the progress and the result. A second, larger
// layout (the monitor mode, by a double click on the status bar) adds a
// manual send line, the receiver's lines and a few link controls for working
// with the boot loader by hand.
#include <QDialog>
#include <QElapsedTimer>
#include <optional>

#include "core/files/HexImage.h"
#include "core/ops/FirmwareRun.h"
#include "core/ops/FirmwareUpdate.h"
#include "core/ops/Operation.h"
#include "windows/FileDialogs.h"
#include "windows/SendBox.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class TMonitorMemo;

class TfrmDownload : public QDialog, private FirmwareRunView {
    Q_OBJECT
  public:
    // The values of DownloadState.
    enum { Idle = 0, Armed = 1, LoaderReady = 2, Sending = 3, CancelRequested = 4 };

    explicit TfrmDownload(QWidget* parent = nullptr);
    ~TfrmDownload() override;

    // 1 from the start of the window's show steps to the end of its close
    // steps: the window is open (isOpen), which is not quite on screen.
    int Tag = 0;
    bool isOpen() const { return Tag == 1; }
    // Where the download stands.
    int DownloadState = Idle;

    QWidget* pnlTop;
    QPushButton* btnDownload;
    QLabel* pnlHex;
    QProgressBar* prgBar;
    QPushButton* btnFile;
    QWidget* pnlSend;
    QPushButton* btnSend;
    QComboBox* cmbHead;
    SendBox* cmbSend;
    QComboBox* cmbSendDlmt;
    QWidget* pnlRecv;
    QPushButton* btnClear;
    QLabel* pnlCom;
    QLabel* pnlBps;
    QLineEdit* edtAckLno;
    QCheckBox* ckDispHex;
    TMonitorMemo* memoRecv;
    QStatusBar* sBar;
    QLabel* sBarPanel[4];
    QTimer* tmAutoStart;
    LazyFileDialog dlgOpen;  // made when first asked for

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormClose();
    void pnlComClick();
    void btnSendClick();
    void cmbHeadChange();
    void cmbSendDlmtChange();
    void btnClearClick();
    void btnFileClick();
    void btnDownloadClick();
    void sBarDblClick();
    void tmAutoStartTimer();
    void ShowPortInfo();

    // The start dialog's "Start": the lines that switch the receiver over to
    // its boot loader ("Version:S", "DNL:on", "Reset"), within a download
    // only. The dialog stays open; the loader's announcement closes it.
    void SendSwitchOver();
    // A download runs, from Download to the run's result: the start dialog,
    // the boot loader's gap (it erases and asks for the image) and the run.
    bool DownloadRunning() const { return download_.has_value(); }
    // Between the switch-over and the run: the receiver is on its way into
    // its boot loader, or erasing, and the image has not started.
    bool InLoaderGap() const;
    // The port went away: a start dialog open closes as after "Cancel", a
    // download in the gap ends as a failure (a run finds it by itself).
    void PortLost();
    // Enables the window's controls for what runs now.
    void UpdateControls();
    // The firmware update this window shows: the main window's entry runs
    // its speed switch, this window the loader switch, the erase, the image
    // and the reset.
    FirmwareUpdate& Update() { return update_; }

    // The boot loader's steps (called by the router while the window is shown).
    void OnLoaderAnnounced(const QByteArray& text);
    void ShowLoaderProgress(const QByteArray& text);
    void OnLoaderRequest();

    // One download run: sends the image and shows the result.
    void RunDownload();
    // Sends the image in `path`; the outcome is in LoaderError and DownloadState.
    void SendHexFile(const QByteArray& path);
    // Scans the image, shows the summary in status panel 3 and returns the
    // erase page count.
    int ScanHexFile(const QByteArray& path);

    bool monitorMode() const;
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    int compactHeight() const;
    void releaseDownloadButton();
    // The operator asks to stop (the Download press during a run, Escape,
    // the close box): a run stops after the line in progress; in the gap the
    // download ends now with its result shown.
    void cancelRequest();
    // Ends the download in the gap, without a run, and shows `outcome`.
    // `why` for the journal and the monitor; `shown`, where given, is what
    // the operator reads beside the result.
    void endInGap(RunOutcome outcome, const QString& why, const QString& shown = {});
    void endDownload();
    bool confirmDamagedImage(const HexProblem& problem);
    bool checkBeforeStart();

    // FirmwareRunView.
    bool listLines() const override;
    void monitorLine(const QByteArray& text) override;
    void showAddress(const QByteArray& text) override;
    void showProgress(qint64 sent, qint64 total, qint64 remainingMs) override;
    bool cancelRequested() const override;

    FirmwareUpdate update_;
    // The bytes the last scan saw (empty when the file could not be read),
    // and the erase count the boot loader was given in this download.
    QByteArray scannedImage_;
    int erasedPages_ = 0;
    bool running_ = false;  // RunDownload is under way
    // The port, held from Download to the run's result.
    std::optional<Operation> download_;
    bool switching_ = false;     // the switch-over lines are being sent
    bool switchedOver_ = false;  // "Reset" went out: the receiver heads for its loader
    // The operator ended the gap: the loader's later request starts no run.
    bool cancelledInGap_ = false;
    // The gap is bounded: the loader announces itself within a while of
    // "Reset" and asks for the image within a while of that; past it the
    // download ends and says where the receiver may be.
    QTimer* tmLoaderWait_ = nullptr;
    QElapsedTimer sinceReset_, sinceAnnounced_;
    void armLoaderWait();
    void loaderSilent();
    // For the journal: why the run failed, as far as the sender knows, and
    // the image that went out.
    QString runFailure_;
    QByteArray sentImage_;
};
