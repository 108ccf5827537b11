#pragma once
// The key-code table file (".Csv", ".Txt"): one line per key,
//   KC:07,"<Tx Code>",DLM:<0-3>,REP:<0|1>,CMT:<comment> CR LF
// for keys 1 up to the last key with a Tx Code. Despite the extension the
// lines are not CSV records: the reader finds every field by its marker, and
// only the code is quoted (without escaping). Text is code page 932, byte for
// byte.
//
// Tables are passed as a list of rows where index r - 1 is key r; a table
// normally has kKeyCount rows.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "core/commands/KeyCodes.h"

// A table with kKeyCount empty rows.
QList<KeyCodeRow> EmptyKeyCodeRows();

// No table file is larger: 70 lines, each far longer than any code a key
// sends or any comment a person writes (15 KiB a line). A larger file is not
// a table, and is not read whole to find that out.
inline constexpr qint64 kKeyCodeFileLimit = 1024 * 1024;
// Why a file above that size is not read as a table.
QString TooLargeForATable();

// What makes a file that claims to be a table not one: the first line that
// is neither a key row nor blank, a key number out of range or given twice,
// or no key row at all (line 0). Lines are counted from 1.
struct KeyCodeFileProblem {
    int line = 0;
    QString reason;
    QString text() const;  // "line 3: ...", or the reason alone for line 0
};

// Reads a table file as its bytes arrive. Lines end at CR LF, CR or LF (a
// file written or edited with Linux tools ends its lines with LF alone). The
// reading ends at an empty line at the end of the file, or after a line whose
// key number is above 70. A key number of one digit ("KC:5,") is that key.
class KeyCodeFileReader {
  public:
    KeyCodeFileReader();

    // Takes the next bytes of the file. Returns false once the reading has
    // ended; later bytes are ignored.
    bool feed(const QByteArray& bytes);
    // The end of the file: a last line without its CR is read too.
    void finish();

    bool ended() const { return ended_; }
    // The rows filled so far; a row no line filled is all empty. A bad read
    // leaves what the complete lines before it filled.
    const QList<KeyCodeRow>& rows() const { return rows_; }

    // The reading above is forgiving, as the window has always been: lines
    // that do not fit are skipped. Whatever sends a table to a receiver
    // asks this first: the first problem seen, or none (after finish(): a
    // file without a single key row is one too).
    const std::optional<KeyCodeFileProblem>& problem() const { return problem_; }
    int keyRows() const { return keyRows_; }  // "KC:" lines read

  private:
    void readLine(const QByteArray& line);
    void check(const QByteArray& line);
    void note(const QString& reason);

    std::optional<KeyCodeFileProblem> problem_;
    int lineNumber_ = 0;
    int keyRows_ = 0;
    QList<int> lineOfKey_ = QList<int>(kKeyCount + 1, 0);
    QList<KeyCodeRow> rows_;
    QByteArray line_;
    int currentKey_ = 1;
    bool ended_ = false;
    bool afterCr_ = false;  // the last byte fed was a CR: an LF next is part of its line end
};

// The rows a whole file's content fills (kKeyCount rows; unfilled rows empty).
QList<KeyCodeRow> ParseKeyCodeFile(const QByteArray& content);

struct KeyCodeFileRead {
    bool found = false;  // no file at the path: nothing to read, nothing to report
    bool readOk = true;  // false: opening or reading failed ("Can't Open ! ... ")
    QString why;         // the system's reason when !readOk
    QList<KeyCodeRow> rows = EmptyKeyCodeRows();  // what was read before any failure
    std::optional<KeyCodeFileProblem> problem;    // see KeyCodeFileReader::problem()
};

KeyCodeFileRead ReadKeyCodeFile(const QString& path);

// Rows without a Tx Code lose their Delimit, Repeat and Comments. Returns the
// last key that has a Tx Code, 0 if none.
int CleanKeyCodeRows(QList<KeyCodeRow>& rows);

// The file's content for keys 1 to `lastRow`. A key without a Tx Code is
// written with empty fields and codes 0. No rows, no lines.
QByteArray FormatKeyCodeFile(const QList<KeyCodeRow>& rows, int lastRow);

// Replaces the file at `path` with FormatKeyCodeFile(rows, lastRow). The new
// content goes to a temporary file in the same folder that is renamed over
// the old one only once it is complete, so a failed save leaves the previous
// table as it was. A file marked read-only is not replaced. Returns false
// when the file could not be written ("Can't Save ! ... "); `why` (if given)
// then says why, as AtomicFile::write does.
bool WriteKeyCodeFile(const QString& path, const QList<KeyCodeRow>& rows, int lastRow,
                      QString* why = nullptr);
