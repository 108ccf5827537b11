#pragma once
// How a command line goes onto the wire, and which line settings take effect.
#include <QByteArray>

#include "core/link/Settings.h"
#include "platform/SerialDevice.h"

// The 8-bit sum of the line's bytes.
char BlockCheck(const QByteArray& line);
// The line as written: under "BCC" the line, its sum byte and CR (no header);
// otherwise header + line + delimiter.
QByteArray FrameLine(const QByteArray& line, const QByteArray& sendHead,
                     const QByteArray& sendDlmt);

// FrameLine for settings that seldom change: what goes before and after a
// line is worked out again only when the settings passed are no longer the
// ones it was worked out for (a thousands-line image is framed line by line).
// The framed line is made in a buffer of the framer's own, which the next
// line reuses: it holds until then.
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
