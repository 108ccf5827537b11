// firmware: the window's update sequence, the receiver to the download
// speed, then into its boot loader, which erases, asks for the image and
// takes it; and the check of an image alone, which needs no port.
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

constexpr int kLoaderPauseMs = 500;      // a restart of the receiver
constexpr int kLoaderRequestMs = 60000;  // the boot loader starts and erases the flash
constexpr int kLoaderStartMs = 1000;     // from its request to the first line of the image

// A word of a command line, quoted for a shell where it needs it.
QString shellWord(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+,-]+$"));
    if (plain.match(word).hasMatch()) return word;
    QString quoted = word;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return '\'' + quoted + '\'';
}

class FirmwareJob final : public PortSession {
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

    // After "Bps:" the receiver runs at the download speed: it is set back to
    // `original` as a line change is made (setup mode, then the parameters),
    // and the port follows. Says in left_ what came of it.
    void restoreLine(const RS232C& original, bool portFollowed) {
        const QString check = QStringLiteral("; check it with 'vserlnk version -b 115200 -p %1'")
                                  .arg(shellWord(QFile::decodeName(job_.port)));
        if (!portFollowed) {
            ClosePort();
            // The receiver restarts at the new speed before it listens again.
            ServeEventsUntil([] { return false; }, QDeadlineTimer(kLoaderPauseMs),
                             WaitKind::Housekeeping);
            ToDownloadSpeed(ComSettings);
            if (!OpenPort(true)) {
                left_ = QStringLiteral("the receiver may be left at 115200 bit/s") + check;
                return;
            }
        }
        const QByteArray heard = rec_.version;  // not the setup-mode reply below
        const bool setup =
            awaitVersion(Cmd::kVersionS, kSetupModeMs, &InSetupMode, WaitKind::Housekeeping);
        bool back = false;
        if (setup) {
            SendRestoringLine(Cmd::LinkParameters(original.BaudRate, original.Parity,
                                                  original.StopBits, original.IsRTS));
            back = ServeEventsUntil([] { return ReplyFlag.isSet(); }, QDeadlineTimer(kAnswerMs),
                                    WaitKind::Housekeeping);
        }
        ClosePort();
        ComSettings = original;
        rec_.version = heard;
        left_ =
            back ? QStringLiteral("the receiver's line was set back to %1").arg(lineText(original))
                 : QStringLiteral(
                       "the receiver did not confirm that its line was set back "
                       "to %1")
                           .arg(lineText(original)) +
                       check;
    }

    // Which receiver this is, before anything is sent to it: its version
    // reply names its model. An image names none, so it is for the model the
    // job was given; a receiver of another model is refused. One that names
    // none (a boot loader left from an interrupted update) is taken as it is.
    bool rightModel() {
        phase_ = QStringLiteral("while asking for the version");
        left_ = QStringLiteral("nothing was changed");
        if (!awaitVersion(Cmd::kVer, kAnswerMs, [](const QByteArray&) { return true; }))
            return !QuitRequested();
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
        const RS232C original = ComSettings;
        const bool changesLine = !AtDownloadSpeed(original);

        progress.stage(QStringLiteral("setup mode"));
        if (!rightModel()) return;
        phase_ = QStringLiteral("while waiting for setup mode");
        left_ = QStringLiteral("nothing was changed");
        SendLine(Cmd::kVersionS);
        WaitReply(kSetupModeMs);
        if (QuitRequested()) return leaveSetupMode();
        // In setup mode a radio receiver tells its own id, for the journal.
        if (InSetupMode(rec_.version) && radioModel()) result_.id = deviceId();
        if (QuitRequested()) return leaveSetupMode();
        phase_ = QStringLiteral("while the receiver changed to the download speed");
        SendLine(Cmd::kFirmwareLinkParameters);
        WaitReply(kSetupModeMs);
        if (QuitRequested()) {
            if (changesLine) return restoreLine(original, false);
            return leaveSetupMode();
        }
        // The receiver restarts at the download speed; follow it.
        ClosePort();
        ToDownloadSpeed(ComSettings);
        pause(kLoaderPauseMs);
        if (QuitRequested()) {
            if (changesLine) return restoreLine(original, false);
            return;
        }
        if (!open()) return;

        phase_ = QStringLiteral("while the boot loader was being prepared");
        rec_.loaderMode = true;
        rec_.loaderAsks = false;
        const LoaderSwitch reached = SwitchToLoader([] { return !QuitRequested(); });
        if (reached == LoaderSwitch::SetupMode) {
            rec_.loaderMode = false;
            if (changesLine) return restoreLine(original, true);
            return leaveSetupMode();
        }
        if (reached == LoaderSwitch::LoaderArmed) {
            // What undoes "DNL:on" is the receiver's own affair; only its
            // next restart is known to start the boot loader.
            left_ = QStringLiteral(
                        "the receiver is at 115200 bit/s, in setup mode and set to start its "
                        "boot loader at its next restart: run '%1' again to finish the update")
                        .arg(firmwareCommand());
            return;
        }
        phase_ = QStringLiteral("while waiting for the boot loader");
        left_ = QStringLiteral(
                    "the receiver is in its boot loader, its firmware may be erased: run '%1' "
                    "again to finish the update")
                    .arg(firmwareCommand());
        progress.stage(QStringLiteral("erasing"));
        if (!ServeEventsUntil([this] { return rec_.loaderAsks; },
                              QDeadlineTimer(kLoaderRequestMs))) {
            rec_.loaderMode = false;
            return fail(QStringLiteral("the boot loader did not ask for the image"));
        }
        pause(kLoaderStartMs);
        if (QuitRequested()) return;
        LoaderError.clear();
        progress.stage(QStringLiteral("sending image"));
        UploadSteps upload(progress, [this](const QByteArray& line) { rec_.note(line); });
        phase_ = QStringLiteral("while sending the image");
        left_ = QStringLiteral(
                    "the receiver is in its boot loader with part of the image: run '%1' again "
                    "to finish the update")
                    .arg(firmwareCommand());
        const FirmwareRunResult run = SendHexImage(image_, AckLno, upload);
        // The sender may find the device gone before reception hears of it.
        if (run.portVanished) rec_.vanished = true;
        const RunOutcome outcome = DecideOutcome(LoaderError.isSet(), QuitRequested());
        rec_.loaderMode = false;
        if (outcome == RunOutcome::Cancel) return;
        // The receiver starts its (new or old) firmware either way.
        SendLine(Cmd::kReset);
        if (outcome == RunOutcome::Failure) {
            // The sender's own reason, else the loader's last word.
            const QByteArray why = !run.failure.isEmpty() ? run.failure : rec_.lastLine;
            return fail(QStringLiteral("Failure") +
                        (why.isEmpty() ? QString() : QStringLiteral(" (") + Shown(why) + ')'));
        }
        // The new firmware introduces itself.
        phase_ = QStringLiteral("after the update was completed");
        left_ = QStringLiteral("the new firmware was not asked for its version");
        ClosePort();
        pause(kLoaderPauseMs);
        // The update is done; a port that does not reopen only leaves the
        // receiver column empty.
        if (OpenPort(true) &&
            awaitVersion(Cmd::kVer, kAnswerMs, [](const QByteArray&) { return true; }))
            versionAfter_ = ReceiverOfVersionReply(rec_.version);
        result_.result = QStringLiteral("Completed");
        if (changesLine) {
            // The receiver runs at the download speed now: set it back, as
            // an interrupted update does, and say where it is.
            phase_ = QStringLiteral("after the update was completed");
            restoreLine(original, ComSettings.IsOpen);
            result_.result += QStringLiteral("; ") + left_;
        }
    }

    QByteArray image_;
};

}  // namespace

std::unique_ptr<PortSession> NewFirmwareSession(const PortJob& job) {
    return std::make_unique<FirmwareJob>(job);
}
