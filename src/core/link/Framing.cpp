/*
 * Turns the textual serial settings into the bytes around a command line and the parameters the
 * port is opened with. The setting names are compared exactly, case included, and a value not
 * recognised falls back to a default instead of being reported.
 */
#include "core/link/Framing.h"

#include <array>

QByteArrayView FrameHeader(const QByteArray& sendHead) {
    return sendHead == "STX" ? QByteArrayView("\x02", 1) : QByteArrayView();
}

QByteArrayView FrameDelimiter(const QByteArray& sendDlmt) {
    if (sendDlmt == "ETX") return QByteArrayView("\x03", 1);
    if (sendDlmt == "CR") return QByteArrayView("\r", 1);
    if (sendDlmt == "LF") return QByteArrayView("\n", 1);
    if (sendDlmt == "CRLF") return QByteArrayView("\r\n", 2);
    return {};
}

char BlockCheck(const QByteArray& line) {
    // The sum wraps at 256: "Ver" is 0x56 + 0x65 + 0x72 = 0x12D, which gives 0x2D.
    unsigned sum = 0;
    for (char c : line) sum += static_cast<unsigned char>(c);
    return static_cast<char>(sum & 0xFF);
}

QByteArray FrameLine(const QByteArray& line, const QByteArray& sendHead,
                     const QByteArray& sendDlmt) {
    // The sum covers the line alone, not the CR, and sendHead is ignored here even when it is
    // "STX".
    if (sendDlmt == "BCC") return line + BlockCheck(line) + '\r';
    const QByteArrayView header = FrameHeader(sendHead), delimiter = FrameDelimiter(sendDlmt);
    QByteArray framed;
    framed.reserve(header.size() + line.size() + delimiter.size());
    return framed.append(header).append(line).append(delimiter);
}

int EffectiveBaudRate(int baudRate) {
    static constexpr std::array<int, 10> kRates = {1200,  2400,  4800,  9600,  19200,
                                                   38400, 57600, 76800, 96000, 115200};
    for (int r : kRates)
        if (r == baudRate) return r;
    return 19200;
}

SerialParams LineParamsFrom(const RS232C& s) {
    SerialParams p;
    p.baudRate = EffectiveBaudRate(s.BaudRate);
    // Anything but 8 means 7 data bits, and below anything but 1 means 2 stop bits.
    p.dataBits = s.ByteSize == 8 ? 8 : 7;
    p.stopBits = s.StopBits == 1 ? 1 : 2;
    p.parity = s.Parity == "ODD"    ? SerialParity::Odd
               : s.Parity == "EVEN" ? SerialParity::Even
                                    : SerialParity::None;
    p.rts = s.IsRTS;
    return p;
}
