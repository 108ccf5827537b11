#pragma once
// Sending a firmware image to the boot loader, once the loader has asked for
// it: the lines-per-acknowledgement line, then the image line by line with a
// block acknowledgement after every `ackLno` lines. The download window and
// the command-line tool both drive it; what it shows goes through a
// FirmwareRunView.
//
// Runs on the user-interface thread; its waits serve events, so replies,
// timers and the operator's cancel are handled between two lines.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

// What a run shows and asks while it sends.
class FirmwareRunView {
  public:
    virtual ~FirmwareRunView() = default;
    // Also list every image line sent in the download monitor.
    virtual bool listLines() const = 0;
    virtual void monitorLine(const QByteArray& text) = 0;
    // The progress is reported a few times a second (every 100 ms of the
    // run) and once at the end, not per line: first the address of the last
    // data record sent ("0x0001:F3F0"), then the bytes of the image sent so
    // far, of `total`; `remainingMs` is an estimate, -1 while there is none
    // yet.
    virtual void showAddress(const QByteArray& text) = 0;
    virtual void showProgress(qint64 sent, qint64 total, qint64 remainingMs) = 0;
    // The operator has asked to stop (or the program is closing).
    virtual bool cancelRequested() const = 0;
};

enum class RunOutcome { Completed, Failure, Cancel };

struct FirmwareRunResult {
    RunOutcome outcome = RunOutcome::Completed;
    // What went wrong, as the monitor shows it ("Ack Tout!", "Port vanished");
    // empty when the run did not fail or a loader line said it.
    QByteArray failure;
    bool portVanished = false;  // the device went away (a pulled cable or adapter)
};

// Sends the image (the bytes of the file, read once) line by line up to and
// including its end-of-file record. A failure raises LoaderError: no
// acknowledgement within 5000 ms after a block ("Ack Tout!" in the monitor),
// a communication error, the port vanishing (the run ends at once), a loader
// line with "error" while the run goes on, or an image that ends without an
// end-of-file record (the loader never heard the image end). Stops after the
// line in progress on a failure or a cancel. Events are served in each
// block's wait and, between lines, once a few milliseconds have passed since
// they last were: a cancel or a loader's error takes effect within a few
// lines.
FirmwareRunResult SendHexImage(const QByteArray& image, int ackLno, FirmwareRunView& view);

// The open port's device has gone (hung up), or the port is no longer open.
bool PortVanished();

// The outcome as the run decides it after sending: a loader failure first,
// then a cancel.
RunOutcome DecideOutcome(bool loaderError, bool cancelled);
// "Completed", "Failure", "Cancel".
QString OutcomeText(RunOutcome outcome);
// The sound that announces it.
QString OutcomeSound(RunOutcome outcome);

// Lines per acknowledgement as a run takes them from the window's box: text
// that is not a number gives 100, 0 or less gives 15.
int RunAckLno(const QByteArray& text);
// As the window keeps it when it closes: text that is not a number gives 15.
int StoredAckLno(const QByteArray& text);

// Time left, estimated from the rate so far; -1 before anything was sent.
qint64 EstimateRemainingMs(qint64 sent, qint64 total, qint64 elapsedMs);
// "12,345 / 45,000 bytes  about 9 s left".
QString ProgressText(qint64 sent, qint64 total, qint64 remainingMs);
