#pragma once
// The receiver's registered-device records: "Dev:nnn=XXXX-XXXX,cc,ss", where
// nnn is the slot (000 to 127), cc the radio channel in hexadecimal and ss
// the state ("01" active, anything else paused). Fields are read at fixed
// offsets from the "D" of "Dev:"; the separators are not tested.
#include <QByteArray>
#include <optional>

inline constexpr int kDeviceSlots = 128;
// The id that marks an empty slot.
inline const QByteArray kNoDevice = QByteArrayLiteral("FFFF-FFFF");

struct DeviceRecord {
    int row = 0;          // grid row of the slot: slot + 1, 1 to 128
    QByteArray deviceId;  // nine characters, or fewer when the line is cut short
    QByteArray channel;   // decimal, right-aligned in two places (" 5", "15")
    bool active = false;  // state "01"
    bool empty() const { return deviceId == kNoDevice; }
};

// The record in a line that holds "Dev:"; nothing when the line holds none
// or its slot is not three digits 000 to 127 (such a line is dropped whole).
std::optional<DeviceRecord> ParseDeviceRecord(const QByteArray& line);

// The device id in a line that holds "DID": the nine characters after "DID:".
std::optional<QByteArray> DeviceIdOfLine(const QByteArray& line);

// The channel of a grid's "Rch" text as the pause and resume commands need
// it: a decimal number (leading blanks allowed, as the grid shows it), 15
// when the text is not one.
int ChannelOfCell(const QByteArray& rchText);
