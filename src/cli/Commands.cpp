#include "cli/Commands.h"

#include <algorithm>
#include <vector>

#include "cli/Output.h"

namespace {

// In the order of the help.
const Command* const kCommands[] = {&kPortsCommand, &kVersionCommand, &kIdentifyCommand,
                                    &kSendCommand,  &kTableCommand,   &kFirmwareCommand,
                                    &kWatchCommand, &kJournalCommand};

// The words that did-you-mean offers.
QStringList shownWords() {
    QStringList words;
    for (const Command* c : kCommands)
        if (c->usage) words << QLatin1String(c->word);
    return words;
}

const char* const kUsageHead = "Usage: vserlnk COMMAND [OPTIONS] [--] [ARGUMENTS]\n\nCommands:\n";

const char* const kUsageOptions =
    "\n"
    "Options (also as --option=value; -- ends the options):\n"
    "  -p, --port P      a port: a path, a name under /dev (ttyUSB0, pts/1), a\n"
    "                    /dev/serial/by-id name, or COMn; may be given many times, each\n"
    "                    port is then served at the same time; without it, the port in\n"
    "                    VSERLNK_PORT, else the only receiver that answers a probe\n"
    "  -j, --json        machine-readable results on standard output: one object\n"
    "                    for one port, an array for several (see the manual page)\n"
    "  -b, --baud N, --parity NONE|ODD|EVEN, --stop-bits 1|2\n"
    "                    line settings instead of those of the window tool's settings file\n"
    "  --quiet-ms N      (send) how long to wait for more replies; 500 by default\n"
    "  --timeout S       (send) fail (status 1) when the receiver is not quiet after\n"
    "                    S seconds in all; without it, send waits as long as replies\n"
    "                    keep coming (Ctrl-C stops it)\n"
    "  --progress MODE   on standard error: lines (one per port and stage), json (one\n"
    "                    object per line: port, stage, done, total) or none; by default\n"
    "                    a bar with the share done and the time left on a terminal for\n"
    "                    one port, else lines\n"
    "  -q, --quiet       errors and the exit status only: no progress, no summary, no\n"
    "                    notes (what the command is for still goes to standard output:\n"
    "                    a version, replies, a table to -, JSON)\n"
    "  -v, --verbose     traces every line sent (>) and received (<) on standard\n"
    "                    error, with the seconds since the start and the port\n"
    "  --journal-server CONNINFO\n"
    "                    the PostgreSQL journal server that the journal's rows go\n"
    "                    to after each job (postgresql://... or 'host=... dbname=...';\n"
    "                    the password only in ~/.pgpass, PGPASSFILE or PGPASSWORD);\n"
    "                    else VSERLNK_JOURNAL_SERVER, else Server= in the [Journal]\n"
    "                    section of the settings file; the station's name in the rows:\n"
    "                    VSERLNK_STATION, else Station= there, else the host name\n"
    "  -h, --help        this text; COMMAND --help: that command's part of it\n"
    "  -V, --version     the program's name and version\n"
    "\n"
    "Exit status: 0 all succeeded, 1 a receiver failed, refused or did not answer,\n"
    "2 wrong usage or a file that cannot be read (or an image for another model),\n"
    "3 a port could not be opened or vanished (cable pulled), 4 the output could not\n"
    "be written (a full disk, a closed standard output), 130 (SIGINT, Ctrl-C),\n"
    "143 (SIGTERM) or 141 (SIGPIPE, the reader of the output gone): stopped; only\n"
    "the lines that put the receiver back were sent after it, and the message says\n"
    "where it was left.\n";

}  // namespace

const Command* FindCommand(const QString& word) {
    for (const Command* c : kCommands)
        if (word == QLatin1String(c->word)) return c;
    return nullptr;
}

void SayNoSuchCommand(const QString& word) {
    if (word.isEmpty())
        PrintError(QStringLiteral("no command given (see vserlnk --help)"));
    else
        PrintError(QStringLiteral("unknown command '%1'%2 (see vserlnk --help)")
                       .arg(word, DidYouMean(word, shownWords())));
}

QString Nearest(const QString& word, const QStringList& candidates) {
    const auto distance = [](const QString& a, const QString& b) {
        std::vector<qsizetype> row(size_t(b.size()) + 1);
        for (qsizetype j = 0; j <= b.size(); ++j) row[size_t(j)] = j;
        for (qsizetype i = 1; i <= a.size(); ++i) {
            qsizetype diagonal = row[0];
            row[0] = i;
            for (qsizetype j = 1; j <= b.size(); ++j) {
                const qsizetype above = row[size_t(j)];
                row[size_t(j)] = std::min({row[size_t(j)] + 1, row[size_t(j - 1)] + 1,
                                           diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row.back();
    };
    QString best;
    qsizetype bestDistance = 3;
    for (const QString& c : candidates) {
        const qsizetype d = distance(word.toLower(), c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

QString DidYouMean(const QString& word, const QStringList& candidates) {
    const QString meant = Nearest(word, candidates);
    return meant.isEmpty() ? QString() : QStringLiteral(" (did you mean '%1'?)").arg(meant);
}

bool OwnOptionsFit(const CommandLine& line) {
    for (const Command* c : kCommands) {
        if (!c->ownOptions || line.command == QLatin1String(c->word)) continue;
        for (const char* const* name = c->ownOptions; *name; ++name) {
            if (!line.isSet(QLatin1String(*name))) continue;
            PrintError(QStringLiteral("--%1 belongs to '%2'")
                           .arg(QLatin1String(*name), QLatin1String(c->word)));
            return false;
        }
    }
    return true;
}

QByteArray UsageText(const QString& command) {
    QByteArray text = kUsageHead;
    const Command* one = FindCommand(command);
    if (one && one->usage) {
        text = QByteArray("Usage: vserlnk ") + one->word + " ...\n\n";
        text += one->usage;
    } else {
        for (const Command* c : kCommands)
            if (c->usage) text += c->usage;
    }
    return text + kUsageOptions;
}
