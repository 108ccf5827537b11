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
