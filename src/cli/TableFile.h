#pragma once
// Key-code table files as vserlnk reads and writes them: the check of a file
// before it goes to a receiver, the names of the files a table read writes,
// and the list that keeps the jobs of one run from writing one file twice.
#include <QByteArray>
#include <QList>
#include <QString>

#include "cli/ExitStatus.h"
#include "core/commands/KeyCodes.h"

// A key-code table file checked before it goes to a receiver. Refused
// (kExitUsage, `message` says why) when it cannot be read, is larger than any
// table can be, or, unless forced, is not a table; forced, `message` names
// the problem that was overridden.
struct TableFileCheck {
    int status = kExitOk;
    QString message;
    QList<KeyCodeRow> rows;  // kKeyCount rows, cleaned as a save cleans them
    int codes = 0;           // keys with a Tx Code
};
// `shownAs` names the file in messages (empty: the path).
TableFileCheck CheckTableFile(const QString& path, bool force, const QString& shownAs = {});

// The name of a table file read from the receiver on `port`: "{port}" in
// `pattern` becomes the port's name (its path under /dev, "/" as "-":
// "ttyUSB0", "pts-3"), "{id}" the receiver's own device id in a form safe in
// a file name (IdForFileName).
QString TableFileName(const QString& pattern, const QByteArray& port, const QByteArray& id);
// A receiver's id as a part of a file name: letters, digits, "-" and "_"
// stay, every other byte (a blank, a control byte shown as "00h", a "/",
// an 8-bit byte, a leading ".") becomes "%" and two hex digits, so that any
// id gives a readable name of one folder and two ids never give one name.
QString IdForFileName(const QByteArray& id);
inline bool NamesThePort(const QString& pattern) {
    return pattern.contains(QLatin1String("{port}")) || pattern.contains(QLatin1String("{id}"));
}

// The files that the jobs of one run (a batch, a watch) write: two jobs
// never write one file. The run makes the list before its jobs start and
// releases it afterwards; each job claims its file in it before writing, and
// a file claimed already is refused with the port that claimed it. Claims
// are taken under a lock, so jobs running at the same time cannot both win.
namespace OutputClaims {
// A new, empty list for a run; its path (empty when none could be made).
// It lives in memory and needs no clean-up: the jobs the run starts
// inherit it, and it goes with the last of them.
QString create();
// The run is done with its list.
void release(const QString& claims);
// Claims `file` (an absolute, clean path) for `port`. False when another
// port's job of the run claimed it first; `holder` names that port.
bool claim(const QString& claims, const QString& file, const QByteArray& port, QByteArray* holder);
}  // namespace OutputClaims
