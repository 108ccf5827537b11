#pragma once
// The key-code table's vocabulary: how a row's Delimit and Repeat texts map to
// the codes the receiver and the table file use, the write line for a row,
// and the reading of the receiver's key-code reply.
//
// Cell texts are 8-bit (code page 932) and positions in a line count bytes
// from 1, so a double-byte character counts as two.
#include <QByteArray>
#include <array>
#include <optional>

// Keys 1 to 70; row r of the table is key r.
inline constexpr int kKeyCount = 70;

// Display texts by code. "NONE" can be shown but is written as code 0.
inline constexpr std::array<const char*, 5> DelimiterNames = {"CRLF", "CR", "LF", "ETX", "NONE"};
inline constexpr std::array<const char*, 2> RepeatNames = {" - ", "Rep"};

// One key's cells as the table shows them, all 8-bit text.
struct KeyCodeRow {
    QByteArray txCode;   // empty: the key is not in use
    QByteArray delimit;  // normally one of DelimiterNames, but any text the operator typed
    QByteArray repeat;   // normally one of RepeatNames
    QByteArray comment;  // kept in the table file only, never sent

    friend bool operator==(const KeyCodeRow&, const KeyCodeRow&) = default;
};

// 0 to 3 only for exactly "CRLF", "CR", "LF", "ETX"; every other text
// ("NONE", empty, lower case) is 0.
int DelimiterCode(const QByteArray& cellText);
// 1 only for exactly "Rep".
int RepeatCode(const QByteArray& cellText);

// The display text for a digit the receiver or a file sent; a code without
// an entry shows as code 0 ("CRLF", " - ").
QByteArray DelimiterName(int code);
QByteArray RepeatName(int code);

// The number that characters 4 and 5 of a "KC:" line hold (an optional sign
// and digits, nothing else), or `notANumber`.
int KeyNumberOfLine(const QByteArray& line, int notANumber);

// The line that registers `row` as key `key` in the receiver. Cells go out as
// they stand: a row without a Tx Code still carries its delimiter and repeat.
QByteArray KeyCodeWriteLine(int key, const KeyCodeRow& row);

// What a key-code reply puts into the table.
struct KeyCodeReply {
    int key = 0;         // 1 to 70
    bool clear = false;  // nothing between the quotes: the three cells are emptied
    QByteArray txCode;   // empty when `clear`
    QByteArray delimit;  // a DelimiterNames entry, empty when `clear`
    QByteArray repeat;   // a RepeatNames entry, empty when `clear`
    // The Comments cell is never touched by a reply.
};

// Reads a key-code reply as the router renders it (control bytes already
// shown as " 0Dh" and the like). Nothing when the key number is not 1 to 70
// or the line holds no ",DLM:".
std::optional<KeyCodeReply> ParseKeyCodeReply(const QByteArray& renderedLine);
