// SerialDevice over real pseudo-terminals: the device opens the slave by its
// path, the test speaks on the master.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QTemporaryFile>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/SerialDevice.h"
#include "platform/SerialErrorText.h"
#include "support/DeviceReads.h"
#include "support/Pty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads from the device until `count` bytes are there or the deadline passes;
// sleeps in poll between arrivals. Stops at a hang-up.
QByteArray readFromDevice(SerialDevice& dev, int count, std::chrono::milliseconds timeout = 3s) {
    QByteArray out;
    const auto deadline = Clock::now() + timeout;
    while (out.size() < count && Clock::now() < deadline) {
        char buf[4096];
        const qsizetype n = ReadWaiting(dev, buf, sizeof buf);
        if (n < 0) break;
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        pollfd p{dev.fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return out;
}

// A second descriptor on the slave, for setting up and reading back the line
// the way another program left it.
class SlaveView {
  public:
    explicit SlaveView(const QString& path)
        : fd_(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~SlaveView() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The line as a terminal leaves it: canonical, echoing, translating.
    void cook(speed_t speed) {
        termios t{};
        tcgetattr(fd_, &t);
        t.c_iflag |= ICRNL | IXON;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(fd_, TCSANOW, &t);
    }
    termios now() const {
        termios t{};
        tcgetattr(fd_, &t);
        return t;
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

class SerialDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pty.ok()); }
    Pty pty;
    SerialDevice dev;
};

TEST(SerialDevicePath, PortNamesBecomeDevicePaths) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM10", "/dev/ttyS9"},
        {"com3", "/dev/ttyS2"},
        {"COM0", "/dev/COM0"},    // no COM0 on Windows either: an ordinary name
        {"COM03", "/dev/COM03"},  // not a plain number
        {"COM1a", "/dev/COM1a"},
        {"COM", "/dev/COM"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"ttyACM1", "/dev/ttyACM1"},
        {"/dev/serial/by-id/x", "/dev/serial/by-id/x"},
        {"./ttyX", "./ttyX"},
        {"pts/ptmx", "/dev/pts/ptmx"},  // a device under /dev
        {"no-such-folder/ttyX", "no-such-folder/ttyX"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialDevice::devicePath(c.name), QString::fromLatin1(c.path)) << c.name;
}

TEST_F(SerialDeviceTest, RawRoundTripWhateverTheLineWasBefore) {
    SlaveView view(pty.slavePath());
    view.cook(B9600);
    ASSERT_TRUE(dev.open(pty.slavePath())) << dev.errorText().toStdString();
    ASSERT_TRUE(dev.configure({115200, 8, 1, SerialParity::None, false}))
        << dev.errorText().toStdString();

    // Every byte value, CR, LF, ^C, XON and XOFF included, arrives unchanged
    // and is not echoed back.
    QByteArray all;
    for (int b = 0; b < 256; ++b) all.append(char(b));
    pty.write(all);
    EXPECT_EQ(readFromDevice(dev, all.size()), all);

    const QByteArray sent("Ver\r\n\x11\x13", 7);
    ASSERT_EQ(dev.writeAll(sent.constData(), sent.size()), sent.size());
    EXPECT_EQ(pty.readAtLeast(sent.size()), sent);
    EXPECT_EQ(pty.drain(), QByteArray());

    pty.write("12345");
    const auto deadline = Clock::now() + 3s;
    while (BytesWaiting(dev) < 5 && Clock::now() < deadline) {
        pollfd p{dev.fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    EXPECT_EQ(BytesWaiting(dev), 5);
    EXPECT_EQ(readFromDevice(dev, 5), QByteArray("12345"));
    EXPECT_EQ(BytesWaiting(dev), 0);
    char buf[8];
    EXPECT_EQ(ReadWaiting(dev, buf, sizeof buf), 0) << "an idle line is not a hang-up";
}

TEST_F(SerialDeviceTest, CloseRestoresTheLineItFound) {
    SlaveView view(pty.slavePath());
    view.cook(B4800);
    ASSERT_TRUE(dev.open(pty.slavePath()));
    ASSERT_TRUE(dev.configure({76800, 8, 2, SerialParity::None, true}));
    EXPECT_FALSE(view.now().c_lflag & ICANON);
    dev.close();
    EXPECT_FALSE(dev.isOpen());

    const termios t = view.now();
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_oflag & ONLCR);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));
}

TEST_F(SerialDeviceTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
    ASSERT_TRUE(dev.open(pty.slavePath()));
    SerialDevice other;
    EXPECT_FALSE(other.open(pty.slavePath()));
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(other.errorCode(), EBUSY);
    EXPECT_TRUE(other.errorText().contains(pty.slavePath()));
    EXPECT_TRUE(other.errorText().contains("in use by another program"));

    dev.close();
    EXPECT_TRUE(other.open(pty.slavePath())) << other.errorText().toStdString();
}

TEST(SerialDeviceOpen, FailuresSayWhy) {
    QTemporaryFile plainFile;
    ASSERT_TRUE(plainFile.open());
    const struct {
        QString path;
        int err;
        QString text;
    } cases[] = {
        {"/dev/no-such-serial-port", ENOENT, QString::fromLocal8Bit(std::strerror(ENOENT))},
        {plainFile.fileName(), ENOTTY, "not a serial port"},
        {"", ENOENT, "No serial port"},
    };
    for (const auto& c : cases) {
        SerialDevice dev;
        EXPECT_FALSE(dev.open(c.path)) << c.path.toStdString();
        EXPECT_FALSE(dev.isOpen());
        EXPECT_EQ(dev.errorCode(), c.err) << c.path.toStdString();
        EXPECT_TRUE(dev.errorText().contains(c.path)) << dev.errorText().toStdString();
        EXPECT_TRUE(dev.errorText().contains(c.text)) << dev.errorText().toStdString();
    }
}

TEST(SerialDeviceOpen, OperatorHintsForFixableFailures) {
    // Permission errors cannot be caused on purpose when the tests run as
    // root, so the texts are checked directly.
    const QString path("/dev/ttyUSB0");
    for (int err : {EACCES, EPERM}) {
        const QString text = SerialErrorText::openFailure(path, err);
        EXPECT_TRUE(text.contains(path));
        EXPECT_TRUE(text.contains(SerialErrorText::reason(err))) << text.toStdString();
        EXPECT_TRUE(text.contains("\"dialout\" group")) << text.toStdString();
        EXPECT_TRUE(text.contains("log in again")) << text.toStdString();
    }
    for (int err : {EBUSY, EWOULDBLOCK}) {
        const QString text = SerialErrorText::openFailure(path, err);
        EXPECT_TRUE(text.contains("in use by another program")) << text.toStdString();
        EXPECT_FALSE(text.contains("dialout"));
    }
    EXPECT_FALSE(SerialErrorText::openFailure(path, ENOENT).contains("dialout"));
}

TEST_F(SerialDeviceTest, HangUpIsReportedNotMistakenForSilence) {
    ASSERT_TRUE(dev.open(pty.slavePath()));
    ASSERT_TRUE(dev.configure({}));
    pty.closeMaster();

    char buf[16];
    qsizetype n = 0;
    const auto deadline = Clock::now() + 3s;
    while ((n = ReadWaiting(dev, buf, sizeof buf)) == 0 && Clock::now() < deadline) {
        pollfd p{dev.fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EIO);
    // Reception sleeps in poll; a hang-up must wake it, not leave it
    // reading nothing forever.
    pollfd p{dev.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    EXPECT_EQ(ReadWaiting(dev, buf, sizeof buf), -1) << "stays gone";

    EXPECT_EQ(dev.writeAll("Ver\r\n", 5, 5000), 0);
    EXPECT_EQ(dev.errorCode(), EIO) << "a gone device fails at once, it does not time out";
    EXPECT_EQ(BytesWaiting(dev), -1);
    dev.close();
    EXPECT_FALSE(dev.isOpen());
}

TEST_F(SerialDeviceTest, SpeedsWithAndWithoutATermiosConstant) {
    ASSERT_TRUE(dev.open(pty.slavePath()));
    for (int speed : {1200, 9600, 19200, 115200, 230400, 76800, 96000, 250000, 9600}) {
        ASSERT_TRUE(dev.configure({speed, 8, 2, SerialParity::Even, false}))
            << speed << ": " << dev.errorText().toStdString();
        SerialParams now;
        ASSERT_TRUE(ReadBack(dev, &now));
        EXPECT_EQ(now.baudRate, speed);
        EXPECT_EQ(now.stopBits, 2);
    }
    // A pseudo-terminal keeps 8 data bits without parity whatever it is
    // told; a real UART takes what was asked, and requested() shows that.
    EXPECT_EQ(dev.requested(), (SerialParams{9600, 8, 2, SerialParity::Even, false}));
    // ... and has no modem lines or error counters: no reason to fail.
    SerialErrorCounts counts;
    EXPECT_FALSE(dev.errorCounts(&counts));
    ASSERT_TRUE(dev.configure({9600, 7, 1, SerialParity::Odd, true}));
}

// What a UART makes of a rate: its base clock divided by the nearest whole
// divisor. A 16550 (clock 115200) has no 76800 or 96000 and runs 57600 or
// 115200 instead, while the kernel reports the asked rate back; an FTDI
// (clock 24 MHz) comes within a fraction of a per cent.
TEST(UartRate, TheNearestDivisorAndWhetherTheReceiverCanReadIt) {
    struct Case {
        int clock, wanted, runs;
        bool tooFar;
        int below, above;
    } const cases[] = {
        {115200, 115200, 115200, false, 115200, 115200},
        {115200, 57600, 57600, false, 57600, 57600},
        {115200, 9600, 9600, false, 9600, 9600},
        {115200, 76800, 57600, true, 57600, 115200},
        {115200, 96000, 115200, true, 57600, 115200},
        {115200, 230400, 115200, true, 115200, 0},
        {24000000, 76800, 76677, false, 76677, 76923},
        {24000000, 96000, 96000, false, 96000, 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wanted) + " on a clock of " + std::to_string(c.clock));
        EXPECT_EQ(SerialDevice::UartRate(c.clock, c.wanted), c.runs);
        EXPECT_EQ(SerialDevice::RateTooFarOff(c.wanted, c.runs), c.tooFar);
        EXPECT_EQ(SerialDevice::UartRatesAround(c.clock, c.wanted),
                  std::make_pair(c.below, c.above));
    }
    // Where the driver does not say (a pseudo-terminal), nothing is judged.
    EXPECT_FALSE(SerialDevice::RateTooFarOff(76800, 0));
}

TEST_F(SerialDeviceTest, ImpossibleSettingsAreRefusedAndTheLineKeepsWorking) {
    ASSERT_TRUE(dev.open(pty.slavePath()));
    ASSERT_TRUE(dev.configure({38400, 8, 1, SerialParity::None, false}));
    const SerialParams impossible[] = {
        {0, 8, 1, SerialParity::None, false},    {-9600, 8, 1, SerialParity::None, false},
        {9600, 9, 1, SerialParity::None, false}, {9600, 6, 1, SerialParity::None, false},
        {9600, 8, 0, SerialParity::None, false}, {9600, 8, 3, SerialParity::None, false},
    };
    for (const SerialParams& p : impossible) {
        EXPECT_FALSE(dev.configure(p)) << p.baudRate << " " << p.dataBits << " " << p.stopBits;
        EXPECT_EQ(dev.errorCode(), EINVAL);
        EXPECT_FALSE(dev.errorText().isEmpty());
    }
    EXPECT_TRUE(dev.isOpen());
    SerialParams now;
    ASSERT_TRUE(ReadBack(dev, &now));
    EXPECT_EQ(now.baudRate, 38400) << "a refused setting changes nothing";
    ASSERT_EQ(dev.writeAll("ok", 2), 2);
    EXPECT_EQ(pty.readAtLeast(2), QByteArray("ok"));
}

// More than the pseudo-terminal holds: writeAll must wait for room while a
// slow reader empties the queue, and deliver every byte in order.
TEST_F(SerialDeviceTest, WriteAllWaitsWhileAFullQueueDrains) {
    ASSERT_TRUE(dev.open(pty.slavePath()));
    ASSERT_TRUE(dev.configure({}));
    QByteArray data(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char((i * 7 + i / 251) & 0xFF);

    QByteArray received;
    std::atomic<bool> writerDone{false};
    std::thread reader([&] {
        const auto deadline = Clock::now() + 30s;
        while (received.size() < data.size() && Clock::now() < deadline) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            const bool more = ::poll(&p, 1, 100) > 0;
            if (!more && writerDone) break;  // the writer gave up: nothing else will come
            char buf[1024];  // small bites, so the writer finds the queue full often
            const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
            if (n > 0) received.append(buf, n);
        }
    });
    const qsizetype written = dev.writeAll(data.constData(), data.size(), 30000);
    writerDone = true;
    reader.join();
    EXPECT_EQ(written, data.size()) << dev.errorText().toStdString();
    EXPECT_TRUE(received == data);
}

TEST_F(SerialDeviceTest, WriteAllGivesUpWhenTheQueueNeverDrains) {
    ASSERT_TRUE(dev.open(pty.slavePath()));
    ASSERT_TRUE(dev.configure({}));
    const QByteArray data(1 << 20, 'x');  // nobody reads the master
    const qsizetype written = dev.writeAll(data.constData(), data.size(), 50);
    EXPECT_LT(written, data.size());
    EXPECT_EQ(dev.errorCode(), ETIMEDOUT);
    EXPECT_TRUE(dev.errorText().contains(QString::number(written)));
    EXPECT_TRUE(dev.isOpen());
    dev.close();  // with a stuck queue, close discards it instead of hanging
    EXPECT_FALSE(dev.isOpen());
}

TEST(SerialDeviceClosed, CallsOnAClosedDeviceFailCleanly) {
    SerialDevice dev;
    char buf[4];
    EXPECT_FALSE(dev.configure({}));
    EXPECT_EQ(dev.errorCode(), EBADF);
    EXPECT_EQ(dev.writeAll("x", 1), 0);
    EXPECT_EQ(ReadWaiting(dev, buf, sizeof buf), -1);
    EXPECT_EQ(BytesWaiting(dev), -1);
    SerialParams p;
    EXPECT_FALSE(ReadBack(dev, &p));
    dev.close();
}

}  // namespace
