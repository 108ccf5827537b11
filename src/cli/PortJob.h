#pragma once
// One job of the command-line tool on one port: open it with the settings
// of the window tool (or the ones given), talk to the receiver, close it.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/commands/KeyCodes.h"

// Exit status of the command-line tool.
enum ExitStatus : int {
    kExitOk = 0,
    kExitReceiverFailed = 1,  // failed, or did not answer
    kExitUsage = 2,           // wrong usage, or a file that cannot be read
    kExitPortUnavailable = 3,
};
// A job stopped by a signal: 128 + its number (130 for Ctrl-C, 143 for
// SIGTERM), as a shell reports a program the signal ended.
int InterruptedStatus();

struct LineOverrides {
    std::optional<int> baudRate;
    std::optional<QByteArray> parity;
    std::optional<int> stopBits;
};

struct PortJob {
    // "version", "send", "table-write", "table-read", "table-verify", "firmware", "probe",
    // "check-image" (the firmware image only, no port), "identify" (the version and, from a
    // radio receiver, its own device id)
    QString command;
    QByteArray port;
    QString file;
    QByteArrayList lines;  // send
    bool verify = false;
    bool force = false;  // firmware, table write: send a file that fails the check
    // firmware: the receiver model the image is for ("KQ24"); a receiver
    // that names another model in its version reply is refused unless forced.
    QByteArray model;
    int quietMs = 500;
    int timeoutS = 0;  // send: the limit for the whole send; 0: none
    // send: each reply line, as it arrives; without it the result's output
    // keeps the last kOutputLines of them.
    std::function<void(const QByteArray&)> reply;
    LineOverrides line;
    // The receiver's own device id where the caller learnt it before (a
    // watch asks each receiver first); the journal's row names it.
    QByteArray knownId;
    // table read of a batch or a watch: the run's list of the files its
    // jobs write (see OutputClaims); empty: this job is the run's only one.
    QString claims;
    // table write: `file` is a copy of the table read from standard input,
    // which the journal names as such.
    bool fromStandardInput = false;
    // table write, table verify: the table as a check of `file` read it
    // already (then the file is not read again); none: the job reads it.
    std::optional<QList<KeyCodeRow>> rows;
};

// The files that the jobs of one run (a batch, a watch) write: two jobs
// never write one file. The run makes the list before its jobs start and
// removes it afterwards; each job claims its file in it before writing, and
// a file claimed already is refused with the port that claimed it. Claims
// are taken under a lock, so jobs running at the same time cannot both win.
namespace OutputClaims {
// A new, empty list for a run; its path (empty when none could be made).
QString create();
// Claims `file` (an absolute, clean path) for `port`. False when another
// port's job of the run claimed it first; `holder` names that port.
bool claim(const QString& claims, const QString& file, const QByteArray& port, QByteArray* holder);
}  // namespace OutputClaims

// How much of a send's replies a result keeps (JSON, a batch's child): the
// last lines, at most this many and this many bytes. A receiver may send
// without end; what falls off the front is counted in `dropped`.
inline constexpr int kOutputLines = 1000;
inline constexpr qsizetype kOutputBytes = 1024 * 1024;

struct PortResult {
    QByteArray port;
    QByteArray receiver;  // the receiver's version reply, as far as it was heard
    QByteArray id;        // the receiver's own device id, where the job learnt it
    int status = kExitOk;
    QString result;  // "ok", or one line saying what went wrong
    double seconds = 0;
    QByteArrayList output;  // lines for standard output (replies, the version)
    qint64 dropped = 0;     // replies left out of `output` to keep it bounded
    QByteArray table;       // table read to "-": the file's bytes, for standard output
    // Why the job's row could not go into the journal of changes, with the
    // journal's path; empty when it went in or the job changed nothing.
    QString journal;
};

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

// Runs the job on the user-interface thread of a QCoreApplication. Progress
// of long transfers goes to `progress` (nullptr: none).
class JobProgress {
  public:
    virtual ~JobProgress() = default;
    virtual void step(qint64 done, qint64 total) = 0;
    // A stage of the job begins ("setup mode", "writing 70 keys", ..., "done").
    virtual void stage(const QString& /*name*/) {}
};
PortResult RunPortJob(const PortJob& job, JobProgress* progress = nullptr);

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

// The result as one JSON object (compact, one line) and back.
QByteArray ResultToJson(const PortResult& result);
std::optional<PortResult> ResultFromJson(const QByteArray& json);
