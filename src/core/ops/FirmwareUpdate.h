#pragma once
// The firmware update's steps, in their order, as the window and vserlnk
// both run them (the sending of the image itself is FirmwareRun.h):
//
//   1. speed switch: the receiver into setup mode ("Version:S") and to the
//      download speed (Cmd::kFirmwareLinkParameters); the port follows
//      (ToDownloadSpeed). Interrupted here, the receiver may be left at the
//      download speed.
//   2. loader switch (SwitchToLoader): "Version:S", "DNL:on", "Reset".
//      Stopped after "DNL:on", the receiver starts its boot loader at its
//      next restart; after "Reset" it is in its boot loader.
//   3. erase: the loader announces itself and the router answers with
//      "ErasePage:NNN" and "Download Ready ?"; the loader erases and asks
//      for the image. From here the receiver's firmware may be erased.
//   4. image: SendHexImage. Interrupted, the loader holds part of it.
//   5. "Reset": the receiver starts its (new or old) firmware.
//   6. restore: a line speed the update changed is set back.
#include <functional>

#include "core/link/Settings.h"

// The line the firmware update runs at: 115200 bit/s, no parity, one stop
// bit, RTS off.
void ToDownloadSpeed(RS232C& line);
// Whether `line` runs at that speed already (the update then changes nothing
// of the receiver's line, and has nothing to restore).
bool AtDownloadSpeed(const RS232C& line);

// How far the loader switch went.
enum class LoaderSwitch {
    SetupMode,    // "Version:S" only: the receiver is in setup mode
    LoaderArmed,  // "DNL:on" too: its next restart starts the boot loader
    ResetSent,    // "Reset" too: it heads for its boot loader
};
// Sends the loader switch, each line after a short pause for its answer.
// `goOn` is asked before each line after the first (the operator may cancel,
// or close the start dialog, meanwhile).
LoaderSwitch SwitchToLoader(const std::function<bool()>& goOn);
