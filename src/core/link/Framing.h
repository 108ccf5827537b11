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
// else (under "BCC" FrameLine puts the sum and CR instead).
QByteArrayView FrameDelimiter(const QByteArray& sendDlmt);

// A line as written: under "BCC" the line, its sum byte and CR (no header);
// otherwise FrameHeader + line + FrameDelimiter.
QByteArray FrameLine(const QByteArray& line, const QByteArray& sendHead,
                     const QByteArray& sendDlmt);

// The speed a BaudRate value opens the line at: the listed rates as they
// are, 19200 for anything else.
int EffectiveBaudRate(int baudRate);
// The line settings the record asks for.
SerialParams LineParamsFrom(const RS232C& settings);
