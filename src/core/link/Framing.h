#pragma once
// How a command line goes onto the wire, and which line settings take effect.
#include <QByteArray>
#include <QByteArrayView>

#include "core/link/Settings.h"
#include "platform/SerialDevice.h"

// The 8-bit sum of the line's bytes.
char BlockCheck(const QByteArray& line);
// Bytes put before a line: 0x02 for "STX", nothing for anything else.
QByteArrayView FrameHeader(const QByteArray& sendHead);
// Bytes put after a line: "ETX", "CR", "LF", "CRLF"; nothing for anything
// else (under "BCC" the framer puts the sum and CR instead).
QByteArrayView FrameDelimiter(const QByteArray& sendDlmt);

// A line as written: under "BCC" the line, its sum byte and CR (no header);
// otherwise FrameHeader + line + FrameDelimiter. The header and delimiter
// are worked out again only when the settings passed are no longer the ones
// they were worked out for: a thousands-line image is framed line by line,
// and comparing the settings' text for every line showed in its time. The
// framed line is made in a buffer of the framer's own, which the next line
// reuses: it holds until then.
class LineFramer {
  public:
    const QByteArray& frame(const QByteArray& line, const QByteArray& sendHead,
                            const QByteArray& sendDlmt);

  private:
    // Copies of the settings: a change to the caller's detaches them, so
    // sharing their bytes means they are unchanged.
    QByteArray head_, dlmt_;
    bool known_ = false;
    bool bcc_ = false;
    QByteArrayView before_, after_;
    QByteArray framed_;
};

// The speed a BaudRate value opens the line at: the listed rates as they
// are, 19200 for anything else.
int EffectiveBaudRate(int baudRate);
// The line settings the record asks for.
SerialParams LineParamsFrom(const RS232C& settings);
