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

}  // namespace

std::optional<DeviceRecord> ParseDeviceRecord(const QByteArray& line) {
    const qsizetype at = line.indexOf(Cmd::kDeviceRecord);
    if (at < 0) return std::nullopt;
    const QByteArray record = line.mid(at);
    // A slot that is not a number reads as 128, which is out of range.
    const int row = ParseWholeNumber(record.mid(4, 3)).value_or(kDeviceSlots) + 1;
    if (row < 1 || row > kDeviceSlots) return std::nullopt;
    DeviceRecord r;
    r.row = row;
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
