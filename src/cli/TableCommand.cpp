// vserlnk table: write a key-code table file to receivers (and verify
// it), read a receiver's table into a file, compare one with a file, and
// check a file without a port.
#include "cli/TableCommand.h"

#include <QFile>
#include <QTemporaryFile>

#include "cli/Batch.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/TableFile.h"
#include "core/files/KeyCodeFile.h"
#include "platform/SmallFile.h"

namespace {

const char* const kUsage =
    "  table write FILE -p P [--verify] [--force]\n"
    "                                       checks, then writes a key-code table file\n"
    "                                       (.Csv/.Txt); --verify reads it back and\n"
    "                                       compares; --force sends a file that fails\n"
    "                                       the check\n"
    "  table read FILE -p P                 reads the receiver's table into FILE, once\n"
    "                                       it has arrived whole; with several ports\n"
    "                                       FILE holds {port} (the port's name) or {id}\n"
    "                                       (the receiver's device id); two receivers\n"
    "                                       of one run never write one file\n"
    "                                       FILE - : standard input (write) or output\n"
    "                                       (read, one port)\n"
    "  table verify FILE -p P               compares the receiver's table with FILE,\n"
    "                                       writing nothing: exit 0 'ok, same', or 1\n"
    "                                       naming the first key that differs\n"
    "  table check FILE                     the check 'table write' makes, without a\n"
    "                                       port: exit 0, or 2 naming the first bad line\n";

const QStringList kSubcommands{"write", "read", "verify", "check"};

const Option kVerify{
    .name = "verify", .elsewhere = Elsewhere::RefusedByJobs, .kinds = {JobKind::TableWrite}};
const Option kForce{
    .name = "force", .elsewhere = Elsewhere::RefusedByJobs, .kinds = {JobKind::TableWrite}};

struct TableOptions {
    QString subcommand;   // write, read, verify, check
    QString file;         // "-": standard input (write, verify, check) or output (read)
    bool verify = false;  // write: read it back and compare
    bool force = false;   // write: send a file that fails the check

    explicit TableOptions(const CommandLine& line)
        : subcommand(line.positional.value(0)),
          file(line.positional.value(1)),
          verify(line.isSet(kVerify)),
          force(line.isSet(kForce)) {}
};

// A table given as "-" is read from standard input once, before anything
// else, up to one byte above the largest table (so that the check can tell).
bool copyStandardInput(QTemporaryFile& copy) {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly) || !copy.open()) return false;
    const SmallFile read = ReadSmallFile(in, kKeyCodeFileLimit);
    if (read.status == SmallFile::Status::Failed) return false;
    return copy.write(read.bytes) == read.bytes.size() && copy.flush();
}

std::optional<JobRequest> tableJob(const CommandLine& line) {
    const TableOptions o(line);
    const QStringList& p = line.positional;
    const std::optional<JobKind> kind = JobKindOfWords(line.command, o.subcommand);
    if (!p.isEmpty() && !kSubcommands.contains(p[0])) {
        PrintError(QStringLiteral("unknown table command '%1'%2 (see vserlnk table --help)")
                       .arg(p[0], DidYouMean(p[0], kSubcommands)));
        return std::nullopt;
    }
    if (p.size() != 2 || !kind) return WrongUse(line.command);
    JobRequest r = NewJobRequest(line, *kind, {o.file});
    r.job.file = o.file;
    if (*kind == JobKind::TableWrite) {
        r.job.verify = o.verify;
        r.job.force = o.force;
    }
    if (!JobOptionsFit(line, r)) return std::nullopt;
    if (*kind == JobKind::TableRead && o.file == QLatin1String("-") &&
        (r.options.ports.size() > 1 || r.options.json)) {
        PrintError(
            QStringLiteral("table read - writes one table to standard output: one port, no "
                           "--json"));
        return std::nullopt;
    }
    if (*kind == JobKind::TableRead && r.options.ports.size() > 1 && !r.options.child &&
        !NamesThePort(o.file)) {
        // Every receiver's table would go to the same file, the last one winning.
        PrintError(
            QStringLiteral("with several ports, FILE names each one's file by {port} or {id}"));
        return std::nullopt;
    }
    return r;
}

// vserlnk table check FILE: the check a table write makes, without a port.
int checkTable(const CommandLine& line, const QString& file) {
    const bool fromStdin = file == QLatin1String("-");
    QTemporaryFile copy;
    QString path = file;
    if (fromStdin) {
        if (!copyStandardInput(copy)) {
            PrintError(QStringLiteral("cannot read the table from standard input"));
            return kExitUsage;
        }
        path = copy.fileName();
    }
    // The line it prints is what the command is for: --quiet keeps it.
    return CheckTableOnce(path, false, fromStdin ? QStringLiteral("standard input") : file,
                          !line.common.json);
}

int runTable(const CommandLine& line) {
    const TableOptions o(line);
    if (o.subcommand == QLatin1String("check")) {
        if (line.positional.size() != 2 || line.common.portsGiven) {
            PrintError(
                QStringLiteral("wrong use of 'table check': vserlnk table check FILE (no port)"));
            return kExitUsage;
        }
        return checkTable(line, o.file);
    }
    std::optional<JobRequest> request = tableJob(line);
    if (!request) return kExitUsage;
    PortJob& job = request->job;
    const bool child = request->options.child;
    const bool tableFile = job.kind == JobKind::TableWrite || job.kind == JobKind::TableVerify;
    QTemporaryFile stdinCopy;
    QString shownFile = job.file;
    if (tableFile && job.file == QLatin1String("-") && !child) {
        shownFile = QStringLiteral("standard input");
        if (!copyStandardInput(stdinCopy)) {
            PrintError(QStringLiteral("cannot read the table from standard input"));
            return kExitUsage;
        }
        // Every port's job reads the copy.
        job.file = request->arguments[0] = stdinCopy.fileName();
        job.fromStandardInput = true;
    }
    // Until the table has been read from standard input, Ctrl-C ends the
    // program at once: nothing is open, nothing was sent.
    StopCleanlyOnSignals();
    if (tableFile && !child) {
        // Once for every port, before any is opened; one port's job sends
        // the very rows checked (a batch's children each read the file once).
        QList<KeyCodeRow> rows;
        const bool tell = !request->options.json && !request->options.quiet;
        if (const int status = CheckTableOnce(job.file, job.force, shownFile, tell, &rows))
            return status;
        job.rows = rows;
    }
    JobOutput output;
    output.summary = true;
    output.table = job.kind == JobKind::TableRead && job.file == QLatin1String("-");
    return RunJobOnPorts(*request, output);
}

}  // namespace

int CheckTableOnce(const QString& file, bool force, const QString& shown, bool tell,
                   QList<KeyCodeRow>* rows) {
    const TableFileCheck table = CheckTableFile(file, force, shown);
    if (rows) *rows = table.rows;
    if (table.status != kExitOk) {
        PrintError(table.message);
        return table.status;
    }
    if (!table.message.isEmpty())
        PrintError(table.message + QStringLiteral("; sending it all the same (--force)"));
    if (tell)
        WriteOutput(QStringLiteral("%1: %2 keys, %3 with a code\n")
                        .arg(Printable(shown))
                        .arg(kKeyCount)
                        .arg(table.codes)
                        .toUtf8());
    return kExitOk;
}

const Command kTableCommand{"table", kUsage, &runTable, &tableJob, {&kVerify, &kForce}};
