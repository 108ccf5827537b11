#include "core/link/LineAssembler.h"

namespace {
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kEtx = 0x03;
constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
}  // namespace

LineAssembler::Mode LineAssembler::ReceiveDelimiterMode(const QByteArray& recvDlmt) {
    if (recvDlmt == "ETX") return Etx;
    if (recvDlmt == "CR") return Cr;
    if (recvDlmt == "LF") return Lf;
    if (recvDlmt == "CRLF") return CrLf;
    return NoDelimiter;
}

void LineAssembler::deliver(Sink& sink, const char* wire, int wireLength) {
    // Empty the buffer before handing the line on: the handler may feed
    // nothing back, but it must see a clean state if it asks.
    const int n = length_;
    length_ = 0;
    sink.heard(wire, wireLength);
    sink.lineReceived(buffer_, n);
}

void LineAssembler::feed(const char* data, qsizetype size, Sink& sink) {
    for (qsizetype i = 0; i < size; ++i) {
        const char b = data[i];
        buffer_[length_++] = b;
        bool complete = length_ > kMaxLine;
        if (b == kAck) {
            // Never part of a line.
            --length_;
            sink.heard(&b, 1);
            sink.acknowledged();
        }
        // The bytes that came for the line, with the CR LF that may end it.
        const char* wire = buffer_;
        int wireLength = length_;
        if (b == kNak) complete = true;
        switch (mode_) {
            case Etx:
                complete |= b == kEtx;
                break;
            case Cr:
                complete |= b == kCr;
                break;
            case Lf:
                complete |= b == kLf;
                break;
            case CrLf:
                if (b == kLf && length_ > 1 && buffer_[length_ - 2] == kCr) {
                    if (length_ == 2) {
                        // An empty line arrives as one blank.
                        buffer_[0] = ' ';
                        length_ = 1;
                        complete = true;
                        wire = "\r\n";
                    } else if (length_ == 3 && buffer_[0] == '.') {
                        // "." alone acknowledges, like the ACK byte.
                        length_ = 0;
                        sink.heard(buffer_, 3);
                        sink.acknowledged();
                    } else {
                        length_ -= 2;
                        complete = true;
                    }
                }
                break;
            case NoDelimiter:
                break;
        }
        if (complete && length_ > 0) deliver(sink, wire, wireLength);
    }
}

void LineAssembler::flush(Sink& sink) {
    if (length_ > 0) deliver(sink, buffer_, length_);
}
