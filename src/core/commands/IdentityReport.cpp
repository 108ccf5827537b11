/*
 * Turns one received identity line into an IdentityReport by searching for markers and cutting
 * fixed-width text after them. ParseIdentityReport tries the kinds in turn and leaves at the first
 * hit, so the fields of the other kinds keep their defaults. For a radio line with a channel it
 * also takes the selectable items from ChannelItems; ChannelOfItem turns such an item's text back
 * into a number.
 */
#include "core/commands/IdentityReport.h"

#include "core/commands/Commands.h"
#include "core/commands/Numbers.h"

namespace {

// The `width` characters right after the first `marker`, or nothing.
std::optional<QByteArray> valueAfter(const QByteArray& line, const QByteArray& marker, int width) {
    const qsizetype at = line.indexOf(marker);
    if (at < 0) return std::nullopt;
    return line.mid(at + marker.size(), width);
}

QByteArray channelItem(int channel) {
    // Zero-filled, so that an item's text can equal the two received digits plus "ch": channel 5
    // gives "05ch".
    return QByteArray::number(channel).rightJustified(2, '0') + "ch";
}

}  // namespace

QByteArrayList ChannelItems(const QByteArray& line) {
    QByteArrayList items;
    if (line.contains(Cmd::kModuleKQ24)) {
        for (int ch = 0; ch <= 15; ++ch) items << channelItem(ch);
    } else if (line.contains(Cmd::kModule920D)) {
        for (int ch = 24; ch <= 37; ++ch)
            if (ch != 32) items << channelItem(ch);
    }
    return items;
}

int ChannelOfItem(const QByteArray& itemText) {
    const qsizetype ch = itemText.indexOf("ch");
    if (ch < 0) return 0;
    return ParseWholeNumber(itemText.left(ch)).value_or(0);
}

IdentityReport ParseIdentityReport(const QByteArray& line) {
    IdentityReport r;
    if (const qsizetype at = line.indexOf(Cmd::kIrCustom); at >= 0) {
        r.kind = IdentityReport::Kind::IrCustom;
        r.irLabel = line.mid(at, Cmd::kIrCustom.size() + 4);
        r.maker = line.mid(at + Cmd::kIrCustom.size(), 4);
        return r;
    }
    if (const auto value = valueAfter(line, Cmd::kIrId, 9)) {
        r.kind = IdentityReport::Kind::IrId;
        r.irLabel = "VQM-ID:" + *value;
        r.maker = value->left(4);
        // The fifth character, the separator, is skipped untested: "ABCD-1234" gives maker "ABCD"
        // and ID "1234".
        r.id = value->mid(5, 4);
        return r;
    }
    if (!line.contains(Cmd::kRadioReport)) return r;
    r.kind = IdentityReport::Kind::Radio;
    if (const auto channel = valueAfter(line, Cmd::kRadioChannel, 2)) {
        r.hasChannel = true;
        r.channels = ChannelItems(line);
        r.wantedChannel = *channel + "ch";
    }
    r.ack = line.contains(Cmd::kRadioAckOn);
    r.chk = line.contains(Cmd::kRadioCheckOn);
    r.dsp = line.contains(Cmd::kRadioDisplayOn);
    r.pid = valueAfter(line, Cmd::kRadioPid, 9);
    r.deviceId = valueAfter(line, Cmd::kDeviceId, 9);
    return r;
}
