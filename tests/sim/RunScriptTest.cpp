// The run script points the tool at the substitute by writing the port into
// the tool's settings file. The file is CP932 text with CR LF line ends and
// other settings that must come through byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "State.h"

namespace {

struct SettingsCase {
    const char* name;
    std::optional<std::string> before;  // no file at all when empty
    std::string port;
    std::string after;
};
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

// "無し" and a file name with a katakana letter, in CP932.
const std::string kNone = "\x96\xB3\x82\xB5";
const std::string kRest = "BaudRate=115200\r\nParity__=NONE\r\nSendHead=" + kNone +
                          "\r\n[FILE]\r\nDataFile=C:\\Dat\\\x83\x65.Csv\r\nHex_File=\r\n";

class SimRunScript : public ::testing::TestWithParam<SettingsCase> {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/vsl-run-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // bash scripts/run.sh --set-port FILE PORT, without a shell in between.
    int setPort(const std::string& file, const std::string& port) {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("bash", "bash", VSL_RUN_SCRIPT, "--set-port", file.c_str(), port.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir_;
};

TEST_P(SimRunScript, ChangesOnlyThePortLine) {
    const SettingsCase& c = GetParam();
    std::string file = dir_ + "/vserlnk-tool.ini";
    if (c.before) std::ofstream(file, std::ios::binary) << *c.before;
    ASSERT_EQ(setPort(file, c.port), 0);
    std::ifstream in(file, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sim::render(after), sim::render(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SimRunScript,
    ::testing::Values(
        SettingsCase{"PortReplaced", "[COMPORT]\r\nPortName=COM3\r\n" + kRest, "/dev/pts/7",
                     "[COMPORT]\r\nPortName=/dev/pts/7\r\n" + kRest},
        // A key of that name elsewhere is not the port; the last line keeps
        // its missing line end.
        SettingsCase{
            "KeyMissingInItsSection", "[FILE]\r\nPortName=keep\r\n[COMPORT]\r\nBaudRate=9600",
            "/dev/pts/3",
            "[FILE]\r\nPortName=keep\r\n[COMPORT]\r\nPortName=/dev/pts/3\r\nBaudRate=9600"},
        SettingsCase{"SectionMissing", "[FILE]\r\nDataFile=a.Csv\r\n", "/dev/pts/1",
                     "[COMPORT]\r\nPortName=/dev/pts/1\r\n[FILE]\r\nDataFile=a.Csv\r\n"},
        SettingsCase{"FileMissing", std::nullopt, "/dev/pts/2",
                     "[COMPORT]\r\nPortName=/dev/pts/2\r\n"},
        SettingsCase{"PathTakenLiterally", "[COMPORT]\r\nPortName=COM3\r\n" + kRest,
                     "/tmp/a&b\\n c", "[COMPORT]\r\nPortName=/tmp/a&b\\n c\r\n" + kRest}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
