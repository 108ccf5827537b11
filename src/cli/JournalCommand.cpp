// vserlnk journal: the rows of the journal of changes, oldest first.
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "core/journal/Journal.h"

namespace {

const char* const kUsage =
    "  journal [--receiver ID] [--since DATE] [--json | --csv]\n"
    "                                       the journal of changes: every table write,\n"
    "                                       firmware update, line change and setup\n"
    "                                       action of this tool and the window tool,\n"
    "                                       oldest first, in local time (JSON and CSV:\n"
    "                                       UTC); --receiver: of one receiver (its\n"
    "                                       device id); --since: at or after DATE, a\n"
    "                                       local date or time (2026-12-15,\n"
    "                                       '2026-12-15 09:30'; UTC when it ends in Z,\n"
    "                                       another zone with +hh:mm); --csv: CSV with a\n"
    "                                       header\n";

// No other command takes these.
const char* const kOwnOptions[] = {"csv", "receiver", "since", nullptr};

struct JournalOptions {
    QString receiver;                // the rows of this receiver id
    std::optional<QDateTime> since;  // rows at or after
    bool json = false;
    bool csv = false;

    explicit JournalOptions(const CommandLine& line)
        : receiver(line.value(QStringLiteral("receiver"))),
          since(line.isSet(QStringLiteral("since"))
                    ? Journal::parseTime(line.value(QStringLiteral("since")))
                    : std::nullopt),
          json(line.common.json),
          csv(line.isSet(QStringLiteral("csv"))) {}
};

// A field of a CSV record: quoted when it holds a comma, a quote or a line
// break, a quote doubled inside (RFC 4180). A field that a spreadsheet
// would take for a formula (beginning with "=", "+", "-", "@", a tab or a
// carriage return) gets a "'" before it, as such files usually do.
QByteArray csvField(const QString& text) {
    QByteArray field = text.toUtf8();
    if (!field.isEmpty() && QByteArray("=+-@\t\r").contains(field[0])) field.prepend('\'');
    if (!field.contains(',') && !field.contains('"') && !field.contains('\r') &&
        !field.contains('\n'))
        return field;
    field.replace('"', "\"\"");
    return '"' + field + '"';
}

// It takes nothing but its own options and the output's.
bool usedRightly(const CommandLine& line, const JournalOptions& o) {
    if (!line.positional.isEmpty()) {
        PrintError(QStringLiteral("wrong use of 'journal' (see vserlnk --help)"));
        return false;
    }
    if (o.json && o.csv) {
        PrintError(QStringLiteral("--json or --csv, not both"));
        return false;
    }
    // VSERLNK_PORT, set for a script's other commands, is no --port here.
    if (line.common.portsGiven) {
        PrintError(QStringLiteral("'journal' takes no --port: it lists every port's changes"));
        return false;
    }
    return true;
}

int runJournal(const CommandLine& line) {
    const JournalOptions o(line);
    if (!usedRightly(line, o)) return kExitUsage;
    const Journal::Filter filter{o.receiver, o.since};
    QString why;
    const QString file = Journal::path();
    const std::optional<QList<JournalRow>> rows = Journal::read(filter, &why, file);
    if (!rows) {
        PrintError(QStringLiteral("cannot read the journal: %1 (%2)").arg(why, file));
        return kExitUsage;
    }
    // A person at a terminal reads local time; JSON, CSV and a table that
    // goes to a program keep the rows' UTC.
    const bool local = !o.json && !o.csv && ::isatty(STDOUT_FILENO);
    const auto fields = [local](const JournalRow& r) {
        return QStringList{local ? Journal::localTimeText(r.time) : Journal::timeText(r.time),
                           r.program,
                           r.port,
                           r.adapter,
                           r.receiver,
                           r.receiverId,
                           r.operation,
                           r.file,
                           r.sha256,
                           r.result};
    };
    QByteArray text;
    if (o.json) {
        static const QStringList keys{"time",       "program",   "port", "adapter", "receiver",
                                      "receiverId", "operation", "file", "sha256",  "result"};
        QJsonArray all;
        for (const JournalRow& r : *rows) {
            const QStringList values = fields(r);
            QJsonObject entry;
            for (qsizetype i = 0; i < keys.size(); ++i) entry.insert(keys[i], values[i]);
            all.append(entry);
        }
        text = QJsonDocument(all).toJson();
    } else if (o.csv) {
        text = "time,program,port,adapter,receiver,receiver_id,operation,file,sha256,result\r\n";
        for (const JournalRow& r : *rows) {
            QByteArrayList record;
            for (const QString& f : fields(r)) record << csvField(f);
            text += record.join(',') + "\r\n";
        }
    } else {
        text = "TIME\tPROGRAM\tPORT\tADAPTER\tRECEIVER\tID\tOPERATION\tFILE\tSHA-256\tRESULT\n";
        for (const JournalRow& r : *rows) {
            QByteArrayList cells;
            for (const QString& f : fields(r)) cells << TableCell(f);
            text += cells.join('\t') + '\n';
        }
    }
    WriteOutput(text);
    return kExitOk;
}

}  // namespace

const Command kJournalCommand{"journal", kUsage, &runJournal, nullptr, kOwnOptions};
