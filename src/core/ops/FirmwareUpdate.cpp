#include "core/ops/FirmwareUpdate.h"

#include "core/commands/Commands.h"
#include "core/link/Link.h"

namespace {
// The receiver answers each line of the switch within this, if at all.
constexpr uint32_t kSwitchPauseMs = 100;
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

LoaderSwitch SwitchToLoader(const std::function<bool()>& goOn) {
    SendLine(Cmd::kVersionS);
    WaitReply(kSwitchPauseMs);
    if (!goOn()) return LoaderSwitch::SetupMode;
    SendLine(Cmd::kDownloadOn);
    WaitReply(kSwitchPauseMs);
    if (!goOn()) return LoaderSwitch::LoaderArmed;
    SendLine(Cmd::kReset);
    return LoaderSwitch::ResetSent;
}
