#pragma once
// The receiver's identity lines: an infrared receiver's IR code report
// ("CUSTOM:" or "MKID:") and a radio receiver's report (a line beginning
// with "RF:"). Every value is the fixed number of characters right after its
// marker (the first occurrence counts, wherever it stands); a line that ends
// sooner gives what there is. Values are passed on as text, never checked.
#include <QByteArray>
#include <QByteArrayList>
#include <optional>

struct IdentityReport {
    enum class Kind { None, IrCustom, IrId, Radio };
    Kind kind = Kind::None;

    // IR code reports.
    QByteArray irLabel;  // what the IR label shows after "V-SERLNK-IR "
    QByteArray maker;    // the custom code, or the maker code of an ID code
    QByteArray id;       // the ID of an ID code (IrId only)

    // Radio reports.
    bool hasChannel = false;   // "RFch:" stands in the line
    QByteArrayList channels;   // the list of the module named ("%02dch" items)
    QByteArray wantedChannel;  // the item to select: two characters + "ch"
    bool ack = false, chk = false, dsp = false;
    std::optional<QByteArray> pid;
    std::optional<QByteArray> deviceId;
};

// Reads a line; "CUSTOM:" wins over "MKID:", which wins over "RF:".
IdentityReport ParseIdentityReport(const QByteArray& line);

// The channel items of a radio module: "KQ24" 00ch to 15ch; "920D" 24ch to
// 31ch and 33ch to 37ch (no channel 32); any other text none.
QByteArrayList ChannelItems(const QByteArray& reportLine);

// The channel an item of the channel list stands for: its text up to the
// first "ch" as a decimal number; 0 when there is no "ch" or no number.
int ChannelOfItem(const QByteArray& itemText);
