#pragma once
// The firmware update, one operation that the window and vserlnk both drive:
// they decide when each phase runs and show it; every line the update sends
// to the receiver goes out here. The phases, in their order:
//
//   1. speed switch (enterSetupMode, toDownloadSpeed): the receiver into
//      setup mode ("Version:S") and to the download speed
//      (Cmd::kFirmwareLinkParameters); the port follows it (the window's
//      reset cycle reopens it, vserlnk reopens it itself).
//   2. loader switch (switchToLoader): "Version:S", "DNL:on", "Reset".
//   3. erase (answerLoader): the loader announces itself and is answered
//      with "ErasePage:NNN" and "Download Ready ?"; it erases and asks for
//      the image (loaderRequested).
//   4. image (sendImage): the image, line by line (FirmwareRun.h).
//   5. reset: "Reset", the receiver starts its (new or old) firmware.
//   6. restore (restoreLine): a line speed the update changed is set back.
//
// left() says at every moment where an interruption would leave the
// receiver; the drivers report it in their own words.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

#include "core/link/Settings.h"
#include "core/ops/FirmwareRun.h"

// The line the firmware update runs at: 115200 bit/s, no parity, one stop
// bit, RTS off.
void ToDownloadSpeed(RS232C& line);
// Whether `line` runs at that speed already (the update then changes nothing
// of the receiver's line, and has nothing to restore).
bool AtDownloadSpeed(const RS232C& line);

enum class FirmwarePhase { Idle, SpeedSwitch, LoaderSwitch, Erase, Image, Reset, Restore };

// Where the receiver is, as far as the lines sent tell.
enum class ReceiverLeft {
    Unchanged,      // nothing that changes it went out
    SetupMode,      // in setup mode, its line as it was
    DownloadSpeed,  // in setup mode at the download speed, which the update set
    LoaderArmed,    // and its next restart starts the boot loader ("DNL:on")
    InLoader,       // on its way into its boot loader or in it: its firmware may be erased
    PartImage,      // in its boot loader with part of the image
    Restarted,      // "Reset" after the image: its (new or old) firmware runs
    LineRestored,   // its line set back to what it was before the update
};

// Where `left` leaves the receiver, in the words a person reads (the journal,
// vserlnk's report): "the receiver is in its boot loader, its firmware may
// be erased".
QString ReceiverLeftText(ReceiverLeft left);

// How far the loader switch went.
enum class LoaderSwitch {
    SetupMode,    // "Version:S" only: the receiver is in setup mode
    LoaderArmed,  // "DNL:on" too: its next restart starts the boot loader
    ResetSent,    // "Reset" too: it heads for its boot loader
};

// How the restore of the line ended.
enum class LineRestore {
    Restored,        // the receiver confirmed its old line
    NotConfirmed,    // it did not answer in setup mode, or not to the line
    PortNotReopened  // the port did not open again at the download speed
};

// What a driver of the update is told and asked.
class FirmwareUpdateView {
  public:
    virtual ~FirmwareUpdateView() = default;
    // The update entered `phase`; left() tells what stopping now leaves.
    virtual void phaseChanged(FirmwarePhase) {}
    // What stopping now leaves changed (within a phase too).
    virtual void leftChanged(ReceiverLeft) {}
    // The line that changes the receiver's own line speed has just gone out
    // (only when it changes it).
    virtual void receiverLineChanged(const QByteArray& /*line*/) {}
    // For the restore: sends "Version:S" as a line that puts the receiver
    // back and waits for it to answer in setup mode. By default any version
    // reply within a second counts.
    virtual bool awaitSetupMode();
};

class FirmwareUpdate {
  public:
    // A fresh update, told to `view` (none: nothing is told).
    void begin(FirmwareUpdateView* view);

    FirmwarePhase phase() const { return phase_; }
    ReceiverLeft left() const { return left_; }
    // The update changed the receiver's line (the restore has work to do).
    bool lineChanged() const { return lineChanged_; }
    const RS232C& lineBefore() const { return before_; }

    // Speed switch. Each waits `waitMs` after its line, for the answer or
    // a pause; false: the program is closing (nothing more was done).
    bool enterSetupMode(uint32_t waitMs);
    // Sets ComSettings to the download speed once the wait is over; the
    // port is the driver's to follow.
    bool toDownloadSpeed(uint32_t waitMs);

    // Loader switch: each line after a short pause for its answer. `goOn`
    // is asked before each line after the first (the operator may cancel,
    // or close the start dialog, meanwhile).
    LoaderSwitch switchToLoader(const std::function<bool()>& goOn);

    // Erase: the loader has announced itself; it is told to erase `pages`
    // pages and to get ready. Sends without waiting (it runs inside
    // reception).
    void answerLoader(int pages);
    int erasedPages() const { return erasedPages_; }
    // The loader asks for the image (inside reception too).
    void loaderRequested() { imageRequested_ = true; }
    bool imageRequested() const { return imageRequested_; }
    // After "Reset": waits for the loader to announce itself (it does as
    // it starts, within `announceMs`) and then to ask for the image (once
    // it has erased, within `requestMs` of its announcement). Also ends
    // when the program is closing or the port vanished (Stopped).
    enum class LoaderWait { Requested, NotAnnounced, NotRequested, Stopped };
    // A boot loader announces itself as it starts after "Reset", and asks
    // for the image once it has erased: past these, none is coming.
    static constexpr int kLoaderAnnounceMs = 10000;
    static constexpr int kLoaderRequestMs = 60000;
    LoaderWait awaitImageRequest(int announceMs, int requestMs);
    // A wait past its bound, in the words the journal and vserlnk's report
    // share: "the receiver said nothing within 10 s of "Reset"", "the boot
    // loader did not ask for the image within 60 s".
    static QString loaderWaitText(LoaderWait wait);
    bool loaderAnnounced() const { return phase_ == FirmwarePhase::Erase || imageRequested_; }

    // Image: SendHexImage. Clearing LoaderError is the driver's, before its
    // own checks of the image.
    FirmwareRunResult sendImage(const QByteArray& image, int ackLno, FirmwareRunView& view);

    // "Reset" after the image (completed or failed).
    void reset();

    // Restore: the receiver, at the download speed, back to lineBefore() as
    // a line change is made (setup mode, then the parameters), sent as lines
    // that put it back. `portFollowed`: the port runs at the download speed
    // already; otherwise it is reopened so. Ends with the port closed and
    // ComSettings as before the update.
    LineRestore restoreLine(bool portFollowed);

  private:
    void enter(FirmwarePhase phase, ReceiverLeft left);

    FirmwareUpdateView* view_ = nullptr;
    FirmwarePhase phase_ = FirmwarePhase::Idle;
    ReceiverLeft left_ = ReceiverLeft::Unchanged;
    RS232C before_;
    bool lineChanged_ = false;
    int erasedPages_ = 0;
    bool imageRequested_ = false;
};
