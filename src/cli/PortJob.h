#pragma once
// One job of the command-line tool on one port: open it with the settings
// of the window tool (or the ones given), talk to the receiver, close it.
#include <QByteArray>
#include <QByteArrayList>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "cli/ExitStatus.h"
#include "cli/JobKind.h"
#include "cli/Progress.h"
#include "core/commands/KeyCodes.h"

struct LineOverrides {
    std::optional<int> baudRate;
    std::optional<QByteArray> parity;
    std::optional<int> stopBits;
};

struct PortJob {
    JobKind kind = JobKind::Version;
    QByteArray port;
    QString file;
    QByteArrayList lines;  // send
    bool verify = false;
    bool force = false;  // firmware, table write: send a file that fails the check
    // firmware: the receiver model the image is for ("KQ24"; empty: the one
    // this build serves); a receiver that names another model in its version
    // reply is refused unless forced.
    QByteArray model;
    int quietMs = 500;  // send: how long the receiver is quiet once it has said all
    int timeoutS = 0;   // send: the limit for the whole send; 0: none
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

// Runs the job on the user-interface thread of a QCoreApplication. Its
// stages and the progress of long transfers go to `progress` (nullptr:
// none).
PortResult RunPortJob(const PortJob& job, JobProgress* progress = nullptr);

// The result as a JSON object: what --json shows (see the manual page), and
// how the process that served a port hands its result to the run that
// started it (the object as one line); and that line read back.
QJsonObject ResultToJson(const PortResult& result);
std::optional<PortResult> ResultFromJson(const QByteArray& json);
