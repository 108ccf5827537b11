#pragma once
// What a test reads off an open serial device beside the program: the bytes
// waiting, and the line settings the driver holds. The program itself reads
// through reception (RecvThread) and never needs these.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QtGlobal>
#include <cerrno>

#include "platform/SerialDevice.h"
#include "platform/SerialLine2.h"

// Reads what is waiting, without blocking: >0 bytes read, 0 nothing waiting,
// -1 the device is gone or failed (errno: EIO for a hang-up, EBADF closed).
inline qsizetype ReadWaiting(const SerialDevice& dev, char* buf, qsizetype capacity) {
    if (!dev.isOpen()) {
        errno = EBADF;
        return -1;
    }
    // With VMIN = VTIME = 0 an idle tty reads 0 bytes too: only a readable
    // (or hung-up) descriptor that still reads nothing is gone.
    pollfd p{dev.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return 0;
    const ssize_t n = ::read(dev.fd(), buf, size_t(capacity));
    if (n > 0) return n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n == 0) errno = EIO;
    return -1;
}

// Bytes waiting in the input queue; -1 on failure.
inline int BytesWaiting(const SerialDevice& dev) {
    int n = 0;
    return dev.isOpen() && ioctl(dev.fd(), FIONREAD, &n) == 0 ? n : -1;
}

// Speed, data bits, parity and stop bits as the driver holds them now; rts
// as the line shows it where the driver tells.
inline bool ReadBack(const SerialDevice& dev, SerialParams* out) {
    if (!dev.isOpen()) return false;
    SerialParams now = dev.requested();
    if (!SerialLine2::read(dev.fd(), &now)) return false;
    int lines = 0;
    if (ioctl(dev.fd(), TIOCMGET, &lines) == 0) now.rts = (lines & TIOCM_RTS) != 0;
    *out = now;
    return true;
}
