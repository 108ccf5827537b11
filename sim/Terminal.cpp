#include "Terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

bool OpenTerminalPair(int* master, int* slave, std::string* slavePath) {
    *master = *slave = -1;
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m < 0) return false;
    char name[128];
    int s = -1;
    if (grantpt(m) == 0 && unlockpt(m) == 0 && ptsname_r(m, name, sizeof name) == 0)
        s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (s < 0 || tcgetattr(s, &t) != 0) {
        const int err = errno;
        if (s >= 0) ::close(s);
        ::close(m);
        errno = err;
        return false;
    }
    // Raw from the start: whoever opens the slave must get every byte as it
    // was sent, CR and LF included, before it sets the terminal up itself.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(s, TCSANOW, &t);
    *master = m;
    *slave = s;
    *slavePath = name;
    return true;
}

}  // namespace sim
