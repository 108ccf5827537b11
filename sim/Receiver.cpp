#include "Receiver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace sim {

namespace {

constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr auto kResetTime = std::chrono::milliseconds(100);    // until a restart is announced
constexpr auto kPairingTime = std::chrono::milliseconds(300);  // until a remote's key is pressed
constexpr uint32_t kFlashBytes = 128 * 1024;                   // pages of 1 KiB
constexpr uint32_t kPageBytes = 1024;

const char* const kLoaderBanner = "SERLNK Boot-Loader Ver.1.00";

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::string_view(s).substr(0, prefix.size()) == prefix;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool allHex(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// "XXXX-XXXX" in hexadecimal digits.
bool isIdCode(std::string_view s) {
    return s.size() == 9 && s[4] == '-' && allHex(s.substr(0, 4)) && allHex(s.substr(5));
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A decimal number of at most `maxDigits` digits, or -1.
int number(std::string_view s, size_t maxDigits) {
    if (!allDigits(s) || s.size() > maxDigits) return -1;
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

std::string format(const char* fmt, auto... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// 0 when the lines are the same, else the first line (from 1) that differs.
int firstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    const size_t n = std::max(got.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        if (i >= got.size() || i >= want.size() || got[i] != want[i])
            return static_cast<int>(i + 1);
    }
    return 0;
}

}  // namespace

Receiver::Receiver(Model model, const LineParams& line, Wire& wire, const Faults& faults)
    : wire_(wire), faults_(faults) {
    state_.model = model;
    state_.line = line;
    switch (model) {
        case Model::KQ24:
            state_.radio.channel = 15;
            state_.radio.did = "2400-1001";
            break;
        case Model::D920:
            state_.radio.channel = 24;
            state_.radio.did = "920D-1001";
            break;
        case Model::ENOC:
            state_.radio.did = "0E0C-1001";
            break;
        case Model::IR:
            break;
    }
    // A receiver comes with a few remotes registered, one of them paused, so
    // that the device table has something to show.
    if (hasDeviceTable(model)) {
        state_.devices[0] = {"1A2B-0001", channelHex(), "01"};
        state_.devices[1] = {"1A2B-0002", channelHex(), "00"};
        state_.devices[4] = {"1A2B-0005", channelHex(), "01"};
    }
}

void Receiver::sendLine(const std::string& text) {
    wire_.send(text + "\r\n");
}
void Receiver::ack() {
    wire_.send(std::string(1, kAck));
}
void Receiver::refuse() {
    wire_.send(std::string("ERR") + kNak);
}

std::string Receiver::versionReply() const {
    std::string v = "V-SERLNK-" + std::string(modelName(state_.model)) +
                    format(" Ver.%d.%02d", state_.version / 100, state_.version % 100);
    if (state_.model == Model::IR) v += " " + state_.irCode;
    if (state_.mode == Mode::Setup) {
        const LineParams& l = state_.line;
        v += format(" Bps:%06d,P_%s,S%d,RTS_%s", l.rate, l.parity.c_str(), l.stopBits,
                    l.rts ? "ON" : "OFF");
    }
    return v;
}

std::string Receiver::radioReport() const {
    const Radio& r = state_.radio;
    // The id goes after the fixed part as bytes, so that any id a fault asks
    // for (control bytes, a NUL, 8-bit bytes) reaches the wire unchanged.
    return format("RF:%s RFch:%02d isAck:%d isChk:%d isDsp:%d PID:%s DID:",
                  std::string(modelName(state_.model)).c_str(), r.channel, r.ack, r.chk, r.dsp,
                  r.pid.c_str()) +
           (faults_.ownId.empty() ? r.did : faults_.ownId);
}

std::string Receiver::deviceRecord(int slot) const {
    const DeviceSlot& d = state_.devices[slot];
    if (!d.used()) return format("Dev:%03d=FFFF-FFFF,FF,FF", slot);
    return format("Dev:%03d=%s,%s,%s", slot, d.id.c_str(), d.channel.c_str(), d.state.c_str());
}

// An EnOcean receiver has no channel to report; its devices carry 00.
std::string Receiver::channelHex() const {
    return format("%02X", isRadio(state_.model) ? state_.radio.channel : 0);
}

bool Receiver::validChannel(int ch) const {
    if (state_.model == Model::KQ24) return ch >= 0 && ch <= 15;
    return (ch >= 24 && ch <= 31) || (ch >= 33 && ch <= 37);  // 920D has no channel 32
}

void Receiver::clearSetupSteps() {
    awaitChannel_ = false;
    if (pairingTimer_) wire_.cancel(pairingTimer_);
    pairingTimer_ = 0;
}

void Receiver::handle(const std::string& line) {
    if (state_.mode == Mode::Loader) {
        loaderLine(line);
        return;
    }
    if (line.empty()) return;  // the framing alone: a probe of the line, nothing to answer
    if (line == "Ver") {
        sendLine(versionReply());
    } else if (line == "Version:S" || line == "Version:F") {
        state_.mode = Mode::Setup;
        sendLine(versionReply());
    } else if (line == "Setup:EXIT") {
        clearSetupSteps();
        state_.mode = Mode::Normal;
        sendLine(versionReply());
    } else if (line == "Reset") {
        restart();
    } else if (state_.mode != Mode::Setup) {
        refuse();  // everything else changes or reads settings, which needs setup mode
    } else if (startsWith(line, "KC:")) {
        keyCode(line);
    } else if (startsWith(line, "Bps:")) {
        linkParams(line);
    } else if (startsWith(line, "CUSTOM:") || startsWith(line, "MKID:")) {
        irCode(line);
    } else if (startsWith(line, "Setup:")) {
        setupStep(line);
    } else if (startsWith(line, "RF")) {
        radio(line);
    } else if (startsWith(line, "Dev:")) {
        device(line);
    } else if (line == "DNL:on" || line == "DNL:off") {
        downloadArmed_ = line == "DNL:on";
        ack();
    } else {
        refuse();
    }
}

// A restart ends setup mode; after "DNL:on" the boot loader starts instead of
// the receiver.
void Receiver::restart() {
    clearSetupSteps();
    if (resetTimer_) wire_.cancel(resetTimer_);
    resetTimer_ = 0;
    sendLine("SystemReset");
    if (downloadArmed_) {
        downloadArmed_ = false;
        state_.mode = Mode::Loader;
        loaderStep_ = LoaderStep::Announced;
        wire_.after(kResetTime, [this] { announceLoader(); });
    } else {
        state_.mode = Mode::Normal;
    }
}

// "KC:nn,?" reads a key; "KC:nn,"text",DLM:d,REP:r" writes one. The text
// is taken as everything between the first quote and the fixed tail, so a
// text that holds quotes or ",DLM:" itself is kept whole.
void Receiver::keyCode(const std::string& line) {
    int key =
        line.size() >= 6 && line[5] == ',' ? number(std::string_view(line).substr(3, 2), 2) : -1;
    if (key < 1 || key > kKeyCount) {
        refuse();
        return;
    }
    KeyCode& k = state_.keys[key - 1];
    if (line.size() == 7 && line[6] == '?') {
        sendLine(format("KC:%02d,\"", key) + k.text +
                 format("\",DLM:%c,REP:%c", k.delimiter, k.repeat));
        return;
    }
    constexpr size_t kTail = 13;  // ",DLM:d,REP:r" and the closing quote
    if (line.size() < 7 + kTail || line[6] != '"') {
        refuse();
        return;
    }
    std::string_view tail = std::string_view(line).substr(line.size() - kTail);
    if (tail[0] != '"' || tail.substr(1, 5) != ",DLM:" ||
        !std::isdigit(static_cast<unsigned char>(tail[6])) || tail.substr(7, 5) != ",REP:" ||
        !std::isdigit(static_cast<unsigned char>(tail[12]))) {
        refuse();
        return;
    }
    k.text = line.substr(7, line.size() - 7 - kTail);
    k.delimiter = tail[6];
    k.repeat = tail[12];
    ack();
}

// "Bps:rate,P_x,Sn,RTS_y": acknowledged at once; the receiver then restarts
// and runs with the new parameters from its "SystemReset" on.
void Receiver::linkParams(const std::string& line) {
    std::string_view rest = std::string_view(line).substr(4);
    size_t comma = rest.find(',');
    int rate = comma == std::string_view::npos ? -1 : number(rest.substr(0, comma), 7);
    LineParams p;
    p.rate = rate;
    std::string_view tail = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    bool parsed = false;
    for (const char* parity : {"NONE", "ODD", "EVEN"}) {
        std::string head = std::string("P_") + parity + ",S";
        if (tail.substr(0, head.size()) != head) continue;
        std::string_view after = tail.substr(head.size());
        if (after == "1,RTS_ON" || after == "1,RTS_OFF" || after == "2,RTS_ON" ||
            after == "2,RTS_OFF") {
            p.parity = parity;
            p.stopBits = after[0] - '0';
            p.rts = after.substr(2) == "RTS_ON";
            parsed = true;
        }
    }
    if (!parsed || !isSupportedRate(rate)) {
        refuse();
        return;
    }
    ack();
    if (resetTimer_) wire_.cancel(resetTimer_);
    resetTimer_ = wire_.after(kResetTime, [this, p] {
        resetTimer_ = 0;
        clearSetupSteps();
        sendLine("SystemReset");
        state_.line = p;
        state_.mode = Mode::Normal;
    });
}

void Receiver::irCode(const std::string& line) {
    if (state_.model != Model::IR) {
        refuse();
        return;
    }
    bool custom = startsWith(line, "CUSTOM:");
    std::string_view value = std::string_view(line).substr(custom ? 7 : 5);
    bool ok = custom ? value.size() == 4 && allHex(value) : isIdCode(value);
    if (!ok) {
        refuse();
        return;
    }
    state_.irCode = (custom ? "CUSTOM:" : "MKID:") + upper(std::string(value));
    sendLine(state_.irCode);
}

void Receiver::setupStep(const std::string& line) {
    std::string_view step = std::string_view(line).substr(6);
    bool ir = state_.model == Model::IR;
    if (step == "IRSET" && ir) {
        ack();
    } else if ((step == "KCSET" || step == "RFREM") && !ir) {
        clearSetupSteps();
        ack();
    } else if (step == "RFDEV" && !ir) {
        clearSetupSteps();
        ack();
        pairingTimer_ = wire_.after(kPairingTime, [this] {
            pairingTimer_ = 0;
            pairDevice();
        });
    } else if (step == "RFRCH" && isRadio(state_.model)) {
        clearSetupSteps();
        awaitChannel_ = true;
        ack();
    } else {
        refuse();
    }
}

// A remote's key was pressed during pairing: it registers itself in the
// first free slot, unless it is registered already.
void Receiver::pairDevice() {
    std::string id = faults_.pairId;
    if (id.empty()) id = format("7E57-%04X", nextRemote_++ & 0xFFFF);
    int free = -1;
    for (int i = 0; i < kDeviceSlots; ++i) {
        if (state_.devices[i].id == id) {
            sendLine("DID:" + id + " Already");
            return;
        }
        if (free < 0 && !state_.devices[i].used()) free = i;
    }
    if (free < 0) {
        refuse();  // the table is full
        return;
    }
    state_.devices[free] = {id, channelHex(), "01"};
    sendLine("DID:" + id);
    sendLine(deviceRecord(free) + " Saved");
}

void Receiver::radio(const std::string& line) {
    if (!isRadio(state_.model)) {
        refuse();
        return;
    }
    Radio& r = state_.radio;
    static constexpr std::pair<std::string_view, bool Radio::*> kOptions[] = {
        {"RFack:", &Radio::ack}, {"RFchk:", &Radio::chk}, {"RFdsp:", &Radio::dsp}};
    for (auto [prefix, option] : kOptions) {
        if (!startsWith(line, prefix)) continue;
        std::string_view value = std::string_view(line).substr(prefix.size());
        if (value != "0" && value != "1") return refuse();
        r.*option = value == "1";
        return sendLine(radioReport());
    }
    if (line == "RFdid:?") {
        sendLine(radioReport());
    } else if (startsWith(line, "RFpid:")) {
        std::string_view pid = std::string_view(line).substr(6);
        if (!isIdCode(pid)) return refuse();
        r.pid = upper(std::string(pid));
        sendLine(radioReport());
    } else if (startsWith(line, "RFch:")) {
        int ch = number(std::string_view(line).substr(5), 2);
        if (!validChannel(ch)) return refuse();
        r.channel = ch;
        if (!awaitChannel_) {
            sendLine(radioReport());
            return;
        }
        // After "Setup:RFRCH" the channel moves a remote too: the first
        // registered one stands for the remote whose key the operator presses.
        awaitChannel_ = false;
        std::string done = format("Set RFch:%02d", ch);
        for (int i = 0; i < kDeviceSlots; ++i) {
            if (state_.devices[i].used()) {
                state_.devices[i].channel = channelHex();
                sendLine(deviceRecord(i) + " " + done);
                return;
            }
        }
        sendLine(done);
    } else {
        refuse();
    }
}

// "Dev:?" lists the registered slots. "Dev:nnn=XXXX-XXXX,cc,ss" (a full stop
// instead of the second comma is also taken, as the pause command has it)
// stores a slot; the id FFFF-FFFF empties it.
void Receiver::device(const std::string& line) {
    if (!hasDeviceTable(state_.model)) return refuse();
    if (line == "Dev:?") {
        bool any = false;
        for (int i = 0; i < kDeviceSlots; ++i) {
            if (state_.devices[i].used()) {
                sendLine(deviceRecord(i));
                any = true;
            }
        }
        if (!any) ack();
        return;
    }
    std::string_view v(line);
    int slot = v.size() == 23 && v[7] == '=' && v[17] == ',' && (v[20] == ',' || v[20] == '.')
                   ? number(v.substr(4, 3), 3)
                   : -1;
    std::string_view id = v.size() == 23 ? v.substr(8, 9) : "";
    std::string_view channel = v.size() == 23 ? v.substr(18, 2) : "";
    std::string_view st = v.size() == 23 ? v.substr(21, 2) : "";
    if (slot < 0 || slot >= kDeviceSlots || !isIdCode(id) || !allHex(channel) || !allHex(st)) {
        return refuse();
    }
    DeviceSlot& d = state_.devices[slot];
    if (upper(std::string(id)) == "FFFF-FFFF")
        d = {};
    else
        d = {upper(std::string(id)), upper(std::string(channel)), upper(std::string(st))};
    sendLine(deviceRecord(slot) + " Saved");
}

// --- The boot loader ---------------------------------------------------------

void Receiver::announceLoader() {
    sendLine(kLoaderBanner);
}

// Reset ends a complete download in the new firmware. Without a complete
// image there is no firmware to run, so the boot loader starts again.
void Receiver::loaderReset() {
    sendLine("SystemReset");
    if (loaderStep_ == LoaderStep::Complete) {
        state_.mode = Mode::Normal;
        state_.version += 1;
        return;
    }
    loaderStep_ = LoaderStep::Announced;
    wire_.after(kResetTime, [this] { announceLoader(); });
}

void Receiver::loaderLine(const std::string& line) {
    Firmware& fw = state_.firmware;
    if (line == "Reset") {
        loaderReset();
    } else if (line == "Ver") {
        sendLine(kLoaderBanner);
    } else if (startsWith(line, "AckLno:")) {
        int n = number(std::string_view(line).substr(7), 4);
        if (n < 1) return refuse();
        fw.ackLno = n;
        imageLines_ = 0;
        ack();
    } else if (loaderStep_ != LoaderStep::Announced) {
        imageLine(line);
    } else if (line.empty()) {
        // nothing to answer
    } else if (startsWith(line, "ErasePage:")) {
        int pages = number(std::string_view(line).substr(10), 3);
        if (pages < 1 || pages > 128) return refuse();  // 128 pages of 1 KiB hold the image
        fw.erasePages = pages;
        ack();
    } else if (line == "Download Ready ?") {
        int pages = fw.erasePages > 0 ? fw.erasePages : 128;
        fw = Firmware{};
        fw.erasePages = pages;
        fw.ackLno = 15;
        imageLines_ = 0;
        base_ = 0;
        segmented_ = false;
        std::string report;
        for (int p = 0; p < pages; ++p) report += format("Erase Page No.%03d\r\n", p);
        report += "Please send [.hex] file\r\n";
        wire_.send(std::move(report));
        loaderStep_ = LoaderStep::Receiving;
    } else if (line == "Version:S" || line == "Version:F" || line == "DNL:on" ||
               startsWith(line, "Bps:")) {
        ack();  // the firmware's commands mean nothing to the boot loader
    } else {
        refuse();
    }
}

// One line of the image. Every line counts towards the block acknowledgement,
// empty ones included, as the sender counts them.
void Receiver::imageLine(const std::string& line) {
    Firmware& fw = state_.firmware;
    if (loaderStep_ != LoaderStep::Receiving) return;  // after an error or the end record
    ++imageLines_;
    fw.records.push_back(line);
    auto fail = [&](const char* text) {
        loaderStep_ = LoaderStep::Failed;
        sendLine(text);
    };
    if (faults_.loaderErrorLine == imageLines_) return fail("Flash write error");
    bool end = false;
    if (!line.empty()) {
        auto bytes = line[0] == ':' ? fromHex(std::string_view(line).substr(1)) : std::nullopt;
        if (!bytes || bytes->size() < 5 ||
            bytes->size() != 5u + static_cast<unsigned char>((*bytes)[0])) {
            return fail("Record error");
        }
        unsigned sum = 0;
        for (unsigned char c : *bytes) sum += c;
        if ((sum & 0xFF) != 0) return fail("Checksum error");
        const auto byteAt = [&](size_t i) { return static_cast<unsigned char>((*bytes)[i]); };
        const size_t count = byteAt(0);
        switch (byteAt(3)) {
            case 0x00:
                if (strictErase_) {
                    const uint32_t offset = (uint32_t(byteAt(1)) << 8) | byteAt(2);
                    for (size_t i = 0; i < count; ++i) {
                        const uint32_t address =
                            segmented_ ? base_ + ((offset + i) & 0xFFFF) : base_ + offset + i;
                        if (address >= kFlashBytes)
                            return fail(
                                format("Flash write error at %05X (beyond the flash)", address)
                                    .c_str());
                        if (int(address / kPageBytes) >= fw.erasePages)
                            return fail(format("Flash write error at %05X (page %03d not erased)",
                                               address, int(address / kPageBytes))
                                            .c_str());
                    }
                }
                fw.data += bytes->substr(4, bytes->size() - 5);
                break;
            case 0x01:
                end = true;
                break;
            // Address records: the image is kept as its data bytes in order;
            // the base matters only to a flash that knows its pages.
            case 0x02:
                if (count != 2) return fail("Record error");
                base_ = ((uint32_t(byteAt(4)) << 8) | byteAt(5)) << 4;
                segmented_ = true;
                break;
            case 0x04:
                if (count != 2) return fail("Record error");
                base_ = ((uint32_t(byteAt(4)) << 8) | byteAt(5)) << 16;
                segmented_ = false;
                break;
            case 0x03:
            case 0x05:
                break;
            default:
                return fail("Record error");
        }
    }
    if (fw.ackLno > 0 && imageLines_ % fw.ackLno == 0) {
        const int block = imageLines_ / fw.ackLno;
        auto delay = flashWrite_;
        if (block == faults_.lateAckBlock) delay += std::chrono::milliseconds(faults_.lateAckMs);
        if (block == faults_.dropAckBlock) {
            // no acknowledgement at all
        } else if (delay.count() > 0) {
            wire_.after(delay, [this] { ack(); });
        } else {
            ack();
        }
    }
    if (end) {
        loaderStep_ = LoaderStep::Complete;
        fw.complete = true;
        if (!expected_.empty()) fw.mismatchLine = firstDifference(fw.records, expected_);
        unsigned sum = 0;
        for (unsigned char c : fw.data) sum += c;
        sendLine(format("Received %zu bytes SUM:%04X", fw.data.size(), sum & 0xFFFF));
    }
}

}  // namespace sim
