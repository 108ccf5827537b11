// The receiver's device record, checked against the record it was made from:
// the tool's own pause and resume commands carry a slot, a device id and a
// channel chosen by the input, with text before and after them, and the
// parser must give back exactly those. A record's slot is three digits 000
// to 127 and nothing else. Arbitrary lines are parsed as well.
//
// Input: slot, channel, command choice, then the device id (9 bytes), the
// text before (up to 16 bytes) and after the record, and three bytes taken
// as a slot's text.
#include <QByteArray>
#include <optional>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "core/commands/Commands.h"
#include "core/commands/DeviceRecord.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int slot = in.byte() % kDeviceSlots;
    const int channel = in.byte();
    const uint8_t choice = in.byte();
    const QByteArray id = in.bytes(9).leftJustified(9, '0');
    // Text before the record holds no "Dev:" of its own (the first one counts).
    QByteArray before = in.bytes(in.byte() % 17);
    before.replace("Dev:", "dev:");
    const QByteArray slotText = in.bytes(3);
    const QByteArray after = in.bytes(in.byte());

    // Made by the tool's commands, read back.
    const bool resume = choice & 1;
    const QByteArray record =
        resume ? Cmd::DeviceResume(slot, id, channel) : Cmd::DevicePause(slot, id, channel);
    const std::optional<DeviceRecord> r = ParseDeviceRecord(before + record + after);
    FUZZ_CHECK(r);
    FUZZ_CHECK(r->row == slot + 1);
    FUZZ_CHECK(r->deviceId == id);
    FUZZ_CHECK(r->channel == QByteArray::number(channel).rightJustified(2, ' '));
    FUZZ_CHECK(r->active == resume);
    FUZZ_CHECK(r->empty() == (id == "FFFF-FFFF"));
    const std::optional<DeviceRecord> deleted =
        ParseDeviceRecord(before + Cmd::DeviceDelete(slot) + after);
    FUZZ_CHECK(deleted && deleted->row == slot + 1 && deleted->empty());

    // Any three bytes as the slot: a record only for three digits below 128.
    const std::optional<DeviceRecord> s = ParseDeviceRecord("Dev:" + slotText + "=1234-5678,0F,01");
    const bool digits = slotText.size() == 3 && isDigit(slotText[0]) && isDigit(slotText[1]) &&
                        isDigit(slotText[2]);
    const int value = digits ? slotText.toInt() : -1;
    FUZZ_CHECK(s.has_value() == (digits && value < kDeviceSlots));
    if (s) FUZZ_CHECK(s->row == value + 1 && s->deviceId == "1234-5678" && s->active);

    // Any line at all.
    const std::optional<DeviceRecord> any =
        ParseDeviceRecord(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (any) {
        FUZZ_CHECK(any->row >= 1 && any->row <= kDeviceSlots);
        FUZZ_CHECK(any->deviceId.size() <= 9);
        FUZZ_CHECK(any->channel.size() == 2 || any->channel.size() == 3);
    }
    return 0;
}
