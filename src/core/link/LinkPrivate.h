#pragma once
// Shared between the link operations and the receive logic only.
#include <cstdint>

// Win32-compatible bits of the error mask shown in service mode.
inline constexpr uint32_t kErrInputOverflow = 0x0001;
inline constexpr uint32_t kErrOverrun = 0x0002;
inline constexpr uint32_t kErrParity = 0x0004;
inline constexpr uint32_t kErrFrame = 0x0008;
inline constexpr uint32_t kErrBreak = 0x0010;

// Line errors of the open device since the last query (and clears them):
// 0 when there were none or the driver keeps no counters.
uint32_t QueryLineErrors();

// The open device is gone (the other end hung up): the main window hears of
// it once, after the call that found it has returned. Whoever finds it first
// (reception's read, or a send) reports it; a port opened since
// then is not concerned.
void ReportPortVanished();
