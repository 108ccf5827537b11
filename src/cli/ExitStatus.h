#pragma once
// The exit status of vserlnk, the same for every command.
#include <signal.h>

#include "platform/TerminationSignals.h"

enum ExitStatus : int {
    kExitOk = 0,
    kExitReceiverFailed = 1,  // failed, or did not answer
    kExitUsage = 2,           // wrong usage, or a file that cannot be read
    kExitPortUnavailable = 3,
    kExitOutputFailed = 4,  // what was to go to standard output could not be written
};

// A job stopped by a signal: 128 + its number (130 for Ctrl-C, 143 for
// SIGTERM), as a shell reports a program the signal ended.
inline int InterruptedStatus() {
    const int sig = LastTerminationSignal();
    return 128 + (sig != 0 ? sig : SIGINT);
}
