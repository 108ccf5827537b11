/*
 * Turns command-line text into an Options record and turns a record back into the same kind of
 * text. Parsing takes one argument at a time: applyOption splits it at the equals sign, checks
 * against kOptionNames whether a value may be absent, then picks a branch by name that checks and
 * stores the value. The caller repeats this on one record, so a later option overwrites an earlier
 * one of the same name. The toArgs functions go the other way and leave out features that are off,
 * relying on the defaults in Options. A change to a value's syntax must therefore be made in both
 * directions.
 */
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace sim {

// The help text is kept by hand beside kOptionNames and the branches of applyOption; nothing ties
// them together. The help and version options appear here only, as applyOption does not know them.
const char* const kUsage =
    "Usage: vserlnk-sim [options]\n"
    "A substitute receiver on a pseudo-terminal. Prints the path of the terminal\n"
    "that the tool should open on its first line, then answers on it until\n"
    "SIGINT or SIGTERM (or, with --control, the end of standard input).\n"
    "SIGUSR1 hangs up the terminal at once. With --replug-after, the receiver\n"
    "comes back on a new terminal and prints its path as another line.\n"
    "\n"
    "  --model=IR|KQ24|920D|ENOC  receiver model (default KQ24)\n"
    "  --framing=text|bcc     text: lines ended by CR LF, CR, LF or ETX, optional\n"
    "                         leading STX (default); bcc: line, byte sum, CR\n"
    "  --bps=RATE             line speed at start (default 115200)\n"
    "  --pace                 hold both directions to the line speed\n"
    "  --flash-ms=MS          download: each block takes MS to write before its ACK\n"
    "  --expect=FILE          download: compare the received image with this HEX file\n"
    "  --strict-erase         download: fail a data record that writes to a flash\n"
    "                         page the boot loader did not erase (\"ErasePage:N\"\n"
    "                         erases pages 0 to N-1 of 1 KiB; the flash is 128 KiB)\n"
    "  --link=PATH            keep a symbolic link at PATH to the terminal while it\n"
    "                         is up (as udev keeps /dev/serial/by-id); a hang-up\n"
    "                         removes it\n"
    "  --replug-after=MS      MS milliseconds after a hang-up, come back on a new\n"
    "                         terminal (same receiver, same state, same --link) and\n"
    "                         print its path on standard output as a line\n"
    "  --socket=PATH          instead of a pseudo-terminal, connect to the Unix\n"
    "                         stream socket PATH and answer there (QEMU's\n"
    "                         -chardev socket,server=on: an emulated serial port or\n"
    "                         USB adapter); the first line is PATH; a hang-up closes\n"
    "                         the connection (QEMU's usb-serial is then unplugged)\n"
    "                         and a replug connects again\n"
    "  -v, --verbose          log every line both ways with timestamps to stderr\n"
    "  --control              take commands on stdin (state, faults ARGS, hangup,\n"
    "                         quiet LINES MS); end of stdin ends the program\n"
    "  -h, --help             this text\n"
    "  -V, --version          the program's name and version\n"
    "Faults (N counts received lines from 1, empty lines included; N+ means\n"
    "line N and every later one):\n"
    "  --silent-from=N        from line N on, answer nothing at all\n"
    "  --nak=N[+]             answer \"ERR\" and NAK instead, ignoring the line\n"
    "  --garbage=N[+]         send garbage bytes instead of the answer\n"
    "  --mute=N[+]            act on the line but send no answer to it\n"
    "  --drop-ack=B           download: leave out the ACK of block B\n"
    "  --late-ack=B:MS        download: send the ACK of block B MS milliseconds late\n"
    "  --loader-error=R       download: report an error at image line R\n"
    "  --hangup-after=N       hang up once the answer to line N has gone out; what\n"
    "                         comes meanwhile is not answered\n"
    "  --delay=MS             answer every line MS milliseconds late\n"
    "  --pair-id=XXXX-XXXX    the remote that pairs next (pairs again: \"Already\")\n"
    "  --own-id-hex=HEX       report these bytes (in hexadecimal) as the receiver's\n"
    "                         own device id after \"DID:\"\n"
    "  --flood=KIND:N[:BYTES] once the answer to line N is out, send KIND without\n"
    "                         end (or BYTES bytes, then nothing) and answer nothing\n"
    "                         more; KIND: line (one line with no end), nul (NUL\n"
    "                         bytes), lines (short reply lines), loader (the boot\n"
    "                         loader's erase reports)\n"
    "Options take their value as --option=VALUE or --option VALUE.\n";

// applyOption consults this table for the flags, the entries with false. A new flag that is
// missing here is refused for lack of a value before its own branch is reached.
const std::vector<OptionName> kOptionNames = {
    {"model", true},    {"framing", true},     {"bps", true},           {"pace", false},
    {"flash-ms", true}, {"expect", true},      {"strict-erase", false}, {"verbose", false},
    {"control", false}, {"silent-from", true}, {"nak", true},           {"garbage", true},
    {"drop-ack", true}, {"late-ack", true},    {"loader-error", true},  {"hangup-after", true},
    {"delay", true},    {"pair-id", true},     {"own-id-hex", true},    {"mute", true},
    {"flood", true},    {"link", true},        {"replug-after", true},  {"socket", true},
};

// Accepts a number only if it fills the whole text: "12" passes, "12x", " 12" and "+12" do not. A
// minus sign is taken only when T is signed, so the int options test for negative values
// themselves while the uint64_t ones need only test for zero.
template <typename T>
static bool parseNumber(std::string_view text, T& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for T sets ec, and trailing characters leave end short of the text's end;
    // either one fails.
    return ec == std::errc() && end == text.data() + text.size();
}

static bool parseSelector(std::string_view text, LineSelector& sel) {
    sel = LineSelector{};
    if (!text.empty() && text.back() == '+') {
        sel.onwards = true;
        text.remove_suffix(1);
    }
    return parseNumber(text, sel.first) && sel.first > 0;
}

// Indexed by the value of Flood::Kind, for parsing as well as for writing, so the order must
// follow the enum. The empty name holds the place of None.
static const char* const kFloodKinds[] = {"", "line", "nul", "lines", "loader"};

// Reads KIND:N or KIND:N:BYTES. For "lines:3:500" the first colon gives the kind "lines" and
// leaves "3:500"; the second gives bytes 500 and leaves "3" for after.
static bool parseFlood(std::string_view text, Flood& flood) {
    flood = Flood{};
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view kind = text.substr(0, colon);
    // Starts past None so that its empty name cannot match. An unknown kind leaves flood.kind at
    // None, which the final return refuses.
    for (int k = Flood::Line; k <= Flood::Loader; ++k)
        if (kind == kFloodKinds[k]) flood.kind = static_cast<Flood::Kind>(k);
    std::string_view rest = text.substr(colon + 1);
    const size_t second = rest.find(':');
    if (second != std::string_view::npos) {
        // A written count of 0 is refused because 0 in the record stands for a flood without end,
        // which is asked for by leaving the count out.
        if (!parseNumber(rest.substr(second + 1), flood.bytes) || flood.bytes == 0) return false;
        rest = rest.substr(0, second);
    }
    return flood.kind != Flood::None && parseNumber(rest, flood.after) && flood.after > 0;
}

// Accepts four hexadecimal digits, a hyphen and four more, such as "1A2B-0001", in either case.
// The length is tested first so that reading id[4] stays in range.
static bool isDeviceId(std::string_view id) {
    if (id.size() != 9 || id[4] != '-') return false;
    for (size_t i = 0; i < id.size(); ++i) {
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // may hold.
        if (i != 4 && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    }
    return true;
}

std::string applyOption(std::string_view arg, Options& o) {
    std::string_view name = arg, value;
    bool hasValue = false;
    // Only the first equals sign separates, so a path may contain more of them: "--link=/tmp/a=b"
    // gives the value "/tmp/a=b".
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasValue = true;
    }
    auto bad = [&] {
        return "bad value for " + std::string(name) + ": '" + std::string(value) + "'";
    };
    // A flag can only be switched on; "--pace=1" is an error and leaves the field as it was.
    auto flag = [&](bool& into) -> std::string {
        if (hasValue) return std::string(name) + " takes no value";
        into = true;
        return {};
    };
    // The short form is tested separately because the table holds long names without their dashes.
    const bool flagName =
        name == "-v" ||
        std::any_of(kOptionNames.begin(), kOptionNames.end(), [&](const OptionName& o) {
            return !o.takesValue && name == "--" + std::string(o.name);
        });
    // Past this point an option without an equals sign is a flag. A value given as a separate
    // argument has to be joined to its name before the call, since "--bps" alone stops here, while
    // "--bps=" goes on and fails as a bad value.
    if (!hasValue && !flagName) return "unknown option or missing value: " + std::string(arg);
    Faults& f = o.faults;
    if (name == "--model") {
        auto m = modelFromName(value);
        if (!m) return bad();
        o.model = *m;
    } else if (name == "--framing") {
        if (value == "text")
            o.framing = Framing::Text;
        else if (value == "bcc")
            o.framing = Framing::Bcc;
        else
            return bad();
    } else if (name == "--bps") {
        if (!parseNumber(value, o.bps) || !isSupportedRate(o.bps)) return bad();
    } else if (name == "--flash-ms") {
        if (!parseNumber(value, o.flashWriteMs) || o.flashWriteMs < 0) return bad();
    } else if (name == "--expect") {
        // An empty string in the record means that no file is set, so it cannot also be a given
        // value; the link and the socket follow the same rule.
        if (value.empty()) return bad();
        o.expectImage = std::string(value);
    } else if (name == "--link") {
        if (value.empty()) return bad();
        o.link = std::string(value);
    } else if (name == "--socket") {
        // sockaddr_un holds a path of at most 107 bytes and its end.
        if (value.empty() || value.size() > 107) return bad();
        o.socket = std::string(value);
    } else if (name == "--replug-after") {
        // Zero is a real setting here, a return without waiting; "never" is the negative default,
        // which cannot be given as an option.
        if (!parseNumber(value, o.replugAfterMs) || o.replugAfterMs < 0) return bad();
    } else if (name == "--late-ack") {
        const size_t colon = value.find(':');
        // Takes BLOCK:MS, so "3:250" delays the ACK of block 3 by 250 ms. Blocks count from 1 and
        // 0 means no fault, hence the stricter limit on the block than on the delay.
        if (colon == std::string_view::npos ||
            !parseNumber(value.substr(0, colon), f.lateAckBlock) ||
            !parseNumber(value.substr(colon + 1), f.lateAckMs) || f.lateAckBlock <= 0 ||
            f.lateAckMs < 0)
            return bad();
    } else if (name == "--pace") {
        return flag(o.pace);
    } else if (name == "--verbose" || name == "-v") {
        return flag(o.verbose);
    } else if (name == "--control") {
        return flag(o.control);
    } else if (name == "--strict-erase") {
        return flag(o.strictErase);
    } else if (name == "--silent-from") {
        if (!parseNumber(value, f.silentFrom) || f.silentFrom == 0) return bad();
    } else if (name == "--nak") {
        if (!parseSelector(value, f.nak)) return bad();
    } else if (name == "--garbage") {
        if (!parseSelector(value, f.garbage)) return bad();
    } else if (name == "--mute") {
        if (!parseSelector(value, f.mute)) return bad();
    } else if (name == "--drop-ack") {
        if (!parseNumber(value, f.dropAckBlock) || f.dropAckBlock <= 0) return bad();
    } else if (name == "--loader-error") {
        if (!parseNumber(value, f.loaderErrorLine) || f.loaderErrorLine <= 0) return bad();
    } else if (name == "--hangup-after") {
        if (!parseNumber(value, f.hangupAfter) || f.hangupAfter == 0) return bad();
    } else if (name == "--delay") {
        if (!parseNumber(value, f.replyDelayMs) || f.replyDelayMs < 0) return bad();
    } else if (name == "--pair-id") {
        if (!isDeviceId(value)) return bad();
        f.pairId = std::string(value);
    } else if (name == "--own-id-hex") {
        auto id = fromHex(value);
        // Both text that does not decode and an empty id are refused, the latter because an empty
        // ownId leaves the receiver reporting its own id.
        if (!id || id->empty()) return bad();
        f.ownId = *id;
    } else if (name == "--flood") {
        if (!parseFlood(value, f.flood)) return bad();
    } else {
        // Reached by an unknown name that carries a value, such as "--foo=1"; without one it was
        // turned away above.
        return "unknown option: " + std::string(arg);
    }
    return {};
}

// The inverse of parseSelector: first 3 with onwards set becomes "3+".
static std::string selectorText(const LineSelector& s) {
    return std::to_string(s.first) + (s.onwards ? "+" : "");
}

// Zero, an empty string or Flood::None marks a fault as off, and such a fault gets no argument. A
// new fault needs a line here as well as a branch in applyOption, or it is lost when the record is
// passed on as arguments.
std::vector<std::string> toArgs(const Faults& f) {
    std::vector<std::string> args;
    if (f.silentFrom) args.push_back("--silent-from=" + std::to_string(f.silentFrom));
    if (f.nak.first) args.push_back("--nak=" + selectorText(f.nak));
    if (f.garbage.first) args.push_back("--garbage=" + selectorText(f.garbage));
    if (f.mute.first) args.push_back("--mute=" + selectorText(f.mute));
    if (f.dropAckBlock) args.push_back("--drop-ack=" + std::to_string(f.dropAckBlock));
    if (f.loaderErrorLine) args.push_back("--loader-error=" + std::to_string(f.loaderErrorLine));
    if (f.lateAckBlock)
        args.push_back("--late-ack=" + std::to_string(f.lateAckBlock) + ":" +
                       std::to_string(f.lateAckMs));
    if (f.hangupAfter) args.push_back("--hangup-after=" + std::to_string(f.hangupAfter));
    if (f.replyDelayMs) args.push_back("--delay=" + std::to_string(f.replyDelayMs));
    if (!f.pairId.empty()) args.push_back("--pair-id=" + f.pairId);
    // Written in hexadecimal because the id may hold any bytes, and a NUL would end a command-line
    // argument early.
    if (!f.ownId.empty()) args.push_back("--own-id-hex=" + toHex(f.ownId));
    if (f.flood.kind != Flood::None)
        args.push_back("--flood=" + std::string(kFloodKinds[f.flood.kind]) + ":" +
                       std::to_string(f.flood.after) +
                       (f.flood.bytes ? ":" + std::to_string(f.flood.bytes) : ""));
    return args;
}

// Model, framing and speed are written even at their defaults; the other settings appear only when
// they are in use.
std::vector<std::string> toArgs(const Options& o) {
    std::vector<std::string> args;
    args.push_back("--model=" + std::string(modelName(o.model)));
    args.push_back(o.framing == Framing::Bcc ? "--framing=bcc" : "--framing=text");
    args.push_back("--bps=" + std::to_string(o.bps));
    if (o.pace) args.push_back("--pace");
    if (o.verbose) args.push_back("--verbose");
    if (o.flashWriteMs) args.push_back("--flash-ms=" + std::to_string(o.flashWriteMs));
    if (!o.expectImage.empty()) args.push_back("--expect=" + o.expectImage);
    if (o.strictErase) args.push_back("--strict-erase");
    if (!o.link.empty()) args.push_back("--link=" + o.link);
    if (!o.socket.empty()) args.push_back("--socket=" + o.socket);
    // Compared with zero rather than tested for non-zero, since 0 is a valid delay and -1 is the
    // default for no return.
    if (o.replugAfterMs >= 0) args.push_back("--replug-after=" + std::to_string(o.replugAfterMs));
    // The Faults overload returns a temporary vector that lives until the loop ends, so its
    // strings can be moved out.
    for (std::string& a : toArgs(o.faults)) args.push_back(std::move(a));
    return args;
}

}  // namespace sim
