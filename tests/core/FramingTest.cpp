#include <gtest/gtest.h>

#include "core/link/Framing.h"

namespace {

const QByteArray kNone("\x96\xb3\x82\xb5");  // "無し"

struct FrameCase {
    const char* name;
    QByteArray head, dlmt, line, expected;
};
// Named in test listings by its name, not its bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameLineTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameLineTest, BytesOnTheWire) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(FrameLine(c.line, c.head, c.dlmt).toHex(' '), c.expected.toHex(' '));
}

const FrameCase kFrameCases[] = {
    // The worked examples.
    FrameCase{"bcc_ver", kNone, "BCC", "Ver", QByteArray("Ver\x2D\r", 5)},
    FrameCase{"stx_etx", "STX", "ETX", "Ver", "\x02Ver\x03"},
    FrameCase{"defaults", kNone, "CRLF", "Ver", "Ver\r\n"},
    // Each delimiter row.
    FrameCase{"cr", kNone, "CR", "Ver", "Ver\r"},
    FrameCase{"lf", kNone, "LF", "Ver", "Ver\n"},
    FrameCase{"none_word", "NONE", "NONE", "Ver", "Ver"},
    FrameCase{"none_jp", kNone, kNone, "Ver", "Ver"},
    FrameCase{"ack_adds_nothing", "SOH", "ACK", "Ver", "Ver"},
    FrameCase{"nak_adds_nothing", kNone, "NAK", "Ver", "Ver"},
    FrameCase{"lower_case_is_not_a_keyword", "stx", "crlf", "Ver", "Ver"},
    FrameCase{"stx_crlf", "STX", "CRLF", "Ver", "\x02Ver\r\n"},
    // BCC ignores the header, and a sum of 0 mod 256 carries 0x00.
    FrameCase{"bcc_ignores_stx", "STX", "BCC", "Ver", QByteArray("Ver\x2D\r", 5)},
    FrameCase{"bcc_sum_zero", kNone, "BCC", QByteArray("\x80\x80", 2),
              QByteArray("\x80\x80\x00\r", 4)},
    // The empty line: the framing alone.
    FrameCase{"empty_defaults", kNone, "CRLF", "", "\r\n"},
    FrameCase{"empty_bcc", kNone, "BCC", "", QByteArray("\x00\r", 2)},
};

INSTANTIATE_TEST_SUITE_P(EveryFraming, FrameLineTest, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameLine, FollowsTheSettingsAsTheyChange) {
    // Every framing in turn, as the link frames its lines one after another.
    for (const FrameCase& c : kFrameCases)
        EXPECT_EQ(FrameLine(c.line, c.head, c.dlmt).toHex(' '), c.expected.toHex(' ')) << c.name;

    // The settings changed where they are kept: in place, and to another
    // value of the same length.
    QByteArray head = "NONE", dlmt = "CR";
    EXPECT_EQ(FrameLine("Ver", head, dlmt), "Ver\r");
    dlmt[0] = 'L';
    dlmt[1] = 'F';
    EXPECT_EQ(FrameLine("Ver", head, dlmt), "Ver\n");
    dlmt = "ETX";
    head.replace("NONE", "STX");
    EXPECT_EQ(FrameLine("Ver", head, dlmt), "\x02Ver\x03");
}

TEST(EffectiveBaudRate, ListedRatesStayOthersGive19200) {
    for (int r : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 76800, 96000, 115200})
        EXPECT_EQ(EffectiveBaudRate(r), r);
    for (int r : {0, 300, 14400, 230400, -9600}) EXPECT_EQ(EffectiveBaudRate(r), 19200) << r;
}

TEST(LineParamsFrom, OddValuesFallToTheirDefaults) {
    RS232C s;
    s.BaudRate = 14400;
    s.ByteSize = 9;
    s.StopBits = 0;
    s.Parity = "odd";
    s.IsRTS = true;
    const SerialParams p = LineParamsFrom(s);
    EXPECT_EQ(p.baudRate, 19200);
    EXPECT_EQ(p.dataBits, 7);                 // anything but 8 gives seven
    EXPECT_EQ(p.stopBits, 2);                 // anything but 1 gives two
    EXPECT_EQ(p.parity, SerialParity::None);  // only the exact upper-case words count
    EXPECT_TRUE(p.rts);

    s.ByteSize = 8;
    s.StopBits = 1;
    s.Parity = "EVEN";
    EXPECT_EQ(LineParamsFrom(s).dataBits, 8);
    EXPECT_EQ(LineParamsFrom(s).stopBits, 1);
    EXPECT_EQ(LineParamsFrom(s).parity, SerialParity::Even);
}

}  // namespace
