#pragma once
// The receive thread: waits for bytes on the open device and turns them into
// reply lines.
//
// The thread itself only waits (in poll, costing no CPU) and reads. Judging
// the bytes, cutting lines, routing them and every reply handler run on the
// user-interface thread as synchronised calls, during which this thread
// waits; so the line buffer and all link state are only ever touched on the
// user-interface thread, and no lock is needed.
#include <QThread>
#include <atomic>
#include <cstdint>

#include "core/link/LineAssembler.h"

class TRecvThread : public QThread {
    Q_OBJECT
  public:
    // Created (not started) on the user-interface thread by OpenPort.
    TRecvThread(int deviceFd, LineAssembler::Mode mode, int recvTout);
    ~TRecvThread() override;

    // Asks the thread to end after the current pass; wakes it at once.
    void requestStop();
    // Makes the thread look at IsError and LoaderError again.
    void wake();

    // Nesting depth of synchronised calls now running on the UI thread.
    static int syncDepth();

  protected:
    void run() override { Execute(); }

  private:
    // What a synchronised call tells the thread for its next wait.
    struct PassResult {
        bool stop = false;         // IsError or LoaderError
        bool linePending = false;  // a partial line waits for idle delivery
        int recvTout = 50;
    };
    class RouteSink;

    void Execute();
    // Run on the user-interface thread.
    PassResult ReadPending(const char* data, qsizetype size, bool hungUp);
    PassResult IdleDelivery();
    PassResult CheckFlags();
    PassResult state() const;
    template <typename F>
    PassResult onUiThread(F&& work);

    const int fd_;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    const int initialRecvTout_;
    LineAssembler assembler_;  // user-interface thread only
};
