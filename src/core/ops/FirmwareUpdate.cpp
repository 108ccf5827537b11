#include "core/ops/FirmwareUpdate.h"

#include "core/commands/Commands.h"
#include "core/link/Link.h"

namespace {
// The receiver answers each line of the loader switch within this, if at all.
constexpr uint32_t kSwitchPauseMs = 100;
// A restart of the receiver at its new speed, before it listens again.
constexpr int kRestartPauseMs = 500;
// Setup mode, and the acknowledgement of the restoring line.
constexpr int kSetupModeMs = 1000;
constexpr int kAnswerMs = 500;
}  // namespace

void ToDownloadSpeed(RS232C& line) {
    line.BaudRate = 115200;
    line.Parity = "NONE";
    line.StopBits = 1;
    line.IsRTS = false;
}

bool AtDownloadSpeed(const RS232C& line) {
    return line.BaudRate == 115200 && line.Parity == "NONE" && line.StopBits == 1 && !line.IsRTS;
}

QString FirmwareUpdate::loaderWaitText(LoaderWait wait) {
    switch (wait) {
        case LoaderWait::NotAnnounced:
            return QStringLiteral("the receiver said nothing within %1 s of \"Reset\"")
                .arg(kLoaderAnnounceMs / 1000);
        case LoaderWait::NotRequested:
            return QStringLiteral("the boot loader did not ask for the image within %1 s")
                .arg(kLoaderRequestMs / 1000);
        // Neither is a timeout, so the text stays empty.
        case LoaderWait::Requested:
        case LoaderWait::Stopped:
            break;
    }
    return {};
}

QString ReceiverLeftText(ReceiverLeft left) {
    switch (left) {
        case ReceiverLeft::Unchanged:
            return QStringLiteral("nothing was changed");
        case ReceiverLeft::SetupMode:
            return QStringLiteral("the receiver is in setup mode");
        case ReceiverLeft::DownloadSpeed:
            return QStringLiteral("the receiver is in setup mode at 115200 bit/s");
        case ReceiverLeft::LoaderArmed:
            // What undoes "DNL:on" is the receiver's own affair; only its
            // next restart is known to start the boot loader.
            return QStringLiteral(
                "the receiver is at 115200 bit/s, in setup mode and set to start its boot "
                "loader at its next restart");
        case ReceiverLeft::InLoader:
            return QStringLiteral("the receiver is in its boot loader, its firmware may be erased");
        case ReceiverLeft::PartImage:
            return QStringLiteral("the receiver is in its boot loader with part of the image");
        case ReceiverLeft::Restarted:
            return QStringLiteral("the receiver restarted");
        case ReceiverLeft::LineRestored:
            return QStringLiteral("the receiver's line was set back");
    }
    return {};
}

bool FirmwareUpdateView::awaitSetupMode() {
    SendRestoringLine(Cmd::kVersionS);
    return ServeEventsUntil([] { return ReplyFlag.isSet(); }, QDeadlineTimer(kSetupModeMs),
                            WaitKind::Housekeeping);
}

void FirmwareUpdate::begin(FirmwareUpdateView* view) {
    *this = FirmwareUpdate();
    // Set after the assignment above, which overwrites the whole object, view_ included.
    view_ = view;
}

// Both fields are stored before the view is called, so a callback never meets a new phase with the
// old receiver state. Only changes are told: the three calls in switchToLoader() report
// LoaderSwitch once at most, but LoaderArmed and InLoader as each comes.
void FirmwareUpdate::enter(FirmwarePhase phase, ReceiverLeft left) {
    const bool newPhase = phase_ != phase;
    const bool newLeft = left_ != left;
    phase_ = phase;
    left_ = left;
    if (!view_) return;
    if (newPhase) view_->phaseChanged(phase);
    if (newLeft) view_->leftChanged(left);
}

// A missing reply is no failure here: false means only that the program is quitting.
bool FirmwareUpdate::enterSetupMode(uint32_t waitMs) {
    SendLine(Cmd::kVersionS);
    enter(FirmwarePhase::SpeedSwitch, ReceiverLeft::SetupMode);
    WaitReply(waitMs);
    return !QuitRequested();
}

bool FirmwareUpdate::toDownloadSpeed(uint32_t waitMs) {
    // Taken before ComSettings is overwritten below; restoreLine() sends these values back to the
    // receiver.
    before_ = ComSettings;
    lineChanged_ = !AtDownloadSpeed(before_);
    SendLine(Cmd::kFirmwareLinkParameters);
    // The receiver's own line changes here, whether the update then runs or
    // not.
    if (lineChanged_) {
        enter(FirmwarePhase::SpeedSwitch, ReceiverLeft::DownloadSpeed);
        if (view_) view_->receiverLineChanged(Cmd::kFirmwareLinkParameters);
    }
    WaitReply(waitMs);
    // On a quit ComSettings keeps the old speed, although left_ may already say DownloadSpeed.
    if (QuitRequested()) return false;
    ToDownloadSpeed(ComSettings);
    return true;
}

LoaderSwitch FirmwareUpdate::switchToLoader(const std::function<bool()>& goOn) {
    imageRequested_ = false;  // the loader that starts now is to ask
    SendLine(Cmd::kVersionS);
    // Setup mode is entered again, but a receiver whose speed was changed is still at 115200, and
    // left_ must go on saying so.
    const ReceiverLeft setup = lineChanged_ ? ReceiverLeft::DownloadSpeed : ReceiverLeft::SetupMode;
    enter(FirmwarePhase::LoaderSwitch, setup);
    WaitReply(kSwitchPauseMs);
    // Asked after each pause, before the next line takes the receiver further; the value returned
    // says how far it got.
    if (!goOn()) return LoaderSwitch::SetupMode;
    SendLine(Cmd::kDownloadOn);
    enter(FirmwarePhase::LoaderSwitch, ReceiverLeft::LoaderArmed);
    WaitReply(kSwitchPauseMs);
    if (!goOn()) return LoaderSwitch::LoaderArmed;
    SendLine(Cmd::kReset);
    enter(FirmwarePhase::LoaderSwitch, ReceiverLeft::InLoader);
    return LoaderSwitch::ResetSent;
}

void FirmwareUpdate::answerLoader(int pages) {
    SendLine(Cmd::ErasePage(pages));
    SendLine(Cmd::kDownloadReady);
    erasedPages_ = pages;
    enter(FirmwarePhase::Erase, ReceiverLeft::InLoader);
}

// The two limits run one after the other, so the whole wait can last up to their sum. Why a wait
// failed is looked at only afterwards, which tells a quit or a lost port from a silent loader.
FirmwareUpdate::LoaderWait FirmwareUpdate::awaitImageRequest(int announceMs, int requestMs) {
    const auto stopped = [] { return QuitRequested() || PortHungUp() || !ComSettings.IsOpen; };
    if (!ServeEventsUntil([this] { return loaderAnnounced(); }, QDeadlineTimer(announceMs)))
        return stopped() ? LoaderWait::Stopped : LoaderWait::NotAnnounced;
    if (!ServeEventsUntil([this] { return imageRequested_; }, QDeadlineTimer(requestMs)))
        return stopped() ? LoaderWait::Stopped : LoaderWait::NotRequested;
    return LoaderWait::Requested;
}

FirmwareRunResult FirmwareUpdate::sendImage(const QByteArray& image, int ackLno,
                                            FirmwareRunView& view) {
    // Entered before the first line goes out, as a run may break off anywhere; it stays PartImage
    // even after a complete image, until reset().
    enter(FirmwarePhase::Image, ReceiverLeft::PartImage);
    return SendHexImage(image, ackLno, view);
}

void FirmwareUpdate::reset() {
    // It starts the firmware (the new, or the old after a failure): it puts
    // the receiver back, so it goes out also when the program is closing.
    SendRestoringLine(Cmd::kReset);
    enter(FirmwarePhase::Reset, ReceiverLeft::Restarted);
}

LineRestore FirmwareUpdate::restoreLine(bool portFollowed) {
    // Only the phase changes; what the receiver was left in stands until the restoring line is
    // acknowledged.
    enter(FirmwarePhase::Restore, left_);
    if (!portFollowed) {
        ClosePort();
        // The receiver restarts at the new speed before it listens again.
        ServeEventsUntil([] { return false; }, QDeadlineTimer(kRestartPauseMs),
                         WaitKind::Housekeeping);
        ToDownloadSpeed(ComSettings);
        if (!OpenPort(true)) return LineRestore::PortNotReopened;
    }
    // Stands in when begin() was given no view, so that setup mode is still asked for.
    FirmwareUpdateView fallback;
    const bool setup = (view_ ? view_ : &fallback)->awaitSetupMode();
    bool back = false;
    if (setup) {
        SendRestoringLine(
            Cmd::LinkParameters(before_.BaudRate, before_.Parity, before_.StopBits, before_.IsRTS));
        back = ServeEventsUntil([] { return ReplyFlag.isSet(); }, QDeadlineTimer(kAnswerMs),
                                WaitKind::Housekeeping);
    }
    ClosePort();
    // The program's own settings go back even without an acknowledgement; left_ then keeps its
    // earlier value.
    ComSettings = before_;
    if (!back) return LineRestore::NotConfirmed;
    enter(FirmwarePhase::Restore, ReceiverLeft::LineRestored);
    return LineRestore::Restored;
}
