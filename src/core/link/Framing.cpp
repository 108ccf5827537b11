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
    unsigned sum = 0;
    for (char c : line) sum += static_cast<unsigned char>(c);
    return static_cast<char>(sum & 0xFF);
}

const QByteArray& LineFramer::frame(const QByteArray& line, const QByteArray& sendHead,
                                    const QByteArray& sendDlmt) {
    if (!known_ || !head_.isSharedWith(sendHead) || !dlmt_.isSharedWith(sendDlmt)) {
        head_ = sendHead;
        dlmt_ = sendDlmt;
        bcc_ = sendDlmt == "BCC";
        before_ = FrameHeader(sendHead);
        after_ = FrameDelimiter(sendDlmt);
        known_ = true;
    }
    // Emptied, not freed: the buffer keeps its room for the next line.
    framed_.resize(0);
    if (bcc_) return framed_.append(line).append(BlockCheck(line)).append('\r');
    return framed_.append(before_).append(line).append(after_);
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
    p.dataBits = s.ByteSize == 8 ? 8 : 7;
    p.stopBits = s.StopBits == 1 ? 1 : 2;
    p.parity = s.Parity == "ODD"    ? SerialParity::Odd
               : s.Parity == "EVEN" ? SerialParity::Even
                                    : SerialParity::None;
    p.rts = s.IsRTS;
    return p;
}
