// The serial device on termios. Speeds without a Bnnn constant, and the saved
// line state, go through SerialLine2 (termios2), which must stay in a file of
// its own.
#include "SerialDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "SerialErrorText.h"
#include "SerialLine2.h"

namespace {

using Clock = std::chrono::steady_clock;

// Modem-line and counter ioctls that a driver simply does not have (a
// pseudo-terminal has none of them) fail this way; that is no fault.
bool unsupported(int err) {
    return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP;
}

speed_t speedCode(int baud) {
    struct Entry {
        int baud;
        speed_t code;
    };
    static constexpr Entry table[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Entry& e : table)
        if (e.baud == baud) return e.code;
    return B0;  // no constant: termios2 sets it
}

// Sets or clears modem lines; a driver without modem lines is not an error.
bool setModemLines(int fd, unsigned long request, int bits) {
    if (bits == 0) return true;
    if (ioctl(fd, request, &bits) == 0) return true;
    return unsupported(errno);
}

// Debian's tcsetattr(TCSANOW) reads the line back and reports EINVAL when
// the driver did not keep the data bits or the parity, although the rest was
// applied; a pseudo-terminal always does that. A driver's choice of data bits
// or parity is not a failure: the call failed only if the rest did not take.
bool setLine(int fd, const termios& wanted) {
    if (tcsetattr(fd, TCSANOW, &wanted) == 0) return true;
    if (errno != EINVAL) return false;
    termios now{};
    if (tcgetattr(fd, &now) != 0) {
        errno = EINVAL;
        return false;
    }
    constexpr tcflag_t driverChoice = CSIZE | PARENB | PARODD | CMSPAR;
    const bool rest = now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag &&
                      now.c_lflag == wanted.c_lflag &&
                      (now.c_cflag & ~driverChoice) == (wanted.c_cflag & ~driverChoice) &&
                      cfgetospeed(&now) == cfgetospeed(&wanted) &&
                      std::memcmp(now.c_cc, wanted.c_cc, sizeof now.c_cc) == 0;
    if (!rest) errno = EINVAL;
    return rest;
}

uint32_t since(int now, uint32_t then) {
    const auto n = static_cast<uint32_t>(now);
    return n >= then ? n - then : n;  // a counter that went back was reset by the driver
}

}  // namespace

SerialDevice::~SerialDevice() {
    close();
}

QString SerialDevice::devicePath(const QByteArray& portName) {
    if (portName.isEmpty()) return {};
    if (portName.contains('/')) {
        // A path is used as it is; "pts/1" or "serial/by-id/x" name a device
        // under /dev where one is there (a relative path given on purpose
        // stays one).
        const QString path = QFile::decodeName(portName);
        if (portName.startsWith('/') || portName.startsWith('.')) return path;
        const QString underDev = QStringLiteral("/dev/") + path;
        return QFileInfo::exists(underDev) ? underDev : path;
    }
    // Windows port names: COM1 is the first UART, /dev/ttyS0.
    if (portName.size() > 3 && portName.size() <= 12 && portName.left(3).toUpper() == "COM") {
        const QByteArray digits = portName.mid(3);
        const bool plain =
            digits[0] >= '1' && digits[0] <= '9' &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        bool ok = false;
        const qlonglong n = plain ? digits.toLongLong(&ok) : 0;
        if (ok && n >= 1) return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    // A bare stable name, as `vserlnk ports` shows it under /dev/serial/by-id.
    const QString underDev = QStringLiteral("/dev/") + QFile::decodeName(portName);
    const QString byId = QStringLiteral("/dev/serial/by-id/") + QFile::decodeName(portName);
    return !QFileInfo::exists(underDev) && QFileInfo::exists(byId) ? byId : underDev;
}

int SerialDevice::UartRate(int baseClock, int wanted) {
    if (baseClock <= 0 || wanted <= 0) return wanted;
    const long long divisor = std::max<long long>(1, (2LL * baseClock + wanted) / (2LL * wanted));
    return int(baseClock / divisor);
}

bool SerialDevice::RateTooFarOff(int wanted, int actual) {
    return actual > 0 && wanted > 0 && std::llabs(1LL * actual - wanted) * 100 > 3LL * wanted;
}

std::pair<int, int> SerialDevice::UartRatesAround(int baseClock, int wanted) {
    if (baseClock <= 0 || wanted <= 0) return {0, 0};
    const long long below = (1LL * baseClock + wanted - 1) / wanted;  // the divisor just slower
    const long long above = 1LL * baseClock / wanted;                 // and just faster
    return {int(baseClock / below), above >= 1 ? int(baseClock / above) : 0};
}

bool SerialDevice::namesPseudoTerminal(const QByteArray& portName) {
    const QString path = devicePath(portName);
    return QDir::cleanPath(path).startsWith(QLatin1String("/dev/pts/")) &&
           !QFileInfo(path).isSymLink();
}

void SerialDevice::setError(int err, const QString& what) {
    errno_ = err;
    errorText_ = what;
}

bool SerialDevice::open(const QString& path) {
    close();
    path_ = path;
    requested_ = SerialParams{};
    haveSaved_ = false;
    haveCounts_ = false;
    lineRate_ = uartClock_ = 0;
    if (path.isEmpty()) {
        setError(ENOENT, QStringLiteral("No serial port is named in the settings."));
        return false;
    }

    // O_CLOEXEC keeps the port, and its lock, out of programs we start (a
    // sound server, a file manager).
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        setError(err, SerialErrorText::openFailure(path, err));
        return false;
    }
    auto fail = [&](int err) {
        ::close(fd);
        setError(err, SerialErrorText::openFailure(path, err));
        return false;
    };

    // flock first: unlike TIOCEXCL it also stops root, and it stops a second
    // opener inside this very process.
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);

    termios t{};
    if (tcgetattr(fd, &t) != 0) return fail(errno);  // ENOTTY: not a serial port at all
    if (ioctl(fd, TIOCEXCL) != 0 && !unsupported(errno)) return fail(errno);

    static_assert(sizeof saved_ >= SerialLine2::kStateSize);
    haveSaved_ = SerialLine2::save(fd, saved_);

    // Raw at once: until configure() the line keeps its speed but must not
    // echo, translate or swallow bytes.
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CRTSCTS;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (!setLine(fd, t)) {
        const int err = errno;
        if (haveSaved_) SerialLine2::restore(fd, saved_);
        ioctl(fd, TIOCNXCL);
        return fail(err);
    }
    // The kernel raises DTR and RTS on open; the receiver wants them quiet
    // until the settings say otherwise.
    setModemLines(fd, TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
    // Whatever arrived before we owned the port belongs to no command of ours.
    tcflush(fd, TCIFLUSH);

    fd_ = fd;
    serial_icounter_struct c{};
    if (ioctl(fd_, TIOCGICOUNT, &c) == 0) {
        countsAtOpen_.frame = static_cast<uint32_t>(c.frame);
        countsAtOpen_.overrun = static_cast<uint32_t>(c.overrun);
        countsAtOpen_.parity = static_cast<uint32_t>(c.parity);
        countsAtOpen_.brk = static_cast<uint32_t>(c.brk);
        countsAtOpen_.bufOverrun = static_cast<uint32_t>(c.buf_overrun);
        haveCounts_ = true;
    }
    errno_ = 0;
    errorText_.clear();
    return true;
}

bool SerialDevice::configure(const SerialParams& params) {
    requested_ = params;
    if (!isOpen()) {
        setError(EBADF, QStringLiteral("The serial port is not open."));
        return false;
    }
    if (params.baudRate <= 0 || (params.dataBits != 7 && params.dataBits != 8) ||
        (params.stopBits != 1 && params.stopBits != 2)) {
        setError(EINVAL, QStringLiteral("Line settings %1 bit/s, %2 data bits, %3 stop bits "
                                        "are not possible; nothing was changed.")
                             .arg(params.baudRate)
                             .arg(params.dataBits)
                             .arg(params.stopBits));
        return false;
    }
    auto fail = [&](int err) {
        setError(err, QStringLiteral("The line settings of %1 could not be applied: %2.")
                          .arg(path_, SerialErrorText::reason(err)));
        return false;
    };

    termios t{};
    if (tcgetattr(fd_, &t) != 0) return fail(errno);
    cfmakeraw(&t);
    // Parity errors are counted by the driver (errorCounts) rather than
    // turned into substitute bytes, so INPCK stays off.
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | (params.dataBits == 7 ? CS7 : CS8);
    if (params.stopBits == 2) t.c_cflag |= CSTOPB;
    if (params.parity != SerialParity::None) t.c_cflag |= PARENB;
    if (params.parity == SerialParity::Odd) t.c_cflag |= PARODD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // Without a constant the speed field is left as it is here and termios2
    // sets the rate right after, so the line never runs at a made-up speed.
    const speed_t code = speedCode(params.baudRate);
    if (code != B0) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    if (!setLine(fd_, t)) return fail(errno);
    if (code == B0 && !SerialLine2::setSpeed(fd_, params.baudRate)) return fail(errno);
    serial_struct ss{};
    uartClock_ = ioctl(fd_, TIOCGSERIAL, &ss) == 0 && ss.baud_base > 0 ? ss.baud_base : 0;
    lineRate_ = uartClock_ ? UartRate(uartClock_, params.baudRate) : 0;

    if (!setModemLines(fd_, TIOCMBIC, TIOCM_DTR | (params.rts ? 0 : TIOCM_RTS)) ||
        !setModemLines(fd_, TIOCMBIS, params.rts ? TIOCM_RTS : 0))
        return fail(errno);
    return true;
}

void SerialDevice::close() {
    if (fd_ < 0) return;
    // A command written just before closing should still reach the receiver:
    // wait while the driver's queue empties, for about as long as the queued
    // bytes take on the line, then discard what is stuck so close() cannot
    // hang on a line that does not move.
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
        const int baud = std::max(requested_.baudRate, 300);
        const auto allowed =
            std::chrono::milliseconds(std::min<long long>(2000, 100 + queued * 12LL * 1000 / baud));
        const auto deadline = Clock::now() + allowed;
        while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < deadline)
            ::poll(nullptr, 0, 5);
        if (queued == 0) tcdrain(fd_);  // the last bytes in the UART; the driver bounds this wait
        tcflush(fd_, TCOFLUSH);
    }
    setModemLines(fd_, TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
    if (haveSaved_) SerialLine2::restore(fd_, saved_);
    // The exclusive flag belongs to the tty, not to us: leave it as we found it.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also releases the flock
    fd_ = -1;
    haveSaved_ = false;
    haveCounts_ = false;
    {
        std::lock_guard lock(injectedMu_);
        injected_ = {};
        haveInjected_ = false;
    }
}

bool SerialDevice::openForWriting() {
    if (isOpen()) return true;
    setError(EBADF, QStringLiteral("The serial port is not open."));
    return false;
}

void SerialDevice::setWriteError(int err) {
    // EIO is what a device that has gone (a pulled adapter, a closed
    // pseudo-terminal) answers a write with.
    setError(
        err,
        err == EIO
            ? QStringLiteral("%1 has gone away (unplugged, or the other end "
                             "closed).")
                  .arg(path_)
            : QStringLiteral("Writing to %1 failed: %2.").arg(path_, SerialErrorText::reason(err)));
}

qsizetype SerialDevice::writeAll(const char* data, qsizetype size, int timeoutMs) {
    if (!openForWriting()) return 0;
    // The clock is read only once the driver's queue is full: a write that
    // goes straight through, as nearly all do, needs no deadline.
    std::optional<Clock::time_point> deadline;
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            setWriteError(errno);
            break;
        }
        // The driver's queue is full: sleep until it has room or time is up.
        if (!deadline) deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) {
            setError(ETIMEDOUT,
                     QStringLiteral("%1 took no more data for %2 ms; %3 of %4 bytes were sent.")
                         .arg(path_)
                         .arg(timeoutMs)
                         .arg(done)
                         .arg(size));
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        // A hang-up wakes the poll too; the next write then reports it.
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
            setWriteError(errno);
            break;
        }
    }
    return done;
}

qsizetype SerialDevice::writeSome(const char* data, qsizetype size) {
    if (!openForWriting()) return -1;
    for (;;) {
        const ssize_t n = ::write(fd_, data, static_cast<size_t>(size));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        setWriteError(errno);
        return -1;
    }
}

int SerialDevice::queuedOutput() const {
    int queued = 0;
    if (!isOpen() || ioctl(fd_, TIOCOUTQ, &queued) != 0) return 0;
    return std::max(queued, 0);
}

void SerialDevice::discardOutput() {
    if (isOpen()) tcflush(fd_, TCOFLUSH);
}

namespace {
std::atomic<bool> g_countersForTests{false};
}  // namespace

bool SerialDevice::errorCounts(SerialErrorCounts* out) const {
    if (!isOpen()) return false;
    SerialErrorCounts counts;
    serial_icounter_struct c{};
    const bool driver = haveCounts_ && ioctl(fd_, TIOCGICOUNT, &c) == 0;
    if (driver) {
        counts.frame = since(c.frame, countsAtOpen_.frame);
        counts.overrun = since(c.overrun, countsAtOpen_.overrun);
        counts.parity = since(c.parity, countsAtOpen_.parity);
        counts.brk = since(c.brk, countsAtOpen_.brk);
        counts.bufOverrun = since(c.buf_overrun, countsAtOpen_.bufOverrun);
    }
    std::lock_guard lock(injectedMu_);
    if (!driver && !haveInjected_ && !g_countersForTests) return false;
    counts.frame += injected_.frame;
    counts.overrun += injected_.overrun;
    counts.parity += injected_.parity;
    counts.brk += injected_.brk;
    counts.bufOverrun += injected_.bufOverrun;
    *out = counts;
    return true;
}

void SerialDevice::setCountersForTests(bool on) {
    g_countersForTests = on;
}

void SerialDevice::injectErrorCounts(const SerialErrorCounts& add) {
    std::lock_guard lock(injectedMu_);
    injected_.frame += add.frame;
    injected_.overrun += add.overrun;
    injected_.parity += add.parity;
    injected_.brk += add.brk;
    injected_.bufOverrun += add.bufOverrun;
    haveInjected_ = true;
}
