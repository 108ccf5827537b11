#pragma once
// The kernel's termios2 interface, for what <termios.h> cannot say: speeds
// without a Bnnn constant, the exact speed the driver runs at, and a saved
// line state that keeps such a speed. It lives in its own source file because
// <asm/termbits.h> and <termios.h> define the same names differently; this
// header shows neither.
#include <cstddef>

struct SerialParams;

namespace SerialLine2 {

// Bytes of a saved line state (struct termios2).
inline constexpr std::size_t kStateSize = 44;

// Saves the whole line state, speeds included. False (errno set) on failure.
bool save(int fd, void* state);
// Puts a saved line state back at once, without waiting for output.
bool restore(int fd, const void* state);
// Sets input and output speed to any rate (BOTHER), leaving the rest alone.
bool setSpeed(int fd, int baud);
// Speed, data bits, parity and stop bits as the driver holds them now;
// out->rts is left untouched. False (errno set) on failure.
bool read(int fd, SerialParams* out);

}  // namespace SerialLine2
