#pragma once
// The options every command of vserlnk takes, declared here once: the ports,
// the line, the output and how the run reports itself, and those a run gives
// the processes it starts. A command's own options are declared beside it.
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <optional>

#include "cli/Option.h"
#include "cli/PortJob.h"
#include "cli/Progress.h"

class CommandLine;

// The common options as a command line gives them, checked.
struct CommonOptions {
    // The ports: -p, else VSERLNK_PORT (see PortSelection.h).
    QByteArrayList ports;
    bool portsGiven = false;  // --port on the command line (not VSERLNK_PORT)
    LineOverrides line;       // -b, --parity, --stop-bits
    bool json = false;
    bool quiet = false;    // errors and the exit status only
    bool verbose = false;  // trace every line on the link
    // --progress; none: chosen by where standard error goes (ShownProgress)
    std::optional<ProgressMode> progress;
    // Between a run and the processes it starts for its ports (Batch.h):
    bool child = false;      // one port of a batch or a watch: one JSON line, nothing else
    QByteArray knownId;      // a watch's job: the receiver's own id, as the watch learnt it
    QString claims;          // the run's list of the files its jobs write
    bool fromStdin = false;  // FILE is the copy of a table read from standard input
    // --journal-server: the connection string of the journal server (else
    // VSERLNK_JOURNAL_SERVER, else the settings file's; see JournalServer.h)
    QString journalServer;
    bool help = false;     // the help, instead of the command
    bool version = false;  // the program's version, instead of the command
};

// The declarations, in the order of the help's list of options: those of
// the ports, the output and the line come first, then the commands' own
// options that the list describes, then those of how the run reports
// itself; the ones only between a run and its processes are in no help.
struct CommonOptionDeclarations {
    QList<const Option*> first, last, betweenRuns;
    QList<const Option*> all() const { return first + last + betweenRuns; }
};
const CommonOptionDeclarations& CommonOptionList();

// The common options of a command line whose values are checked already;
// says what is wrong with them together (one line) and gives nothing.
std::optional<CommonOptions> ReadCommonOptions(const CommandLine& line);

// How a job's progress is shown: a bar on a terminal for one port; one line
// per stage where a bar would garble (several ports, a pipe or a file);
// what was asked for with --progress. A batch's child shows what its parent
// chose.
ProgressMode ShownProgress(const CommonOptions& o);
