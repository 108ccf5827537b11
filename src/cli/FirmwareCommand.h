#pragma once
// vserlnk firmware: what a watch asks of it too.
#include "cli/PortJob.h"

// A damaged image is refused before anything is probed or served (unless
// forced): kExitOk, or the check's status, said on standard error.
int CheckImageBeforeSending(const PortJob& job);
