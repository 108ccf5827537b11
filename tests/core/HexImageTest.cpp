// Firmware images: the erase page count and summary of the scan, the check
// of a whole image, and the cutting into the lines the boot loader gets.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/files/HexImage.h"
#include "core/ops/FirmwareRun.h"

namespace {

// A well-formed record of `type` at `offset` carrying `data`.
QByteArray rec(int type, int offset, const QByteArray& data) {
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(offset >> 8));
    bytes.append(char(offset & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    unsigned sum = 0;
    for (char c : bytes) sum += uint8_t(c);
    bytes.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    return ':' + bytes.toHex().toUpper();
}
QByteArray upper(int value) {
    return rec(4, 0, QByteArray::fromHex(QByteArray::number(value, 16).rightJustified(4, '0')));
}
QByteArray data16(int offset) {
    return rec(0, offset, QByteArray(16, '\x5A'));
}
const QByteArray kEnd = ":00000001FF";

QByteArray image(const QByteArrayList& lines, const char* end = "\r\n") {
    QByteArray all;
    for (const QByteArray& l : lines) all += l + end;
    return all;
}

struct ScanCase {
    const char* name;
    QByteArray image;
    const char* summary;
};
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class HexScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(HexScanTest, FindsTheLastAddressAndThePagesToErase) {
    EXPECT_EQ(ScanSummary(ScanHexImage(GetParam().image)), QByteArray(GetParam().summary));
}

INSTANTIATE_TEST_SUITE_P(
    Images, HexScanTest,
    ::testing::Values(
        ScanCase{"SecondSegment", image({upper(1), data16(0x0000), data16(0xF3F0), kEnd}),
                 "LastAdrs[0x0001:F3F0] ErasePage:125"},
        ScanCase{"NoUpperAddressLfEnds", image({data16(0x7FE0), data16(0x7FF0), kEnd}, "\n"),
                 "LastAdrs[0x0000:7FF0] ErasePage:032"},
        ScanCase{"EndRecordFirst", image({kEnd, upper(1), data16(0xF3F0)}),
                 "LastAdrs[0x0000:0000] ErasePage:001"},
        ScanCase{"Empty", QByteArray(), "LastAdrs[0x0000:0000] ErasePage:001"},
        ScanCase{"TopOfTheFlash", image({upper(1), data16(0xFFF0), kEnd}),
                 "LastAdrs[0x0001:FFF0] ErasePage:128"},
        // Beyond 128 KiB the address wraps.
        ScanCase{"ThirdSegmentWraps", image({upper(2), data16(0x0100), kEnd}),
                 "LastAdrs[0x0002:0100] ErasePage:001"},
        // The shown upper word is the last one seen; the pages are those written.
        ScanCase{"UpperAfterTheLastData", image({data16(0xF3F0), upper(1), kEnd}),
                 "LastAdrs[0x0001:F3F0] ErasePage:061"},
        // A record that runs into the next page erases that page too.
        ScanCase{"RecordAcrossAPage", image({data16(0x03F8), kEnd}),
                 "LastAdrs[0x0000:03F8] ErasePage:002"},
        // Records out of order: the highest page counts, not the last record's.
        ScanCase{"Descending", image({data16(0x2000), data16(0x0000), kEnd}),
                 "LastAdrs[0x0000:0000] ErasePage:009"},
        ScanCase{"NotHexReadsAsZero", image({":10ZZ9900" + QByteArray(34, '0'), kEnd}),
                 "LastAdrs[0x0000:0000] ErasePage:001"},
        // Cut short by the end of the file: read as far as it goes.
        ScanCase{"CutInTheUpperAddress", ":0200000400", "LastAdrs[0x0000:0000] ErasePage:001"},
        ScanCase{"CutAfterTheUpperAddress", ":020000040001", "LastAdrs[0x0001:0000] ErasePage:001"},
        ScanCase{"CutAfterTheType", image({upper(1)}) + ":10F3F000",
                 "LastAdrs[0x0001:F3F0] ErasePage:125"},
        ScanCase{"ColonAtTheEnd", ":", "LastAdrs[0x0000:0000] ErasePage:001"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexScanFile, AnUnreadableFileScansAsNoRecords) {
    QTemporaryDir dir;
    for (const QByteArray& path : {QByteArray(), QFile::encodeName(dir.path() + "/missing.Hex"),
                                   QFile::encodeName(dir.path())}) {
        EXPECT_EQ(ScanSummary(ScanHexFile(path)), "LastAdrs[0x0000:0000] ErasePage:001")
            << path.constData();
        EXPECT_FALSE(ReadImageFile(path)) << path.constData();
    }
}

struct CheckCase {
    const char* name;
    QByteArray image;
    int line;  // 0: no problem
    const char* reason;
};
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class HexCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HexCheckTest, ReportsTheFirstBadLine) {
    const std::optional<HexProblem> problem = CheckHexImage(GetParam().image);
    if (GetParam().line == 0) {
        EXPECT_FALSE(problem) << qPrintable(ProblemText(*problem));
    } else {
        ASSERT_TRUE(problem);
        EXPECT_EQ(ProblemText(*problem),
                  ProblemText({GetParam().line, QString::fromUtf8(GetParam().reason)}));
    }
}

const QByteArray kGood = image({upper(1), data16(0x0000), "", data16(0x0010), kEnd});

INSTANTIATE_TEST_SUITE_P(
    Images, HexCheckTest,
    ::testing::Values(
        CheckCase{"Good", kGood, 0, ""},
        CheckCase{"GoodWithLfEnds",
                  image({data16(0), rec(5, 0, QByteArray("\0\0\1\0", 4)), kEnd}, "\n"), 0, ""},
        CheckCase{"AfterTheEndNothingCounts", kGood + "garbage\r\n", 0, ""},
        CheckCase{"Checksum", image({data16(0), ":10001000" + QByteArray(32, 'A') + "5F", kEnd}), 2,
                  "checksum 5F, expected 40"},
        CheckCase{"NoColon", image({data16(0), "10001000", kEnd}), 2,
                  "no record (does not start with ':')"},
        CheckCase{"NotHex", image({":10001G00"}), 1, "character not hexadecimal at 6"},
        CheckCase{"OddDigits", image({":0000001FF"}), 1, "odd number of digits"},
        CheckCase{"TooShort", image({":000001"}), 1, "record too short"},
        CheckCase{"ByteCount", image({":0500000001FA"}), 1, "byte count 05 but 1 data bytes"},
        CheckCase{"UnknownType", image({rec(7, 0, "ab"), kEnd}), 1, "unknown record type 07"},
        CheckCase{"TypeLength", image({rec(4, 0, "\1"), kEnd}), 1,
                  "record type 04 with 1 data bytes"},
        CheckCase{"NoEndRecord", image({data16(0), data16(0x10)}), 3, "no end-of-file record"},
        CheckCase{"Empty", QByteArray(), 1, "no end-of-file record"},
        CheckCase{"BeyondTheFlash", image({upper(2), data16(0x0000), kEnd}), 2,
                  "data beyond 128 KiB (up to 0x2000F)"},
        CheckCase{"RunsOverTheTop", image({upper(1), data16(0xFFF8), kEnd}), 2,
                  "data beyond 128 KiB (up to 0x20007)"},
        CheckCase{"SegmentAddressed",
                  image({rec(2, 0, QByteArray("\x20\x00", 2)), data16(0), kEnd}), 2,
                  "data beyond 128 KiB (up to 0x2000F)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The image shipped for trying the update out is whole and fills two pages.
TEST(HexSampleImage, IsGoodAndFillsTwoPages) {
    const std::optional<QByteArray> sample = ReadImageFile(VSL_SAMPLE_IMAGE);
    ASSERT_TRUE(sample);
    EXPECT_FALSE(CheckHexImage(*sample));
    EXPECT_EQ(ScanSummary(ScanHexImage(*sample)), "LastAdrs[0x0000:07F0] ErasePage:002");
}

TEST(HexImageLines, EndAtCrLfOrALoneCrOrLf) {
    const struct {
        QByteArray image;
        QByteArrayList lines;
    } cases[] = {
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\nB", {"A", "B"}},
        {"A\rB\r", {"A", "B"}},
        {"A\r\n\r\nB\r\n", {"A", "", "B"}},  // a blank line goes out empty
        {"A\n\nB\n", {"A", "", "B"}},
        {"A\r\rB", {"A", "", "B"}},
        {"\r\n", {""}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitImageLines(c.image), c.lines) << c.image.toHex().constData();
}

TEST(FirmwareRunAckLno, TakesTheBoxAsTheRunAndTheClosingDo) {
    const struct {
        QByteArray text;
        int run, stored;
    } cases[] = {{"15", 15, 15}, {"4", 4, 4},  {"1000", 1000, 1000}, {"x", 100, 15},
                 {"", 100, 15},  {"0", 15, 0}, {"-3", 15, -3}};
    for (const auto& c : cases) {
        EXPECT_EQ(RunAckLno(c.text), c.run) << c.text.constData();
        EXPECT_EQ(StoredAckLno(c.text), c.stored) << c.text.constData();
    }
}

}  // namespace
