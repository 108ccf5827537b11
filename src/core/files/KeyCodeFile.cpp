#include "core/files/KeyCodeFile.h"

#include <QFile>
#include <QFileInfo>

#include "platform/AtomicFile.h"
#include "platform/SmallFile.h"

namespace {

const QByteArray kLineStart = QByteArrayLiteral("KC:");
const QByteArray kCodeOpen = QByteArrayLiteral(",\"");
const QByteArray kCodeClose = QByteArrayLiteral("\",");
const QByteArray kDelimiterMarker = QByteArrayLiteral("DLM:");
const QByteArray kRepeatMarker = QByteArrayLiteral("REP:");
const QByteArray kCommentMarker = QByteArrayLiteral("CMT:");
const QByteArray kCommentField = QByteArrayLiteral(",CMT:");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

// The digit right after the first `marker` in the line, or -1. Markers are
// searched from the start of the line, inside the code text too.
int digitAfter(const QByteArray& line, const QByteArray& marker) {
    const qsizetype at = line.indexOf(marker);
    if (at < 0) return -1;
    const qsizetype pos = at + marker.size();
    if (pos >= line.size()) return -1;
    const char c = line.at(pos);
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

// The key number after "KC:": two digits as the tool writes them, or one
// digit followed by anything else; a line without a number counts as key 1.
int keyOfFileLine(const QByteArray& line) {
    const auto digit = [&line](qsizetype at) {
        return at < line.size() && line.at(at) >= '0' && line.at(at) <= '9';
    };
    const qsizetype first = kLineStart.size();
    if (digit(first) && !digit(first + 1)) return line.at(first) - '0';
    return KeyNumberOfLine(line, 1);
}

}  // namespace

QList<KeyCodeRow> EmptyKeyCodeRows() {
    return QList<KeyCodeRow>(kKeyCount);
}

KeyCodeFileReader::KeyCodeFileReader() : rows_(EmptyKeyCodeRows()) {}

bool KeyCodeFileReader::feed(const QByteArray& bytes) {
    qsizetype from = 0;
    if (afterCr_ && !bytes.isEmpty()) {
        afterCr_ = false;
        if (bytes.at(0) == '\n') from = 1;  // the LF of a CR LF cut between two reads
    }
    while (!ended_ && from < bytes.size()) {
        qsizetype end = from;
        while (end < bytes.size() && bytes.at(end) != '\r' && bytes.at(end) != '\n') ++end;
        line_.append(bytes.constData() + from, end - from);
        if (end == bytes.size()) break;
        QByteArray line;
        line.swap(line_);
        readLine(line);
        from = end + 1;
        if (bytes.at(end) == '\r') {
            if (from == bytes.size())
                afterCr_ = true;
            else if (bytes.at(from) == '\n')
                ++from;
        }
    }
    return !ended_;
}

void KeyCodeFileReader::finish() {
    // An empty line at the end of the file ends the reading; a last line
    // without its CR is still a line.
    if (!ended_ && !line_.isEmpty()) readLine(line_);
    line_.clear();
    ended_ = true;
    if (keyRows_ == 0 && !problem_)
        problem_ = KeyCodeFileProblem{0, QStringLiteral("no key row (KC:nn,...) in the file")};
}

QString KeyCodeFileProblem::text() const {
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(reason) : reason;
}

void KeyCodeFileReader::note(const QString& reason) {
    if (!problem_) problem_ = KeyCodeFileProblem{lineNumber_, reason};
}

void KeyCodeFileReader::check(const QByteArray& line) {
    ++lineNumber_;
    if (line.trimmed().isEmpty()) return;
    if (!line.startsWith(kLineStart)) return note(QStringLiteral("not a key row (KC:nn,...)"));
    ++keyRows_;
    // One or two digits, as the forgiving reading takes them; anything else
    // would fill key 1.
    const auto digit = [&line](qsizetype at) {
        return at < line.size() && line.at(at) >= '0' && line.at(at) <= '9';
    };
    const qsizetype first = kLineStart.size();
    if (!digit(first)) return note(QStringLiteral("no key number after KC:"));
    qsizetype digits = first;
    while (digit(digits)) ++digits;
    if (digits - first > 2)  // "KC:123" would read as key 12
        return note(QStringLiteral("key %1 is out of range (1 to %2)")
                        .arg(QString::fromLatin1(line.mid(first, digits - first)))
                        .arg(kKeyCount));
    const int key = keyOfFileLine(line);
    if (key < 1 || key > kKeyCount)
        return note(QStringLiteral("key %1 is out of range (1 to %2)").arg(key).arg(kKeyCount));
    if (lineOfKey_[key] != 0)
        return note(
            QStringLiteral("key %1 again (first on line %2)").arg(key).arg(lineOfKey_[key]));
    lineOfKey_[key] = lineNumber_;
    const qsizetype open = line.indexOf(kCodeOpen);
    if (open < 0 || line.indexOf(kCodeClose, open + 2) < 0)
        note(QStringLiteral("key %1: the code is not in quotes (,\"...\",)").arg(key));
}

void KeyCodeFileReader::readLine(const QByteArray& line) {
    check(line);
    if (!line.startsWith(kLineStart)) return;
    currentKey_ = keyOfFileLine(line);
    // A key above 70 stores nothing and ends the reading, with or without a code.
    if (currentKey_ > kKeyCount) ended_ = true;

    // The code lies between the first `,"` and the first `",` of the line.
    QByteArray code;
    const qsizetype open = line.indexOf(kCodeOpen);
    if (open >= 0) {
        const qsizetype close = line.indexOf(kCodeClose);
        const qsizetype length = close - (open + 2);
        if (close >= 0 && length > 0) code = line.mid(open + 2, length);
    }
    if (code.isEmpty() || currentKey_ < 1 || currentKey_ > kKeyCount) return;

    KeyCodeRow& row = rows_[currentKey_ - 1];
    row.txCode = code;
    // Only the codes a file can hold; anything else reads as code 0.
    const int delimiter = digitAfter(line, kDelimiterMarker);
    row.delimit = DelimiterNames[delimiter >= 0 && delimiter <= 3 ? delimiter : 0];
    const int repeat = digitAfter(line, kRepeatMarker);
    row.repeat = RepeatNames[repeat == 1 ? 1 : 0];
    const qsizetype comment = line.indexOf(kCommentMarker);
    row.comment = comment < 0 ? QByteArray() : line.mid(comment + kCommentMarker.size());
}

QString TooLargeForATable() {
    return QStringLiteral("larger than any key-code table (more than %1 bytes)")
        .arg(kKeyCodeFileLimit);
}

QList<KeyCodeRow> ParseKeyCodeFile(const QByteArray& content) {
    KeyCodeFileReader reader;
    reader.feed(content);
    reader.finish();
    return reader.rows();
}

KeyCodeFileRead ReadKeyCodeFile(const QString& path) {
    KeyCodeFileRead result;
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) return result;
    result.found = true;

    const SmallFile file = ReadSmallFile(path, kKeyCodeFileLimit);
    KeyCodeFileReader reader;
    if (file.status != SmallFile::Status::TooLarge) reader.feed(file.bytes);
    // After a failure the rows of the complete lines before it stay.
    if (file.ok()) reader.finish();
    result.readOk = file.ok();
    result.why = file.status == SmallFile::Status::TooLarge ? TooLargeForATable() : file.why;
    result.rows = reader.rows();
    result.problem = reader.problem();
    return result;
}

int CleanKeyCodeRows(QList<KeyCodeRow>& rows) {
    int last = 0;
    for (qsizetype i = 0; i < rows.size() && i < kKeyCount; ++i) {
        KeyCodeRow& row = rows[i];
        if (row.txCode.isEmpty()) {
            row.delimit.clear();
            row.repeat.clear();
            row.comment.clear();
        } else {
            last = int(i) + 1;
        }
    }
    return last;
}

QByteArray FormatKeyCodeFile(const QList<KeyCodeRow>& rows, int lastRow) {
    QByteArray out;
    for (int key = 1; key <= lastRow && key <= kKeyCount; ++key) {
        const KeyCodeRow row = key <= rows.size() ? rows[key - 1] : KeyCodeRow{};
        // A key not in use keeps its place in the file, with nothing in it.
        const KeyCodeRow written = row.txCode.isEmpty() ? KeyCodeRow{} : row;
        out += KeyCodeWriteLine(key, written) + kCommentField + written.comment + kLineEnd;
    }
    return out;
}

bool WriteKeyCodeFile(const QString& path, const QList<KeyCodeRow>& rows, int lastRow,
                      QString* why) {
    return AtomicFile::write(path, FormatKeyCodeFile(rows, lastRow), why);
}
