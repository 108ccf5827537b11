#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/files/DeviceFile.h"
#include "platform/TextCodec.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"

namespace {

QList<DeviceRow> Rows(std::initializer_list<std::pair<int, DeviceRow>> filled) {
    QList<DeviceRow> rows(kDeviceSlots);
    for (const auto& [row, cells] : filled) rows[row - 1] = cells;
    return rows;
}

QByteArray cp932(const char* utf8) {
    return TextCodec::fromUnicode(QString::fromUtf8(utf8));
}

}  // namespace

TEST(DeviceFile, NameOnlyFromAPlainDeviceId) {
    const struct {
        int variant;
        const char* id;
        const char* name;  // nullptr: no file
    } cases[] = {
        {2, "1234-5678", "V-SERLNK-KQ24_1234-5678.Txt"},
        {3, "abcd-EF01", "V-SERLNK-920D_abcd-EF01.Txt"},
        {4, "0E0C-1001", "V-SERLNK-EnOcean_0E0C-1001.Txt"},
        // The text before any report.
        {2, "XXXX-XXXX", "V-SERLNK-KQ24_XXXX-XXXX.Txt"},
        {1, "1234-5678", nullptr},  // IR
        {0, "1234-5678", nullptr},
        // Whatever the receiver reports that is not such an id names no file.
        {2, "../../x", nullptr},
        {2, "../../../etc/passwd", nullptr},
        {2, "12/4-5678", nullptr},
        {2, "1234-567", nullptr},
        {2, "1234-567G", nullptr},
        {2, "1234-56 01h", nullptr},
        {2,
         "1234\xef\xbc\x8d"
         "5678",
         nullptr},  // a wide hyphen
        {2, "XXXX-XXX1", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QString> name = DeviceFileNameFor(c.variant, QString::fromUtf8(c.id));
        if (c.name)
            EXPECT_EQ(name, QString::fromLatin1(c.name)) << c.id;
        else
            EXPECT_FALSE(name.has_value()) << c.id << " gave " << name->toStdString();
    }
}

TEST(DeviceFile, LinesUpToTheLastDevice) {
    const QByteArray active = cp932("〇"), paused = cp932("休止");
    const QList<DeviceRow> rows = Rows({
        {2, {active, "1234-5678", "15", cp932("玄関, 左")}},
        {3, {"", "", "", "a comment without a device"}},
        {5, {paused, "ABCD-0001", " 5", ""}},
        {7, {"", "", "", "dropped too"}},
    });
    EXPECT_EQ(FormatDeviceFile(rows),
              "[001]\r\n"
              "[002],CND:" +
                  active + ",DID:1234-5678,RCH:15,MEM:" + cp932("玄関, 左") +
                  "\r\n"
                  "[003]\r\n"
                  "[004]\r\n"
                  "[005],CND:" +
                  paused + ",DID:ABCD-0001,RCH: 5,MEM:\r\n");
    EXPECT_EQ(FormatDeviceFile(QList<DeviceRow>(kDeviceSlots)), "");
}

TEST(DeviceFile, ReaderTakesOnlyComments) {
    const QByteArray content =
        "[002],CND:\x81\x9b,DID:1234-5678,RCH:15,MEM:hall, left\r\n"
        "[12],MEM:skipped\r\n"            // first "]" is not the fifth character
        "[abc],MEM:x\r\n"                 // no number: row 1
        "[000],MEM:below\r\n"             // skipped
        "[005]\r\n"                       // no comment
        "[006],MEM:\x8c\xba\x8a\xd6\n\r"  // LF bytes are dropped
        "[128],MEM:last row\r\n"
        "[129],MEM:ends the reading\r\n"
        "[003],MEM:after the end\r\n";
    const QList<QByteArray> comments = ParseDeviceFile(content);
    ASSERT_EQ(comments.size(), kDeviceSlots);
    EXPECT_EQ(comments[0], "x");
    EXPECT_EQ(comments[1], "hall, left");
    EXPECT_EQ(comments[2], "");
    EXPECT_EQ(comments[4], "");
    EXPECT_EQ(comments[5], "\x8c\xba\x8a\xd6");
    EXPECT_EQ(comments[127], "last row");
    // A last line without its line end still counts.
    EXPECT_EQ(ParseDeviceFile("[004],MEM:tail")[3], "tail");
}

// Whatever the comments and the receiver's cells hold, every row's comment
// comes back from the file on its own row: a line end cannot end a row's
// line early and a receiver's ",MEM" cannot move where a comment starts.
TEST(DeviceFile, EveryCommentComesBackOnItsRow) {
    const QByteArray active = cp932("〇");
    const struct {
        const char* what;
        DeviceRow row;
        QByteArray back;  // the comment read back
    } cases[] = {
        {"pasted CR LF", {active, "1234-5678", "15", "hall\r\n[200] left"}, "hall [200] left"},
        {"lone CR", {active, "1234-5678", "15", "a\r[200]"}, "a [200]"},
        {"lone LF", {active, "1234-5678", "15", "a\nb"}, "a b"},
        {"two line ends", {active, "1234-5678", "15", "\n\r\r\n"}, "   "},
        {"id holding ,MEM", {active, ",MEM:abcd", "15", "note"}, "note"},
        {"id holding a line end", {active, "12\r[129]", " 5", "note"}, "note"},
        {"channel holding ,MEM:", {active, "1234-5678", ",MEM:", "note"}, "note"},
        {"comment holding ,MEM:", {active, "1234-5678", "15", "a,MEM:b"}, "a,MEM:b"},
    };
    for (const auto& c : cases) {
        // The row under test, then rows 1 to 3 around it, each with a comment
        // of its own that must survive too.
        QList<DeviceRow> rows = Rows({{1, {active, "0000-0001", " 1", "first"}},
                                      {2, c.row},
                                      {3, {active, "0000-0003", " 3", "third"}}});
        const QList<QByteArray> back = ParseDeviceFile(FormatDeviceFile(rows));
        EXPECT_EQ(back[0], "first") << c.what;
        EXPECT_EQ(back[1], c.back) << c.what;
        EXPECT_EQ(back[2], "third") << c.what;
    }
    EXPECT_EQ(CommentForFile("x\r\ny\rz\n"), "x y z ");
    EXPECT_EQ(CommentForFile(cp932("玄関, 左")), cp932("玄関, 左"));
}

TEST(DeviceFile, RoundTripIsByteExact) {
    QTemporaryDir dir;
    const QString path = dir.filePath("V-SERLNK-KQ24_1234-5678.Txt");
    const QList<DeviceRow> rows =
        Rows({{1, {cp932("〇"), "1234-5678", "15", cp932("会議室・窓側")}},
              {128, {cp932("休止"), "0000-0001", " 0", "~\\"}}});
    ASSERT_TRUE(WriteDeviceFile(path, rows));
    const QByteArray written = FileBytes(path);
    EXPECT_EQ(written, FormatDeviceFile(rows));
    const DeviceFileRead read = ReadDeviceFile(path);
    EXPECT_TRUE(read.found);
    EXPECT_TRUE(read.readOk);
    EXPECT_EQ(read.comments[0], cp932("会議室・窓側"));
    EXPECT_EQ(read.comments[127], "~\\");
    EXPECT_FALSE(ReadDeviceFile(dir.filePath("missing.Txt")).found);
}

TEST(DeviceFile, FailedSaveKeepsTheEarlierFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("V-SERLNK-KQ24_1234-5678.Txt");
    const QList<DeviceRow> before = Rows({{1, {cp932("〇"), "1234-5678", "15", "kept"}}});
    ASSERT_TRUE(WriteDeviceFile(path, before));
    QList<DeviceRow> after(kDeviceSlots);
    for (DeviceRow& row : after) row = {cp932("〇"), "ABCD-0001", "15", "a longer comment"};
    bool saved = true;
    {
        FileSizeLimit limit(64);  // the new content is far larger
        ASSERT_TRUE(limit.active());
        saved = WriteDeviceFile(path, after);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(FileBytes(path), FormatDeviceFile(before));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              1);  // no temporary left
}
