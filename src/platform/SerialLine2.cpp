// termios2 calls. Never include <termios.h> here: it clashes with
// <asm/termbits.h>.
#include "SerialLine2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

#include "SerialDevice.h"

static_assert(sizeof(struct termios2) == SerialLine2::kStateSize,
              "the saved line state must hold a whole struct termios2");

namespace SerialLine2 {

bool save(int fd, void* state) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    std::memcpy(state, &t, sizeof t);
    return true;
}

bool restore(int fd, const void* state) {
    struct termios2 t {};
    std::memcpy(&t, state, sizeof t);
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool setSpeed(int fd, int baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    // An empty input-speed field makes the input follow the output speed.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER;
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool read(int fd, SerialParams* out) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    // The kernel fills c_ospeed from the speed code for standard rates too.
    out->baudRate = static_cast<int>(t.c_ospeed);
    switch (t.c_cflag & CSIZE) {
        case CS5:
            out->dataBits = 5;
            break;
        case CS6:
            out->dataBits = 6;
            break;
        case CS7:
            out->dataBits = 7;
            break;
        default:
            out->dataBits = 8;
            break;
    }
    if (!(t.c_cflag & PARENB))
        out->parity = SerialParity::None;
    else
        out->parity = (t.c_cflag & PARODD) ? SerialParity::Odd : SerialParity::Even;
    out->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return true;
}

}  // namespace SerialLine2
