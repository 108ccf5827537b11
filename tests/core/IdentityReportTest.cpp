/*
 * Pins down how a receiver's one-line identity report is parsed. Markers in the line decide the
 * kind, infrared custom code, infrared id or radio, and the remaining fields are filled from the
 * text after them. The channel list and the number read back from a list item are also tested on
 * their own.
 */
#include <gtest/gtest.h>

#include "core/commands/IdentityReport.h"

namespace {
using Kind = IdentityReport::Kind;
}

// CUSTOM: wins wherever it stands, even over a leading RF:. The label keeps CUSTOM: as received,
// but MKID: becomes VQM-ID:. An id splits at the dash, so 8341-0100 gives maker 8341 and id 0100.
TEST(IdentityReport, IrCodeReports) {
    struct {
        QByteArray line;
        Kind kind;
        QByteArray label, maker, id;
    } cases[] = {
        {"CUSTOM:8341", Kind::IrCustom, "CUSTOM:8341", "8341", ""},
        // Both markers: only the custom code counts.
        {"V-SERLNK-IR MKID:1111-2222 CUSTOM:ABCD", Kind::IrCustom, "CUSTOM:ABCD", "ABCD", ""},
        // Cut short by the end of the line.
        {"xCUSTOM:12", Kind::IrCustom, "CUSTOM:12", "12", ""},
        {"MKID:8341-0100 tail", Kind::IrId, "VQM-ID:8341-0100", "8341", "0100"},
        {"MKID:8341-01", Kind::IrId, "VQM-ID:8341-01", "8341", "01"},
        {"RF:KQ24 CUSTOM:0001", Kind::IrCustom, "CUSTOM:0001", "0001", ""},
    };
    for (const auto& c : cases) {
        const IdentityReport r = ParseIdentityReport(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line.constData();
        EXPECT_EQ(r.irLabel, c.label) << c.line.constData();
        EXPECT_EQ(r.maker, c.maker) << c.line.constData();
        EXPECT_EQ(r.id, c.id) << c.line.constData();
    }
}

TEST(IdentityReport, RadioReport) {
    const IdentityReport r =
        ParseIdentityReport("RF:KQ24 RFch:07 isAck:1 isChk:0 isDsp:11 PID:8341-0100 DID:1234-5678");
    EXPECT_EQ(r.kind, Kind::Radio);
    ASSERT_TRUE(r.hasChannel);
    EXPECT_EQ(r.channels.size(), 16);
    EXPECT_EQ(r.channels.first(), "00ch");
    EXPECT_EQ(r.channels.last(), "15ch");
    EXPECT_EQ(r.wantedChannel, "07ch");
    EXPECT_TRUE(r.ack);
    EXPECT_FALSE(r.chk);
    EXPECT_TRUE(r.dsp);  // "isDsp:1" stands in "isDsp:11"
    // Compared as an optional, so a missing PID fails here instead of being dereferenced.
    EXPECT_EQ(r.pid, QByteArray("8341-0100"));
    EXPECT_EQ(r.deviceId, QByteArray("1234-5678"));

    // No channel, no PID, no id: those controls keep what they hold.
    const IdentityReport bare = ParseIdentityReport("RF: isAck:1");
    EXPECT_FALSE(bare.hasChannel);
    EXPECT_FALSE(bare.pid.has_value());
    EXPECT_FALSE(bare.deviceId.has_value());
    EXPECT_TRUE(bare.ack);
    // An absent flag reads the same as isChk:0.
    EXPECT_FALSE(bare.chk);
}

TEST(IdentityReport, ChannelListsByModule) {
    const QByteArrayList d920 = ChannelItems("RF:920D RFch:32");
    // 24 to 37 is 14 channels; leaving out 32 makes 13, even though this line reports RFch:32.
    EXPECT_EQ(d920.size(), 13);
    EXPECT_EQ(d920.first(), "24ch");
    EXPECT_FALSE(d920.contains("32ch"));
    EXPECT_EQ(d920.last(), "37ch");
    EXPECT_EQ(ChannelItems("RF:920D KQ24").size(), 16);  // KQ24 is tested first
    // An unknown module gets no list, whatever RFch says.
    EXPECT_TRUE(ChannelItems("RF:XYZ RFch:05").isEmpty());
}

// The digits before the first "ch" count, so "3ch4ch" gives 3. Without "ch" or digits the result
// is 0, which is also the number in "00ch".
TEST(IdentityReport, ChannelOfAnItem) {
    const struct {
        QByteArray item;
        int channel;
    } cases[] = {{"15ch", 15}, {"07ch", 7}, {"", 0}, {"15", 0}, {"xxch", 0}, {"3ch4ch", 3}};
    for (const auto& c : cases) EXPECT_EQ(ChannelOfItem(c.item), c.channel) << c.item.constData();
}
