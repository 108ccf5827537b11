// The substitute's command line, as a user or a script gives it: what each
// set of arguments ends with, and the first line it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace simtest {
namespace {

struct ProgramRun {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out, err;
};

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, size_t(n));
    }
    return text;
}

// Runs the program with standard input at its end, so that with --control it
// ends once it has started.
ProgramRun runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(VSL_SIM_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], err[2];
    ProgramRun run;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned == 0) {
        // Each output is far below a pipe's capacity: reading one after the
        // other cannot block the program.
        run.out = readAll(out[0]);
        run.err = readAll(err[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

struct OptionCase {
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // of standard output for status 0, else of standard error
    friend void PrintTo(const OptionCase& c, std::ostream* os) {
        for (const std::string& a : c.args) *os << a << ' ';
    }
};

class SimProgramOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SimProgramOptions, EndAsTheyShould) {
    const OptionCase& c = GetParam();
    const ProgramRun run = runProgram(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string& shown = c.status == 0 ? run.out : run.err;
    EXPECT_EQ(firstLine(shown), c.firstLine) << shown;
    // A usage error is one line, and nothing else.
    if (c.status == 2) {
        EXPECT_EQ(shown, c.firstLine + "\n");
    }
}

const std::string kPty = "/dev/pts/";

INSTANTIATE_TEST_SUITE_P(
    Table, SimProgramOptions,
    ::testing::Values(
        OptionCase{{"--help"}, 0, "Usage: vserlnk-sim [options]"},
        OptionCase{{"--version"}, 0, "vserlnk-sim " VSL_VERSION},
        OptionCase{{"-V"}, 0, "vserlnk-sim " VSL_VERSION},
        OptionCase{{"--bogus"}, 2, "vserlnk-sim: unknown option --bogus (see vserlnk-sim --help)"},
        OptionCase{{"-x"}, 2, "vserlnk-sim: unknown option -x (see vserlnk-sim --help)"},
        OptionCase{
            {"--model=XX"}, 2, "vserlnk-sim: bad value for --model: 'XX' (see vserlnk-sim --help)"},
        OptionCase{
            {"--model"}, 2, "vserlnk-sim: missing value after '--model' (see vserlnk-sim --help)"},
        OptionCase{{"--pace=1"},
                   2,
                   "vserlnk-sim: unexpected value after '--pace' (see vserlnk-sim --help)"},
        OptionCase{
            {"--nak=0"}, 2, "vserlnk-sim: bad value for --nak: '0' (see vserlnk-sim --help)"},
        OptionCase{
            {"stray"}, 2, "vserlnk-sim: unexpected argument stray (see vserlnk-sim --help)"},
        OptionCase{
            {"--socket="}, 2, "vserlnk-sim: bad value for --socket: '' (see vserlnk-sim --help)"},
        OptionCase{{"--socket=/" + std::string(107, 's')},
                   2,
                   "vserlnk-sim: bad value for --socket: '/" + std::string(107, 's') +
                       "' (see vserlnk-sim --help)"},
        // Nobody serves the socket: the program ends at once and says so.
        OptionCase{{"--socket=/nonexistent/c0.sock"},
                   1,
                   "vserlnk-sim: cannot connect to /nonexistent/c0.sock: No such file or "
                   "directory"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) {
        return "case" + std::to_string(info.index);
    });

// Accepted options start the receiver: its terminal is the first line, in
// either form of a value, the short -v included.
TEST(SimProgram, AcceptedOptionsStartTheReceiver) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--control"},
          {"--control", "--model", "IR", "--framing=bcc", "--bps=9600", "--pace", "--nak=3+",
           "--late-ack=2:10", "--pair-id=12AB-34CD", "--own-id-hex=00ff", "-v"}}) {
        const ProgramRun run = runProgram(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(firstLine(run.out).rfind(kPty, 0), 0u) << run.out;
    }
}

}  // namespace
}  // namespace simtest
