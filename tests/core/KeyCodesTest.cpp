#include <gtest/gtest.h>

#include "core/commands/KeyCodes.h"

namespace {

TEST(KeyCodeVocabulary, OnlyExactNamesCarryACode) {
    const struct {
        QByteArray text;
        int delimiter, repeat;
    } cases[] = {
        {"CRLF", 0, 0}, {"CR", 1, 0},  {"LF", 2, 0},   {"ETX", 3, 0}, {"NONE", 0, 0},
        {"", 0, 0},     {"lf", 0, 0},  {"LF ", 0, 0},  {" LF", 0, 0}, {"Rep", 0, 1},
        {"rep", 0, 0},  {"REP", 0, 0}, {"Rep ", 0, 0}, {" - ", 0, 0}, {"1", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DelimiterCode(c.text), c.delimiter) << '"' << c.text.toStdString() << '"';
        EXPECT_EQ(RepeatCode(c.text), c.repeat) << '"' << c.text.toStdString() << '"';
    }
}

TEST(KeyCodeWriteLine, CellsBecomeCodes) {
    EXPECT_EQ(KeyCodeWriteLine(7, {"ABC", "LF", "Rep", "not sent"}), "KC:07,\"ABC\",DLM:2,REP:1");
    EXPECT_EQ(KeyCodeWriteLine(12, {"x", "NONE", " - ", ""}), "KC:12,\"x\",DLM:0,REP:0");
    EXPECT_EQ(KeyCodeWriteLine(70, {}), "KC:70,\"\",DLM:0,REP:0");
    // A row without a code still sends the delimiter and repeat it shows.
    EXPECT_EQ(KeyCodeWriteLine(3, {"", "ETX", "Rep", ""}), "KC:03,\"\",DLM:3,REP:1");
    // Quotes, commas and double-byte text go out unchanged.
    EXPECT_EQ(KeyCodeWriteLine(1, {"a\",b\x95\x5C", "CR", "", ""}),
              "KC:01,\"a\",b\x95\x5C\",DLM:1,REP:0");
}

struct ReplyCase {
    const char* name;
    QByteArray line;
    std::optional<KeyCodeReply> expected;
};
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

KeyCodeReply Fill(int key, const QByteArray& code, const char* dlm, const char* rep) {
    return KeyCodeReply{key, false, code, dlm, rep};
}
KeyCodeReply Clear(int key) {
    return KeyCodeReply{key, true, {}, {}, {}};
}

class KeyCodeReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(KeyCodeReplyTest, FillsTheRowItNames) {
    const ReplyCase& c = GetParam();
    const std::optional<KeyCodeReply> r = ParseKeyCodeReply(c.line);
    ASSERT_EQ(r.has_value(), c.expected.has_value());
    if (!r) return;
    EXPECT_EQ(r->key, c.expected->key);
    EXPECT_EQ(r->clear, c.expected->clear);
    EXPECT_EQ(r->txCode.toHex(' '), c.expected->txCode.toHex(' '));
    EXPECT_EQ(r->delimit.toStdString(), c.expected->delimit.toStdString());
    EXPECT_EQ(r->repeat.toStdString(), c.expected->repeat.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, KeyCodeReplyTest,
    ::testing::Values(
        ReplyCase{"plain", "KC:07,\"ABC\",DLM:2,REP:1", Fill(7, "ABC", "LF", "Rep")},
        ReplyCase{"first_key", "KC:01,\"a\",DLM:0,REP:0", Fill(1, "a", "CRLF", " - ")},
        ReplyCase{"last_key", "KC:70,\"z\",DLM:3,REP:0", Fill(70, "z", "ETX", " - ")},
        ReplyCase{"empty_quotes_clear", "KC:07,\"\",DLM:2,REP:1", Clear(7)},
        ReplyCase{"marker_before_quotes_clears", "KC:07,DLM:2,REP:1", Clear(7)},
        ReplyCase{"delimiter_4_is_none", "KC:07,\"A\",DLM:4,REP:0", Fill(7, "A", "NONE", " - ")},
        // Digits without a display text show as code 0.
        ReplyCase{"delimiter_7_is_crlf", "KC:07,\"A\",DLM:7,REP:1", Fill(7, "A", "CRLF", "Rep")},
        ReplyCase{"repeat_5_is_off", "KC:07,\"A\",DLM:1,REP:5", Fill(7, "A", "CR", " - ")},
        ReplyCase{"digits_missing", "KC:07,\"AB\",DLM:", Fill(7, "AB", "CRLF", " - ")},
        ReplyCase{"no_digits", "KC:07,\"AB\",DLM:x,REP:y", Fill(7, "AB", "CRLF", " - ")},
        // The repeat digit is read at its fixed place after ",DLM:", not by its marker.
        ReplyCase{"repeat_by_position", "KC:07,\"A\",DLM:2,REQ:1", Fill(7, "A", "LF", "Rep")},
        ReplyCase{"key_00", "KC:00,\"A\",DLM:2,REP:1", std::nullopt},
        ReplyCase{"key_71", "KC:71,\"A\",DLM:2,REP:1", std::nullopt},
        ReplyCase{"key_99", "KC:99,\"A\",DLM:2,REP:1", std::nullopt},
        ReplyCase{"key_not_a_number", "KC:7,\"A\",DLM:2,REP:1", std::nullopt},
        ReplyCase{"no_delimiter_marker", "KC:07,\"ABC\"", std::nullopt},
        ReplyCase{"read_request_echo", "KC:07,?", std::nullopt},
        // The first ",DLM:" counts, even inside the code; the byte before it
        // is taken for the closing quote.
        ReplyCase{"code_holding_marker_is_cut", "KC:07,\"AB,DLM:3\",DLM:1,REP:1",
                  Fill(7, "A", "ETX", " - ")},
        // A CR the receiver sent is rendered behind the line.
        ReplyCase{"rendered_cr_after", "KC:07,\"ABC\",DLM:2,REP:1 0Dh",
                  Fill(7, "ABC", "LF", "Rep")},
        ReplyCase{"rendered_control_in_code", "KC:07,\"A 09h B\",DLM:2,REP:1",
                  Fill(7, "A 09h B", "LF", "Rep")},
        // Positions count bytes: two double-byte characters are four bytes,
        // one of them with a 0x5C trail byte.
        ReplyCase{"double_byte_code", "KC:12,\"\x95\x5C\x83\x65\",DLM:3,REP:1",
                  Fill(12, "\x95\x5C\x83\x65", "ETX", "Rep")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
