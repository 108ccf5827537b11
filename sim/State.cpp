/*
 * Turns the receiver's state into text and back. serialize() writes a snapshot as tagged lines,
 * and deserialize() reads them by dispatching on the tag, so the two must change together, field
 * by field. Both rest on the small converters above them: names for enumerators, hexadecimal for
 * byte strings that could hold blanks or control characters. A closing "end" line tells a whole
 * snapshot from one that was cut off.
 */
#include "State.h"

#include <algorithm>
#include <sstream>

namespace sim {

// These names are also what modelFromName() compares with and what a snapshot stores, so changing
// one changes the text format.
std::string_view modelName(Model model) {
    switch (model) {
        case Model::IR:
            return "IR";
        case Model::KQ24:
            return "KQ24";
        case Model::D920:
            return "920D";
        case Model::ENOC:
            return "ENOC";
    }
    return "KQ24";
}

// Compares with modelName(), so the spelling lives in one place; a model missing from this list
// could be written but not read back. Case counts: "920D" gives Model::D920, "920d" gives nothing.
std::optional<Model> modelFromName(std::string_view name) {
    for (Model m : {Model::IR, Model::KQ24, Model::D920, Model::ENOC}) {
        if (modelName(m) == name) return m;
    }
    return std::nullopt;
}

std::string_view modeName(Mode mode) {
    switch (mode) {
        case Mode::Normal:
            return "normal";
        case Mode::Setup:
            return "setup";
        case Mode::Loader:
            return "loader";
    }
    return "normal";
}

static std::optional<Mode> modeFromName(std::string_view name) {
    for (Mode m : {Mode::Normal, Mode::Setup, Mode::Loader}) {
        if (modeName(m) == name) return m;
    }
    return std::nullopt;
}

bool isSupportedRate(int rate) {
    static constexpr int kRates[] = {1200,  2400,  4800,  9600,  19200,
                                     38400, 57600, 76800, 96000, 115200};
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: as a negative char, a byte from 0x80 up would index before the
    // table. 0xE9 splits into 14 and 9 and gives "E9".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Accepts digits in both cases, while toHex() writes capitals. An odd length or one bad digit
// refuses the whole text; an empty text gives an empty string, not a failure.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "4a" gives 4 and 10, so 4 << 4 | 10 = 0x4A, the letter J.
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

// A '<' in the input passes as it is, so the result is for reading and cannot be turned back with
// certainty.
std::string render(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += '<';
            out += toHex(std::string_view(reinterpret_cast<const char*>(&c), 1));
            out += '>';
        }
    }
    return out;
}

// Byte strings are written as hexadecimal, "-" when empty, so that every
// field is one word without blanks.
static std::string field(std::string_view bytes) {
    return bytes.empty() ? "-" : toHex(bytes);
}

static std::optional<std::string> unfield(const std::string& word) {
    if (word == "-") return std::string();
    return fromHex(word);
}

std::string serialize(const Snapshot& s) {
    const ReceiverState& r = s.receiver;
    std::ostringstream out;
    out << "model " << modelName(r.model) << '\n';
    out << "mode " << modeName(r.mode) << '\n';
    out << "version " << r.version << '\n';
    out << "line " << r.line.rate << ' ' << r.line.parity << ' ' << r.line.stopBits << ' '
        << (r.line.rts ? 1 : 0) << '\n';
    // Written as it stands, so it must be a single non-empty word: reading stops at a blank.
    out << "ir " << r.irCode << '\n';
    out << "radio " << r.radio.channel << ' ' << r.radio.ack << ' ' << r.radio.chk << ' '
        << r.radio.dsp << ' ' << field(r.radio.pid) << ' ' << field(r.radio.did) << '\n';
    // Keys count from 1 in the text and from 0 in the array. Unset ones are written too, their
    // empty text as "-".
    for (int i = 0; i < kKeyCount; ++i) {
        const KeyCode& k = r.keys[i];
        out << "key " << i + 1 << ' ' << field(k.text) << ' ' << k.delimiter << ' ' << k.repeat
            << '\n';
    }
    for (int i = 0; i < kDeviceSlots; ++i) {
        const DeviceSlot& d = r.devices[i];
        // Empty slots are left out; the reader starts from a blank snapshot, so they come back
        // empty.
        if (d.used()) {
            out << "dev " << i << ' ' << field(d.id) << ' ' << field(d.channel) << ' '
                << field(d.state) << '\n';
        }
    }
    out << "fw " << r.firmware.complete << ' ' << r.firmware.erasePages << ' ' << r.firmware.ackLno
        << ' ' << r.firmware.mismatchLine << ' ' << field(r.firmware.data) << '\n';
    for (const std::string& rec : r.firmware.records) out << "rec " << field(rec) << '\n';
    out << "rx " << field(s.received) << '\n';
    out << "tx " << field(s.sent) << '\n';
    out << "lines " << s.lines << '\n';
    out << "hungup " << s.hungUp << '\n';
    out << "end\n";
    return out.str();
}

// Overwrites `s` from the start, so after a false result it holds whatever was read before the
// failure.
bool deserialize(std::string_view text, Snapshot& s) {
    s = Snapshot{};
    ReceiverState& r = s.receiver;
    std::istringstream in{std::string(text)};
    std::string line;
    bool ended = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        bool ok = true;
        // A missing word leaves `w` empty, which unfield() accepts as an empty string; the
        // stream's fail flag, tested at the end of the loop, catches that case.
        auto bytes = [&](std::string& into) {
            std::string w;
            words >> w;
            auto v = unfield(w);
            if (!v)
                ok = false;
            else
                into = *v;
        };
        if (tag == "model") {
            std::string w;
            words >> w;
            auto m = modelFromName(w);
            ok = m.has_value();
            if (m) r.model = *m;
        } else if (tag == "mode") {
            std::string w;
            words >> w;
            auto m = modeFromName(w);
            ok = m.has_value();
            if (m) r.mode = *m;
        } else if (tag == "version") {
            words >> r.version;
        } else if (tag == "line") {
            int rts = 0;
            words >> r.line.rate >> r.line.parity >> r.line.stopBits >> rts;
            r.line.rts = rts != 0;
        } else if (tag == "ir") {
            words >> r.irCode;
        } else if (tag == "radio") {
            words >> r.radio.channel >> r.radio.ack >> r.radio.chk >> r.radio.dsp;
            bytes(r.radio.pid);
            bytes(r.radio.did);
        } else if (tag == "key") {
            int n = 0;
            words >> n;
            if (n < 1 || n > kKeyCount) return false;
            KeyCode& k = r.keys[n - 1];
            bytes(k.text);
            words >> k.delimiter >> k.repeat;
        } else if (tag == "dev") {
            int n = -1;
            words >> n;
            if (n < 0 || n >= kDeviceSlots) return false;
            DeviceSlot& d = r.devices[n];
            bytes(d.id);
            bytes(d.channel);
            bytes(d.state);
        } else if (tag == "fw") {
            words >> r.firmware.complete >> r.firmware.erasePages >> r.firmware.ackLno >>
                r.firmware.mismatchLine;
            bytes(r.firmware.data);
        } else if (tag == "rec") {
            std::string rec;
            bytes(rec);
            r.firmware.records.push_back(rec);
        } else if (tag == "rx") {
            bytes(s.received);
        } else if (tag == "tx") {
            bytes(s.sent);
        } else if (tag == "lines") {
            words >> s.lines;
        } else if (tag == "hungup") {
            words >> s.hungUp;
        } else if (tag == "end") {
            ended = true;
            break;
        } else {
            // An unknown tag refuses the text, and so does a blank line, whose tag is empty.
            return false;
        }
        // fail() reports a missing or malformed word, but not the mere end of the line after a
        // good last word. Surplus words are ignored.
        if (!ok || words.fail()) return false;
    }
    return ended;
}

}  // namespace sim
