#pragma once
// TRecvThread keeps its old name but is no thread: it is the receive logic,
// run on the window's thread by its event loop. It hears the device while
// the port is open and turns its bytes into reply lines.
//
// There is no thread of its own any more: the event loop's poll, which every
// wait of the link runs, watches the device (a socket notifier on its
// descriptor). Bytes are read, judged, cut into lines and routed where they
// are heard, so an answer reaches the waiting code with one wake-up and all
// link state stays on one thread without locks. While one batch is handled
// (its reply handlers may wait themselves) no further byte is read, as the
// handlers expect. A line left unfinished is delivered after RecvTout of
// silence by a timer.
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>

#include "core/link/LineAssembler.h"
#include "core/link/Traffic.h"

class TRecvThread : public QObject {
    Q_OBJECT
  public:
    // Created by OpenPort, which then starts it with Execute.
    TRecvThread(int deviceFd, LineAssembler::Mode mode);
    ~TRecvThread() override;

    // Starts hearing the device.
    void Execute();
    // Stops at once (ClosePort); `finished` is not emitted for this.
    void requestStop();
    // Looks at IsError and LoaderError again: either stops reception.
    void wake();
    // While held, no byte is read; the device keeps what comes.
    void setHeld(bool held);
    // Waits up to `timeoutNs` for the device alone and handles what it
    // brings, as the notifier would: true once something was handled. False
    // at once when reception may not read now (stopped, or a batch is being
    // handled further up the stack), and false when nothing came in time.
    bool ListenDirectly(qint64 timeoutNs);
    // A wait's deadline has passed, but its event loop may have come back to
    // the device late (one long event on a busy machine): judges what came
    // in time as if it had been heard at once. Reads what the device holds
    // now, and gives a line left unfinished its RecvTout of silence, counted
    // from now, listening to the device alone; then says what `done` says.
    // Bounded: it reads what is there, not what keeps coming.
    bool CatchUp(const std::function<bool()>& done);

    // Batches being handled right now (a reply handler is running).
    static int syncDepth();

    // After reception has stopped by itself, how often the device is
    // asked whether it has hung up (a pulled adapter is still noticed).
    static constexpr int kHangupWatchMs = 250;

  signals:
    // Reception stopped by itself (line error, hang-up, LoaderError).
    void finished();

  private:
    void ReadPending() { readBatch(); }
    // Reads and handles one batch; the bytes it read (0: none, or none
    // may be read now).
    qsizetype readBatch();
    void IdleDelivery();
    // After a batch or a flag change: stop on an error, else go on hearing.
    void CheckFlags();
    void stopReceiving();

    const int fd_;
    LineAssembler assembler_;
    QSocketNotifier notifier_;
    QTimer idle_;
    // Once reception has stopped on an error, nothing reads the device any
    // more; this still notices when it goes away.
    QTimer hangupWatch_;
    bool running_ = false;
    bool held_ = false;
    bool handling_ = false;  // inside ReadPending or IdleDelivery
    LinkTime lastRead_;      // when the last bytes were read
};
