/*
 * Writes the device grid to a text file and reads the comments back from it. Saving runs from
 * WriteDeviceFile through FormatDeviceFile, which cleans a copy of the rows, neutralises the
 * characters that would break a line apart and hands the bytes to AtomicFile. Loading runs from
 * ReadDeviceFile through ParseDeviceFile, which finds a comment by its marker and its row by the
 * bracketed number. Both sides depend on the same layout, so a change to one needs the matching
 * change to the other.
 */
#include "core/files/DeviceFile.h"

#include <QFile>
#include <QFileInfo>

#include "core/commands/Numbers.h"
#include "core/link/ProductVariant.h"
#include "platform/AtomicFile.h"
#include "platform/SmallFile.h"

namespace {

const QString kUnknownId = QStringLiteral("XXXX-XXXX");
// Without the colon: the reader skips one more character after it, whatever that is.
const QByteArray kComment = QByteArrayLiteral(",MEM");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

bool isDeviceId(const QString& id) {
    if (id == kUnknownId) return true;
    if (id.size() != 9 || id.at(4) != QLatin1Char('-')) return false;
    for (int i = 0; i < 9; ++i)
        if (i != 4 && !isHexDigit(id.at(i))) return false;
    return true;
}

// Line ends become one blank each (CR LF as a pair).
QByteArray withoutLineEnds(QByteArray text) {
    // The pair has to go first, or CR LF would become two blanks. In code page 932 the second byte
    // of a double-byte character is never CR, LF or a comma, so replacing single bytes cannot
    // damage one.
    return text.replace("\r\n", " ").replace('\r', ' ').replace('\n', ' ');
}

// A cell before the comment as the file holds it. These cells come from the
// receiver; without commas and line ends, the first ",MEM" of a line is
// always the one before the comment, whatever the receiver sent.
QByteArray fieldForFile(const QByteArray& cell) {
    return withoutLineEnds(cell).replace(',', ' ');
}

}  // namespace

QByteArray CommentForFile(const QByteArray& comment) {
    return withoutLineEnds(comment);
}

std::optional<QString> DeviceFileNameFor(int productVariant, const QString& deviceId) {
    if (productVariant < 2 || productVariant > 4) return std::nullopt;
    const QString id = deviceId.left(9);
    if (!isDeviceId(id)) return std::nullopt;
    return QStringLiteral("V-SERLNK-") + ModelNameOf(productVariant) + QLatin1Char('_') + id +
           QStringLiteral(".Txt");
}

int CleanDeviceRows(QList<DeviceRow>& rows) {
    int last = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].condition.isEmpty()) rows[i] = DeviceRow{};
        const DeviceRow& r = rows[i];
        if (!r.condition.isEmpty() || !r.deviceId.isEmpty() || !r.channel.isEmpty() ||
            !r.comment.isEmpty())
            last = int(i) + 1;
    }
    return last;
}

QByteArray FormatDeviceFile(const QList<DeviceRow>& rows) {
    // Cleaning empties cells, so it works on a copy and the caller's rows stay as they are.
    QList<DeviceRow> cleaned = rows;
    const int last = CleanDeviceRows(cleaned);
    QByteArray out;
    for (int row = 1; row <= last; ++row) {
        const DeviceRow& r = cleaned[row - 1];
        out += '[' + QByteArray::number(row).rightJustified(3, '0') + ']';
        if (!r.condition.isEmpty())
            out += ",CND:" + fieldForFile(r.condition) + ",DID:" + fieldForFile(r.deviceId) +
                   ",RCH:" + fieldForFile(r.channel) + ",MEM:" + CommentForFile(r.comment);
        out += kLineEnd;
    }
    return out;
}

QList<QByteArray> ParseDeviceFile(const QByteArray& content) {
    QList<QByteArray> comments(kDeviceSlots);
    QByteArray line;
    // Returns false when the line ends the reading.
    const auto readLine = [&comments](const QByteArray& l) {
        // Fits "[007]" but not "[7]" or "[0007]"; other lines are passed over and the reading goes
        // on.
        if (!l.startsWith('[') || l.indexOf(']') != 4) return true;
        const int row = ParseWholeNumber(l.mid(1, 3)).value_or(1);
        if (row > kDeviceSlots) return false;
        if (row < 1) return true;
        const qsizetype memo = l.indexOf(kComment);
        // A second line for the same row replaces the earlier comment. A comment that itself
        // contains ",MEM" stays whole, because the search stops at the first one.
        if (memo >= 0) comments[row - 1] = l.mid(memo + kComment.size() + 1);
        return true;
    };
    for (const char c : content) {
        if (c == '\n') continue;
        if (c != '\r') {
            line += c;
            continue;
        }
        if (!readLine(line)) return comments;
        line.clear();
    }
    // The last line counts even without a CR. The result no longer matters here, as nothing is
    // left to read.
    if (!line.isEmpty()) readLine(line);
    return comments;
}

DeviceFileRead ReadDeviceFile(const QString& path) {
    DeviceFileRead result;
    const QFileInfo info(path);
    if (!info.exists()) return result;
    result.found = true;
    // A comment file holds at most 128 short lines.
    SmallFile file = ReadSmallFile(path, kDeviceFileLimit);
    result.readOk = file.ok();
    result.why = file.status == SmallFile::Status::TooLarge
                     ? QStringLiteral("larger than any comment file (more than %1 bytes)")
                           .arg(kDeviceFileLimit)
                     : file.why;
    if (!file.ok()) {
        // What the complete lines before the failure hold stays.
        const qsizetype lastEnd = file.bytes.lastIndexOf('\r');
        // Cut just after the last CR: ParseDeviceFile also accepts a final line without one, so a
        // half-read line left here could put a shortened comment into its row.
        file.bytes.truncate(lastEnd < 0 ? 0 : lastEnd + 1);
    }
    result.comments = ParseDeviceFile(file.bytes);
    return result;
}

bool WriteDeviceFile(const QString& path, const QList<DeviceRow>& rows, QString* why) {
    return AtomicFile::write(path, FormatDeviceFile(rows), why);
}
