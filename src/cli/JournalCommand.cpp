// vserlnk journal: the rows of the journal of changes, oldest first, of this
// station or of the journal server; vserlnk journal sync: forwarding now.
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "core/journal/Forwarding.h"
#include "core/journal/Journal.h"
#include "core/journal/JournalServer.h"
#include "core/link/Settings.h"

namespace {

const char* const kUsage =
    "  journal [--server] [--receiver ID] [--since DATE] [--station NAME] [--sha256 HEX] "
    "[--json | --csv]\n"
    "                                       the journal of changes: every table write,\n"
    "                                       firmware update, line change and setup\n"
    "                                       action of this tool and the window tool,\n"
    "                                       oldest first, on a terminal in local time\n"
    "                                       (to a pipe or file, and as JSON or CSV: in\n"
    "                                       UTC, ending in Z); --receiver: of one receiver (its\n"
    "                                       device id); --since: at or after DATE, a\n"
    "                                       local date or time (2026-12-15,\n"
    "                                       '2026-12-15 09:30'; UTC when it ends in Z,\n"
    "                                       another zone with +hh:mm); --csv: CSV with a\n"
    "                                       header; --server: the journal server's rows,\n"
    "                                       every station's, with a STATION column;\n"
    "                                       --station: of one station; --sha256: that\n"
    "                                       sent the file with this SHA-256\n"
    "  journal sync                         sends the rows the journal server lacks now\n"
    "                                       and says how many went and how many wait\n";

// No other command takes these.
const Option kCsv{.name = "csv", .elsewhere = Elsewhere::Refused};
const Option kReceiver{
    .name = "receiver",
    .value = "ID",
    .normal = [](const QString& given) { return given.trimmed(); },
    .check =
        [](const Option&, const QString& value) {
            return value.isEmpty() ? QStringLiteral("--receiver needs a device id") : QString();
        },
    .elsewhere = Elsewhere::Refused,
};
const Option kSince{
    .name = "since",
    .value = "DATE",
    .check =
        [](const Option&, const QString& value) {
            return Journal::parseTime(value)
                       ? QString()
                       : QStringLiteral(
                             "--since takes a date or a time (2026-12-15, '2026-12-15 "
                             "09:30', 2026-12-15T09:30:00Z), not '%1'")
                             .arg(value);
        },
    .elsewhere = Elsewhere::Refused,
};
const Option kServer{.name = "server", .elsewhere = Elsewhere::Refused};
const Option kStation{.name = "station", .value = "NAME", .elsewhere = Elsewhere::Refused};
const Option kSha256{.name = "sha256", .value = "HEX", .elsewhere = Elsewhere::Refused};

struct JournalOptions {
    QString receiver;                // the rows of this receiver id
    std::optional<QDateTime> since;  // rows at or after
    QString station;                 // and of this station
    QString sha256;                  // and that sent this file
    bool server = false;             // the journal server's rows
    bool json = false;
    bool csv = false;

    explicit JournalOptions(const CommandLine& line)
        : receiver(line.value(kReceiver)),
          since(line.isSet(kSince) ? Journal::parseTime(line.value(kSince)) : std::nullopt),
          station(line.value(kStation)),
          sha256(line.value(kSha256).trimmed()),
          server(line.isSet(kServer)),
          json(line.common.json),
          csv(line.isSet(kCsv)) {}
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
    if (!line.positional.isEmpty() && line.positional != QStringList{QStringLiteral("sync")}) {
        PrintError(QStringLiteral("wrong use of 'journal' (see vserlnk --help)"));
        return false;
    }
    if (o.json && o.csv) {
        PrintError(QStringLiteral("--json or --csv, not both"));
        return false;
    }
    // A file's SHA-256 is 64 hexadecimal digits: anything else would match
    // no row and say nothing about why.
    static const QRegularExpression sha256(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!o.sha256.isEmpty() && !sha256.match(o.sha256).hasMatch()) {
        PrintError(QStringLiteral("--sha256 takes a SHA-256 as 64 hexadecimal digits (sha256sum "
                                  "FILE gives it), not '%1'")
                       .arg(o.sha256));
        return false;
    }
    if (!line.positional.isEmpty() && (o.server || o.json || o.csv || !o.receiver.isEmpty() ||
                                       o.since || !o.station.isEmpty() || !o.sha256.isEmpty())) {
        PrintError(QStringLiteral("'journal sync' lists nothing: it takes no listing options"));
        return false;
    }
    // VSERLNK_PORT, set for a script's other commands, is no --port here.
    if (line.common.portsGiven) {
        PrintError(QStringLiteral("'journal' takes no --port: it lists every port's changes"));
        return false;
    }
    return true;
}

// The configured journal server, or why there is none.
std::optional<JournalServer::Config> serverOf(const CommandLine& line) {
    QString why;
    std::optional<JournalServer::Config> server =
        JournalServer::configured(line.common.journalServer, &why);
    if (!server && why.isEmpty())
        why = QStringLiteral(
                  "no journal server: give --journal-server, VSERLNK_JOURNAL_SERVER or Server= in "
                  "the [Journal] section of %1")
                  .arg(SettingsFilePath());
    if (!server) PrintError(why);
    return server;
}

// vserlnk journal sync
int runSync(const CommandLine& line) {
    const std::optional<JournalServer::Config> server = serverOf(line);
    if (!server) return kExitUsage;
    // The server is asked even when nothing waits: a sync tries the
    // configuration, and the tables' owner makes them so.
    Journal::Forwarded round;
    round.why = JournalServer::Session(*server).makeTables();
    if (round.why.isEmpty()) {
        round = Journal::forward(*server);
    } else {
        QString why;
        const std::optional<Journal::Outbox> box = Journal::unsent(0, &why);
        round.waiting = box ? box->waiting : 0;
    }
    if (!round.why.isEmpty()) {
        PrintError(Journal::notReachedText(round, *server));
        return kExitReceiverFailed;
    }
    WriteOutput(
        QStringLiteral("%1 %2 sent to the journal server (%3); %4 wait\n")
            .arg(round.sent)
            .arg(round.sent == 1 ? QStringLiteral("row") : QStringLiteral("rows"), server->shown())
            .arg(round.waiting)
            .toUtf8());
    return kExitOk;
}

int runJournal(const CommandLine& line) {
    const JournalOptions o(line);
    if (!usedRightly(line, o)) return kExitUsage;
    if (!line.positional.isEmpty()) return runSync(line);
    QString why;
    std::optional<QList<JournalRow>> rows;
    if (o.server) {
        const std::optional<JournalServer::Config> server = serverOf(line);
        if (!server) return kExitUsage;
        rows = JournalServer::read(*server, {{o.receiver, o.since}, o.station, o.sha256}, &why);
        if (!rows) {
            PrintError(QStringLiteral("cannot read the journal server: %1 (%2)")
                           .arg(why, server->shown()));
            return kExitReceiverFailed;
        }
    } else {
        const QString file = Journal::path();
        rows = Journal::read({o.receiver, o.since}, &why, file);
        if (!rows) {
            PrintError(QStringLiteral("cannot read the journal: %1 (%2)").arg(why, file));
            return kExitUsage;
        }
        rows->removeIf([&o](const JournalRow& r) {
            return (!o.station.isEmpty() && r.station != o.station) ||
                   (!o.sha256.isEmpty() && r.sha256.compare(o.sha256, Qt::CaseInsensitive) != 0);
        });
    }
    // A person at a terminal reads local time; JSON, CSV and a table that
    // goes to a program keep the rows' UTC.
    const bool local = !o.json && !o.csv && ::isatty(STDOUT_FILENO);
    // The server's rows say which station wrote them.
    const bool stations = o.server;
    // A row that never got its result: said as such to a person; JSON and
    // CSV keep the word itself.
    const bool plain = !o.json && !o.csv;
    const auto result = [plain](const JournalRow& r) {
        return plain && r.result == Journal::kStartedResult
                   ? QStringLiteral(
                         "started, no result (the job still runs, or ended without "
                         "one: killed, a power cut)")
                   : r.result;
    };
    const auto fields = [local, stations, &result](const JournalRow& r) {
        QStringList f{local ? Journal::localTimeText(r.time) : Journal::timeText(r.time),
                      r.program,
                      r.port,
                      r.adapter,
                      r.receiver,
                      r.receiverId,
                      r.operation,
                      r.file,
                      r.sha256,
                      result(r)};
        if (stations) f.insert(1, r.station);
        return f;
    };
    QByteArray text;
    if (o.json) {
        QStringList keys{"time",       "program",   "port", "adapter", "receiver",
                         "receiverId", "operation", "file", "sha256",  "result"};
        if (stations) keys.insert(1, QStringLiteral("station"));
        QJsonArray all;
        for (const JournalRow& r : *rows) {
            const QStringList values = fields(r);
            QJsonObject entry;
            for (qsizetype i = 0; i < keys.size(); ++i) entry.insert(keys[i], values[i]);
            all.append(entry);
        }
        text = QJsonDocument(all).toJson();
    } else if (o.csv) {
        text = stations ? "time,station,program,port,adapter,receiver,receiver_id,operation,file,"
                          "sha256,result\r\n"
                        : "time,program,port,adapter,receiver,receiver_id,operation,file,sha256,"
                          "result\r\n";
        for (const JournalRow& r : *rows) {
            QByteArrayList record;
            for (const QString& f : fields(r)) record << csvField(f);
            text += record.join(',') + "\r\n";
        }
    } else {
        text = stations ? "TIME\tSTATION\tPROGRAM\tPORT\tADAPTER\tRECEIVER\tID\tOPERATION\tFILE\t"
                          "SHA-256\tRESULT\n"
                        : "TIME\tPROGRAM\tPORT\tADAPTER\tRECEIVER\tID\tOPERATION\tFILE\tSHA-256\t"
                          "RESULT\n";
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

const Command kJournalCommand{"journal",
                              kUsage,
                              &runJournal,
                              nullptr,
                              {&kCsv, &kReceiver, &kSince, &kServer, &kStation, &kSha256}};
