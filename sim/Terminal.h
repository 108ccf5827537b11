#pragma once
// A pseudo-terminal pair whose descriptors are never inherited: made with
// close-on-exec from the first moment, so that a program another thread
// starts meanwhile holds neither end. A master held elsewhere would keep
// the terminal from hanging up when its owner closes it.
#include <string>

namespace sim {

// Opens a master, unlocks its slave and opens that too; raw, non-blocking
// master. False (both -1, errno set) on failure.
bool OpenTerminalPair(int* master, int* slave, std::string* slavePath);

}  // namespace sim
