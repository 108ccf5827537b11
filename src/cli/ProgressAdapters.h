#pragma once
// The progress of the core's transfers, told as a job's steps (JobProgress).
#include <functional>

#include "cli/Progress.h"
#include "core/link/Link.h"
#include "core/ops/FirmwareRun.h"
#include "core/ops/KeyCodeTransfer.h"

// A key-code table written or read: the keys of `total` done so far, key
// `first` being the first.
class KeySteps final : public KeyCodeTransferProgress {
  public:
    KeySteps(JobProgress& progress, int first, int total)
        : progress_(progress), first_(first), total_(total) {}
    void keyStarting(int key) override { progress_.step(key - first_, total_); }
    // The last key is answered: the bar reaches its end.
    void finished() { progress_.step(total_, total_); }

  private:
    JobProgress& progress_;
    int first_, total_;
};

// A firmware image sent to the boot loader: the bytes of it sent so far.
// The loader's lines go to `monitor`; a stop (Ctrl-C, SIGTERM) cancels the
// run.
class UploadSteps final : public FirmwareRunView {
  public:
    UploadSteps(JobProgress& progress, std::function<void(const QByteArray&)> monitor)
        : progress_(progress), monitor_(std::move(monitor)) {}
    bool listLines() const override { return false; }
    void monitorLine(const QByteArray& text) override { monitor_(text); }
    void showAddress(const QByteArray&) override {}
    void showProgress(qint64 sent, qint64 total, qint64) override { progress_.step(sent, total); }
    bool cancelRequested() const override { return QuitRequested(); }

  private:
    JobProgress& progress_;
    std::function<void(const QByteArray&)> monitor_;
};
