#pragma once
// The serial device of the link, on POSIX termios.
//
// A Windows COM port is exclusive, raw and quiet about modem lines; a Linux
// tty is none of these until told. This class opens a device the way the
// receiver needs it and hides the termios details from the rest of the tool.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

enum class SerialParity { None, Odd, Even };

// What the link asks of the line. Every field is what the caller wants; the
// driver may refuse parts of it (a pseudo-terminal forces 8N1), which is not
// an error.
struct SerialParams {
    int baudRate = 115200;  // any rate; rates termios has no constant for go through termios2
    int dataBits = 8;       // 7 or 8
    int stopBits = 1;       // 1 or 2
    SerialParity parity = SerialParity::None;
    bool rts = false;  // RTS asserted while open; DTR is always dropped
    bool operator==(const SerialParams&) const = default;
};

// Counters of line errors since the device was opened (where the driver keeps
// them: real UARTs and most USB adapters do, a pseudo-terminal does not).
struct SerialErrorCounts {
    uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    bool operator==(const SerialErrorCounts&) const = default;
};

class SerialDevice {
  public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // "ttyUSB0" -> "/dev/ttyUSB0"; "COM3" -> "/dev/ttyS2"; a path stays as it is;
    // a name found only under /dev/serial/by-id is the link there.
    // "COMn" is n >= 1 in plain decimal, in any letter case ("com3" too);
    // "COM0" or "COM03" are ordinary names. An empty name gives an empty path.
    static QString devicePath(const QByteArray& portName);
    // Whether `portName` leads straight to a pseudo-terminal's own node
    // (/dev/pts/N), not through a link. Such a port never comes back: once
    // its far end has closed it, it is gone, and the kernel gives its
    // number to whoever opens the next pseudo-terminal.
    static bool namesPseudoTerminal(const QByteArray& portName);

    // Opens the device exclusively (flock, then TIOCEXCL), non-blocking, raw.
    // On failure returns false; errorCode() holds errno and errorText() a
    // sentence for the operator (with the dialout-group hint on EACCES/EPERM).
    bool open(const QString& path);
    // Applies the line settings. Returns false when the driver refused them;
    // the device stays open either way. Ioctls that a pseudo-terminal refuses
    // (modem lines, counters) count as "not supported here", not as errors.
    bool configure(const SerialParams& params);
    // The settings configure() asked the driver for: a pseudo-terminal keeps
    // 8 data bits without parity whatever it is told, so this is what the
    // program asked, as a real UART would take it.
    const SerialParams& requested() const { return requested_; }
    // After configure(): the rate the line really runs at, where the driver
    // tells its UART's base clock (a 16550 does); 0 where it does not (a
    // pseudo-terminal). The kernel reports the asked rate back whatever the
    // UART makes of it, so this is the only way to know.
    int lineRate() const { return lineRate_; }
    // That base clock (the rate of divisor 1), or 0.
    int uartClock() const { return uartClock_; }
    // The rate a UART with `baseClock` runs at when asked for `wanted`: the
    // kernel divides the clock by the nearest whole divisor.
    static int UartRate(int baseClock, int wanted);
    // Whether `actual` is too far from `wanted` for the receiver to read
    // the line (more than 3 %: a character's last bits fall in the next).
    static bool RateTooFarOff(int wanted, int actual);
    // The rates nearest to `wanted` that the UART makes exactly, below and
    // above (0 where there is none).
    static std::pair<int, int> UartRatesAround(int baseClock, int wanted);

    // Lets queued output go out (a bounded wait, then the rest is discarded),
    // drops DTR and RTS, restores the termios saved at open, closes.
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Writes all bytes; waits (poll) while the driver's queue is full, at most
    // `timeoutMs` in all (0 or less: no waiting). Returns the number of bytes
    // written; fewer than size means the device is gone (EIO) or stuck
    // (ETIMEDOUT); errorCode() tells which.
    qsizetype writeAll(const char* data, qsizetype size, int timeoutMs = 2000);
    // Writes what the driver takes now, without waiting: the number of bytes
    // written (0 when its queue is full), or -1 when the write failed;
    // errorCode() then tells why (EIO: the device is gone).
    qsizetype writeSome(const char* data, qsizetype size);
    // Bytes written and still in the driver's queue (TIOCOUTQ); 0 when the
    // driver does not say.
    int queuedOutput() const;
    // Drops what is queued for sending and not yet on the line (the rest of
    // a write that was given up).
    void discardOutput();
    // Line error counters; false when the driver has none (not an error).
    bool errorCounts(SerialErrorCounts* out) const;
    // Test seam. A pseudo-terminal keeps no error counters, so tests reach the
    // line-error path through these: while countersForTests is on, a device
    // reports counters (zero at open) where its driver keeps none, and
    // injectErrorCounts() adds to them as the driver does when the line
    // delivers a parity, framing or overrun error (from any thread).
    static void setCountersForTests(bool on);
    void injectErrorCounts(const SerialErrorCounts& add);

    int errorCode() const { return errno_; }
    const QString& errorText() const { return errorText_; }

  private:
    void setError(int err, const QString& what);
    // The writes' one error path: whether the port is open (else the error
    // says it is not), and the error of a failed write or wait to write.
    bool openForWriting();
    void setWriteError(int err);

    int fd_ = -1;
    bool haveSaved_ = false;
    alignas(8) unsigned char saved_[64] = {};  // the kernel's termios2 saved at open
    SerialParams requested_;
    int lineRate_ = 0;
    int uartClock_ = 0;
    QString path_;                    // for the operator's messages
    SerialErrorCounts countsAtOpen_;  // the driver's counters run from its start
    bool haveCounts_ = false;
    mutable std::mutex injectedMu_;  // injectErrorCounts() may come from a test's thread
    SerialErrorCounts injected_;
    bool haveInjected_ = false;
    int errno_ = 0;
    QString errorText_;
};
