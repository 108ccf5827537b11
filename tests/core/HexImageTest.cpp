// Firmware images: the erase page count and summary of the scan, the check
// of a whole image, and the cutting into the lines the boot loader gets.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <set>

#include "core/files/HexImage.h"
#include "core/ops/FirmwareRun.h"
#include "support/HexRecords.h"

namespace {

using hexrec::Rec;
QByteArray rec(int type, int offset, const QByteArray& data) {
    return Rec(type, uint32_t(offset), data);
}
QByteArray upper(int value) {
    return hexrec::UpperQ(uint16_t(value));
}
QByteArray segment(int value) {
    return hexrec::SegmentQ(uint16_t(value));
}
QByteArray data16(int offset) {
    return rec(0, offset, QByteArray(16, '\x5A'));
}
const QByteArray kEnd = hexrec::kEndQ;

QByteArray image(const QByteArrayList& lines, const char* end = "\r\n") {
    return hexrec::Join(lines, end);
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
        ScanCase{"ColonAtTheEnd", ":", "LastAdrs[0x0000:0000] ErasePage:001"},
        // Segment addresses (type 02, base = value x 16), as GNU objcopy
        // writes them for images below 1 MiB; shown as the address reached.
        ScanCase{"SegmentAddressed", image({segment(0x1000), data16(0xFC00), kEnd}),
                 "LastAdrs[0x0001:FC00] ErasePage:128"},
        ScanCase{"SegmentNotOnA64KiBBoundary", image({segment(0x0800), data16(0xF3F0), kEnd}),
                 "LastAdrs[0x0001:73F0] ErasePage:093"},
        // Within a segment the offset wraps: the record's top half lands at
        // the segment's start.
        ScanCase{"SegmentOffsetWraps", image({segment(0x0800), data16(0xFFF8), kEnd}),
                 "LastAdrs[0x0001:7FF8] ErasePage:096"},
        ScanCase{"LinearAfterSegment", image({segment(0x1000), upper(0), data16(0x0100), kEnd}),
                 "LastAdrs[0x0000:0100] ErasePage:001"},
        // A data record without data is no end: the scan reads on.
        ScanCase{"EmptyDataRecordDoesNotEndIt",
                 image({":0000000000", upper(1), data16(0xF3F0), kEnd}),
                 "LastAdrs[0x0001:F3F0] ErasePage:125"},
        // Start addresses are passed over.
        ScanCase{"StartAddresses",
                 image({rec(3, 0, QByteArray(4, '\x7F')), data16(0x0400),
                        rec(5, 0, QByteArray(4, '\x7F')), kEnd}),
                 "LastAdrs[0x0000:0400] ErasePage:002"}),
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
                  "data beyond 128 KiB (up to 0x2000F)"},
        CheckCase{"SegmentAddressedInside", image({segment(0x1000), data16(0xFC00), kEnd}), 0, ""},
        // Under a segment address, and without any address record (16-bit
        // addresses), a record wraps within its 64 KiB; under a linear
        // address it runs on (RunsOverTheTop).
        CheckCase{"SegmentWrapsWithinIts64KiB", image({segment(0x1000), data16(0xFFF8), kEnd}), 0,
                  ""},
        CheckCase{"SixteenBitAddressesWrap", image({data16(0xFFF8), kEnd}), 0, ""},
        // Two records for one byte: which one the flash keeps is the
        // loader's choice, so the image is not fit to go.
        CheckCase{"OverlappingRecords", image({data16(0x0000), data16(0x0008), kEnd}), 2,
                  "data for 0x00008 again (records overlap)"},
        CheckCase{"WrappedOntoWrittenData", image({data16(0x0000), data16(0xFFF8), kEnd}), 2,
                  "data for 0x00000 again (records overlap)"},
        // A loader may take any count 00 for the end and drop the rest.
        CheckCase{"EmptyDataRecord", image({data16(0), ":0000000000", data16(0x10), kEnd}), 2,
                  "data record without data (a loader may take it for the end of the image)"},
        CheckCase{"EmptyDataRecordAfterTheEnd", kGood + ":0000000000\r\n", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The image shipped for trying the update out is whole and fills two pages.
TEST(HexSampleImage, IsGoodAndFillsTwoPages) {
    const std::optional<QByteArray> sample = ReadImageFile(VSL_SAMPLE_IMAGE);
    ASSERT_TRUE(sample);
    EXPECT_FALSE(CheckHexImage(*sample));
    EXPECT_EQ(ScanSummary(ScanHexImage(*sample)), "LastAdrs[0x0000:07F0] ErasePage:002");
}

// Every line of an image, as the walk gives them.
QByteArrayList SplitImageLines(const QByteArray& image) {
    QByteArrayList lines;
    ImageLines walk(image);
    QByteArray line;
    qsizetype end;
    while (walk.next(&line, &end)) lines << line;
    return lines;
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

// The image of three lines that once erased 64 pages for data at 0x1FC00.
TEST(HexImageSegments, TheThreeLineImageErasesThePageItWrites) {
    const QByteArray three =
        image({":020000021000EC", hexrec::Rec(0, 0xFC00, QByteArray(16, '\x11')), kEnd});
    EXPECT_EQ(segment(0x1000), ":020000021000EC");
    EXPECT_FALSE(CheckHexImage(three));
    EXPECT_EQ(ScanHexImage(three).erasePages, 128);
}

// Every line goes out, in order, up to and including the end record; the
// walk stops there and nowhere else.
TEST(HexImageRecords, GiveEveryLineUpToTheEndRecord) {
    const struct {
        const char* name;
        QByteArray image;
        int lines;
        bool ended;
    } cases[] = {
        {"plain", image({upper(0), data16(0), kEnd, data16(0x10)}), 3, true},
        {"empty data record", image({data16(0), ":0000000000", data16(0x10), kEnd}), 4, true},
        {"count 00 of another type", image({data16(0), ":00000003FD", data16(0x10), kEnd}), 4,
         true},
        {"no end record", image({data16(0), "", data16(0x10)}), 3, false},
        {"damaged end record", image({data16(0), ":00000001FE", data16(0x10)}), 2, true},
        {"not hexadecimal type", image({":000000ZZ", kEnd}), 2, true},
    };
    for (const auto& c : cases) {
        ImageRecords walk(c.image);
        ImageLine line;
        QByteArrayList got;
        while (walk.next(&line)) got << line.text;
        EXPECT_EQ(got, SplitImageLines(c.image).mid(0, c.lines)) << c.name;
        EXPECT_EQ(walk.endOfFileSeen(), c.ended) << c.name;
    }
}

// Images as GNU objcopy makes them (type 02 records below 1 MiB, type 04
// above), of several sizes and starts on both sides of 64 KiB: the check
// takes them, and the scan erases exactly the pages their bytes reach.
TEST(HexImageFromObjcopy, ErasesThePagesItsBytesReach) {
    const struct {
        uint32_t start, size;
    } cases[] = {
        {0x0000, 100},     {0x0000, 0x8000},  {0x0000, 0x10000}, {0x0000, 0x10001},
        {0x0000, 0x20000}, {0x8000, 0x10000}, {0xFC00, 0x400},   {0xFFF0, 0x20},
        {0x10000, 0x8000}, {0x12345, 0x777},  {0x1FC00, 0x400},  {0x1F3F0, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("start 0x%1, %2 bytes").arg(c.start, 0, 16).arg(c.size).toStdString());
        QString error;
        const std::optional<QByteArray> hex =
            hexrec::ObjcopyImage(hexrec::Pattern(int(c.size), c.start), c.start, &error);
        ASSERT_TRUE(hex) << error.toStdString();
        EXPECT_FALSE(CheckHexImage(*hex)) << qPrintable(ProblemText(*CheckHexImage(*hex)));
        const std::set<int> pages = hexrec::PagesOf(c.start, c.size);
        EXPECT_EQ(ScanHexImage(*hex).erasePages, *pages.rbegin() + 1);
    }
    // Beyond the flash: refused by the check.
    const std::optional<QByteArray> over = hexrec::ObjcopyImage(hexrec::Pattern(0x200), 0x1FF00);
    ASSERT_TRUE(over);
    ASSERT_TRUE(CheckHexImage(*over));
    EXPECT_TRUE(CheckHexImage(*over)->reason.startsWith(QStringLiteral("data beyond 128 KiB")));
}

// The check against the scan and the sender's walk, over many made images:
// what the check takes has every data byte in a page the scan erases (and
// no page more), and the walk gives every line up to the end record.
TEST(HexImageAcrossParts, CheckScanAndSenderAgreeOnMadeImages) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        QByteArray choices = hexrec::Pattern(600, seed);
        qsizetype at = 0;
        const hexrec::PlacedImage made =
            hexrec::PlaceImage([&] { return at < choices.size() ? uint8_t(choices[at++]) : 0; },
                               [&] { return at < choices.size(); });
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::optional<HexProblem> problem = CheckHexImage(made.image);
        EXPECT_EQ(!problem, made.wellFormed())
            << (problem ? qPrintable(ProblemText(*problem)) : "");
        const int erased = ScanHexImage(made.image).erasePages;
        if (!made.pages.empty()) {
            EXPECT_GE(erased, *made.pages.rbegin() + 1);
            if (!made.beyondFlash) {
                EXPECT_EQ(erased, *made.pages.rbegin() + 1);
            }
        }
        ImageRecords walk(made.image);
        ImageLine line;
        QByteArrayList sent;
        while (walk.next(&line)) sent << line.text;
        EXPECT_EQ(sent, made.endLine ? made.lines.mid(0, made.endLine) : made.lines);
    }
}

TEST(HexImageFile, RefusesAFileLargerThanAnyImageBeforeReadingIt) {
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.Hex"));
    const QString limit = dir.filePath(QStringLiteral("limit.Hex"));
    for (const auto& [path, size] :
         {std::pair{big, kMaxImageFileSize + 1}, {limit, kMaxImageFileSize}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    QString why;
    EXPECT_FALSE(ReadImageFile(QFile::encodeName(big), &why));
    EXPECT_EQ(why, QStringLiteral("larger than 4 MiB: no firmware image"));
    EXPECT_EQ(ReadImageFile(QFile::encodeName(limit)).value_or(QByteArray()).size(),
              kMaxImageFileSize);
    // A device is no image file: it is not read at all.
    EXPECT_FALSE(ReadImageFile("/dev/zero", &why));
    EXPECT_EQ(why, QStringLiteral("a device, not a file"));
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
