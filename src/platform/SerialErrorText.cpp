/*
 * Turns an errno value into a sentence for the operator: openFailure() picks the wording by the
 * kind of error and adds the system's own text from reason() where the sentence has room for it.
 */
#include "SerialErrorText.h"

#include <cerrno>
#include <cstring>

namespace SerialErrorText {

QString reason(int err) {
    char buf[256];
    // GNU strerror_r: thread-safe, returns the text (not always in buf).
    return QString::fromLocal8Bit(strerror_r(err, buf, sizeof buf));
}

QString openFailure(const QString& path, int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            // Both values go in through one arg() call, so a "%2" inside the path is not replaced.
            return QStringLiteral(
                       "%1 cannot be opened: %2. Serial ports are open to members of the "
                       "\"dialout\" group: add the user to it (sudo usermod -aG dialout "
                       "$USER), then log out and log in again.")
                .arg(path, reason(err));
        // TIOCEXCL makes a second open fail with EBUSY; a non-blocking flock held elsewhere gives
        // EWOULDBLOCK.
        case EBUSY:
        case EWOULDBLOCK:
            return QStringLiteral("%1 cannot be opened: the port is in use by another program.")
                .arg(path);
        case ENOTTY:
            return QStringLiteral("%1 cannot be opened: it is not a serial port.").arg(path);
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return QStringLiteral("%1 cannot be opened: %2. Is the adapter plugged in?")
                .arg(path, reason(err));
        default:
            return QStringLiteral("%1 cannot be opened: %2.").arg(path, reason(err));
    }
}

}  // namespace SerialErrorText
