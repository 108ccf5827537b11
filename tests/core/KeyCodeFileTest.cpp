/*
 * Checks the key-code table's text format in both directions: rows are cleaned, formatted and
 * saved, and content is parsed back into rows. A save takes two steps, CleanKeyCodeRows first and
 * then the writer, which uses the returned row number as its line count. Parsing is tried on whole
 * content, on pieces fed to KeyCodeFileReader, and on real paths, some of which cannot be opened
 * or read. Expected tables are built sparsely by key and compared mostly as text.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/files/KeyCodeFile.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"

namespace {

using Filled = std::map<int, KeyCodeRow>;

// Starts from a full table of empty rows and overwrites the ones named. Keys count from 1 and rows
// from 0, so key 70 lands in rows[69]. A key must lie within the table, as nothing checks it here.
QList<KeyCodeRow> Table(const Filled& filled) {
    QList<KeyCodeRow> rows = EmptyKeyCodeRows();
    for (const auto& [key, row] : filled) rows[key - 1] = row;
    return rows;
}

// Non-empty rows, one per line, with bytes outside printable ASCII as \xNN,
// so that a failure shows which row and which byte differ.
std::string Describe(const QList<KeyCodeRow>& rows) {
    auto text = [](const QByteArray& b) {
        std::string s = "[";
        for (const char c : b) {
            // Plain char can be signed, and then 0x95 would be negative and reach snprintf as
            // 0xFFFFFF95 instead of 0x95.
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x20 && u < 0x7F) {
                s += c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", u);
                s += hex;
            }
        }
        return s + "]";
    };
    std::string out;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const KeyCodeRow& r = rows[i];
        // Skipping empty rows makes an empty table come out as "", but it also hides the length of
        // the list, so a test that cares about the row count has to check size() itself.
        if (r == KeyCodeRow{}) continue;
        out += std::to_string(i + 1) + ": " + text(r.txCode) + text(r.delimit) + text(r.repeat) +
               text(r.comment) + "\n";
    }
    return out;
}

bool WriteAll(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// ---- Writer and reader together -------------------------------------------

TEST(KeyCodeFile, SavedTableLoadsBackIntoTheSameRows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("table.Csv");

    // Some rows hold what the format cannot keep: key 6 has no code and is dropped, and keys 7 and
    // 8 hold texts that match no exact name and fall back to code 0.
    QList<KeyCodeRow> grid = Table({
        {1, {"01", "CRLF", " - ", "first"}},
        {2, {"ABC", "CR", "Rep", "comma, \"quoted\", 'single'"}},
        {3, {"x y", "LF", " - ", ""}},
        // "テスト" and "表示": double-byte text, 0x5C as a trail byte.
        {4, {"\x83\x65\x83\x58\x83\x67", "ETX", "Rep", "\x95\x5C\x8E\xA6"}},
        {5, {"\x95\x5C", "NONE", "Rep", "\x95\x5C"}},
        {6, {"", "LF", "Rep", "a row without a code"}},
        {7, {"odd", "lf", "rep", ""}},
        {8, {"blank cells", "", "", ""}},
        {70, {"last", "CR", " - ", "end"}},
    });
    // Cleans the grid in place and returns the highest key that has a code. It has to run before
    // the write, which needs that number to know how many lines to put out.
    const int last = CleanKeyCodeRows(grid);
    EXPECT_EQ(last, 70);
    // The grid itself is cleaned: the row without a code keeps nothing.
    EXPECT_EQ(grid[5], KeyCodeRow{});
    ASSERT_TRUE(WriteKeyCodeFile(path, grid, last));

    // The double-byte text stands in the file byte for byte.
    const QByteArray bytes = FileBytes(path);
    // ETX goes out as DLM:3 and Rep as REP:1. The trail byte 0x5C is a backslash in ASCII, so
    // escaping or recoding on the way would show here.
    EXPECT_TRUE(
        bytes.contains("KC:04,\"\x83\x65\x83\x58\x83\x67\",DLM:3,REP:1,CMT:\x95\x5C\x8E\xA6\r\n"));
    EXPECT_TRUE(bytes.contains("KC:05,\"\x95\x5C\",DLM:0,REP:1,CMT:\x95\x5C\r\n"));

    const KeyCodeFileRead read = ReadKeyCodeFile(path);
    EXPECT_TRUE(read.found);
    EXPECT_TRUE(read.readOk);
    EXPECT_EQ(Describe(read.rows),
              Describe(Table({
                  {1, {"01", "CRLF", " - ", "first"}},
                  {2, {"ABC", "CR", "Rep", "comma, \"quoted\", 'single'"}},
                  {3, {"x y", "LF", " - ", ""}},
                  {4, {"\x83\x65\x83\x58\x83\x67", "ETX", "Rep", "\x95\x5C\x8E\xA6"}},
                  // "NONE" goes out as code 0 and comes back as "CRLF".
                  {5, {"\x95\x5C", "CRLF", "Rep", "\x95\x5C"}},
                  {7, {"odd", "CRLF", " - ", ""}},
                  {8, {"blank cells", "CRLF", " - ", ""}},
                  {70, {"last", "CR", " - ", "end"}},
              })));
}

// The file has one line per key from 1 up to the last key with a code, so a line's position
// matches its key. Key 30 has a comment but no code and does not lengthen the file.
TEST(KeyCodeFile, LastCodeInRow18GivesExactly18Lines) {
    QList<KeyCodeRow> grid = Table({
        {1, {"01", "LF", "Rep", "one"}},
        {5, {"05", "CR", " - ", ""}},
        {9, {"", "ETX", "Rep", "comment of a key not in use"}},
        {18, {"18", "CRLF", " - ", "eighteen"}},
        {30, {"", "CR", "Rep", "after the last code"}},
    });
    const int last = CleanKeyCodeRows(grid);
    EXPECT_EQ(last, 18);
    const QByteArray content = FormatKeyCodeFile(grid, last);
    const QList<QByteArray> lines = content.split('\n');
    ASSERT_EQ(lines.size(), 19);  // 18 lines and the empty rest after the last one
    EXPECT_TRUE(lines.last().isEmpty());
    for (int i = 0; i < 18; ++i) {
        EXPECT_TRUE(lines[i].startsWith(QByteArray("KC:") +
                                        QByteArray::number(i + 1).rightJustified(2, '0')))
            << i;
        EXPECT_TRUE(lines[i].endsWith('\r')) << i;
    }
    EXPECT_EQ(lines[0], "KC:01,\"01\",DLM:2,REP:1,CMT:one\r");
    EXPECT_EQ(lines[1], "KC:02,\"\",DLM:0,REP:0,CMT:\r");
    EXPECT_EQ(lines[8], "KC:09,\"\",DLM:0,REP:0,CMT:\r");
    EXPECT_EQ(lines[17], "KC:18,\"18\",DLM:0,REP:0,CMT:eighteen\r");
}

// The formatter blanks a row without a code by itself: LF, Rep and "stale" give DLM:0, REP:0 and
// no comment although CleanKeyCodeRows was not called.
TEST(KeyCodeFile, KeyWithoutCodeIsWrittenEmptyEvenUncleaned) {
    const QList<KeyCodeRow> rows = Table({{1, {"", "LF", "Rep", "stale"}}, {2, {"b", "", "", ""}}});
    EXPECT_EQ(FormatKeyCodeFile(rows, 2),
              "KC:01,\"\",DLM:0,REP:0,CMT:\r\nKC:02,\"b\",DLM:0,REP:0,CMT:\r\n");
}

TEST(KeyCodeFile, EmptyTableReplacesTheFileWithAnEmptyOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("table.Csv");
    ASSERT_TRUE(WriteAll(path, "KC:01,\"old\",DLM:0,REP:0,CMT:\r\n"));

    // With no code anywhere the cleaning returns 0 and there are no lines to write. The old
    // content must still go, or removed keys would come back on the next load.
    QList<KeyCodeRow> grid = Table({{3, {"", "CR", "Rep", "only a comment"}}});
    const int last = CleanKeyCodeRows(grid);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(Describe(grid), "");
    ASSERT_TRUE(WriteKeyCodeFile(path, grid, last));
    EXPECT_EQ(FileBytes(path), QByteArray());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"table.Csv"});
}

// ---- Reader quirks --------------------------------------------------------

struct FileCase {
    // Becomes the end of the test's name, so it must be unique and use only letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    QByteArray content;
    Filled expected;
};
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyCodeFileReadTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(KeyCodeFileReadTest, FillsTheRowsItNames) {
    const FileCase& c = GetParam();
    EXPECT_EQ(Describe(ParseKeyCodeFile(c.content)), Describe(Table(c.expected)));
}

// The rows that LINE_A and LINE_B stand for: DLM:1 and REP:1 read as "CR" and "Rep", DLM:2 and
// REP:0 as "LF" and " - ". Change a row and its macro together.
const KeyCodeRow kA{"a", "CR", "Rep", "ca"};
const KeyCodeRow kB{"b", "LF", " - ", "cb"};
// Macros, because only neighbouring string literals join into one at compile time. The key must be
// a literal too, and may be a bad one such as "ab".
#define LINE_A(key) "KC:" key ",\"a\",DLM:1,REP:1,CMT:ca"
#define LINE_B(key) "KC:" key ",\"b\",DLM:2,REP:0,CMT:cb"

// In closing_before_opening the first `",` comes ahead of the first `,"`, so no code is found and
// the row stays empty. In lf_inside_a_line_ends_it the LF cuts the text into `KC:09,"a`, which has
// no closing quote, and `b",DLM:3,REP:1`, which does not start with KC:, so neither fills a row.
INSTANTIATE_TEST_SUITE_P(
    Files, KeyCodeFileReadTest,
    ::testing::Values(
        FileCase{"empty_file", "", {}},
        FileCase{"any_order", LINE_B("09") "\r\n" LINE_A("03") "\r\n", {{9, kB}, {3, kA}}},
        FileCase{"later_line_replaces_row", LINE_A("04") "\r\n" LINE_B("04") "\r\n", {{4, kB}}},
        FileCase{"last_line_without_end", LINE_A("01") "\r\n" LINE_B("02"), {{1, kA}, {2, kB}}},
        FileCase{
            "first_and_last_key", LINE_A("01") "\r\n" LINE_B("70") "\r\n", {{1, kA}, {70, kB}}},
        // A key above 70 ends the reading, with or without a code.
        FileCase{"key_75_ends_reading",
                 LINE_A("01") "\r\n" LINE_B("75") "\r\n" LINE_B("02") "\r\n",
                 {{1, kA}}},
        FileCase{"key_71_without_code_ends_reading",
                 LINE_A("01") "\r\nKC:71,\"\",DLM:0\r\n" LINE_B("02") "\r\n",
                 {{1, kA}}},
        // A key below 1 only stores nothing.
        FileCase{"key_00_is_skipped", LINE_A("00") "\r\n" LINE_B("02") "\r\n", {{2, kB}}},
        FileCase{"negative_key_is_skipped", LINE_A("-5") "\r\n" LINE_B("02") "\r\n", {{2, kB}}},
        // One digit is that key; characters 4 and 5 that are no number give key 1.
        FileCase{"one_digit_key", LINE_B("5") "\r\n" LINE_A("7") "\r\n", {{5, kB}, {7, kA}}},
        FileCase{"letters_fill_row_1", LINE_B("ab") "\r\n", {{1, kB}}},
        FileCase{"blank_in_key_fills_row_1", LINE_B(" 6") "\r\n", {{1, kB}}},
        FileCase{
            "other_lines_are_skipped",
            "\r\n\r\n# table\r\nkc:01,\"x\",DLM:1\r\n KC:02,\"y\",DLM:1\r\n" LINE_A("03") "\r\n",
            {{3, kA}}},
        // Only an empty line at the very end stops; blank lines in between do not.
        FileCase{"blank_lines_between",
                 LINE_A("01") "\r\n\r\n\r\n" LINE_B("02") "\r\n",
                 {{1, kA}, {2, kB}}},
        FileCase{"missing_markers", "KC:06,\"m\",\r\n", {{6, {"m", "CRLF", " - ", ""}}}},
        FileCase{"markers_without_digits",
                 "KC:06,\"m\",DLM:,REP:x,CMT:\r\n",
                 {{6, {"m", "CRLF", " - ", ""}}}},
        FileCase{
            "digits_out_of_range",
            "KC:01,\"a\",DLM:4,REP:2\r\nKC:02,\"b\",DLM:9,REP:9\r\nKC:03,\"c\",DLM:3,REP:1\r\n",
            {{1, {"a", "CRLF", " - ", ""}},
             {2, {"b", "CRLF", " - ", ""}},
             {3, {"c", "ETX", "Rep", ""}}}},
        FileCase{
            "first_digit_only", "KC:01,\"a\",DLM:12,REP:10\r\n", {{1, {"a", "CR", "Rep", ""}}}},
        // An empty code leaves the row alone, even a row an earlier line filled.
        FileCase{"empty_code", "KC:05,\"\",DLM:2,REP:1,CMT:lost\r\n", {}},
        FileCase{"empty_code_keeps_earlier",
                 LINE_A("05") "\r\nKC:05,\"\",DLM:2,REP:1,CMT:x\r\n",
                 {{5, kA}}},
        FileCase{"no_closing_quote", "KC:05,\"abc\r\n", {}},
        FileCase{"closing_before_opening", "KC:05\",x,\"abc\r\n", {}},
        // The code lies between the first `,"` and the first `",`.
        FileCase{"code_cut_at_first_close",
                 "KC:05,\"a\",b\",DLM:2,REP:1\r\n",
                 {{5, {"a", "LF", "Rep", ""}}}},
        // Markers count at their first place anywhere, inside the code too.
        FileCase{"marker_inside_code",
                 "KC:05,\"DLM:3 REP:1\",DLM:0,REP:0,CMT:c\r\n",
                 {{5, {"DLM:3 REP:1", "ETX", "Rep", "c"}}}},
        FileCase{"comment_to_end_of_line",
                 "KC:07,\"x\",DLM:1,REP:1,CMT:a, \"b\", CMT: c,DLM:2\r\n",
                 {{7, {"x", "CR", "Rep", "a, \"b\", CMT: c,DLM:2"}}}},
        FileCase{"double_byte_text",
                 "KC:08,\"\x95\x5C\x83\x65\x83\x58\x83\x67\",DLM:2,REP:0,CMT:\x95\x5C\r\n",
                 {{8, {"\x95\x5C\x83\x65\x83\x58\x83\x67", "LF", " - ", "\x95\x5C"}}}},
        FileCase{"cr_only_line_ends", LINE_A("01") "\r" LINE_B("02") "\r", {{1, kA}, {2, kB}}},
        FileCase{"lf_only_line_ends", LINE_A("01") "\n" LINE_B("02") "\n", {{1, kA}, {2, kB}}},
        FileCase{"mixed_line_ends",
                 LINE_A("01") "\r\n" LINE_B("02") "\n" LINE_A("03") "\r" LINE_B("04"),
                 {{1, kA}, {2, kB}, {3, kA}, {4, kB}}},
        FileCase{"lf_inside_a_line_ends_it", "KC:09,\"a\nb\",DLM:3,REP:1\r\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

#undef LINE_A
#undef LINE_B

// The reader takes the file in pieces and keeps an unfinished line between calls; here the DLM
// marker of key 2 is split across two. rows() shows complete lines only, and finish() turns the
// rest into a line.
TEST(KeyCodeFileReader, BadReadKeepsTheRowsOfCompleteLines) {
    // The bytes that arrived before a read failed: two lines and a part of a third.
    KeyCodeFileReader reader;
    EXPECT_TRUE(reader.feed("KC:01,\"a\",DLM:1,REP:1,CMT:ca\r\nKC:02,\"b\",DL"));
    EXPECT_TRUE(reader.feed("M:2,REP:0,CMT:cb\r\nKC:03,\"c\",DLM:3"));
    EXPECT_EQ(Describe(reader.rows()), Describe(Table({{1, kA}, {2, kB}})));
    // Had the file ended there instead, the unfinished line would count too.
    reader.finish();
    EXPECT_EQ(Describe(reader.rows()),
              Describe(Table({{1, kA}, {2, kB}, {3, {"c", "ETX", " - ", ""}}})));
}

// Once a key above 70 has ended the reading, feed() returns false, so a caller can stop. Key 1 in
// the same piece, key 2 in the next and finish() add nothing.
TEST(KeyCodeFileReader, StopsTakingBytesOnceAKeyAbove70Ended) {
    KeyCodeFileReader reader;
    EXPECT_FALSE(reader.feed("KC:80,\"x\"\r\nKC:01,\"a\",DLM:1,REP:1,CMT:ca\r\n"));
    EXPECT_TRUE(reader.ended());
    EXPECT_FALSE(reader.feed("KC:02,\"b\",DLM:2,REP:0,CMT:cb\r\n"));
    reader.finish();
    EXPECT_EQ(Describe(reader.rows()), "");
}

// ---- Opening files --------------------------------------------------------

TEST(ReadKeyCodeFile, NothingAtThePathIsSilent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // No file, and a folder where the file should be: both leave the table
    // empty without a message.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.Csv"));
    for (const QString& name : {QStringLiteral("missing.Csv"), QStringLiteral("folder.Csv")}) {
        const KeyCodeFileRead read = ReadKeyCodeFile(dir.filePath(name));
        EXPECT_FALSE(read.found) << name.toStdString();
        EXPECT_TRUE(read.readOk) << name.toStdString();
        // The table has full length even when nothing was read, so it can be indexed by key.
        // Describe skips empty rows and would not notice a short list.
        EXPECT_EQ(read.rows.size(), kKeyCount);
        EXPECT_EQ(Describe(read.rows), "");
    }
}

// Covers two ways an existing path can fail, at the open and at the first read. Both give found
// true and readOk false, the reverse of a missing file.
TEST(ReadKeyCodeFile, FileThatCannotBeOpenedOrReadIsAnError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A socket is a file that nobody, root included, can open for reading.
    const QString socketPath = dir.filePath("socket.Csv");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed because the copy below brings no terminating NUL; the strict size check leaves at
    // least one zero byte behind the path.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(native.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, native.constData(), native.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);

    // A process's own memory file opens, but reading its first byte fails.
    for (const QString& path : {socketPath, QStringLiteral("/proc/self/mem")}) {
        const KeyCodeFileRead read = ReadKeyCodeFile(path);
        EXPECT_TRUE(read.found) << path.toStdString();
        EXPECT_FALSE(read.readOk) << path.toStdString();
        EXPECT_EQ(Describe(read.rows), "");
    }
    ::close(fd);
}

// ---- Failed saves ---------------------------------------------------------

TEST(WriteKeyCodeFile, FailedSaveLeavesTheOldTableIntact) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("table.Csv");
    const QByteArray old = "KC:01,\"old\",DLM:2,REP:1,CMT:keep me\r\n";
    ASSERT_TRUE(WriteAll(path, old));

    QList<KeyCodeRow> grid = EmptyKeyCodeRows();
    // Each row formats to 56 bytes, so the full table takes 70 * 56 = 3920 bytes, while the limit
    // below is 37 + 16 = 53: not even the first line fits.
    for (KeyCodeRow& row : grid) row = {"new code", "CR", "Rep", "a comment long enough"};
    bool saved = true;
    {
        // The new table is far larger than this: its write fails part way.
        FileSizeLimit limit(old.size() + 16);
        // Without a working limit the save would succeed and prove nothing. The inner block
        // destroys the limit object before the checks run.
        ASSERT_TRUE(limit.active());
        saved = WriteKeyCodeFile(path, grid, kKeyCount);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(FileBytes(path), old);
    // No half-written temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"table.Csv"});
}

TEST(WriteKeyCodeFile, PathThatCannotHoldAFileFails) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(WriteAll(dir.filePath("plain"), "x"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.Csv"));
    const QList<KeyCodeRow> grid = Table({{1, {"a", "CR", "Rep", ""}}});
    for (const QString& path : {dir.filePath("missing/table.Csv"), dir.filePath("plain/table.Csv"),
                                dir.filePath("folder.Csv")}) {
        EXPECT_FALSE(WriteKeyCodeFile(path, grid, 1)) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("folder.Csv")).isDir());
    EXPECT_EQ(FileBytes(dir.filePath("plain")), "x");
}

}  // namespace

// ---- The check before a table goes to a receiver -------------------------

#define LINE_A(key) "KC:" key ",\"a\",DLM:1,REP:1,CMT:ca"
#define LINE_B(key) "KC:" key ",\"b\",DLM:2,REP:0,CMT:cb"

// problem() is stricter than the filling of rows: there a `kc:01` line is skipped and key `ab`
// fills row 1, yet both are reported here. Of two bad lines, as in "hex image", the first is
// named.
TEST(KeyCodeFileReader, ProblemNamesTheFirstLineThatIsNotATable) {
    const struct {
        const char* name;
        QByteArray content;
        QString problem;  // empty: none
    } cases[] = {
        {"a saved table", LINE_A("01") "\r\nKC:02,\"\",DLM:0,REP:0,CMT:\r\n" LINE_B("70"), ""},
        {"blank lines and one-digit keys", "\r\n" LINE_A("5") "\n  \t\n" LINE_B("7"), ""},
        {"empty file", "", "no key row (KC:nn,...) in the file"},
        {"only blank lines", "\r\n\r\n", "no key row (KC:nn,...) in the file"},
        {"host name", "myhost\n", "line 1: not a key row (KC:nn,...)"},
        {"hex image", ":10000000FFFF\r\n:00000001FF\r\n", "line 1: not a key row (KC:nn,...)"},
        {"comment line", LINE_A("01") "\r\n# keys\r\n", "line 2: not a key row (KC:nn,...)"},
        {"lower case", "kc:01,\"x\",DLM:1\r\n", "line 1: not a key row (KC:nn,...)"},
        {"key 0", LINE_A("00"), "line 1: key 0 is out of range (1 to 70)"},
        {"key 75", "\n" LINE_A("75") "\n", "line 2: key 75 is out of range (1 to 70)"},
        {"three digits", LINE_A("123"), "line 1: key 123 is out of range (1 to 70)"},
        {"no number", LINE_A("ab"), "line 1: no key number after KC:"},
        {"negative", LINE_A("-5"), "line 1: no key number after KC:"},
        {"repeated key", LINE_A("04") "\r\n" LINE_A("05") "\r" LINE_B("04") "\r\n",
         "line 3: key 4 again (first on line 1)"},
        {"no closing quote", "KC:05,\"abc\r\n",
         "line 1: key 5: the code is not in quotes (,\"...\",)"},
        {"quote shared", "KC:05,\",DLM:0\r\n",
         "line 1: key 5: the code is not in quotes (,\"...\",)"},
    };
    for (const auto& c : cases) {
        KeyCodeFileReader reader;
        reader.feed(c.content);
        // Needed for content whose last line has no line end, such as "key 0", which feed() holds
        // back.
        reader.finish();
        // A null QString compares equal to an empty one, so a reader without a problem matches the
        // cases that expect "".
        EXPECT_EQ(reader.problem() ? reader.problem()->text() : QString(), c.problem) << c.name;
    }
}

#undef LINE_A
#undef LINE_B

// The table shipped beside the sample image passes the check that guards a
// write to a receiver, and is exactly what the tool itself saves for it.
TEST(KeyCodeSampleTable, PassesTheCheckAndIsWhatTheToolSaves) {
    const KeyCodeFileRead read = ReadKeyCodeFile(QStringLiteral(VSL_SAMPLE_TABLE));
    ASSERT_TRUE(read.found && read.readOk);
    // The streamed message is evaluated only when the check fails, so problem is dereferenced only
    // when it holds a value.
    EXPECT_FALSE(read.problem) << read.problem->text().toStdString();
    // The outer parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(read.rows[0], (KeyCodeRow{"POWER", "CRLF", " - ", "Power on/off"}));
    EXPECT_EQ(read.rows[4], KeyCodeRow{});  // a key not in use between two that are
    EXPECT_EQ(read.rows[6].delimit, "LF");

    QList<KeyCodeRow> rows = read.rows;
    const int last = CleanKeyCodeRows(rows);
    EXPECT_EQ(last, 7);
    QFile file(QStringLiteral(VSL_SAMPLE_TABLE));
    // Opened without QIODevice::Text, which would turn CR LF into LF and break the byte-for-byte
    // comparison.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(FormatKeyCodeFile(rows, last), file.readAll());
}
