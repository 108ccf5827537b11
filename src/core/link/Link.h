#pragma once
// The one road to the receiver: open and close the port, send a framed line,
// wait for the acknowledgement with the windows kept alive.
//
// Everything here runs on the user-interface thread. Waits serve the event
// loop (sleeping, never spinning), so received lines, timers and operator
// input are handled while a window waits for an answer.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <cstdint>
#include <functional>

#include "core/link/Settings.h"

class SerialDevice;

// A flag of the link that tells whoever sleeps on it when it is raised.
class LinkFlag {
  public:
    using Notify = void (*)();
    explicit LinkFlag(Notify onRaise) : onRaise_(onRaise) {}
    void raise() {
        set_ = true;
        onRaise_();
    }
    void clear() { set_ = false; }
    bool isSet() const { return set_; }

  private:
    bool set_ = false;
    Notify onRaise_;
};

// Raised by the ACK byte, the "." line and the reply handlers that accept a
// reply; cleared by SendLine. Raising it ends every WaitReply in progress.
extern LinkFlag ReplyFlag;
// The boot loader failed. Raising it stops the receive thread.
extern LinkFlag LoaderError;
// Port search running, and finished (setting ProbeDone from outside stops a
// running search after the current candidate).
extern bool Probing;
extern bool ProbeDone;
// The main window's service mode; SendLine reports line errors while it is on.
extern bool ServiceMode;
// Erase page count of the last firmware image scan.
extern int ErasePages;

// What the link shows the operator. The main window implements it; before
// it exists, settings errors go to the log.
class LinkUi {
  public:
    virtual ~LinkUi() = default;
    // Connect button and status panel 0.
    virtual void showLinkStatus(bool open, const QByteArray& portName);
    // The modal warning of a port that cannot be opened.
    virtual void showOpenFailure(const QString& message, const QString& reason);
    // Status panel 1 (the settings file could not be written).
    virtual void showSettingsError(const QString& text);
    // A line for the main monitor (line errors in service mode).
    virtual void addMonitorLine(const QByteArray& line);
    // The open port's device is gone (the other end hung up). Called on the
    // user-interface thread, outside any reply handler.
    virtual void portVanished();
};
LinkUi& CurrentLinkUi();
void SetLinkUi(LinkUi* ui);  // nullptr: the default (log only)

// "Can't Open " + the port name + four blanks.
QString OpenFailureText(const QByteArray& portName);

// Opens the port named in ComSettings with its line settings; with
// `startReceiving` the receive thread starts too. A port already open is
// closed first. Returns whether the device is open.
bool OpenPort(bool startReceiving);
// Stops the receive thread (serving events until it has ended) and closes
// the device. Never call it from a reply handler.
void ClosePort();
// Frames the line by the settings and writes it; clears ReplyFlag first.
// Does nothing at all on a closed port.
void SendLine(const QByteArray& line);
// Serves events until ReplyFlag is raised (true) or more than `timeoutMs`
// have passed (false).
bool WaitReply(uint32_t timeoutMs);
// Shows the link state through the LinkUi.
void ShowLinkStatus();

// The open device, or nullptr.
SerialDevice* PortHandle();
// Tells the receive thread that IsError or LoaderError may have changed.
void NotifyReceiveThread();

// Serves events, sleeping between them, until `done` holds (true) or the
// deadline passes (false). Wakes at once when a link flag is raised.
bool ServeEventsUntil(const std::function<bool()>& done, QDeadlineTimer deadline);
// Makes every ServeEventsUntil in progress look at its condition again.
void WakeWaits();

// Flags and link state as at start-up, port closed (tests).
void ResetLinkForTests();
