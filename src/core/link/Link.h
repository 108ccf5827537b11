#pragma once
// The one road to the receiver: open and close the port, send a framed line,
// wait for the acknowledgement with the windows kept alive.
//
// Everything here runs on the user-interface thread. Waits serve the event
// loop (sleeping, never spinning), so received lines, timers and operator
// input are handled while a window waits for an answer.
//
// In short:
//   OpenPort(start)          open ComSettings' port with its line settings, start reception
//   ClosePort()              let queued lines go out, stop reception, close
//   SendLine(line)           frame and write a line; a new request, its answer not yet seen
//   SendRestoringLine(line)  the same, also while the program is closing (puts a receiver back)
//   FlushOutput(kind)        serve events until every line sent has gone to the driver
//   WaitReply(ms)            serve events until the line sent last is answered, or ms passed
//   ServeEventsUntil(...)    the one wait behind all of them: ends at its condition, its
//                            deadline, a quit, or a port that hung up
//   PortHungUp()             the open port's device is gone (a pulled cable)
//   HoldReception(held)      stop reading while output waits for a slow reader
//   RequestQuit()            end every wait; only restoring lines go out from then on
//   RunWhenUnwound(ctx, f)   run f once no nested wait is in progress
//   ShowLinkStatus()         tell the LinkUi whether the port is open
// Received lines go to the router (Router.h), which tells them by kind. The
// bytes both ways, as framed and as they came, go to the link's traffic
// (Traffic.h) for whoever records them.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <cstdint>
#include <functional>

class QObject;

#include "core/commands/Commands.h"
#include "core/link/Settings.h"

class SerialDevice;

// What a wait is for: the operator's work ends at a quit, the link's own
// housekeeping (putting a receiver back) waits on to its end.
enum class WaitKind { Operator, Housekeeping };

// A flag of the link. Whoever waits for it looks again after each event the
// wait's pass of the event loop handles; everything that raises a flag runs
// in such an event on this thread, so raising it needs to wake nobody. A
// flag may still have something to tell (LoaderError stops reception).
class LinkFlag {
  public:
    using Notify = void (*)();
    explicit LinkFlag(Notify onRaise = nullptr) : onRaise_(onRaise) {}
    void raise() {
        set_ = true;
        if (onRaise_) onRaise_();
    }
    void clear() { set_ = false; }
    bool isSet() const { return set_; }

  private:
    bool set_ = false;
    Notify onRaise_;
};

// The answer to the line last sent. Each SendLine begins a new request with
// the flag clear, and only an answer that belongs to a line raises that
// line's flag (Cmd::Answers): the ACK byte or the "." line acknowledge the
// line sent last; the replies the router hands to their handlers (a version
// reply, an identity report, a key-code reply of the key asked for) answer
// the latest line they belong to. A reply to another command never ends the
// wait for this one, and each wait, however nested, hears its own answer.
class ReplyFlagType {
  public:
    // A plain acknowledgement.
    void raise() { raise(Cmd::Answer{}); }
    void raise(const Cmd::Answer& answer);
    // The flag of the line sent last (cleared for a pause).
    void clear();
    bool isSet() const;
    // The request a wait begins with (the line sent last), and whether that
    // one has its answer.
    uint64_t request() const { return next_ - 1; }
    bool answered(uint64_t request) const;
    // A line goes out: a new request, its flag clear.
    void sent(const QByteArray& line);
    // As at start: no line sent yet, so any answer counts (tests).
    void reset();

  private:
    struct Request {
        uint64_t id = 0;
        QByteArray line;
        bool answered = false;
    };
    // The lines sent last, the newest at the back; a few are enough for the
    // waits that can be nested.
    static constexpr int kKept = 8;
    Request requests_[kKept];
    uint64_t count_ = 0;  // lines sent since the reset
    uint64_t next_ = 1;
    bool anyAnswer_ = true;   // no line sent since the start
    bool unsentSet_ = false;  // the flag before any line was sent
    const Request* find(uint64_t id) const;
    Request* latest() { return count_ ? &requests_[(count_ - 1) % kKept] : nullptr; }
    const Request* latest() const { return count_ ? &requests_[(count_ - 1) % kKept] : nullptr; }
};
extern ReplyFlagType ReplyFlag;
// The boot loader failed. Raising it stops reception.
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
    // Whether the port is open, and which: the connection's state as shown.
    virtual void showLinkStatus(bool open, const QByteArray& portName);
    // The modal warning of a port that cannot be opened.
    virtual void showOpenFailure(const QString& message, const QString& reason);
    // The settings file could not be written: the text that says why.
    virtual void showSettingsError(const QString& text);
    // A line the link itself has to show beside the receiver's (line errors
    // in service mode).
    virtual void addMonitorLine(const QByteArray& line);
    // The open port's device is gone (the other end hung up). Called on the
    // user-interface thread, outside any reply handler.
    virtual void portVanished();
    // The port opened, but its UART cannot make the rate asked for: it runs
    // at `actual`, too far off for the receiver; `below` and `above` are the
    // nearest rates it makes exactly (0: none).
    virtual void showRateMismatch(const QByteArray& portName, int wanted, int actual, int below,
                                  int above);
};
LinkUi& CurrentLinkUi();
void SetLinkUi(LinkUi* ui);  // nullptr: the default (log only)

// "Can't Open " + the port name + four blanks.
QString OpenFailureText(const QByteArray& portName);

// Opens the port named in ComSettings with its line settings; with
// `startReceiving` reception starts too (on this thread's event loop: see
// RecvThread.h). A port already open is
// closed first. Returns whether the device is open. Refused (false, the
// port as it was) inside reception.
bool OpenPort(bool startReceiving);
// Stops reception and closes the device, once the lines sent before have
// gone out (a bounded wait, serving events). Inside reception the port is
// closed once the batch has been handled instead.
void ClosePort();
// Frames the line by the settings and writes it; begins a new ReplyFlag
// request first. Does nothing at all on a closed port. It never blocks: what
// the driver does not take at once is queued and written by the event loop
// as the line takes it, in order. A line that is not written (line errors
// before the write, a device that is gone) sets IsError at once; output that
// does not move for kOutputStuckMs cuts the line: IsError, reported in the
// main monitor, and the port then writes nothing more until it is reopened,
// so that no later line is glued onto the cut one.
void SendLine(const QByteArray& line);
inline constexpr int kOutputStuckMs = 2000;
// Bytes of framed lines still waiting for the driver to take them.
qsizetype OutputPending();
// Serves events until every line sent has gone to the driver (true), or the
// line was given up or the port closed (false; SendFailure() says why).
bool FlushOutput(WaitKind kind);
// A trace of the lines on the link, for an operator who wants to see them:
// '>' with each line SendLine writes (before its framing), '<' with each
// line received (as rendered for display). Called on the user-interface
// thread; an empty function: no trace.
using LineTrace = std::function<void(char direction, const QByteArray& line)>;
void SetLineTrace(LineTrace trace);
void TraceLine(char direction, const QByteArray& line);
// Why the last SendLine on an open port wrote nothing or only part of its
// line, for the operator; empty when it went out whole.
QString SendFailure();
// Once the program is closing (QuitRequested) nothing new goes to the
// receiver: SendLine sends nothing. The exception are the lines that put the
// receiver back as it was (leave setup mode, disarm the boot loader, set a
// changed line rate back), sent with this call; otherwise it is SendLine.
void SendRestoringLine(const QByteArray& line);
// Serves events until the line sent last before the wait has its answer
// (true) or more than `timeoutMs` have passed (false).
bool WaitReply(uint32_t timeoutMs);
// Shows the link state through the LinkUi.
void ShowLinkStatus();

// Holds reception back (held) or lets it go on: while held, no byte is read
// from the device, which keeps what the receiver sends (its driver's queue,
// then the receiver itself, waits). A program whose output of the replies is
// not being taken holds reception rather than keep the replies in memory.
void HoldReception(bool held);
bool ReceptionHeld();

// The open device, or nullptr.
SerialDevice* PortHandle();
// The open port has hung up: reception or a write found its device gone (a
// pulled cable or adapter); the vanished-port notice is on its way. Nothing
// more can come from it, so every wait on it ends at once.
bool PortHungUp();
// How many times a port has been opened: tells one opening from the next
// (the same port opened again is another).
uint64_t PortOpenings();
// Tells reception that IsError or LoaderError may have changed: either
// stops it.
void NotifyReceiveThread();

// Serves events, sleeping between them, until `done` holds (true) or the
// deadline passes (false). `done` is looked at after every event handled.
// Once the open port has hung up (PortHungUp) the wait ends at once with
// what `done` says: nothing it may wait for can come from that port now.
//
// Never inside reception: a reply handler runs while its batch of bytes is
// being handled, and no byte is read before it returns, so a wait there
// could never hear its answer. Called from a reply handler, it serves
// nothing and returns at once what `done` says (and says so in the log).
//
// Once the program is closing (QuitRequested), a wait for the operator's
// work returns false at once and no new one waits at all: whoever waited
// treats that as "stop here" and starts nothing new. Only the link's own
// housekeeping (putting a receiver back, a batch's processes winding down)
// waits on to the end.
bool ServeEventsUntil(const std::function<bool()>& done, QDeadlineTimer deadline,
                      WaitKind kind = WaitKind::Operator);
// Serves the events waiting now, without sleeping, as one more nested wait.
void ServePendingEvents();
// The same, once the event loop has gone unserved as long as a wait lets it
// (a few milliseconds): a loop that sends without waiting for each line
// calls it between lines. True when it served them.
bool ServeEventsWhenDue();

// ---- Closing the program in the middle of things ------------------------------
//
// Handlers wait for the receiver inside nested event loops. A request to close
// the program can arrive in any of them; it must end every wait, let each
// handler unwind as after a failure, and only then close: the settings and the
// table are saved as they stand once nothing is half done.

// Ends every wait in progress, and every later one at once, and runs the quit
// listeners (once). The program is closing: there is no way back.
void RequestQuit();
bool QuitRequested();
// Called by RequestQuit, in the order added (a window layer closes its open
// dialogs here).
void AddQuitListener(std::function<void()> listener);
// Waits, modal dialogs and other nested event loops in progress right now.
int NestedWaits();
// Counts a nested event loop of someone else's (a modal dialog) as a wait.
class NestedWaitScope {
  public:
    NestedWaitScope();
    ~NestedWaitScope();
    NestedWaitScope(const NestedWaitScope&) = delete;
    NestedWaitScope& operator=(const NestedWaitScope&) = delete;
};
// Runs `action` (in `context`'s thread, while `context` lives) from the
// program's own event loop, once no nested wait is in progress any more:
// never from inside a handler that is still waiting.
void RunWhenUnwound(QObject* context, std::function<void()> action);

// Whether a reply handler is running now, inside reception's handling of a
// batch of received bytes. Nothing may wait, open a modal dialog or close
// the port there.
bool InsideReception();

// Flags and link state as at start-up, port closed, no quit pending (tests).
void ResetLinkForTests();
