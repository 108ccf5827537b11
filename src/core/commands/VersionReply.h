#pragma once
// The receiver's version reply ("V-SERLNK-..."): in setup mode it carries the
// receiver's own line parameters, and an infrared receiver its IR code.
#include <QByteArray>

// The reply says the receiver is in setup mode.
bool InSetupMode(const QByteArray& versionReply);

struct ReceiverLineParameters {
    int baudRate = 115200;
    QByteArray parity;  // "NONE", "ODD", "EVEN"; empty when the reply names none
    int stopBits = 1;
    bool rts = false;
};
// Reads the parameters: the rate from the decimal digits right after "Bps:"
// (at most six, so "009600" and "9600,P_ODD" both read as 9600; 115200 when
// no digit follows), the last parity word found, one stop bit when "S1"
// stands anywhere, RTS when "RTS_ON" does.
ReceiverLineParameters ParseLineParameters(const QByteArray& versionReply);

// The model a version reply names: the word after "V-SERLNK-" at its start
// ("IR" in "V-SERLNK-IR Ver.1.01"); empty for a line that is no version
// reply (a boot loader's banner).
QByteArray ModelOfVersionReply(const QByteArray& versionReply);
// The receiver as a version reply names it, without the settings that
// follow in setup mode: its first two words ("V-SERLNK-KQ24 Ver.1.00").
QByteArray ReceiverOfVersionReply(const QByteArray& versionReply);
