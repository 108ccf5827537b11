// A journal row's cost, beside SQLite's own: the least a row can cost is
// one transaction on a connection kept open, in the journal's log mode and
// with its durability (every row on the disk when its commit returns, the
// log synced per commit: synchronous=FULL). Measured in the same run, round
// by round in turn (which goes first alternates), each on a file of its own
// in the same folder:
//
//  1. one writer: Journal::write against the kept connection, milliseconds
//     a row; the kept connection without the sync per commit
//     (synchronous=NORMAL, a power cut may take the last rows) is shown
//     beside for what the sync costs;
//  2. 8 and 32 writer processes at once, each writing its rows: the time
//     until every row is in, Journal::write's way against kept connections.
//
//   journal_row_bench [ROUNDS] [ROWS] [FOLDER]   (9 rounds, 100 rows a round,
//                                                 a new folder in the system's
//                                                 temporary one: on its disk)
//   journal_row_bench --writer journal|kept FILE ROWS   (one of the writers)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Ratios.h"
#include "core/journal/Journal.h"
#include "support/SampleJournalRow.h"

namespace {

JournalRow row(int i) {
    JournalRow r = SampleJournalRow(i);
    r.sha256 = QString(64, QLatin1Char('a'));
    r.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.station = QStringLiteral("bench");
    r.time = QDateTime::currentDateTimeUtc();
    return r;
}

// A connection kept open for every row: the reference.
class KeptConnection {
  public:
    KeptConnection(const QString& file, const char* synchronous)
        : name_(QStringLiteral("kept-%1").arg(file)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(file);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Journal::kBusyTimeoutMs));
        if (!db.open()) std::fprintf(stderr, "kept: %s\n", qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=%1").arg(QLatin1String(synchronous)));
        insert_ = std::make_unique<QSqlQuery>(db);
        insert_->prepare(
            QStringLiteral("INSERT INTO changes (time, program, port, adapter, receiver, "
                           "receiver_id, operation, file, sha256, result, uid, station) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (uid) DO UPDATE SET time = excluded.time, "
                           "receiver = excluded.receiver, receiver_id = excluded.receiver_id, "
                           "result = excluded.result, forwarded = 0 "
                           "WHERE changes.result = 'started'"));
    }
    ~KeptConnection() {
        insert_.reset();
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    bool write(const JournalRow& r) {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return fail(q);
        int i = 0;
        for (const QString& value :
             {Journal::timeText(r.time), r.program, r.port, r.adapter, r.receiver, r.receiverId,
              r.operation, r.file, r.sha256, r.result, r.uid, r.station})
            insert_->bindValue(i++, value.isNull() ? QStringLiteral("") : value);
        if (!insert_->exec()) {
            fail(*insert_);
            q.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
        return q.exec(QStringLiteral("COMMIT")) || fail(q);
    }

  private:
    static bool fail(const QSqlQuery& q) {
        std::fprintf(stderr, "kept: %s\n", qPrintable(q.lastError().text()));
        return false;
    }
    QString name_;
    std::unique_ptr<QSqlQuery> insert_;
};

// The milliseconds a row of `rows` written by `write` took.
template <typename Write>
double msPerRow(int rows, Write write) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rows; ++i)
        if (!write(row(i))) return -1;
    return t.nsecsElapsed() / 1e6 / rows;
}

// A writer process: says "ready", waits for a line, writes its rows.
int writer(const QString& how, const QString& file, int rows) {
    std::printf("ready\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin)) return 2;
    // Each way opens the journal once it has been told to go.
    std::unique_ptr<KeptConnection> kept;
    if (how == u"kept") kept = std::make_unique<KeptConnection>(file, "FULL");
    for (int i = 0; i < rows; ++i) {
        if (kept) {
            if (!kept->write(row(i))) return 1;
        } else if (const QString why = Journal::write(row(i), file); !why.isEmpty()) {
            std::fprintf(stderr, "journal: %s\n", qPrintable(why));
            return 1;
        }
    }
    return 0;
}

// Seconds until `count` writers of `how` have each written `rows` rows.
double writersAtOnce(const QString& how, const QString& file, int count, int rows) {
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--writer"), how, file, QString::number(rows)});
        writers.push_back(std::move(p));
    }
    for (auto& p : writers) {
        while (!p->canReadLine() && p->waitForReadyRead(10000)) {
        }
        p->readLine();
    }
    QElapsedTimer t;
    t.start();
    for (auto& p : writers) p->write("go\n");
    bool ok = true;
    for (auto& p : writers) ok = p->waitForFinished(120000) && p->exitCode() == 0 && ok;
    const double s = t.nsecsElapsed() / 1e9;
    return ok ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 5 && args[1] == u"--writer")
        return writer(args[2], args[3], args[4].toInt());
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 9;
    const int rows = args.size() > 2 ? std::max(1, args[2].toInt()) : 100;
    QTemporaryDir temporary;
    const QString folder = args.size() > 3 ? args[3] : temporary.path();
    QDir().mkpath(folder);
    const QString journal = folder + QStringLiteral("/journal.sqlite");
    const QString full = folder + QStringLiteral("/kept-full.sqlite");
    const QString normal = folder + QStringLiteral("/kept-normal.sqlite");
    // Each file begins as a journal, the schema made by the journal itself.
    for (const QString& f : {journal, full, normal}) {
        QFile::remove(f);
        if (const QString why = Journal::write(row(0), f); !why.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(f), qPrintable(why));
            return 1;
        }
    }
    Journal::resetForTests();  // lets go of them

    std::printf("1. one writer, %d rows a round (ms a row)\n", rows);
    std::vector<double> ours, keptFull, keptNormal, ratio, ratioNormal;
    {
        KeptConnection fullConnection(full, "FULL"), normalConnection(normal, "NORMAL");
        for (int r = 0; r < rounds; ++r) {
            double a = 0, b = 0, c = 0;
            const auto journalRows = [&] {
                a = msPerRow(rows, [&](const JournalRow& j) {
                    const QString why = Journal::write(j, journal);
                    if (!why.isEmpty()) std::fprintf(stderr, "journal: %s\n", qPrintable(why));
                    return why.isEmpty();
                });
            };
            const auto keptRows = [&] {
                b = msPerRow(rows, [&](const JournalRow& j) { return fullConnection.write(j); });
                c = msPerRow(rows, [&](const JournalRow& j) { return normalConnection.write(j); });
            };
            if (r % 2 == 0) {
                journalRows();
                keptRows();
            } else {
                keptRows();
                journalRows();
            }
            if (a < 0 || b < 0 || c < 0) return 1;
            ours.push_back(a);
            keptFull.push_back(b);
            keptNormal.push_back(c);
            ratio.push_back(a / b);
            ratioNormal.push_back(a / c);
        }
    }
    Journal::resetForTests();
    PrintSpread("Journal::write                     ", ours, "ms a row (min / median / max)");
    PrintSpread("kept connection, synchronous=FULL  ", keptFull, "ms");
    PrintSpread("kept connection, synchronous=NORMAL", keptNormal, "ms");
    PrintRatio("Journal::write / kept FULL  ", ratio, "<= 1.5x");
    PrintRatio("Journal::write / kept NORMAL", ratioNormal, nullptr);

    const int writerRows = std::max(1, rows / 2);
    for (const int count : {8, 32}) {
        std::printf("\n2. %d writer processes at once, %d rows each (s until all are in)\n", count,
                    writerRows);
        std::vector<double> a, b, q;
        for (int r = 0; r < rounds; ++r) {
            double x = 0, y = 0;
            const auto ourWay = [&] {
                x = writersAtOnce(QStringLiteral("journal"), journal, count, writerRows);
            };
            const auto keptWay = [&] {
                y = writersAtOnce(QStringLiteral("kept"), full, count, writerRows);
            };
            if (r % 2 == 0) {
                ourWay();
                keptWay();
            } else {
                keptWay();
                ourWay();
            }
            if (x < 0 || y < 0) {
                std::fprintf(stderr, "round %d: a writer failed\n", r + 1);
                return 1;
            }
            a.push_back(x);
            b.push_back(y);
            q.push_back(x / y);
        }
        PrintSpread("Journal::write        ", a, "s (min / median / max)");
        PrintSpread("kept connections, FULL", b, "s");
        PrintRatio("Journal::write / kept", q, "as fast as kept connections");
    }
    return 0;
}
