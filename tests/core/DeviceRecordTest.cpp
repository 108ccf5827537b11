#include <gtest/gtest.h>

#include "core/commands/Commands.h"
#include "core/commands/DeviceRecord.h"

TEST(DeviceRecord, FieldsAtTheirOffsets) {
    const struct {
        QByteArray line;
        bool read;
        int row;
        QByteArray id, channel;
        bool active;
    } cases[] = {
        {"Dev:000=1234-5678,0F,01", true, 1, "1234-5678", "15", true},
        {"Dev:127=1234-5678,05,00", true, 128, "1234-5678", " 5", false},
        {"Dev:128=1234-5678,05,01", false, 0, "", "", false},
        {"Dev:-01=1234-5678,05,01", false, 0, "", "", false},
        {"Dev:abc=1234-5678,05,01", false, 0, "", "", false},  // no number reads as slot 128
        // A slot is three digits and nothing else: no sign, no blank, not cut short.
        {"Dev:+12=1234-5678,05,01", false, 0, "", "", false},
        {"Dev:-00=1234-5678,05,01", false, 0, "", "", false},
        {"Dev:+00=1234-5678,05,01", false, 0, "", "", false},
        {"Dev: 12=1234-5678,05,01", false, 0, "", "", false},
        {"Dev:12", false, 0, "", "", false},
        {"Dev:999=1234-5678,05,01", false, 0, "", "", false},
        {"Dev:099=1234-5678,05,01", true, 100, "1234-5678", " 5", true},
        // Text before and after the record; separators are not tested.
        {"SystemReset Dev:004=ABCD-0001.1f;02 Saved", true, 5, "ABCD-0001", "31", false},
        {"Dev:002=1A2B-0003,zz,01", true, 3, "1A2B-0003", " 0", true},  // not hexadecimal
        {"Dev:003=12", true, 4, "12", " 0", false},                     // cut short
    };
    for (const auto& c : cases) {
        const std::optional<DeviceRecord> r = ParseDeviceRecord(c.line);
        ASSERT_EQ(r.has_value(), c.read) << c.line.constData();
        if (!r) continue;
        EXPECT_EQ(r->row, c.row) << c.line.constData();
        EXPECT_EQ(r->deviceId, c.id) << c.line.constData();
        EXPECT_EQ(r->channel, c.channel) << c.line.constData();
        EXPECT_EQ(r->active, c.active) << c.line.constData();
    }
    EXPECT_TRUE(ParseDeviceRecord("Dev:009=FFFF-FFFF,FF,FF")->empty());
}

TEST(DeviceRecord, CommandsCarryTheGridsChannel) {
    EXPECT_EQ(Cmd::DevicePause(5, "1234-5678", ChannelOfCell("15")), "Dev:005=1234-5678,0F.00");
    EXPECT_EQ(Cmd::DeviceResume(5, "1234-5678", ChannelOfCell(" 5")), "Dev:005=1234-5678,05,01");
    EXPECT_EQ(Cmd::DeviceDelete(5), "Dev:005=FFFF-FFFF,FF,FF");
    // A channel cell that is not a number goes out as 15.
    EXPECT_EQ(ChannelOfCell(""), 15);
    EXPECT_EQ(ChannelOfCell("x"), 15);
}

TEST(DeviceRecord, DeviceIdAfterDid) {
    EXPECT_EQ(DeviceIdOfLine("DID:7E57-0001 Already"), QByteArray("7E57-0001"));
    EXPECT_FALSE(DeviceIdOfLine("Dev:000=1234-5678,0F,01").has_value());
}
