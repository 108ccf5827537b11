/*
 * Feeds raw byte batches to a LineAssembler and compares what it reports to a recording sink with
 * the expected events. Bytes enter through feed, which calls the sink for an acknowledgement or a
 * finished line; what has no end yet stays counted by pendingLength until more bytes or a flush
 * complete it. The mode given at construction decides which bytes end a line and whether they stay
 * in it. Separate tests cover the size limit, flushing, the raw bytes behind each event and the
 * choice of mode from a setting text.
 */
#include <gtest/gtest.h>

#include <QByteArrayList>

#include "core/link/LineAssembler.h"

namespace {

// Records what the assembler finds, in order: "ACK" or the line itself.
struct Recorder : LineAssembler::Sink {
    // Both kinds of event share one list, so a test also pins their order relative to each other.
    QByteArrayList events;
    void acknowledged() override { events << "ACK"; }
    // The bytes are copied by length, because the tests read them after feed has returned, when
    // the assembler may have reused its buffer.
    void lineReceived(const char* data, int length) override { events << QByteArray(data, length); }
};

struct AssemblyCase {
    const char* name;
    LineAssembler::Mode mode;
    QByteArrayList batches;  // fed one after the other
    QByteArrayList expected;
    // With ETX as the delimiter, the bytes 02h A B 03h C deliver the first four as a line and
    // leave 1, the C.
    int pendingAfter;  // bytes still waiting for idle delivery
};
// Named in test listings by its name, not its bytes.
void PrintTo(const AssemblyCase& c, std::ostream* os) {
    *os << c.name;
}

class LineAssemblyTest : public ::testing::TestWithParam<AssemblyCase> {};

// One assembler takes all batches of a case, so state carries over between them: "KC:01\r" then
// "\nX" gives one line and leaves the X pending. Nothing is flushed here, or pendingAfter would
// lose its meaning.
TEST_P(LineAssemblyTest, Events) {
    const AssemblyCase& c = GetParam();
    LineAssembler assembler(c.mode);
    Recorder rec;
    for (const QByteArray& batch : c.batches) assembler.feed(batch.constData(), batch.size(), rec);
    EXPECT_EQ(rec.events, c.expected);
    EXPECT_EQ(assembler.pendingLength(), c.pendingAfter);
}

using M = LineAssembler::Mode;
// Some literals are split after a hex escape because a following A to F would be read as more hex
// digits: "\x06" and "C" must stay apart. The last argument turns each case name into a test name,
// so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ByteRules, LineAssemblyTest,
    ::testing::Values(
        AssemblyCase{"crlf_line", M::CrLf, {"SystemReset\r\n"}, {"SystemReset"}, 0},
        AssemblyCase{"crlf_alone_is_one_blank", M::CrLf, {"\r\n"}, {" "}, 0},
        AssemblyCase{"lone_dot_acknowledges", M::CrLf, {".\r\n"}, {"ACK"}, 0},
        AssemblyCase{"two_dots_are_a_line", M::CrLf, {"..\r\n"}, {".."}, 0},
        AssemblyCase{"dot_after_text_is_a_line", M::CrLf, {"A.\r\n"}, {"A."}, 0},
        AssemblyCase{"ack_inside_a_line",
                     M::CrLf,
                     {"AB\x06"
                      "C\r\n"},
                     {"ACK", "ABC"},
                     0},
        AssemblyCase{
            "ack_between_cr_and_lf_leaves_the_pair", M::CrLf, {"AB\r\x06\n"}, {"ACK", "AB"}, 0},
        AssemblyCase{"nak_ends_and_stays", M::CrLf, {"ABC\x15"}, {"ABC\x15"}, 0},
        AssemblyCase{"cr_mode_keeps_cr", M::Cr, {"SystemReset\r"}, {"SystemReset\r"}, 0},
        AssemblyCase{"lf_mode_keeps_lf", M::Lf, {"AB\r\n"}, {"AB\r\n"}, 0},
        AssemblyCase{"etx_mode",
                     M::Etx,
                     {"\x02"
                      "AB\x03"
                      "C"},
                     {"\x02"
                      "AB\x03"},
                     1},
        AssemblyCase{"no_delimiter_only_nak",
                     M::NoDelimiter,
                     {"A\r\nB\x15"
                      "C"},
                     {"A\r\nB\x15"},
                     1},
        AssemblyCase{"cr_and_lf_in_separate_batches", M::CrLf, {"KC:01\r", "\nX"}, {"KC:01"}, 1},
        AssemblyCase{"several_lines_in_one_batch",
                     M::CrLf,
                     {"A\r\nB\r\n\x06"
                      "C\r\n"},
                     {"A", "B", "ACK", "C"},
                     0},
        AssemblyCase{"lone_cr_stays_in_crlf_mode", M::CrLf, {"A\rB\r\n"}, {"A\rB"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineAssemblerSize, FiveThousandBytesWithoutDelimiterCutAt4097) {
    LineAssembler assembler(M::CrLf);
    Recorder rec;
    const QByteArray data(5000, 'x');
    assembler.feed(data.constData(), data.size(), rec);
    // This has to be an ASSERT: indexing the list below would be out of range if no event had
    // come.
    ASSERT_EQ(rec.events.size(), 1);
    EXPECT_EQ(rec.events[0].size(), 4097);
    EXPECT_EQ(assembler.pendingLength(), 5000 - 4097);
    // Flushing delivers the remaining 5000 - 4097 = 903 bytes as a second line, though no
    // delimiter ever came.
    assembler.flush(rec);
    ASSERT_EQ(rec.events.size(), 2);
    EXPECT_EQ(rec.events[1].size(), 903);
    EXPECT_EQ(assembler.pendingLength(), 0);
}

// The ACK fills the size limit but is taken out of the line: 4096 + 1 bytes arrive, the ACK is
// reported first, and the line that follows holds 4096.
TEST(LineAssemblerSize, AckAsThe4097thByteLeaves4096) {
    LineAssembler assembler(M::NoDelimiter);
    Recorder rec;
    QByteArray data(4096, 'y');
    data += '\x06';
    assembler.feed(data.constData(), data.size(), rec);
    ASSERT_EQ(rec.events.size(), 2);
    EXPECT_EQ(rec.events[0], "ACK");
    EXPECT_EQ(rec.events[1].size(), 4096);
}

TEST(LineAssemblerSize, The4097thByteIsStillTestedAsDelimiter) {
    // Byte 4097 is the LF of a CR LF pair: the size rule and the pair both
    // fire, and the pair's removal wins.
    LineAssembler assembler(M::CrLf);
    Recorder rec;
    // 4095 bytes plus CR and LF make 4097. One event of 4095 bytes shows that neither half of the
    // pair stays in the line or starts another.
    QByteArray data(4095, 'z');
    data += "\r\n";
    assembler.feed(data.constData(), data.size(), rec);
    ASSERT_EQ(rec.events.size(), 1);
    EXPECT_EQ(rec.events[0].size(), 4095);
}

// The second flush finds nothing pending and must add no event, not even the single blank that an
// empty CR LF line gives.
TEST(LineAssemblerIdle, FlushDeliversThePartialLineOnce) {
    LineAssembler assembler(M::CrLf);
    Recorder rec;
    assembler.feed("ABC", 3, rec);
    assembler.flush(rec);
    assembler.flush(rec);
    EXPECT_EQ(rec.events, QByteArrayList{"ABC"});
}

// The bytes that made each acknowledgement and line, as a session log and
// the hex view show them: the CR LF a line leaves out is among them, an ACK
// inside a line is its own, and a pair split over two reads stays one.
TEST(LineAssemblerWire, EachEventComesWithTheBytesThatMadeIt) {
    // Inherits the event list and adds the raw bytes in a list of their own, so entry n of one
    // belongs to entry n of the other. The order of the two callbacks for one event is not
    // checked.
    struct WireRecorder : Recorder {
        QByteArrayList wire;
        void heard(const char* data, int length) override { wire << QByteArray(data, length); }
    };
    const struct {
        const char* name;
        M mode;
        QByteArrayList batches;
        QByteArrayList events, wire;
    } cases[] = {
        {"crlf line", M::CrLf, {"Ver\r\n"}, {"Ver"}, {"Ver\r\n"}},
        {"empty line", M::CrLf, {"\r\n"}, {" "}, {"\r\n"}},
        {"dot", M::CrLf, {".\r\n"}, {"ACK"}, {".\r\n"}},
        {"nak", M::CrLf, {"ERR\x15"}, {"ERR\x15"}, {"ERR\x15"}},
        {"code page 932",
         M::CrLf,
         {"KC:05,\x8d\xc4\x90\xb6\r\n"},
         {"KC:05,\x8d\xc4\x90\xb6"},
         {"KC:05,\x8d\xc4\x90\xb6\r\n"}},
        {"ack inside a line",
         M::CrLf,
         {"AB\x06"
          "C\r\n"},
         {"ACK", "ABC"},
         {"\x06", "ABC\r\n"}},
        {"pair over two reads", M::CrLf, {"KC:01\r", "\n"}, {"KC:01"}, {"KC:01\r\n"}},
        {"cr mode", M::Cr, {"A\rB\r"}, {"A\r", "B\r"}, {"A\r", "B\r"}},
    };
    // Each case gets a fresh assembler and recorder, so leftovers of one cannot reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineAssembler assembler(c.mode);
        WireRecorder rec;
        for (const QByteArray& batch : c.batches)
            assembler.feed(batch.constData(), batch.size(), rec);
        EXPECT_EQ(rec.events, c.events);
        EXPECT_EQ(rec.wire, c.wire);
    }
    // A line the idle rule ends has no delimiter to show.
    LineAssembler assembler(M::CrLf);
    WireRecorder rec;
    assembler.feed("ABC", 3, rec);
    assembler.flush(rec);
    EXPECT_EQ(rec.wire, QByteArrayList{"ABC"});
}

// The setting must match exactly, case included: "crlf" is no known name, and such texts select
// the mode without a delimiter.
TEST(LineAssemblerMode, FromTheSetting) {
    EXPECT_EQ(LineAssembler::ReceiveDelimiterMode("ETX"), M::Etx);
    EXPECT_EQ(LineAssembler::ReceiveDelimiterMode("CR"), M::Cr);
    EXPECT_EQ(LineAssembler::ReceiveDelimiterMode("LF"), M::Lf);
    EXPECT_EQ(LineAssembler::ReceiveDelimiterMode("CRLF"), M::CrLf);
    EXPECT_EQ(LineAssembler::ReceiveDelimiterMode("crlf"), M::NoDelimiter);
    EXPECT_EQ(LineAssembler::ReceiveDelimiterMode("\x96\xb3\x82\xb5"), M::NoDelimiter);
}

}  // namespace
