#include "core/commands/DeviceRecord.h"

#include "core/commands/Commands.h"
#include "core/commands/Numbers.h"

namespace {

// Two (or, cut short, fewer) hexadecimal digits; 0 when they are not.
int hexValue(const QByteArray& text) {
    if (text.isEmpty()) return 0;
    int value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return 0;
        value = value * 16 + digit;
    }
    return value;
}

// A slot is exactly three decimal digits, 000 to 127: a sign, a blank or a
// record cut short names no slot (read as a number, "+12" would change row 13
// and "-00" row 1).
std::optional<int> slotOf(const QByteArray& text) {
    if (text.size() != 3) return std::nullopt;
    int slot = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        slot = slot * 10 + (c - '0');
    }
    if (slot >= kDeviceSlots) return std::nullopt;
    return slot;
}

}  // namespace

std::optional<DeviceRecord> ParseDeviceRecord(const QByteArray& line) {
    const qsizetype at = line.indexOf(Cmd::kDeviceRecord);
    if (at < 0) return std::nullopt;
    const QByteArray record = line.mid(at);
    const std::optional<int> slot = slotOf(record.mid(4, 3));
    if (!slot) return std::nullopt;
    DeviceRecord r;
    r.row = *slot + 1;
    r.deviceId = record.mid(8, 9);
    r.channel = QByteArray::number(hexValue(record.mid(18, 2))).rightJustified(2, ' ');
    r.active = record.mid(21, 2) == "01";
    return r;
}

std::optional<QByteArray> DeviceIdOfLine(const QByteArray& line) {
    const qsizetype at = line.indexOf("DID");
    if (at < 0) return std::nullopt;
    return line.mid(at + 4, 9);
}

int ChannelOfCell(const QByteArray& rchText) {
    qsizetype from = 0;
    while (from < rchText.size() && rchText.at(from) == ' ') ++from;
    return ParseWholeNumber(rchText.mid(from)).value_or(15);
}
