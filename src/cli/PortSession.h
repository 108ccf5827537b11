#pragma once
// What every job on a port shares: the port opened with the window tool's
// settings, a recorder of what the receiver says, the first failure as the
// one reported, setup mode entered and left, and a row in the journal of
// changes for a job that set out to change the receiver. Each kind of job
// is a session of its own (VersionJob.cpp, SendJob.cpp, TableJobs.cpp,
// FirmwareJob.cpp); RunPortJob picks it by the job's kind.
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "cli/PortJob.h"
#include "cli/ProgressAdapters.h"
#include "core/commands/KeyCodes.h"
#include "core/files/KeyCodeFile.h"
#include "core/journal/Journal.h"
#include "core/link/Link.h"
#include "core/link/Router.h"
#include "core/ops/FirmwareUpdate.h"

// The last replies of a send, bounded by kOutputLines and kOutputBytes.
struct OutputTail {
    QByteArrayList lines;
    qsizetype bytes = 0;
    qint64 dropped = 0;
    void add(const QByteArray& line);
};

// Hears every received line but keeps only what the jobs look at: a
// receiver may send without end. It listens to every kind of reply
// (LinkReplies) while its session lives.
class Recorder : public LinkUi {
  public:
    quint64 heard = 0;    // lines so far ("quiet" waits for one)
    QByteArray lastLine;  // a boot loader's last word
    QByteArray refusal;   // the first refusal since it was cleared
    // While a send runs, each line goes to one of these.
    std::function<void(const QByteArray&)> echo;
    OutputTail* tail = nullptr;
    void note(const QByteArray& line);
    QByteArray version;
    bool reading = false;
    QList<KeyCodeRow> rows = EmptyKeyCodeRows();
    QString openFailure;

    // The firmware update whose boot loader is being heard: the loader's
    // lines are the update's, and the update answers them.
    FirmwareUpdate* update = nullptr;
    bool listeningToLoader() const { return update != nullptr; }
    void OnOtherLine(const QByteArray& text) { note(text); }
    void OnLoaderLine(const QByteArray& text) { note(text); }
    void OnSystemReset();
    // The router takes each reply as the answer to the line it belongs to.
    void OnVersionReply(const QByteArray& text) {
        version = text;
        note(text);
    }
    QByteArray identity;  // the last identity line
    void OnIdentityReply(const QByteArray& text) {
        identity = text;
        note(text);
    }
    void OnKeyCodeReply(const QByteArray& text);
    void OnDeviceReply(const QByteArray& text) { note(text); }
    void OnLoaderRequest();
    void OnLoaderAnnounced(const QByteArray& text);
    void ShowLoaderProgress(const QByteArray& text) { note(text); }

    void showOpenFailure(const QString& message, const QString& reason) override {
        // The reason names the port and what to do about it.
        openFailure = reason.isEmpty() ? message.trimmed() : reason;
    }
    void showSettingsError(const QString&) override {}
    // The port's UART cannot make the rate asked for: the job refuses it.
    QString rateMismatch;
    void showRateMismatch(const QByteArray& portName, int wanted, int actual, int below,
                          int above) override;

    // The device is gone: a pulled cable or adapter. Every wait on the port
    // ends then; the failure they report is the port's, not the
    // receiver's.
    bool vanished = false;
    std::function<void()> onVanished;  // the job notes where it was
    void portVanished() override {
        vanished = true;
        if (onVanished) onVanished();
    }
};

class PortSession {
  public:
    explicit PortSession(const PortJob& job);
    virtual ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    PortResult run(JobProgress& progress);

  protected:
    static constexpr int kAnswerMs = 500;      // a "Ver" is answered at once or not at all
    static constexpr int kSetupModeMs = 1000;  // the receiver's switch into setup mode

    // Before the port is opened: the job's file read and checked, its
    // output found writable. False when there is nothing more to do (a
    // failure, or a job that needs no port).
    virtual bool prepare() { return true; }
    // The job itself, on the open port.
    virtual void perform(JobProgress& progress) = 0;
    // A job told in stages ends with the stage "done" when it succeeded.
    virtual bool hasStages() const { return false; }
    // What the job changes in a receiver, for the journal: empty for a job
    // that only asks.
    virtual QString change() const { return {}; }
    // What was sent of the job's file, as read once (the image, the
    // table's lines), for the journal's hash of it.
    virtual QByteArray sent() const { return {}; }

    void fail(const QString& why, int status = kExitReceiverFailed);
    void noAnswer(const QString& why);
    // The port vanished (a pulled cable or adapter): heard as the
    // vanished-port notice, or found by the link just now.
    bool vanished() const { return rec_.vanished || PortHungUp(); }
    bool openFailed();  // reports the open's failure; false
    // Opens the job's port.
    bool open();
    // Waits for a version reply that `accept` takes.
    bool awaitVersion(const QByteArray& line, int ms, bool (*accept)(const QByteArray&),
                      WaitKind kind = WaitKind::Operator);
    bool version();
    bool enterSetupMode();
    void leaveSetupMode();
    // Enters setup mode, where a job that works there starts; false when the
    // receiver is not in it (said why), after a stop on the way has taken it
    // out again.
    bool startInSetupMode();
    // A radio receiver's own device id, from its radio report.
    QByteArray deviceId();
    // A receiver model that has a device id of its own.
    bool radioModel() const;
    bool readInto(QList<KeyCodeRow>& rows, KeySteps* steps);
    // A pause that only a request to stop cuts short.
    void pause(int ms);

    const PortJob& job_;
    Recorder rec_;
    PortResult result_;
    bool opened_ = false;  // the port was opened: something may have reached the receiver
    // What the job was doing, and where that leaves the receiver, for the
    // report of a signal that stops it.
    QString phase_ = QStringLiteral("before anything was sent");
    QString left_ = QStringLiteral("nothing was sent");
    // The journal's row of this job: written as it begins, and again with
    // its result.
    QString journalUid_;
    void recordStart();
    JournalRow changeRow() const;
    // The replies are heard while the session lives.
    QObject listening_;
    // Where the job was when its port vanished (empty: it did not), and
    // its phase when the vanished-port notice came.
    QString vanishedAt_;
    QString vanishedPhase_;
    QString vanishedText() const;
    // A firmware update's receiver before and after it.
    QByteArray versionBefore_, versionAfter_;

  private:
    bool stoppedBeforeOpening();
    void configure();
    void recordChange();
};

// The session of each kind of job.
std::unique_ptr<PortSession> NewVersionSession(const PortJob& job);  // version, probe, identify
std::unique_ptr<PortSession> NewSendSession(const PortJob& job);
std::unique_ptr<PortSession> NewTableSession(const PortJob& job);     // table write, read, verify
std::unique_ptr<PortSession> NewFirmwareSession(const PortJob& job);  // firmware, check-image
