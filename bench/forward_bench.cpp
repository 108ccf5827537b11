// Forwarding the journal to the journal server beside the server's own
// ingest, on a throw-away PostgreSQL server of the bench's own, round by
// round in turn (which goes first alternates):
//
//   - Journal::forward of ROWS rows from the local journal (read, sent,
//     marked as sent, batch by batch);
//   - the reference: psql's \copy of the very same rows from a CSV file
//     into the same table (its indexes and key alike), the server's own
//     fastest way in;
//   - for scale: psql running the rows as INSERTs of Journal::kForwardBatch
//     rows each.
//
// Before each the server's table is emptied and the local rows are marked
// unsent. Printed: rows per second of each, and min / median / max of the
// ratio of forwarding's time to \copy's.
//
//   forward_bench [ROWS] [ROUNDS]     (10000 rows, 7 rounds)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Ratios.h"
#include "core/journal/Forwarding.h"
#include "core/journal/Journal.h"
#include "core/journal/JournalServer.h"
#include "core/link/ProgramFiles.h"
#include "support/PgServer.h"
#include "support/SampleJournalRow.h"

namespace {

bool sql(const QString& file, const QString& statement) {
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "bench");
        db.setDatabaseName(file);
        ok = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase("bench");
    return ok;
}

const char* const kServerColumns =
    "uid, station, local_id, time, program, port, adapter, receiver, receiver_id, operation, "
    "file, sha256, result";

QByteArray csvField(const QString& s) {
    QByteArray b = s.toUtf8();
    b.replace('"', "\"\"");
    return '"' + b + '"';
}

QByteArray sqlText(const QString& s) {
    QByteArray b = s.toUtf8();
    b.replace('\'', "''");
    return '\'' + b + '\'';
}

// The rows as \copy reads them, and as INSERT statements of `batch` rows.
void writeReferenceFiles(const QList<JournalRow>& rows, const QString& csv, const QString& inserts,
                         int batch) {
    QFile c(csv), s(inserts);
    c.open(QIODevice::WriteOnly);
    s.open(QIODevice::WriteOnly);
    for (int i = 0; i < rows.size(); ++i) {
        const JournalRow& r = rows[i];
        const QList<QString> fields = {r.uid,
                                       r.station,
                                       QString::number(r.localId),
                                       Journal::timeText(r.time),
                                       r.program,
                                       r.port,
                                       r.adapter,
                                       r.receiver,
                                       r.receiverId,
                                       r.operation,
                                       r.file,
                                       r.sha256,
                                       r.result};
        QByteArrayList line, values;
        for (const QString& f : fields) {
            line << csvField(f);
            values << sqlText(f);
        }
        c.write(line.join(',') + '\n');
        if (i % batch == 0)
            s.write(QByteArray(i ? ";\n" : "") + "INSERT INTO vserlnk_changes (" + kServerColumns +
                    ") VALUES\n");
        else
            s.write(",\n");
        s.write('(' + values.join(',') + ')');
    }
    s.write(";\n");
}

// Seconds psql takes to run `command` against the server.
double psql(const QString& conninfo, const QStringList& command) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("psql"),
            QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                        QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), conninfo} +
                command);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return -1;
    return t.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    if (QStandardPaths::findExecutable(QStringLiteral("psql")).isEmpty()) {
        std::fprintf(stderr, "no psql (package postgresql-client)\n");
        return 1;
    }
    PgServer pg;
    if (!pg.running()) {
        std::fprintf(stderr, "no server: %s\n", qPrintable(pg.why()));
        return 1;
    }
    qputenv("PGPASSWORD", PgServer::kAdminPassword);
    pg.exec(QStringLiteral("CREATE DATABASE journal"));
    const QString conninfo = pg.conninfo(QStringLiteral("admin"), QStringLiteral("journal"));
    QString why;
    const JournalServer::Config server = *JournalServer::parse(conninfo, &why);
    QTemporaryDir dir;
    ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("bench"));
    const QString file = Journal::path();

    // The local journal: ROWS rows as jobs leave them, each with its uid.
    JournalRow first = SampleJournalRow(1);
    first.sha256 = QString(64, QLatin1Char('a'));
    Journal::write(first);
    sql(file, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < %1) INSERT INTO changes (time, program, port, adapter, "
                             "receiver, receiver_id, operation, file, sha256, result, uid, "
                             "station) SELECT time, program, port, adapter, receiver, "
                             "'1A2B-' || (i % 7), 'row ' || i, file, sha256, result, "
                             "lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || "
                             "'-4' || substr(lower(hex(randomblob(2))), 2) || '-a' || "
                             "substr(lower(hex(randomblob(2))), 2) || '-' || "
                             "lower(hex(randomblob(6))), station FROM n, changes WHERE id = 1")
                  .arg(rows));
    // The server's tables, made as a station makes them.
    if (const Journal::Forwarded made = Journal::forward(server); !made.why.isEmpty()) {
        std::fprintf(stderr, "forward: %s\n", qPrintable(made.why));
        return 1;
    }
    const auto all = Journal::read({}, &why);
    if (!all || all->size() != rows) {
        std::fprintf(stderr, "local journal: %s\n", qPrintable(why));
        return 1;
    }
    const QString csv = dir.filePath(QStringLiteral("rows.csv"));
    const QString inserts = dir.filePath(QStringLiteral("rows.sql"));
    writeReferenceFiles(*all, csv, inserts, Journal::kForwardBatch);
    const auto empty = [&] {
        pg.exec(QStringLiteral("TRUNCATE vserlnk_changes"), nullptr, QStringLiteral("journal"));
    };

    std::vector<double> forwarded, copied, inserted, ratio, ratioInsert;
    for (int r = 0; r < rounds; ++r) {
        double f = 0, c = 0, s = 0;
        const auto forwardAll = [&] {
            empty();
            sql(file, QStringLiteral("UPDATE changes SET forwarded = 0"));
            QElapsedTimer t;
            t.start();
            const Journal::Forwarded round = Journal::forward(server);
            f = t.nsecsElapsed() / 1e9;
            if (!round.why.isEmpty() || round.sent != rows) {
                std::fprintf(stderr, "round %d: %lld sent: %s\n", r + 1, (long long)round.sent,
                             qPrintable(round.why));
                f = -1;
            }
        };
        const auto references = [&] {
            empty();
            c = psql(conninfo, {QStringLiteral("-c"),
                                QStringLiteral("\\copy vserlnk_changes (%1) FROM '%2' WITH "
                                               "(FORMAT csv)")
                                    .arg(QLatin1String(kServerColumns), csv)});
            empty();
            s = psql(conninfo, {QStringLiteral("-f"), inserts});
        };
        if (r % 2 == 0) {
            forwardAll();
            references();
        } else {
            references();
            forwardAll();
        }
        if (f < 0 || c < 0 || s < 0) return 1;
        forwarded.push_back(rows / f / 1000);
        copied.push_back(rows / c / 1000);
        inserted.push_back(rows / s / 1000);
        ratio.push_back(f / c);
        ratioInsert.push_back(f / s);
    }
    std::printf("forwarding %d rows to a local PostgreSQL, %d rounds\n", rows, rounds);
    PrintSpread("Journal::forward                  ", forwarded, "k rows/s (min / median / max)");
    PrintSpread("psql \\copy (reference)           ", copied, "k rows/s");
    PrintSpread("psql, INSERTs of 250 rows         ", inserted, "k rows/s");
    PrintRatio("forward's time / \\copy's", ratio, "<= 2x");
    PrintRatio("forward's time / 250-row INSERTs'", ratioInsert, nullptr);
    return 0;
}
