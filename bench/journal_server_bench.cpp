// The journal server, measured against a throw-away PostgreSQL server of the
// bench's own on this machine:
//
//  1. rows per second forwarded (batches of Journal::kForwardBatch), beside
//     reading the same rows out of the local journal, the least any
//     forwarding must do; round by round, the server emptied and the rows
//     marked unsent again between rounds;
//  2. the time a row costs a job on its thread, with a journal server
//     configured and without, round by round: the command-line tool's way
//     (the row written at once) and the window's (the row handed to the
//     journal thread, which forwards it after writing it).
//
//   journal_server_bench [ROWS] [ROUNDS]     (10000 rows, 5 rounds)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/journal/Forwarding.h"
#include "core/journal/Journal.h"
#include "core/journal/JournalServer.h"
#include "core/link/ProgramFiles.h"
#include "support/PgServer.h"
#include "support/SampleJournalRow.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

JournalRow row(int i) {
    JournalRow r = SampleJournalRow(i);
    r.sha256 = QString(64, QLatin1Char('a'));  // an image's rows carry its hash
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    PgServer pg;
    if (!pg.running()) {
        std::fprintf(stderr, "no server: %s\n", qPrintable(pg.why()));
        return 1;
    }
    qputenv("PGPASSWORD", PgServer::kAdminPassword);
    pg.exec(QStringLiteral("CREATE DATABASE journal"));
    QString why;
    const JournalServer::Config server =
        *JournalServer::parse(pg.conninfo(QStringLiteral("admin"), QStringLiteral("journal")), &why);
    QTemporaryDir dir;
    ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("bench"));
    const QString file = Journal::path();

    // 1. Forwarding.
    Journal::write(row(0));
    sql(file, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < %1) INSERT INTO changes (time, program, port, adapter, "
                             "receiver, receiver_id, operation, file, sha256, result, uid, "
                             "station) SELECT time, program, port, adapter, receiver, "
                             "receiver_id, operation, file, sha256, result, "
                             "lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || "
                             "'-4' || substr(lower(hex(randomblob(2))), 2) || '-a' || "
                             "substr(lower(hex(randomblob(2))), 2) || '-' || "
                             "lower(hex(randomblob(6))), station FROM n, changes WHERE id = 1")
                  .arg(rows));
    std::vector<double> forwarded, reading;
    for (int r = 0; r < rounds; ++r) {
        sql(file, QStringLiteral("UPDATE changes SET forwarded = 0"));
        QElapsedTimer t;
        t.start();
        qint64 read = 0;
        for (;;) {
            // The reference: the same batches read, as forwarding reads them.
            const auto box = Journal::unsent(Journal::kForwardBatch, &why);
            QList<qint64> ids;
            if (!box || box->rows.isEmpty()) break;
            read += box->rows.size();
            for (const JournalRow& j : box->rows) ids << j.localId;
            Journal::markSent(ids);
        }
        reading.push_back(read / (t.nsecsElapsed() / 1e9));
        sql(file, QStringLiteral("UPDATE changes SET forwarded = 0"));
        pg.exec(QStringLiteral("DROP TABLE IF EXISTS vserlnk_changes, vserlnk_journal_version"),
                nullptr, QStringLiteral("journal"));
        t.start();
        const Journal::Forwarded round = Journal::forward(server);
        forwarded.push_back(round.sent / (t.nsecsElapsed() / 1e9));
        if (!round.why.isEmpty() || round.sent != rows)
            std::fprintf(stderr, "round %d: %lld sent: %s\n", r, (long long)round.sent,
                         qPrintable(round.why));
    }
    std::printf("forwarding %d rows, median of %d rounds:\n", rows, rounds);
    std::printf("  to the server        %9.0f rows/s\n", median(forwarded));
    std::printf("  reference: read+mark %9.0f rows/s (the local journal alone)\n",
                median(reading));

    // 2. A job's time on its row, with a server and without.
    constexpr int kRowsPerRound = 40;
    std::vector<double> direct[2], handed[2], written[2];
    for (int r = 0; r < rounds; ++r) {
        for (int withServer = 0; withServer < 2; ++withServer) {
            Journal::setServer(withServer ? std::optional(server) : std::nullopt);
            // The command-line tool's way.
            Journal::setWriteInBackground(false);
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < kRowsPerRound; ++i) Journal::record(row(i));
            direct[withServer].push_back(t.nsecsElapsed() / 1e6 / kRowsPerRound);
            // The window's way.
            Journal::setWriteInBackground(true);
            t.start();
            for (int i = 0; i < kRowsPerRound; ++i) Journal::record(row(i));
            handed[withServer].push_back(t.nsecsElapsed() / 1e6 / kRowsPerRound);
            Journal::waitForWrites();
            written[withServer].push_back(t.nsecsElapsed() / 1e6 / kRowsPerRound);
        }
    }
    Journal::setServer(std::nullopt);
    std::printf("a row's time, median of %d rounds of %d rows (ms per row): without a server | "
                "with one\n",
                rounds, kRowsPerRound);
    std::printf("  written at once (vserlnk)          %7.3f | %7.3f\n", median(direct[0]),
                median(direct[1]));
    std::printf("  handed to the journal thread       %7.3f | %7.3f\n", median(handed[0]),
                median(handed[1]));
    std::printf("  until written (and forwarded)      %7.3f | %7.3f   (off the job's thread)\n",
                median(written[0]), median(written[1]));
    return 0;
}
