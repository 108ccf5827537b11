#pragma once
// The command line of vserlnk as read: the command word, the words after
// it, the options every command shares, and each command's own options as
// given. Every option is known here, whichever command takes it, so that
// one given to the wrong command is named as such; each value is checked
// as it is read.
#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "cli/PortJob.h"
#include "cli/Progress.h"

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
};

// How a job's progress is shown: a bar on a terminal for one port; one line
// per stage where a bar would garble (several ports, a pipe or a file);
// what was asked for with --progress. A batch's child shows what its parent
// chose.
ProgressMode ShownProgress(const CommonOptions& o);

class CommandLine {
  public:
    // Reads the arguments (the program's name first); on a usage error
    // says why (one line) and returns nothing. `--` ends the options: what
    // follows are lines or files, even when they begin with "-".
    static std::optional<CommandLine> parse(const QStringList& args);

    QString command;         // the command word
    QStringList positional;  // the words after it
    QStringList jobWords;    // watch: its job, everything after its "--"
    bool help = false;
    bool version = false;
    CommonOptions common;

    // A command's own options by their long names ("verify", "quiet-ms").
    bool isSet(const QString& name) const { return given_.contains(name); }
    // As checked: a model or a parity in capitals, a receiver id trimmed.
    QString value(const QString& name) const { return given_.value(name).value(0); }
    QStringList values(const QString& name) const { return given_.value(name); }
    // A number option (checked positive); `fallback` when not given.
    int number(const QString& name, int fallback) const;

  private:
    QHash<QString, QStringList> given_;
};
