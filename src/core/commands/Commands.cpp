/*
 * Builds the text of the receiver's command lines and classifies lines already sent. The builders
 * only concatenate: they check no ranges and leave framing to the link. Some prefixes, such as
 * kDeviceRecord and kIrCustom, serve both the builders and ChangeMadeBy, so changing one alters
 * what is sent and what is recognised. Answers pairs a reply with the last line sent. Nothing here
 * keeps state between calls.
 */
#include "core/commands/Commands.h"

#include "core/commands/KeyCodes.h"

namespace Cmd {
namespace {
QByteArray digits(int value, int width) {
    // Zero-filled to the width; wider numbers are written in full.
    return QByteArray::number(value).rightJustified(width, '0', false);
}
// Pads but never cuts: 10 gives "0A", while 256 gives "100", one digit wider than the field.
QByteArray hex2(int value) {
    return QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
}
QByteArray onOff(const char* keyword, bool on) {
    return QByteArray(keyword) + (on ? '1' : '0');
}
}  // namespace

QByteArray KeyCodeWrite(int key, const QByteArray& txCode, int delimiterCode, int repeatCode) {
    return "KC:" + digits(key, 2) + ",\"" + txCode + "\",DLM:" + QByteArray::number(delimiterCode) +
           ",REP:" + QByteArray::number(repeatCode);
}

QByteArray KeyCodeRead(int key) {
    return "KC:" + digits(key, 2) + ",?";
}

// The parity word comes without its "P_" prefix: 115200, "NONE", 1 and false give exactly
// kFirmwareLinkParameters.
QByteArray LinkParameters(int baudRate, const QByteArray& parity, int stopBits, bool rts) {
    return "Bps:" + QByteArray::number(baudRate) + ",P_" + parity + ",S" +
           QByteArray::number(stopBits) + (rts ? ",RTS_ON" : ",RTS_OFF");
}

QByteArray IrCustomCode(const QByteArray& code) {
    return kIrCustom + code;
}
QByteArray IrIdCode(const QByteArray& maker, const QByteArray& id) {
    return kIrId + maker + '-' + id;
}
QByteArray RadioPid(const QByteArray& pid) {
    return "RFpid:" + pid;
}
QByteArray RadioAck(bool on) {
    return onOff("RFack:", on);
}
QByteArray RadioCheck(bool on) {
    return onOff("RFchk:", on);
}
QByteArray RadioDisplay(bool on) {
    return onOff("RFdsp:", on);
}
QByteArray RadioChannel(int channel) {
    return "RFch:" + digits(channel, 2);
}

// Differs from DeviceResume only in the tail, ".00" with a dot against ",01" with a comma; slot 5
// on channel 26 starts "Dev:005=" and ends ",1A.00".
QByteArray DevicePause(int slot, const QByteArray& deviceId, int channel) {
    return kDeviceRecord + digits(slot, 3) + '=' + deviceId + ',' + hex2(channel) + ".00";
}
QByteArray DeviceResume(int slot, const QByteArray& deviceId, int channel) {
    return kDeviceRecord + digits(slot, 3) + '=' + deviceId + ',' + hex2(channel) + ",01";
}
QByteArray DeviceDelete(int slot) {
    return kDeviceRecord + digits(slot, 3) + "=FFFF-FFFF,FF,FF";
}

QByteArray ErasePage(int pages) {
    return "ErasePage:" + digits(pages, 3);
}
QByteArray AckLines(int linesPerAck) {
    return "AckLno:" + digits(linesPerAck, 3);
}

// Variants other than 1, 2 and 3 get only the common lines at the end.
QByteArrayList SendBoxItems(int productVariant) {
    QByteArrayList items;
    if (productVariant == 1)
        items << "IRini"
              << "CUSTOM:8341"
              << "MKID:8341-0100";
    if (productVariant == 2 || productVariant == 3) items << "RFini" << kDeviceQuery;
    items << "Erase:0"
          << "Erase:1"
          << "Erase:2"
          << "Dump:0"
          << "Dump:1"
          << "Dump:2" << kReset;
    return items;
}

// Queries share prefixes with writes, so the tests look past the prefix: "KC:05,?" and "Dev:?"
// both fall through to the empty result. Trimming first keeps stray blanks or a line end from
// defeating the exact matches and the endings.
QByteArray ChangeMadeBy(const QByteArray& given) {
    const QByteArray line = given.trimmed();
    if (line.startsWith(kSetupBps)) return "line parameters";
    if (line.startsWith(kKeyCodeReply) && !line.endsWith(",?")) return "key code";
    if (line.startsWith(kDeviceRecord) && line.contains('=')) return "device";
    if (line == kSetupPairing) return "pairing";
    if (line.startsWith(kRadioChannel)) return "channel";
    if (line.startsWith(kIrCustom) || line.startsWith(kIrId)) return "IR code";
    if (line.startsWith("RFpid:") && !line.endsWith('?')) return "PID";
    if (line.startsWith("RFack:") || line.startsWith("RFchk:") || line.startsWith("RFdsp:"))
        return "radio option";
    if (line == kDownloadOn) return "boot loader";
    return {};
}

bool Answers(const Answer& answer, const QByteArray& line) {
    switch (answer.kind) {
        case Answer::Ack:
            return true;
        case Answer::Version:
            return line == kVer || line == kVersionS || line == kVersionF || line == kSetupExit;
        case Answer::Identity:
            return line == kRadioQuery || line == kVersionF;
        case Answer::KeyCode:
            // A reply without a key number carries 0 and must match nothing, hence the test before
            // the numbers are compared.
            return answer.key > 0 && line.startsWith(kKeyCodeReply) &&
                   KeyNumberOfLine(line, 0) == answer.key;
    }
    return false;
}

}  // namespace Cmd
