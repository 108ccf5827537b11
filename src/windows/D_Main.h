#pragma once
// The main window: the key-code table between a row of action buttons and the
// receive log, the connect button, the manual send box, the service mode, and
// the reactions to a receiver reset and a vanished port. It is also where
// received replies are handled.
#include <QFileDialog>
#include <QMainWindow>
#include <functional>

#include "core/commands/KeyCodes.h"
#include "core/journal/Journal.h"
#include "core/link/Link.h"
#include "core/link/Router.h"
#include "core/ops/FirmwareUpdate.h"
#include "core/ops/Operation.h"
#include "windows/FileDialogs.h"
#include "windows/MonitorControls.h"
#include "windows/MonitorMemo.h"
#include "windows/SendBox.h"

class AdapterReturn;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QTimer;

// The main window's work is in rooms of its own, one source file each:
// D_Main.cpp (construction, showing and closing, the link's state, the
// connection, send box, service mode, reset, setup mode and the replies),
// D_MainGrid.cpp (the key-code table and its editing), D_MainFiles.cpp (table
// files), D_MainTransfer.cpp (登録 and 読込) and D_MainReconnect.cpp (the wait
// for a vanished adapter).
class TfrmMain : public QMainWindow, public LinkUi, private FirmwareUpdateView {
    Q_OBJECT
  public:
    static constexpr int kKeyRows = kKeyCount;  // rows 1 to 70 of the table
    static constexpr int kColumns = 5;          // key number and four cells

    // The caption begins with `applicationTitle`; the product variant is
    // fixed from it here.
    explicit TfrmMain(const QString& applicationTitle, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Controls, under their design names (also their object names).
    QWidget* pnlTop;
    QPushButton* btnConnect;
    QPushButton* btnKCWrite;
    QPushButton* btnKCRead;
    QPushButton* btnBps;
    QSplitter* Splitter1;
    QTableWidget* sGrid;
    QWidget* pnlBase;
    QWidget* pnlMonitor;
    QPushButton* btnSend;
    SendBox* cmbSend;
    QPushButton* btnClear;
    TMonitorMemo* memoRecv;
    QStatusBar* sBar;
    QLabel* sBarPanel0;
    QLabel* sBarPanel1;
    QLabel* sBarLog;  // the session log's file while it runs (hidden otherwise)
    QMenu* mmFile;
    QAction* mmNew;
    QAction* mmOpen;
    QAction* mmSave;
    QAction* mmSetupMode;
    QAction* mmComPort;
    QAction* mmReconnect;  // checked: wait for a vanished adapter and connect again
    QAction* mmUpdate;
    QAction* mmQuit;
    QMenu* mmOption;
    QAction* mmRemSetup;
    QMenu* mmMonitor;  // the monitors' time stamps, hex view and session log
    MonitorControls* monitorControls;
    QMenu* mmHelp;
    QAction* mmAbout;
    QTimer* tmReset;
    LazyFileDialog dlgOpen;  // made when first asked for
    LazyFileDialog dlgSave;

    // What this window's operations are doing, for its reply handlers (a
    // key-code reply is an acknowledgement during a write, a row during a
    // read) and the reset cycle.
    bool KeepMonitorOnReset = false;
    bool WriteInProgress = false;
    bool ReadInProgress = false;
    int GridKeyState = 0;
    bool SetupModeShown() const;

    // Handlers of this window.
    void FormCreate(const QString& applicationTitle);
    void FormShow();
    void FormClose();
    void FormResize();
    void btnConnectClick() { ToggleConnection(); }
    void btnSendClick();
    void cmbSendEnter();
    void btnClearClick();
    void sBarDblClick();
    void tmResetTimer();
    void mmQuitClick();
    void mmComPortClick();
    void mmReconnectClick();
    void mmNewClick();
    void mmOpenClick();
    void mmSaveClick();
    void mmSetupModeClick();
    void mmUpdateClick();
    void mmRemSetupClick();
    void mmAboutClick();
    // The About box's text: the program and its version, its licence, and
    // where its settings, tables and journal are kept.
    QString AboutText() const;
    void btnBpsClick();
    void btnKCWriteClick();
    void btnKCReadClick();
    void sGridSelectCell(int row, int column);
    void sGridKeyPress(int key);
    void sGridMouseDown(Qt::MouseButton button);

    void ToggleConnection();
    // Enables exactly the controls that may be used while the operation
    // running now (if any) runs: one function for every control, called
    // whenever an operation starts or ends.
    void UpdateControls();
    // What an operation is doing, as a refusal names it ("Tx Code を登録中です").
    static QString RunningText(OperationKind kind);
    // A key-code transfer is running: the grid and the table's files wait.
    bool TransferRunning() const;
    // Waiting for the vanished port's adapter to return.
    bool WaitingForAdapter() const;
    void CancelWaitingForAdapter();
    // Opens the remote-control setup window: beside this window in service
    // mode, modally otherwise.
    void ShowSetupWindow();
    void EnterSetupMode();
    void LeaveSetupMode();

    // The key-code table: rows 1 to 70 are keys 1 to 70; columns 1 to 4 are
    // Tx Code, Delimit, Repeat, Comments (column 0 holds the key number).
    QString Cell(int column, int row) const;
    void SetCell(int column, int row, const QString& text);
    KeyCodeRow RowOf(int row) const;
    QList<QString> GridTexts() const;
    void SetGridTexts(const QList<QString>& texts);
    void SetRow(int row, const KeyCodeRow& cells);
    void SelectCell(int column, int row);
    int SelectedRow() const;     // 1 to 70
    int SelectedColumn() const;  // 0 to 4
    void LoadKeyCodeFile(const QString& path);
    void SaveKeyCodeFile(const QString& path);
    void AutoSaveKeyCodes();

    // LinkUi.
    void showLinkStatus(bool open, const QByteArray& portName) override;
    void showOpenFailure(const QString& message, const QString& reason) override;
    void showSettingsError(const QString& text) override;
    void addMonitorLine(const QByteArray& line) override;
    void portVanished() override;
    void showRateMismatch(const QByteArray& portName, int wanted, int actual, int below,
                          int above) override;

    // One row in the journal of changes for the receiver on the open port,
    // recorded once `result` is known ("ok", "failed: ...", "interrupted");
    // `sent` is what went out of `file`, whose SHA-256 the row keeps.
    void RecordChange(const QString& operation, const QString& result,
                      const QString& file = QString(), const QByteArray& sent = QByteArray());
    // The same where `makeSent` makes those bytes, off this thread.
    void RecordChange(const QString& operation, const QString& result, const QString& file,
                      std::function<QByteArray()> makeSent);
    // The result of a change that is sent without an answer awaited: "sent",
    // or "failed: why" when the line did not go out (whole).
    static QString SendResult();
    // The journal could not be written: said once, in the status bar.
    void showJournalFailure(const QString& text);

    // The replies this window shows (LinkReplies): the lines of its log,
    // the receiver's resets, version replies, identity reports and key-code
    // replies. The setup and download windows take theirs themselves.
    void OnOtherLine(const QByteArray& text);
    void OnSystemReset();
    void OnVersionReply(const QByteArray& text);
    void OnIdentityReply(const QByteArray& text);
    void OnKeyCodeReply(const QByteArray& text);
    // The key-code replies a read has heard and not yet shown in the grid.
    void ShowHeardKeyCodes();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    void buildMenus();
    void connectControls();
    void fillSendBox();
    void clearTable();
    void showNotice(const QString& caption, const QString& text);
    bool confirm(const QString& caption, const QString& text);
    void finishTransfer(bool completed, const QString& done, const QString& failed);
    QPoint panelPositionBelowCell(int column, int row) const;
    void applyOptionToRange(int column, const QString& text, bool allKeys);
    void showDataFileName();
    QString datFolder() const;

    // An action that arrived while another operation runs (a queued click,
    // a shortcut): nothing is sent, and the operator hears the refusal.
    void refused();
    void refusalOver();
    // The text a refusal shows in status panel 1 while it stands, and what
    // the panel said before.
    QString refusalText_, textBeforeRefusal_;
    void commitOpenEditors();
    void toggleServiceMode();
    // Whether the firmware update may go to the connected receiver: asks
    // when its version reply names another model than this build's.
    bool updateThisModel();
    // FirmwareUpdateView: the firmware update's speed switch changed the
    // receiver's own line (a change for the journal).
    void receiverLineChanged(const QByteArray& line) override;
    // The port `port` has vanished: the message, ClosePort, the wait for its
    // adapter (once no operation runs).
    void tellPortVanished(const QByteArray& port);
    void runResetCycle();
    bool resetCycleWaiting_ = false;

    void adapterReturned(const QByteArray& portName);
    void reconnectToAdapter();
    void showWaitingForAdapter();
    // A journal row for a change on the port in the settings.
    JournalRow changeRow(const QString& operation, const QString& result, const QString& file);

    bool firstShown_ = false;
    bool closed_ = false;
    AdapterReturn* adapterReturn_ = nullptr;
    // The adapter is back and the port to open once no dialog or wait is in
    // progress any more; empty otherwise.
    QByteArray returnedPort_;
    // The receiver as it last named itself before its port vanished: a
    // device that comes back where only the path tells adapters apart must
    // name the same model to be taken back.
    QByteArray versionBeforeVanish_;
    bool reconnectQueued_ = false;
    uint64_t shownOpening_ = 0;  // the port opening whose state was shown last (PortOpenings)
    // What the receiver last said of itself, for the journal.
    QByteArray receiverVersion_;
    QByteArray receiverId_;
    // The journal's port and adapter of the port opened last, looked up when
    // it opened: the adapter stays while the port is open, and is still the
    // one that was used when a change fails because it was pulled.
    JournalRow portRow_;
    // Key-code replies of the running read, shown in the grid while the
    // receiver answers the next key rather than before that key is asked.
    QByteArrayList heardKeyCodes_;
};
