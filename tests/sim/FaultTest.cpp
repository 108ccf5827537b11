// Each fault option, given as the program takes it, and what the tool would
// see on the line.
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "SimClient.h"
#include "SubstituteProcess.h"
#include "support/HexRecords.h"

namespace simtest {
namespace {

const std::string kVersion = line("V-SERLNK-KQ24 Ver.1.00");
const std::string kSetup = line("V-SERLNK-KQ24 Ver.1.00 Bps:115200,P_NONE,S1,RTS_OFF");

// Into the boot loader with AckLno:002, ready for the image (7 lines).
std::vector<Step> loaderReady() {
    std::string reports = line("Erase Page No.000") + line("Please send [.hex] file");
    return {
        cmd("Version:S", kSetup),
        cmd("DNL:on", kAck),
        cmd("Reset", line("SystemReset") + line("SERLNK Boot-Loader Ver.1.00")),
        Step{line("ErasePage:001") + line("Download Ready ?"), kAck + reports, 2},
        cmd("AckLno:002", kAck),
    };
}

// Six image lines: five data records and the end record.
std::string sixLines() {
    std::string all;
    for (int i = 0; i < 5; ++i) all += line(hexrec::Record(0, i * 4, "abcd"));
    return all + line(":00000001FF");
}
const std::string kSixLinesReport = line("Received 20 bytes SUM:07B2");

bool isGarbage(const std::string& bytes) {
    if (bytes.empty() || bytes == kVersion) return false;
    for (char c : bytes) {
        if (c == 0x03 || c == 0x06 || c == 0x0A || c == 0x0D || c == 0x15) return false;
    }
    return true;
}

struct FaultCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<Step> steps;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Step> concat(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<FaultCase> cases() {
    Step delayed = cmd("Ver", kVersion);
    delayed.notBefore = std::chrono::milliseconds(300);
    Step hangup = cmd("Ver", kVersion);
    hangup.hangsUp = true;
    Step garbled = cmd("Ver", "");
    garbled.check = isGarbage;
    // Line 4 of the image (the second block) is not acknowledged.
    Step dropped{sixLines(), kAck + kAck + kSixLinesReport, 6};
    Step failed{sixLines(), kAck + line("Flash write error"), 6};
    // The second block's ACK comes after everything else.
    Step late{sixLines(), kAck + kAck + kSixLinesReport + kAck, 6};
    late.notBefore = std::chrono::milliseconds(300);
    return {
        {"SilentFrom",
         {"--silent-from=3"},
         {cmd("Ver", kVersion), cmd("Ver", kVersion), cmd("Ver", ""), cmd("Version:S", "")}},
        // Once silent, nothing more goes out: neither answers still delayed nor
        // the restart that "Bps:" announced.
        {"SilentDropsFollowUps",
         {"--silent-from=3", "--delay=100"},
         {cmd("Version:S", kSetup), Step{line("Bps:9600,P_NONE,S1,RTS_OFF") + line("Ver"), "", 2}}},
        // Refused lines are not acted on: still in normal mode afterwards.
        {"NakOne",
         {"--nak=2"},
         {cmd("Ver", kVersion), cmd("Version:S", kNak), cmd("Ver", kVersion)}},
        {"NakOnwards",
         {"--nak=2+"},
         {cmd("Ver", kVersion), cmd("Ver", kNak), cmd("Version:S", kNak)}},
        // The garbled line is acted on, its answer is noise; the next answers as usual.
        {"Garbage",
         {"--garbage=2"},
         {cmd("Ver", kVersion),
          [&] {
              Step s = cmd("Version:S", "");
              s.check = isGarbage;
              return s;
          }(),
          cmd("Ver", kSetup)}},
        {"GarbageOnwards", {"--garbage=1+"}, {garbled, garbled}},
        {"DropAck", {"--drop-ack=2"}, concat(loaderReady(), {dropped})},
        {"LoaderError", {"--loader-error=3"}, concat(loaderReady(), {failed})},
        {"LateAck", {"--late-ack=2:300"}, concat(loaderReady(), {late})},
        {"HangupAfter", {"--hangup-after=2"}, {cmd("Ver", kVersion), hangup}},
        {"Delay", {"--delay=300"}, {delayed, delayed}},
        // The restart follows the acknowledgement, late by as much.
        {"DelayKeepsOrder",
         {"--delay=200"},
         {cmd("Version:S", kSetup), cmd("Bps:9600,P_NONE,S1,RTS_OFF", kAck + line("SystemReset"))}},
        {"PairAgain",
         {"--pair-id=1A2B-0005"},
         {cmd("Version:S", kSetup), cmd("Setup:RFDEV", kAck + line("DID:1A2B-0005 Already"))}},
        // Any bytes as the receiver's own id, a path and control bytes included.
        {"OwnId",
         {"--own-id-hex=2e2e2f2e2e2f0178"},
         {cmd("Version:S", kSetup),
          cmd("RFdid:?", line("RF:KQ24 RFch:15 isAck:0 isChk:0 isDsp:0 PID:8341-0100 "
                              "DID:../../\x01x"))}},
    };
}

class SimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFault, ShowsOnTheLineAsAsked) {
    sim::Options options;
    for (const std::string& arg : GetParam().options) {
        ASSERT_EQ(sim::applyOption(arg, options), "") << arg;
    }
    auto receiver = launch(Launch::InProcess, options);
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());
    runScript(*receiver, client, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Options, SimFault, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// After the answer to line 2 the flood alone, given as the program takes it:
// its bytes (not kept in what the snapshot says was sent), then nothing.
TEST(SimFaults, FloodFollowsTheAnswerAndNothingElse) {
    auto receiver = launch(Launch::Child, sim::Options{});
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());
    sim::Options options;
    ASSERT_EQ(sim::applyOption("--flood=nul:2:5", options), "");
    receiver->setFaults(options.faults);
    runScript(*receiver, client, {cmd("Ver", kVersion)});
    EXPECT_TRUE(client.write(line("Ver")));
    EXPECT_EQ(client.read(kVersion.size() + 5), kVersion + std::string(5, '\0'));
    EXPECT_TRUE(client.write(line("Ver")));
    ASSERT_TRUE(receiver->waitQuiet(3, 10s));
    runScript(*receiver, client, {cmd("Ver", "")});
}

// Faults changed while the receiver runs count lines from its start.
TEST(SimFaults, CanBeChangedWhileRunning) {
    auto receiver = launch(Launch::Child, sim::Options{});
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());
    runScript(*receiver, client, {cmd("Ver", kVersion)});
    sim::Faults faults;
    faults.nak.first = 3;
    receiver->setFaults(faults);
    runScript(*receiver, client, {cmd("Ver", kVersion)});  // line 2
    EXPECT_TRUE(client.write(line("Ver")));                // line 3
    ASSERT_TRUE(receiver->waitQuiet(3, 10s));
    EXPECT_EQ(client.read(4), kNak);
}

class SimHangUp : public ::testing::TestWithParam<Launch> {};

// On request (the program: on SIGUSR1) the terminal is closed at once, as
// when a cable is pulled; the substitute itself keeps running until stopped.
TEST_P(SimHangUp, OnRequestClosesTheTerminal) {
    auto receiver = launch(GetParam(), sim::Options{});
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());
    runScript(*receiver, client, {cmd("Ver", kVersion)});
    receiver->hangUp();
    EXPECT_TRUE(client.waitHangUp());
    EXPECT_TRUE(receiver->snapshot().hungUp);
    receiver->stop();
    if (auto* child = dynamic_cast<sim::SubstituteProcess*>(receiver.get())) {
        EXPECT_TRUE(WIFEXITED(child->exitStatus()) && WEXITSTATUS(child->exitStatus()) == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Launches, SimHangUp, ::testing::Values(Launch::InProcess, Launch::Child),
                         [](const auto& info) { return launchName(info.param); });

// Waits until `done` holds (checking every few milliseconds) or 5 s passed.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 5s;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string linkTarget(const std::string& link) {
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/sim-link-XXXXXX";
        path = ::mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// --link keeps a link to the terminal while it is up; a hang-up takes it
// away; with --replug-after the same receiver, in the mode it was left in,
// comes back on a new terminal behind the same link.
TEST_P(SimHangUp, LinkFollowsTheTerminalAndAReplugComesBackBehindIt) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    sim::Options options;
    options.link = dir.path + "/ttyUSB0";
    {
        auto receiver = launch(GetParam(), options);
        ASSERT_TRUE(receiver);
        EXPECT_EQ(linkTarget(options.link), receiver->slavePath());
        receiver->hangUp();
        EXPECT_TRUE(eventually([&] { return linkTarget(options.link).empty(); }));
    }
    options.replugAfterMs = 50;
    auto receiver = launch(GetParam(), options);
    ASSERT_TRUE(receiver);
    {
        SimClient client(receiver->slavePath());
        ASSERT_TRUE(client.ok());
        runScript(*receiver, client, {cmd("Version:S", kSetup)});
        receiver->hangUp();
        EXPECT_TRUE(client.waitHangUp());
    }
    // The child announces its new terminal on its output, which the
    // snapshot's request reads.
    ASSERT_TRUE(eventually([&] {
        return !receiver->snapshot().hungUp && linkTarget(options.link) == receiver->slavePath();
    }));
    SimClient client(options.link);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(receiver->snapshot().receiver.mode, sim::Mode::Setup);
    EXPECT_TRUE(client.write(line("Setup:EXIT")));
    EXPECT_EQ(client.read(kVersion.size()), kVersion);
    receiver->stop();
    EXPECT_TRUE(linkTarget(options.link).empty());  // gone with the program
}

// The server side of --socket, as QEMU's chardev is: listens, takes one
// connection at a time.
class SocketServer {
  public:
    explicit SocketServer(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }
    ~SocketServer() {
        for (int fd : {listener_, client_})
            if (fd >= 0) ::close(fd);
    }
    bool ok() const { return listener_ >= 0; }
    // Takes the next connection; false when none came within 5 s.
    bool accept() {
        if (client_ >= 0) ::close(client_);
        client_ = -1;
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }
    bool write(const std::string& bytes) {
        return ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // What arrives until `count` bytes are there, the connection ends or 5 s
    // have passed.
    std::string read(size_t count) {
        std::string got;
        const auto deadline = Clock::now() + 5s;
        while (got.size() < count && Clock::now() < deadline) {
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            char buf[256];
            const ssize_t n = ::read(client_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        return got;
    }
    // True once the substitute has closed the connection (within 5 s).
    bool waitClosed() {
        pollfd p{client_, POLLIN, 0};
        char c;
        return ::poll(&p, 1, 5000) == 1 && ::read(client_, &c, 1) == 0;
    }

  private:
    int listener_ = -1;
    int client_ = -1;
};

// --socket: the receiver answers on a connection to a socket's server (an
// emulated port of a QEMU guest), names the socket as its terminal, closes
// the connection on a hang-up and, with --replug-after, connects again as
// the same receiver in the mode it was left in.
TEST_P(SimHangUp, OverASocketAHangUpClosesTheConnectionAndAReplugConnectsAgain) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    sim::Options options;
    options.socket = dir.path + "/c0.sock";
    options.replugAfterMs = 0;
    SocketServer server(options.socket);
    ASSERT_TRUE(server.ok());
    auto receiver = launch(GetParam(), options);
    ASSERT_TRUE(receiver);
    EXPECT_EQ(receiver->slavePath(), options.socket);
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(server.write(line("Version:S")));
    EXPECT_EQ(server.read(kSetup.size()), kSetup);
    receiver->hangUp();
    EXPECT_TRUE(server.waitClosed());
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(receiver->snapshot().receiver.mode, sim::Mode::Setup);
    ASSERT_TRUE(server.write(line("Setup:EXIT")));
    EXPECT_EQ(server.read(kVersion.size()), kVersion);
    receiver.reset();  // the program ends, or the substitute goes with its terminal
    EXPECT_TRUE(server.waitClosed());
}

// A fault's hang-up after an answer (--hangup-after) closes the connection
// once the answer has gone out: a bench pulls the cable at a chosen line.
TEST(SimSocket, HangUpAfterAnAnswerClosesTheConnectionBehindIt) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    sim::Options options;
    options.socket = dir.path + "/c0.sock";
    options.faults.hangupAfter = 1;
    SocketServer server(options.socket);
    ASSERT_TRUE(server.ok());
    sim::Substitute receiver(options);
    std::string error;
    ASSERT_TRUE(receiver.start(&error)) << error;
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(server.write(line("Ver")));
    EXPECT_EQ(server.read(kVersion.size()), kVersion);
    EXPECT_TRUE(server.waitClosed());
    EXPECT_TRUE(receiver.snapshot().hungUp);
}

// Lines that follow the --hangup-after line at once (a table write does not
// wait between keys) get no answer and do not put the hang-up off: the
// cable goes right after the one answer.
TEST(SimSocket, LinesRightAfterTheHangUpLineAreNotAnswered) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    sim::Options options;
    options.socket = dir.path + "/c0.sock";
    options.faults.hangupAfter = 1;
    SocketServer server(options.socket);
    ASSERT_TRUE(server.ok());
    sim::Substitute receiver(options);
    std::string error;
    ASSERT_TRUE(receiver.start(&error)) << error;
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(server.write(line("Ver") + line("Ver") + line("Ver")));
    // read() ends when the connection does.
    EXPECT_EQ(server.read(3 * kVersion.size()), kVersion);
    EXPECT_TRUE(receiver.snapshot().hungUp);
}

// Whatever is at the path and is no link is not the substitute's to replace.
TEST(SimLink, AFileAtThePathIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.path + "/ttyUSB0";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("keep", f);
    std::fclose(f);
    sim::Options options;
    options.link = path;
    sim::Substitute receiver(options);
    std::string error;
    EXPECT_FALSE(receiver.start(&error));
    EXPECT_NE(error.find("no symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(linkTarget(path).empty());
}

// The run script stops the program with SIGTERM.
TEST(SimProgram, StopsCleanlyOnSigterm) {
    sim::SubstituteProcess child(VSL_SIM_PROGRAM, sim::Options{});
    std::string error;
    ASSERT_TRUE(child.start(&error)) << error;
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    child.stop();
    EXPECT_TRUE(WIFEXITED(child.exitStatus()) && WEXITSTATUS(child.exitStatus()) == 0);
}

}  // namespace
}  // namespace simtest
