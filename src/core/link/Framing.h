#pragma once
// How a command line goes onto the wire, and which line settings take effect.
#include <QByteArray>

#include "core/link/Settings.h"
#include "platform/SerialDevice.h"

// Bytes put before a line: 0x02 for "STX", nothing for anything else.
QByteArray FrameHeader(const QByteArray& sendHead);
// Bytes put after a line: "ETX", "CR", "LF", "CRLF"; nothing for anything else.
QByteArray FrameDelimiter(const QByteArray& sendDlmt);
// The 8-bit sum of the line's bytes.
char BlockCheck(const QByteArray& line);
// The line as written: under "BCC" the line, its sum byte and CR (no header);
// otherwise header + line + delimiter.
QByteArray FrameLine(const QByteArray& line, const QByteArray& sendHead,
                     const QByteArray& sendDlmt);

// The speed a BaudRate value opens the line at: the listed rates as they
// are, 19200 for anything else.
int EffectiveBaudRate(int baudRate);
// The line settings the record asks for.
SerialParams LineParamsFrom(const RS232C& settings);
