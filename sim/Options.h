#pragma once
// How a substitute receiver is set up: model, framing, speed, pacing, and the
// faults it produces on demand. The program takes these as command-line
// options; the test API takes the same record, and passes it to a child
// process as the same options.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "State.h"

namespace sim {

// Selects received command lines by number (counted from 1 since start, every
// line, empty ones included): the one line `first`, or with `onwards` that
// line and every later one. `first` 0 selects nothing.
struct LineSelector {
    uint64_t first = 0;
    bool onwards = false;
    bool matches(uint64_t n) const { return first != 0 && (n == first || (onwards && n > first)); }
    bool operator==(const LineSelector&) const = default;
};

// A receiver gone mad: from the answer to line `after` on it sends `kind`
// without end (or `bytes` bytes, then nothing) and answers nothing else.
struct Flood {
    enum Kind { None, Line, Nul, Lines, Loader };
    Kind kind = None;  // Line: one line that never ends (no delimiter); Nul: NUL bytes;
                       // Lines: short reply lines; Loader: boot-loader erase reports
    uint64_t after = 0;
    uint64_t bytes = 0;  // 0: without end
    bool operator==(const Flood&) const = default;
};

struct Faults {
    uint64_t silentFrom = 0;   // from this line on: no answer, nothing sent at all
    LineSelector nak;          // answer "ERR" + NAK instead, without acting on the line
    LineSelector garbage;      // act on the line but send garbage bytes instead of the answer
    LineSelector mute;         // act on the line but send no answer (what follows later still comes)
    int dropAckBlock = 0;      // download: leave out the ACK of this block (counted from 1)
    int loaderErrorLine = 0;   // download: report an error at this image line (counted from 1)
    uint64_t hangupAfter = 0;  // close the master once the answer to this line has gone out
                               // (lines meanwhile go unanswered)
    int replyDelayMs = 0;      // every answer (and what follows from it) goes out this much later
    int lateAckBlock = 0;      // download: the ACK of this block (counted from 1) comes late
    int lateAckMs = 0;         // by this much
    std::string pairId;        // id of the remote that pairs next; empty: a new one each time
    std::string ownId;  // the receiver's own id in its radio reports, any bytes; empty: its own
    Flood flood;
    bool operator==(const Faults&) const = default;
};

// Lines ended by CR LF, CR, LF or ETX, with or without a leading STX; or the
// checksum framing: the line, its 8-bit byte sum, CR. The two cannot be told
// apart reliably from the bytes (a sum byte may itself be CR, LF or ETX), so
// the checksum framing is chosen explicitly.
enum class Framing { Text, Bcc };

struct Options {
    Model model = Model::KQ24;
    Framing framing = Framing::Text;
    int bps = 115200;          // the receiver's line speed at start
    bool pace = false;         // hold both directions to the line speed
    bool verbose = false;      // log every line in both directions, with timestamps, to stderr
    bool control = false;      // program only: take control commands on stdin; EOF ends the program
    int flashWriteMs = 0;      // download: time the boot loader takes to write each block
    std::string expectImage;   // download: HEX file the received image is compared with
    bool strictErase = false;  // download: a write to a flash page not erased fails
    std::string link;          // a symbolic link kept here to the terminal while it is up
    // Instead of a pseudo-terminal of its own, the receiver connects to the
    // Unix stream socket here (a QEMU chardev's server, behind an emulated
    // serial port): a hang-up closes the connection, a replug connects again.
    std::string socket;
    int replugAfterMs = -1;    // after a hang-up, a new terminal this much later; <0: never
    Faults faults;
};

// The program's options by their long names (without dashes), and whether
// each takes a value ("--name=VALUE"); "-v" stands for "--verbose". "--help"
// and "--version" are the program's own.
struct OptionName {
    std::string_view name;
    bool takesValue;
};
extern const std::vector<OptionName> kOptionNames;

// Applies one command-line option ("--model=IR", "--pace", ...); returns an
// error text, empty when the option was understood. "--help" is not handled.
std::string applyOption(std::string_view arg, Options& options);

// The options that reproduce `options` on the command line (without --control).
std::vector<std::string> toArgs(const Options& options);
// The fault options alone; applying them to default Options gives `faults`.
std::vector<std::string> toArgs(const Faults& faults);

extern const char* const kUsage;

}  // namespace sim
