#pragma once
// What the substitute receiver holds: the receiver's own settings and tables,
// and a snapshot of them together with everything that crossed the wire.
// A snapshot also travels as text between the program and a test that runs
// it as a child process, so it can be written and read back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class Model { IR, KQ24, D920, ENOC };

std::string_view modelName(Model model);  // "IR", "KQ24", "920D", "ENOC"
std::optional<Model> modelFromName(std::string_view name);
inline bool isRadio(Model m) {
    return m == Model::KQ24 || m == Model::D920;
}
inline bool hasDeviceTable(Model m) {
    return m != Model::IR;
}

// Normal operation, setup mode (entered by "Version:S"/"Version:F"), or the
// boot loader after "DNL:on" and "Reset".
enum class Mode { Normal, Setup, Loader };
std::string_view modeName(Mode mode);

// The receiver's own serial line parameters.
struct LineParams {
    int rate = 115200;
    std::string parity = "NONE";  // NONE, ODD or EVEN
    int stopBits = 1;             // 1 or 2
    bool rts = false;

    // Bits on the line per byte: start bit, 8 data bits, parity, stop bits.
    int bitsPerByte() const { return 1 + 8 + (parity == "NONE" ? 0 : 1) + stopBits; }
    bool operator==(const LineParams&) const = default;
};

// Line speeds the receiver can run at; it refuses any other.
bool isSupportedRate(int rate);

inline constexpr int kKeyCount = 70;
inline constexpr int kDeviceSlots = 128;

// One key of the key-code table: the text it transmits and the two digits
// of its delimiter and repeat settings, as they were written.
struct KeyCode {
    std::string text;
    char delimiter = '0';
    char repeat = '0';
    bool operator==(const KeyCode&) const = default;
};

// One slot of the registered device table; an empty id is an empty slot.
struct DeviceSlot {
    std::string id;       // "XXXX-XXXX"
    std::string channel;  // two hexadecimal digits
    std::string state;    // "01" active, anything else paused
    bool used() const { return !id.empty(); }
    bool operator==(const DeviceSlot&) const = default;
};

struct Radio {
    int channel = 0;
    bool ack = false, chk = false, dsp = false;
    std::string pid = "8341-0100";
    std::string did;  // the receiver's own device id
    bool operator==(const Radio&) const = default;
};

// The image the boot loader received in its last download.
struct Firmware {
    bool complete = false;             // the end record arrived and every record was good
    int erasePages = 0;                // from "ErasePage:nnn"
    int ackLno = 0;                    // records per acknowledgement, from "AckLno:nnn"
    std::string data;                  // the data bytes of the data records, in order
    std::vector<std::string> records;  // every image line as received
    // Against the image the substitute was told to expect: -1 nothing to
    // compare (none expected, or no end record yet), 0 the same line by
    // line, else the first line (from 1) that differs.
    int mismatchLine = -1;
    bool operator==(const Firmware&) const = default;
};

struct ReceiverState {
    Model model = Model::KQ24;
    Mode mode = Mode::Normal;
    int version = 100;  // shown as "Ver.1.00"
    LineParams line;
    std::string irCode = "CUSTOM:8341";  // or "MKID:xxxx-xxxx"
    Radio radio;
    std::array<KeyCode, kKeyCount> keys{};
    std::array<DeviceSlot, kDeviceSlots> devices{};
    Firmware firmware;
};

struct Snapshot {
    ReceiverState receiver;
    std::string received;  // every byte read from the wire, in order
    std::string sent;      // every byte written to the wire, in order
    uint64_t lines = 0;    // command lines received so far
    bool hungUp = false;
};

std::string serialize(const Snapshot& snapshot);
// Reads what serialize() wrote; false when the text is not such a snapshot.
bool deserialize(std::string_view text, Snapshot& snapshot);

std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view hex);

// Bytes made readable for a log: printable ASCII as it is, every other byte
// as <XX>.
std::string render(std::string_view bytes);

}  // namespace sim
