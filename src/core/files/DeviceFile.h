#pragma once
// The registered-device file: the operator's comment for each device row of
// a radio or EnOcean receiver, with a copy of the rest of the row, in a file
// named after the receiver's own device id:
//   V-SERLNK-<model>_<device id>.Txt
// One line per grid row, from row 1 to the last row with a device:
//   [007],CND:<condition>,DID:<device id>,RCH:<channel>,MEM:<comment> CR LF
// A row without a device is its bracketed number alone. Text is code page
// 932, byte for byte. Only the comments are ever read back; the receiver
// holds the rest.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "core/commands/DeviceRecord.h"

// One device row's cells, 8-bit text.
struct DeviceRow {
    QByteArray condition;  // "〇" active, "休止" paused, empty: no device
    QByteArray deviceId;
    QByteArray channel;  // as the grid shows it, a leading blank included
    QByteArray comment;
    friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

// The file's name (without folder) for a build of `productVariant` whose
// receiver reported `deviceId` (its first nine characters count, as its
// label shows them); nothing for an IR build or one without a model, and for
// any id that is not four hexadecimal digits, "-", four hexadecimal digits
// (or "XXXX-XXXX", the label's text before any report). The id comes from
// the receiver, and a name formed from it must never lead out of the
// program's folder.
std::optional<QString> DeviceFileNameFor(int productVariant, const QString& deviceId);

// A comment as the file holds it: each line end in it (CR LF, a lone CR or a
// lone LF, as a pasted text may carry) becomes one blank, so that a comment
// stays on its row's line.
QByteArray CommentForFile(const QByteArray& comment);

// The file's content. Rows without a condition are written empty, whatever
// else they hold; rows after the last one with a device are not written.
// Comments are written as CommentForFile gives them; in the cells before the
// comment (the receiver's text) line ends and commas are written as blanks.
QByteArray FormatDeviceFile(const QList<DeviceRow>& rows);

// Rows without a condition lose their other cells. Returns the last row
// (1-based) that still has a cell, 0 if none.
int CleanDeviceRows(QList<DeviceRow>& rows);

// The comments a file's bytes hold, by row (index r - 1 is row r, 128
// rows). A line is a record only when it begins with "[" and its first "]"
// is its fifth character; the row is characters 2 to 4 (1 when they are not
// a number); the comment is what follows ",MEM:". A row above 128 ends the
// reading, one below 1 is skipped. Lines end at CR; LF bytes are dropped.
QList<QByteArray> ParseDeviceFile(const QByteArray& content);

// Far above 128 lines of comments: a larger file is not read as one.
inline constexpr qint64 kDeviceFileLimit = 1024 * 1024;
struct DeviceFileRead {
    bool found = false;  // no file: nothing to read, nothing to report
    bool readOk = true;  // false: opening or reading failed ("Can't Open ! ... ")
    QString why;         // the system's reason when !readOk
    QList<QByteArray> comments = QList<QByteArray>(kDeviceSlots);
};
DeviceFileRead ReadDeviceFile(const QString& path);

// Replaces the file with FormatDeviceFile(rows): a failed save leaves the
// earlier file as it was. False when the file could not be written; `why`
// (if given) then says why, as AtomicFile::write does.
bool WriteDeviceFile(const QString& path, const QList<DeviceRow>& rows, QString* why = nullptr);
