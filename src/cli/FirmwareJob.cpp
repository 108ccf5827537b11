// firmware: drives the firmware update (core/ops/FirmwareUpdate.h) as the
// window does, the receiver to the download speed, then into its boot
// loader, which erases, asks for the image and takes it, and its line set
// back; says where an interruption left it. And the check of an image
// alone, which needs no port.
#include <QFile>
#include <QRegularExpression>

#include "cli/Output.h"
#include "cli/PortSession.h"
#include "core/commands/Commands.h"
#include "core/commands/VersionReply.h"
#include "core/files/HexImage.h"
#include "core/link/Settings.h"
#include "core/ops/FirmwareUpdate.h"

#ifndef VSL_MODEL_CODE
#define VSL_MODEL_CODE "KQ24"
#endif

namespace {

constexpr int kLoaderPauseMs = 500;  // a restart of the receiver
constexpr int kLoaderAnnounceMs = FirmwareUpdate::kLoaderAnnounceMs;
constexpr int kLoaderRequestMs = FirmwareUpdate::kLoaderRequestMs;
constexpr int kLoaderStartMs = 1000;  // from its request to the first line of the image

// A word of a command line, quoted for a shell where it needs it.
QString shellWord(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+,-]+$"));
    if (plain.match(word).hasMatch()) return word;
    QString quoted = word;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return '\'' + quoted + '\'';
}

class FirmwareJob final : public PortSession, private FirmwareUpdateView {
  public:
    using PortSession::PortSession;

  private:
    // Reads and checks the image before anything goes to the receiver; the
    // check of an image alone ends there.
    bool prepare() override {
        if (!loadImage()) return false;  // nothing sent: the image is not fit to go
        if (job_.kind != JobKind::CheckImage) return true;
        result_.result = QStringLiteral("ok");  // no port: the check was all
        return false;
    }
    bool hasStages() const override { return job_.kind == JobKind::Firmware; }
    QString change() const override { return JobName(JobKind::Firmware); }
    QByteArray sent() const override { return image_; }

    bool loadImage() {
        QString why;
        const std::optional<QByteArray> image = ReadImageFile(QFile::encodeName(job_.file), &why);
        if (!image) {
            fail(QStringLiteral("cannot read %1: %2").arg(job_.file, why), kExitUsage);
            return false;
        }
        if (const std::optional<HexProblem> problem = CheckHexImage(*image)) {
            if (!job_.force) {
                fail(QStringLiteral("%1: %2 (--force sends it all the same)")
                         .arg(job_.file, ProblemText(*problem)),
                     kExitUsage);
                return false;
            }
        }
        image_ = *image;
        ErasePages = ScanHexImage(image_).erasePages;
        return true;
    }

    // The command that finishes an update interrupted in the boot loader.
    QString firmwareCommand() const {
        return QStringLiteral("vserlnk firmware %1 -p %2")
            .arg(shellWord(job_.file), shellWord(QFile::decodeName(job_.port)));
    }

    static QString lineText(const RS232C& line) {
        return QStringLiteral("%1 bit/s").arg(line.BaudRate);
    }

    // Where an interruption leaves the receiver, and how to finish.
    QString leftText(ReceiverLeft left) const {
        switch (left) {
            case ReceiverLeft::LoaderArmed:
            case ReceiverLeft::InLoader:
            case ReceiverLeft::PartImage:
                return ReceiverLeftText(left) +
                       QStringLiteral(": run '%1' again to finish the update")
                           .arg(firmwareCommand());
            default:
                // Setup mode is left on the way out (leaveSetupMode says so).
                return ReceiverLeftText(ReceiverLeft::Unchanged);
        }
    }

    // What the update was doing, as the report of an interruption says it.
    static QString whileText(FirmwarePhase phase, ReceiverLeft left) {
        switch (phase) {
            case FirmwarePhase::Idle:
                return QStringLiteral("while asking for the version");
            case FirmwarePhase::SpeedSwitch:
                return left == ReceiverLeft::DownloadSpeed
                           ? QStringLiteral("while the receiver changed to the download speed")
                           : QStringLiteral("while waiting for setup mode");
            case FirmwarePhase::LoaderSwitch:
                return left == ReceiverLeft::InLoader
                           ? QStringLiteral("while waiting for the boot loader")
                           : QStringLiteral("while the boot loader was being prepared");
            case FirmwarePhase::Erase:
                return QStringLiteral("while waiting for the boot loader");
            case FirmwarePhase::Image:
                return QStringLiteral("while sending the image");
            case FirmwarePhase::Reset:
            case FirmwarePhase::Restore:
                break;
        }
        return QStringLiteral("after the update was completed");
    }

    // FirmwareUpdateView: an interruption is reported where the update is.
    // The restore is the tidying up after one: the report keeps what was
    // interrupted, and says what the restore came to (restoreLine).
    void phaseChanged(FirmwarePhase) override { follow(); }
    void leftChanged(ReceiverLeft) override { follow(); }
    void follow() {
        if (update_.phase() == FirmwarePhase::Restore) return;
        phase_ = whileText(update_.phase(), update_.left());
        left_ = leftText(update_.left());
    }

    // FirmwareUpdateView: the restore takes only the reply that shows setup
    // mode.
    bool awaitSetupMode() override {
        return awaitVersion(Cmd::kVersionS, kSetupModeMs, &InSetupMode, WaitKind::Housekeeping);
    }

    // After "Bps:" the receiver runs at the download speed: the update sets
    // it back, and the port follows. Says in left_ what came of it.
    void restoreLine(bool portFollowed) {
        const QString check = QStringLiteral("; check it with 'vserlnk version -b 115200 -p %1'")
                                  .arg(shellWord(QFile::decodeName(job_.port)));
        const QByteArray heard = rec_.version;  // not the setup-mode reply of the restore
        const LineRestore restored = update_.restoreLine(portFollowed);
        rec_.version = heard;
        const QString before = lineText(update_.lineBefore());
        switch (restored) {
            case LineRestore::PortNotReopened:
                left_ = QStringLiteral("the receiver may be left at 115200 bit/s") + check;
                return;
            case LineRestore::Restored:
                left_ = QStringLiteral("the receiver's line was set back to %1").arg(before);
                return;
            case LineRestore::NotConfirmed:
                left_ =
                    QStringLiteral("the receiver did not confirm that its line was set back to %1")
                        .arg(before) +
                    check;
                return;
        }
    }

    // Which receiver this is, before anything is sent to it: its version
    // reply names its model. An image names none, so it is for the model the
    // job was given; a receiver of another model is refused. One that names
    // none (a boot loader left from an interrupted update) is taken as it is.
    bool rightModel() {
        phase_ = whileText(FirmwarePhase::Idle, ReceiverLeft::Unchanged);
        left_ = leftText(ReceiverLeft::Unchanged);
        if (!awaitVersion(Cmd::kVer, kAnswerMs, [](const QByteArray&) { return true; }))
            return !QuitRequested() && !vanished();
        versionBefore_ = ReceiverOfVersionReply(rec_.version);
        const QByteArray model = ModelOfVersionReply(rec_.version);
        const QByteArray wanted =
            job_.model.isEmpty() ? QByteArrayLiteral(VSL_MODEL_CODE) : job_.model;
        if (model.isEmpty() || model == wanted || job_.force) return true;
        fail(QStringLiteral("the receiver is a V-SERLNK-%1, the image is for the V-SERLNK-%2: "
                            "nothing was sent (--model %1 if the image is for it, --force "
                            "sends it all the same)")
                 .arg(Shown(model), Shown(wanted)),
             kExitUsage);
        return false;
    }

    void perform(JobProgress& progress) override {
        update_.begin(this);

        progress.stage(QStringLiteral("setup mode"));
        if (!rightModel()) return;
        if (!update_.enterSetupMode(kSetupModeMs)) return leaveSetupMode();
        // In setup mode a radio receiver tells its own id, for the journal.
        if (InSetupMode(rec_.version) && radioModel()) result_.id = deviceId();
        if (QuitRequested()) return leaveSetupMode();
        if (!update_.toDownloadSpeed(kSetupModeMs)) {
            if (update_.lineChanged()) return restoreLine(false);
            return leaveSetupMode();
        }
        // The receiver restarts at the download speed; follow it.
        ClosePort();
        pause(kLoaderPauseMs);
        if (QuitRequested()) {
            if (update_.lineChanged()) return restoreLine(false);
            return;
        }
        if (!open()) return;

        rec_.update = &update_;
        const LoaderSwitch reached = update_.switchToLoader([] { return !QuitRequested(); });
        if (reached == LoaderSwitch::SetupMode) {
            rec_.update = nullptr;
            if (update_.lineChanged()) return restoreLine(true);
            return leaveSetupMode();
        }
        if (reached == LoaderSwitch::LoaderArmed) return;
        progress.stage(QStringLiteral("erasing"));
        switch (update_.awaitImageRequest(kLoaderAnnounceMs, kLoaderRequestMs)) {
            case FirmwareUpdate::LoaderWait::Requested:
                break;
            case FirmwareUpdate::LoaderWait::NotAnnounced:
                rec_.update = nullptr;
                return fail(
                    FirmwareUpdate::loaderWaitText(FirmwareUpdate::LoaderWait::NotAnnounced) +
                    QStringLiteral(": it may be in its boot loader, its firmware erased: "
                                   "run '%1' again to finish the update")
                        .arg(firmwareCommand()));
            case FirmwareUpdate::LoaderWait::NotRequested:
                rec_.update = nullptr;
                return fail(
                    FirmwareUpdate::loaderWaitText(FirmwareUpdate::LoaderWait::NotRequested) +
                    QStringLiteral("; ") + leftText(ReceiverLeft::InLoader));
            case FirmwareUpdate::LoaderWait::Stopped:
                rec_.update = nullptr;
                return;  // said where the run says it
        }
        pause(kLoaderStartMs);
        if (QuitRequested()) return;
        LoaderError.clear();
        progress.stage(QStringLiteral("sending image"));
        UploadSteps upload(progress, [this](const QByteArray& line) { rec_.note(line); });
        const FirmwareRunResult run = update_.sendImage(image_, AckLno, upload);
        // The sender may find the device gone before reception hears of it;
        // then there is no one to send "Reset" to.
        if (run.portVanished) rec_.vanished = true;
        if (vanished()) {
            rec_.update = nullptr;
            return fail(phase_);
        }
        const RunOutcome outcome = DecideOutcome(LoaderError.isSet(), QuitRequested());
        rec_.update = nullptr;
        if (outcome == RunOutcome::Cancel) return;
        // The receiver starts its (new or old) firmware either way.
        update_.reset();
        if (outcome == RunOutcome::Failure) {
            // The sender's own reason, else the loader's last word.
            const QByteArray why = !run.failure.isEmpty() ? run.failure : rec_.lastLine;
            return fail(QStringLiteral("Failure") +
                        (why.isEmpty() ? QString() : QStringLiteral(" (") + Shown(why) + ')'));
        }
        // The new firmware introduces itself.
        left_ = QStringLiteral("the new firmware was not asked for its version");
        ClosePort();
        pause(kLoaderPauseMs);
        // The update is done; a port that does not reopen only leaves the
        // receiver column empty.
        if (OpenPort(true) &&
            awaitVersion(Cmd::kVer, kAnswerMs, [](const QByteArray&) { return true; }))
            versionAfter_ = ReceiverOfVersionReply(rec_.version);
        result_.result = QStringLiteral("Completed");
        if (update_.lineChanged()) {
            // The receiver runs at the download speed now: set it back, as
            // an interrupted update does, and say where it is.
            restoreLine(ComSettings.IsOpen);
            result_.result += QStringLiteral("; ") + left_;
        }
    }

    FirmwareUpdate update_;
    QByteArray image_;
};

}  // namespace

std::unique_ptr<PortSession> NewFirmwareSession(const PortJob& job) {
    return std::make_unique<FirmwareJob>(job);
}
