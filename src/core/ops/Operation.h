#pragma once
// One operation at a time on the port.
//
// An operation is whatever talks to the receiver and waits for it, or changes
// the port: a key-code transfer, the receiver's line parameters, setup mode,
// the settings dialog with its search, a firmware update, an action of the
// setup window, a line from a send box. Waits serve the event loop, so the
// windows stay alive while one runs; what must not happen is a second one
// starting inside it (a write inside a write, a search between two keys, a
// start dialog inside a download).
//
// A window starts an operation by claiming the port with an Operation object
// for as long as it runs. A claim made while another operation runs is
// refused: the caller sends nothing and returns. Windows derive the state of
// every control that would start one from OperationRunning(), in one
// function each, called whenever the slot changes.
#include <QObject>
#include <functional>
#include <optional>

enum class OperationKind {
    PortSearch,        // the search for the receiver's port
    Connection,        // the connect button: open and ask, or leave and close
    PortSettings,      // the communication settings dialog (closes the port, searches)
    SendBox,           // a line typed by the operator
    SetupMode,         // into or out of setup mode (menu, service mode)
    LineParameters,    // the receiver's own line parameters
    KeyCodeWrite,      // the key-code table to the receiver
    KeyCodeRead,       // the key-code table from the receiver
    SetupWindow,       // opening the remote-control setup window
    SetupAction,       // IR code, PID, radio option, pairing, channel, device
    FirmwareUpdate,    // the firmware update's entry: speed switch, then its tail
    FirmwareDownload,  // from Download through the boot loader's gap to the run's result
    ResetCycle,        // reopening the port after the receiver restarted
    PortVanished,      // telling the operator of a vanished port, closing it
    Reconnect,         // opening a returned adapter's port
};

// A name for messages and the log ("key-code write").
const char* OperationName(OperationKind kind);

// Holds the port for one operation while it lives.
class Operation {
  public:
    explicit Operation(OperationKind kind);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // False: another operation runs; nothing may be sent for this one.
    bool claimed() const { return claimed_; }
    explicit operator bool() const { return claimed_; }
    // Gives the port up before the object ends (a window that goes on
    // showing a result it no longer needs the port for).
    void release();

  private:
    bool claimed_ = false;
};

// The operation running now, if any.
std::optional<OperationKind> RunningOperation();
inline bool OperationRunning() {
    return RunningOperation().has_value();
}

// Tells whoever shows controls that an operation started or ended.
class OperationSlot : public QObject {
    Q_OBJECT
  public:
    static OperationSlot& instance();
  signals:
    void changed();
};

// Runs `action` (while `context` lives) from the event loop once no
// operation runs: at the next turn of the loop when none does now, else
// after the running one has ended. Work that would close or reopen the port
// under a running operation (the reset cycle, a vanished port's message)
// waits here instead.
void RunWhenIdle(QObject* context, std::function<void()> action);

// No operation running and nothing waiting to run (tests).
void ResetOperationsForTests();
