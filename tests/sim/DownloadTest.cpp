// The boot loader: entry through "DNL:on" and "Reset", erase reports, block
// acknowledgements, record checks, and what "Reset" does after a download.
#include <gtest/gtest.h>

#include "SimClient.h"
#include "support/HexRecords.h"

namespace simtest {
namespace {

const std::string kBanner = line("SERLNK Boot-Loader Ver.1.00");

// From setup mode into the boot loader, up to its request for the image.
std::vector<Step> enterLoader(int pages, int ackLno) {
    std::string erased;
    for (int p = 0; p < pages; ++p) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Erase Page No.%03d", p);
        erased += line(buf);
    }
    char erase[32], ack[32];
    std::snprintf(erase, sizeof erase, "ErasePage:%03d", pages);
    std::snprintf(ack, sizeof ack, "AckLno:%03d", ackLno);
    return {
        cmd("Version:S", line("V-SERLNK-KQ24 Ver.1.00 Bps:115200,P_NONE,S1,RTS_OFF")),
        cmd("DNL:on", kAck),
        cmd("Reset", line("SystemReset") + kBanner),
        cmd("Ver", kBanner),
        cmd("KC:01,?", kNak),  // the receiver's commands mean nothing here
        // The tool sends both lines without waiting in between.
        Step{line(erase) + line("Download Ready ?"),
             kAck + erased + line("Please send [.hex] file"), 2},
        cmd(ack, kAck),
    };
}

struct Image {
    std::vector<std::string> lines;
    std::string data;  // the data bytes of its data records
};

// 9 lines with AckLno 4: an address record, data records, an empty line
// (counted, as the tool counts it), and the end record.
Image goodImage() {
    Image im;
    std::string a(16, '\0'), b = "0123456789ABCDEF", c = "\xFF\x00\x7F\x80";
    for (int i = 0; i < 16; ++i) a[i] = static_cast<char>(i * 17);
    c.resize(4);
    im.lines = {hexrec::Record(4, 0, std::string("\0\0", 2)),
                hexrec::Record(0, 0x0000, a),
                hexrec::Record(0, 0x0010, b),
                "",
                hexrec::Record(0, 0x0020, c),
                hexrec::Record(0, 0x0024, b),
                hexrec::Record(4, 0, std::string("\0\1", 2)),
                hexrec::Record(0, 0xF3F0, a),
                ":00000001FF"};
    im.data = a + b + c + b + a;
    return im;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += line(l);
    return all;
}

std::string sumReport(const std::string& data) {
    unsigned sum = 0;
    for (unsigned char c : data) sum += c;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Received %zu bytes SUM:%04X", data.size(), sum & 0xFFFF);
    return line(buf);
}

TEST(SimDownload, TakesTheImageAndRestartsInTheNewFirmware) {
    auto receiver = launch(Launch::InProcess, sim::Options{});
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());
    Image im = goodImage();

    std::vector<Step> steps = enterLoader(3, 4);
    // Acknowledged after lines 4 and 8; the end record (line 9) is reported.
    steps.push_back(Step{joined(im.lines), kAck + kAck + sumReport(im.data), 9});
    steps.push_back(cmd("Reset", line("SystemReset")));
    steps.push_back(cmd("Ver", line("V-SERLNK-KQ24 Ver.1.01")));
    runScript(*receiver, client, steps);

    sim::Firmware fw = receiver->snapshot().receiver.firmware;
    EXPECT_TRUE(fw.complete);
    EXPECT_EQ(fw.erasePages, 3);
    EXPECT_EQ(fw.ackLno, 4);
    EXPECT_EQ(sim::toHex(fw.data), sim::toHex(im.data));
    EXPECT_EQ(fw.records, im.lines);
    EXPECT_EQ(receiver->snapshot().receiver.mode, sim::Mode::Normal);
}

// Each block is acknowledged only after its flash write time.
TEST(SimDownload, BlocksAreAcknowledgedAfterTheirWriteTime) {
    sim::Options o;
    ASSERT_EQ(sim::applyOption("--flash-ms=60", o), "");
    auto receiver = launch(Launch::InProcess, o);
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());
    Image im = goodImage();

    std::vector<Step> steps = enterLoader(1, 4);
    std::vector<std::string> first(im.lines.begin(), im.lines.begin() + 4),
        second(im.lines.begin() + 4, im.lines.begin() + 8);
    steps.push_back(Step{joined(first), kAck, 4});
    steps.back().notBefore = 60ms;
    steps.push_back(Step{joined(second), kAck, 4});
    steps.back().notBefore = 60ms;
    steps.push_back(Step{line(im.lines[8]), sumReport(im.data), 1});
    runScript(*receiver, client, steps);
    EXPECT_TRUE(receiver->snapshot().receiver.firmware.complete);
}

// Told which image to expect, the substitute compares what it received with
// it line by line: the first line that differs, or 0.
TEST(SimDownload, ComparesTheImageWithTheOneItExpects) {
    Image im = goodImage();
    const std::string path = ::testing::TempDir() + "/expected.hex";
    for (int differ : {0, 3}) {
        std::vector<std::string> want = im.lines;
        if (differ) want[differ - 1] = hexrec::Record(0, 0x0010, "0123456789ABCDEX");
        std::string file;
        for (const std::string& l : want) file += l + "\n";  // LF line ends in the file
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);

        sim::Options o;
        o.expectImage = path;
        auto receiver = launch(Launch::InProcess, o);
        ASSERT_TRUE(receiver);
        SimClient client(receiver->slavePath());
        ASSERT_TRUE(client.ok());
        std::vector<Step> steps = enterLoader(1, 4);
        steps.push_back(Step{joined(im.lines), kAck + kAck + sumReport(im.data), 9});
        runScript(*receiver, client, steps);
        EXPECT_EQ(receiver->snapshot().receiver.firmware.mismatchLine, differ);
    }
}

struct BadImage {
    const char* name;
    int line;            // the line of the good image that is replaced
    std::string record;  // by this
    std::string answer;  // the answer to the whole image
};
void PrintTo(const BadImage& b, std::ostream* os) {
    *os << b.name;
}

class SimBrokenDownload : public ::testing::TestWithParam<BadImage> {};

// A broken download stops at the first bad record; since no complete image
// arrived there is no firmware to run, so "Reset" starts the boot loader
// again.
TEST_P(SimBrokenDownload, IsReportedAndTheBootLoaderStaysInCharge) {
    auto receiver = launch(Launch::InProcess, sim::Options{});
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());
    Image im = goodImage();
    im.lines[GetParam().line - 1] = GetParam().record;

    std::vector<Step> steps = enterLoader(2, 4);
    steps.push_back(Step{joined(im.lines), GetParam().answer, 9});
    steps.push_back(cmd("Reset", line("SystemReset") + kBanner));
    steps.push_back(cmd("Ver", kBanner));
    runScript(*receiver, client, steps);

    EXPECT_FALSE(receiver->snapshot().receiver.firmware.complete);
    EXPECT_EQ(receiver->snapshot().receiver.mode, sim::Mode::Loader);
}

INSTANTIATE_TEST_SUITE_P(
    Images, SimBrokenDownload,
    ::testing::Values(BadImage{"WrongChecksum", 6, ":10002400303132333435363738394142434445460F",
                               kAck + line("Checksum error")},
                      BadImage{"NotHex", 3, ":10001000303132333435363738394142434445XX00",
                               line("Record error")},
                      BadImage{"WrongLength", 2, ":0500000001FA", line("Record error")},
                      BadImage{"NoColon", 5, "04002000FF007F805E", kAck + line("Record error")},
                      BadImage{"UnknownType", 2, hexrec::Record(7, 0, "ab"), line("Record error")},
                      BadImage{"NoEndRecord", 9, "", kAck + kAck}),
    [](const auto& info) { return std::string(info.param.name); });

struct StrictCase {
    const char* name;
    bool strict;
    int pages;  // "ErasePage:" erases pages 0 to pages-1
    std::vector<std::string> lines;
    const char* error;  // nullptr: the image is taken
};
void PrintTo(const StrictCase& c, std::ostream* os) {
    *os << c.name;
}

class SimStrictErase : public ::testing::TestWithParam<StrictCase> {};

// With --strict-erase the flash knows its pages: a data byte bound for a
// page that was not erased (or beyond the 128 KiB) fails the download, with
// its address placed by linear (04) or segment (02) address records.
TEST_P(SimStrictErase, FailsAWriteToAPageNotErased) {
    const StrictCase& c = GetParam();
    sim::Options o;
    if (c.strict) {
        ASSERT_EQ(sim::applyOption("--strict-erase", o), "");
    }
    auto receiver = launch(Launch::InProcess, o);
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());
    std::vector<std::string> lines = c.lines;
    lines.push_back(hexrec::kEnd);
    std::string data;
    for (const std::string& l : lines) {
        auto bytes = sim::fromHex(std::string_view(l).substr(1));
        if (bytes && (*bytes)[3] == 0) data += bytes->substr(4, bytes->size() - 5);
    }
    std::vector<Step> steps = enterLoader(c.pages, 100);
    steps.push_back(Step{joined(lines), c.error ? line(c.error) : sumReport(data), lines.size()});
    runScript(*receiver, client, steps);
    EXPECT_EQ(receiver->snapshot().receiver.firmware.complete, c.error == nullptr);
}

const std::string k16(16, '\x5A');

INSTANTIATE_TEST_SUITE_P(
    Images, SimStrictErase,
    ::testing::Values(StrictCase{"InsideTheErase",
                                 true,
                                 2,
                                 {hexrec::Data(0x0000, k16), hexrec::Data(0x07F0, k16)},
                                 nullptr},
                      StrictCase{"PageNotErased",
                                 true,
                                 1,
                                 {hexrec::Data(0x03F8, k16)},
                                 "Flash write error at 00400 (page 001 not erased)"},
                      StrictCase{"NotStrict", false, 1, {hexrec::Data(0x03F8, k16)}, nullptr},
                      StrictCase{"SecondSegmentLinear",
                                 true,
                                 125,
                                 {hexrec::LinearAddress(1), hexrec::Data(0xF3F0, k16)},
                                 nullptr},
                      StrictCase{"SegmentAddressed",
                                 true,
                                 127,
                                 {hexrec::SegmentAddress(0x1000), hexrec::Data(0xFC00, k16)},
                                 "Flash write error at 1FC00 (page 127 not erased)"},
                      StrictCase{"SegmentAddressedErased",
                                 true,
                                 128,
                                 {hexrec::SegmentAddress(0x1000), hexrec::Data(0xFC00, k16)},
                                 nullptr},
                      // Within a segment the offset wraps round to the segment's start.
                      StrictCase{"SegmentOffsetWraps",
                                 true,
                                 96,
                                 {hexrec::SegmentAddress(0x0800), hexrec::Data(0xFFF8, k16)},
                                 nullptr},
                      StrictCase{"BeyondTheFlash",
                                 true,
                                 128,
                                 {hexrec::LinearAddress(2), hexrec::Data(0x0000, "x")},
                                 "Flash write error at 20000 (beyond the flash)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
