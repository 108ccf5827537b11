// Every framing the tool can send, cut into the command lines it holds.
#include <gtest/gtest.h>

#include "SimClient.h"

namespace simtest {
namespace {

const std::string kVersion = line("V-SERLNK-KQ24 Ver.1.00");
const std::string kSetup = line("V-SERLNK-KQ24 Ver.1.00 Bps:115200,P_NONE,S1,RTS_OFF");

std::string bcc(std::string_view text) {
    unsigned sum = 0;
    for (unsigned char c : text) sum += c;
    return std::string(text) + static_cast<char>(sum & 0xFF) + "\r";
}

// A key-code write whose byte sum is `sum` modulo 256, so that its checksum
// byte is that value; the text is chosen to make it so.
std::string keyWriteWithSum(unsigned char sum) {
    std::string head = "KC:09,\"", tail = "\",DLM:1,REP:1";
    unsigned base = 0;
    for (unsigned char c : head + tail) base += c;
    // Three characters from # to ~ (no quote among them) reach every sum.
    for (int a = '#'; a <= '~'; ++a) {
        for (int b = '#'; b <= '~'; ++b) {
            for (int c = '#'; c <= '~'; ++c) {
                if (((base + a + b + c) & 0xFF) == sum) {
                    return head + char(a) + char(b) + char(c) + tail;
                }
            }
        }
    }
    return {};
}

struct FramingCase {
    const char* name;
    sim::Framing framing;
    std::vector<Step> steps;
};
void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<FramingCase> cases() {
    std::string ltd = std::string(5000, 'A') + "\r\n";
    std::vector<FramingCase> all = {
        {"CrLf", sim::Framing::Text, {Step{"Ver\r\n", kVersion}}},
        {"Cr", sim::Framing::Text, {Step{"Ver\r", kVersion}}},
        {"Lf", sim::Framing::Text, {Step{"Ver\n", kVersion}}},
        {"Etx", sim::Framing::Text, {Step{"Ver\x03", kVersion}}},
        {"StxEtx", sim::Framing::Text, {Step{"\x02Ver\x03", kVersion}}},
        {"StxCrLf", sim::Framing::Text, {Step{"\x02Ver\r\n", kVersion}}},
        {"TwoLinesInOneWrite",
         sim::Framing::Text,
         {Step{"Ver\r\nVer\x03", kVersion + kVersion, 2}}},
        // The LF of a CR LF that arrives on its own is no empty line.
        {"CrLfSplit", sim::Framing::Text, {Step{"Ver\r", kVersion}, Step{"\nVer\n", kVersion}}},
        // Bytes before a header are noise, not part of the command.
        {"NoiseBeforeStx", sim::Framing::Text, {Step{"xx\x02Ver\x03", kVersion}}},
        {"Unknown", sim::Framing::Text, {Step{"Vex\r\n", kNak}}},
        {"Overlong", sim::Framing::Text, {Step{ltd, kNak}, Step{"Ver\r\n", kVersion}}},
        {"Bcc", sim::Framing::Bcc, {Step{bcc("Ver"), kVersion}}},
        {"BccWrongSum", sim::Framing::Bcc, {Step{"Ver\x2E\r", kNak}, Step{bcc("Ver"), kVersion}}},
        {"BccEmptyLine", sim::Framing::Bcc, {Step{std::string("\0\r", 2), ""}}},
        {"BccLoneCr", sim::Framing::Bcc, {Step{"\r", kNak}}},
    };
    // Sum bytes that look like line ends or a header are still sums.
    FramingCase sums{"BccSumLooksLikeFraming", sim::Framing::Bcc, {Step{bcc("Version:S"), kSetup}}};
    for (unsigned char sum : {0x0D, 0x0A, 0x03, 0x02}) {
        std::string write = keyWriteWithSum(sum);
        std::string read = "KC:09,?";
        sums.steps.push_back(Step{bcc(write), kAck});
        sums.steps.push_back(Step{bcc(read), line(write)});
    }
    all.push_back(sums);
    return all;
}

class SimFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(SimFraming, CutsLinesAsTheToolFramesThem) {
    sim::Options options;
    options.framing = GetParam().framing;
    auto receiver = launch(Launch::InProcess, options);
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());
    runScript(*receiver, client, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Framings, SimFraming, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
