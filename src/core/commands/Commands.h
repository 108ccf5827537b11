#pragma once
// The receiver's command set: every line the tool sends and every marker it
// looks for in what the receiver sends back. No other file makes a line for
// the receiver (the setup window's captions, "CUSTOM:LLHH", only show the
// form of one).
//
// Lines are 8-bit text (code page 932). Fixed parts are ASCII; parts the
// operator types or the table holds go in unchanged. Framing (header,
// delimiter, check byte) is added by the link when the line is sent.
#include <QByteArray>
#include <QByteArrayList>

namespace Cmd {

// ---- Lines to the receiver ------------------------------------------------

// Connection, setup mode, reset.
inline const QByteArray kVer = QByteArrayLiteral("Ver");
inline const QByteArray kVersionF = QByteArrayLiteral("Version:F");  // setup mode, service entry
inline const QByteArray kVersionS = QByteArrayLiteral("Version:S");  // setup mode
inline const QByteArray kSetupExit = QByteArrayLiteral("Setup:EXIT");
inline const QByteArray kReset = QByteArrayLiteral("Reset");
inline const QByteArray kEmptyProbe = QByteArray();  // the framing alone

// Key-code table: "KC:%02d,\"%s\",DLM:%d,REP:%d" and "KC:%02d,?".
QByteArray KeyCodeWrite(int key, const QByteArray& txCode, int delimiterCode, int repeatCode);
QByteArray KeyCodeRead(int key);

// Receiver line parameters: "Bps:%d,P_%s,S%d," + "RTS_ON" / "RTS_OFF".
QByteArray LinkParameters(int baudRate, const QByteArray& parity, int stopBits, bool rts);
// The fixed parameters that precede a firmware update.
inline const QByteArray kFirmwareLinkParameters = QByteArrayLiteral("Bps:115200,P_NONE,S1,RTS_OFF");

// Remote-control setup.
inline const QByteArray kRadioQuery = QByteArrayLiteral("RFdid:?");
inline const QByteArray kSetupIrSet = QByteArrayLiteral("Setup:IRSET");
inline const QByteArray kSetupRfRemote = QByteArrayLiteral("Setup:RFREM");
inline const QByteArray kSetupKeyCodeSet = QByteArrayLiteral("Setup:KCSET");
inline const QByteArray kSetupPairing = QByteArrayLiteral("Setup:RFDEV");
inline const QByteArray kSetupRadioChannel = QByteArrayLiteral("Setup:RFRCH");
QByteArray IrCustomCode(const QByteArray& code);                     // "CUSTOM:" + code
QByteArray IrIdCode(const QByteArray& maker, const QByteArray& id);  // "MKID:" + MK + "-" + ID
QByteArray RadioPid(const QByteArray& pid);                          // "RFpid:" + PID
QByteArray RadioAck(bool on);                                        // "RFack:1" / "RFack:0"
QByteArray RadioCheck(bool on);                                      // "RFchk:1" / "RFchk:0"
QByteArray RadioDisplay(bool on);                                    // "RFdsp:1" / "RFdsp:0"
QByteArray RadioChannel(int channel);                                // "RFch:%02d"

// Registered devices. Channels go out as two upper-case hexadecimal digits.
inline const QByteArray kDeviceQuery = QByteArrayLiteral("Dev:?");
QByteArray DevicePause(int slot, const QByteArray& deviceId, int channel);  // "Dev:%03d=%s,%02X.00"
QByteArray DeviceResume(int slot, const QByteArray& deviceId,
                        int channel);  // "Dev:%03d=%s,%02X,01"
QByteArray DeviceDelete(int slot);     // "Dev:%03d=FFFF-FFFF,FF,FF"

// Firmware download through the boot loader.
inline const QByteArray kDownloadOn = QByteArrayLiteral("DNL:on");
inline const QByteArray kDownloadReady = QByteArrayLiteral("Download Ready ?");
QByteArray ErasePage(int pages);       // "ErasePage:%03d"
QByteArray AckLines(int linesPerAck);  // "AckLno:%03d"

// Ready-made lines of the manual send box, by product variant (0 to 4).
QByteArrayList SendBoxItems(int productVariant);

// ---- What the receiver sends ----------------------------------------------

inline constexpr char kAck = 0x06;  // acknowledges the last command
inline constexpr char kNak = 0x15;  // ends a line, stays in it

// Tested at the start of a line.
inline const QByteArray kSystemReset = QByteArrayLiteral("SystemReset");
inline const QByteArray kVersionReply = QByteArrayLiteral("V-SERLNK-");
inline const QByteArray kKeyCodeReply = QByteArrayLiteral("KC:");
inline const QByteArray kRadioReport = QByteArrayLiteral("RF:");

// Tested anywhere in a line.
inline const QByteArray kDeviceRecord = QByteArrayLiteral("Dev:");
inline const QByteArray kDeviceId = QByteArrayLiteral("DID:");
inline const QByteArray kIrCustom = QByteArrayLiteral("CUSTOM:");
inline const QByteArray kIrId = QByteArrayLiteral("MKID:");
inline const QByteArray kAlreadyRegistered = QByteArrayLiteral("Already");
inline const QByteArray kSaved = QByteArrayLiteral("Saved");
inline const QByteArray kChannelSet = QByteArrayLiteral("Set RFch:");

// Version reply fields.
inline const QByteArray kSetupBps = QByteArrayLiteral("Bps:");
inline const QByteArray kParityNone = QByteArrayLiteral("P_NONE");
inline const QByteArray kParityOdd = QByteArrayLiteral("P_ODD");
inline const QByteArray kParityEven = QByteArrayLiteral("P_EVEN");
inline const QByteArray kOneStopBit = QByteArrayLiteral("S1");
inline const QByteArray kRtsOn = QByteArrayLiteral("RTS_ON");

// Key-code reply fields.
inline const QByteArray kKeyDelimiter = QByteArrayLiteral(",DLM:");
inline const QByteArray kKeyRepeat = QByteArrayLiteral(",REP:");

// Radio report fields.
inline const QByteArray kRadioChannel = QByteArrayLiteral("RFch:");
inline const QByteArray kModuleKQ24 = QByteArrayLiteral("KQ24");
inline const QByteArray kModule920D = QByteArrayLiteral("920D");
inline const QByteArray kRadioAckOn = QByteArrayLiteral("isAck:1");
inline const QByteArray kRadioCheckOn = QByteArrayLiteral("isChk:1");
inline const QByteArray kRadioDisplayOn = QByteArrayLiteral("isDsp:1");
inline const QByteArray kRadioPid = QByteArrayLiteral("PID:");

// Boot loader, while the download window is shown.
inline const QByteArray kLoaderStarted = QByteArrayLiteral("-Loader");
inline const QByteArray kLoaderErasing = QByteArrayLiteral("Erase Page No.");
inline const QByteArray kLoaderRequest = QByteArrayLiteral("Please send [.hex] file");
inline const QByteArray kLoaderError = QByteArrayLiteral("error");
// Any line holding this answers the port search while the download window is shown.
inline const QByteArray kVersionWord = QByteArrayLiteral("Ver");

// ---- Which answer belongs to which line ------------------------------------

// Something the receiver says that can answer a line.
struct Answer {
    enum Kind { Ack, Version, Identity, KeyCode };
    Kind kind = Ack;  // Ack: the ACK byte, or "." alone under CR LF
    int key = 0;      // KeyCode: the reply's key number; 0 when it holds none
};
// Whether `answer` answers `line`, the bare line last sent. An
// acknowledgement answers whatever was sent last; a version reply answers
// "Ver", "Version:S", "Version:F" and "Setup:EXIT"; an identity report
// answers "RFdid:?" and "Version:F"; a key-code reply answers the key-code
// line of its own key and no other.
bool Answers(const Answer& answer, const QByteArray& line);

// What a line sent as it stands (vserlnk send) changes in the receiver, for
// the journal of changes: "line parameters", "key code", "device", "pairing",
// "channel", "IR code", "PID", "radio option", "boot loader"; empty for a
// line that only asks or moves between modes.
QByteArray ChangeMadeBy(const QByteArray& line);

}  // namespace Cmd
