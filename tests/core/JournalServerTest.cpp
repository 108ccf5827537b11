// The journal server: connection strings, forwarding each row exactly once
// to a real PostgreSQL server of the test's own, whatever stops when, the
// server's tables and their versions, and many stations at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <memory>
#include <thread>
#include <vector>

#include "core/journal/Forwarding.h"
#include "core/journal/Journal.h"
#include "core/journal/JournalServer.h"
#include "core/link/ProgramFiles.h"
#include "support/PgServer.h"
#include "support/SampleJournalRow.h"

#ifndef VSL_JOURNAL_WRITER
#error "VSL_JOURNAL_WRITER names the test's journal writer"
#endif

namespace {

// ---- Connection strings ------------------------------------------------------------------

struct ConnectionCase {
    const char* name;
    const char* text;
    const char* params;  // "keyword=value|..." as read; nullptr: refused
    const char* why;     // part of the refusal
};
// Named in test listings by its name, not its bytes.
void PrintTo(const ConnectionCase& c, std::ostream* os) {
    *os << c.name;
}

const ConnectionCase kConnectionCases[] = {
    {"Keywords", "host=db.example dbname=journal user=station7 sslmode=verify-full",
     "host=db.example|dbname=journal|user=station7|sslmode=verify-full", nullptr},
    {"QuotedValue", R"(host=db dbname='the journal' sslrootcert='/etc/ssl/it\'s.pem')",
     "host=db|dbname=the journal|sslrootcert=/etc/ssl/it's.pem", nullptr},
    {"Uri", "postgresql://station7@db.example:6543/journal?sslmode=verify-full",
     "host=db.example|port=6543|dbname=journal|user=station7|sslmode=verify-full", nullptr},
    {"UriEncoded", "postgres://st%40tion@db/jour%20nal", "host=db|dbname=jour nal|user=st@tion",
     nullptr},
    {"PasswordKeyword", "host=db password=secret", nullptr, "~/.pgpass"},
    {"PasswordInUri", "postgresql://station7:secret@db/journal", nullptr, "PGPASSWORD"},
    {"Empty", "   ", nullptr, "empty"},
    {"NoValue", "host", nullptr, "has no value"},
    {"OpenQuote", "host='db", nullptr, "not closed"},
    {"SemicolonQtCannotPass", "host=db sslrootcert=/a;b", nullptr, "';'"},
};

class ConnectionString : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionString, ReadsAsLibpqDoesAndRefusesPasswords) {
    const ConnectionCase& c = GetParam();
    QString why;
    const std::optional<JournalServer::Config> config = JournalServer::parse(c.text, &why);
    if (!c.params) {
        ASSERT_FALSE(config);
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
        EXPECT_FALSE(why.contains(QLatin1String("secret")));
        return;
    }
    ASSERT_TRUE(config) << why.toStdString();
    QStringList read;
    for (const auto& [k, v] : config->params) read << k + "=" + v;
    EXPECT_EQ(read.join('|'), QLatin1String(c.params));
}

INSTANTIATE_TEST_SUITE_P(Each, ConnectionString, ::testing::ValuesIn(kConnectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Against a real server ---------------------------------------------------------------

class JournalServerTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pg.running()) << pg.why().toStdString();
        ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("tool"));
        Journal::setStation(QStringLiteral("bench-1"));
        oldPassword = qgetenv("PGPASSWORD");
        qputenv("PGPASSWORD", PgServer::kAdminPassword);
        ASSERT_TRUE(pg.exec(QStringLiteral("CREATE DATABASE journal")));
        server = parse(pg.conninfo(QStringLiteral("admin"), QStringLiteral("journal")));
    }
    void TearDown() override {
        Journal::resetForTests();
        qputenv("PGPASSWORD", oldPassword);
    }
    static JournalServer::Config parse(const QString& text) {
        QString why;
        std::optional<JournalServer::Config> c = JournalServer::parse(text, &why);
        EXPECT_TRUE(c) << why.toStdString();
        return c.value_or(JournalServer::Config{});
    }
    static JournalRow row(int i) { return SampleJournalRow(i); }
    // Many rows at once, as a day of jobs leaves them (a row written alone
    // costs a sync of the disk): the journal made by one row, the rest added
    // in one transaction, each with a uid of its own.
    void fillJournal(int count) {
        writeRows(1);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
            db.setDatabaseName(Journal::path());
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(QSqlQuery(db).exec(
                QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                    "INSERT INTO changes (time, program, port, adapter, receiver, receiver_id, "
                    "operation, file, sha256, result, uid, station) SELECT time, program, port, "
                    "adapter, receiver, receiver_id, 'row ' || i, file, sha256, result, "
                    "lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || "
                    "substr(lower(hex(randomblob(2))), 2) || '-a' || "
                    "substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))), "
                    "station FROM n, changes WHERE changes.id = 1")
                    .arg(count)));
            db.close();
        }
        QSqlDatabase::removeDatabase("fill");
    }
    void writeRows(int count, int from = 1) {
        for (int i = from; i < from + count; ++i) ASSERT_EQ(Journal::write(row(i)), QString());
    }
    std::optional<QString> onServer(const QString& sql) {
        return pg.value(sql, QStringLiteral("journal"));
    }
    // Rows on the server, and distinct uids among them.
    std::pair<int, int> serverCount() {
        return {onServer("SELECT count(*) FROM vserlnk_changes").value_or("-1").toInt(),
                onServer("SELECT count(DISTINCT uid) FROM vserlnk_changes").value_or("-1").toInt()};
    }
    qint64 waitingLocally() {
        QString why;
        const auto box = Journal::unsent(1, &why);
        EXPECT_TRUE(box) << why.toStdString();
        return box ? box->waiting : -1;
    }

    QTemporaryDir dir;
    PgServer pg;
    JournalServer::Config server;
    QByteArray oldPassword;
};

// Forwarding twice stores once: a station that stopped after the server's
// commit and before it marked its rows sends them again.
TEST_F(JournalServerTest, EveryRowOnceEvenWhenSentTwice) {
    fillJournal(600);
    Journal::Forwarded round = Journal::forward(server);
    EXPECT_EQ(round.why, QString());
    EXPECT_EQ(round.sent, 600);
    EXPECT_EQ(round.waiting, 0);
    EXPECT_EQ(serverCount(), std::make_pair(600, 600));

    // As if the marks never happened.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "unmark");
        db.setDatabaseName(Journal::path());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec("UPDATE changes SET forwarded = 0 WHERE id > 100"));
        db.close();
    }
    QSqlDatabase::removeDatabase("unmark");
    writeRows(5, 601);
    round = Journal::forward(server);
    EXPECT_EQ(round.why, QString());
    EXPECT_EQ(round.sent, 505);
    EXPECT_EQ(serverCount(), std::make_pair(605, 605));
    // The rows as the station wrote them, under its name.
    EXPECT_EQ(onServer("SELECT count(*) FROM vserlnk_changes WHERE station = 'bench-1' AND "
                       "receiver = 'V-SERLNK-KQ24 Ver.1.01' AND operation LIKE 'row %'"),
              QStringLiteral("605"));
}

// Whatever a row's texts hold reaches the server as the station wrote it:
// quotes and backslashes, line ends and other control characters, text
// that looks like the statement's own syntax, and Japanese.
TEST_F(JournalServerTest, EveryTextArrivesAsWritten) {
    const QString texts[] = {
        QStringLiteral("it's \"quoted\""),
        QStringLiteral("C:\\Dat\\new\\"),
        QStringLiteral("interrupted while\nwaiting\r\tthen \x1b[31mred"),
        QStringLiteral("\\u0041 \\\" }, {\"uid\": \"x\"} '); DROP TABLE vserlnk_changes; --"),
        QStringLiteral("受信機 V-SERLNK のファームウェア"),
        QStringLiteral(""),
    };
    QStringList written;
    for (int i = 0; i < int(std::size(texts)); ++i) {
        JournalRow r = row(i + 1);
        r.operation = texts[i];
        r.file = texts[(i + 1) % std::size(texts)];
        r.result = texts[(i + 2) % std::size(texts)];
        r.adapter = texts[(i + 3) % std::size(texts)];
        ASSERT_EQ(Journal::write(r), QString());
        written << r.operation + "|" + r.file + "|" + r.result + "|" + r.adapter;
    }
    ASSERT_EQ(Journal::forward(server).why, QString());
    QString why;
    const auto rows = JournalServer::read(server, {}, &why);
    ASSERT_TRUE(rows) << why.toStdString();
    QStringList arrived;
    for (const JournalRow& r : *rows)
        arrived << r.operation + "|" + r.file + "|" + r.result + "|" + r.adapter;
    EXPECT_EQ(arrived, written);
}

// The server stopped as a crash would, in the middle of forwarding, at
// different moments, and started again: nothing lost, nothing doubled.
TEST_F(JournalServerTest, ServerStoppedInTheMiddleAndStartedAgain) {
    constexpr int kRows = 3000;
    fillJournal(kRows);
    for (const int afterMs : {5, 40, 120}) {
        SCOPED_TRACE(afterMs);
        Journal::Forwarded round;
        std::thread forwarding([&] { round = Journal::forward(server); });
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        ASSERT_TRUE(pg.stop(/*immediate=*/true));
        forwarding.join();
        ASSERT_TRUE(pg.start()) << pg.why().toStdString();
        if (round.waiting > 0) {
            EXPECT_NE(round.why, QString());
        }
    }
    const Journal::Forwarded last = Journal::forward(server);
    EXPECT_EQ(last.why, QString());
    EXPECT_EQ(waitingLocally(), 0);
    EXPECT_EQ(serverCount(), std::make_pair(kRows, kRows));
}

// What stops forwarding is said, and the rows wait: a server that is down,
// a wrong password, a server whose tables are newer than this tool.
TEST_F(JournalServerTest, RefusalsKeepTheRowsWaiting) {
    writeRows(3);
    struct Case {
        const char* name;
        std::function<void(JournalServerTest&)> arrange;
        const char* said;
    };
    const Case cases[] = {
        {"down", [](JournalServerTest& t) { ASSERT_TRUE(t.pg.stop()); }, "Connection refused"},
        {"wrong password", [](JournalServerTest&) { qputenv("PGPASSWORD", "wrong"); },
         "password authentication failed"},
        {"newer tables",
         [](JournalServerTest& t) {
             ASSERT_TRUE(
                 t.pg.exec("CREATE TABLE vserlnk_journal_version (version integer "
                           "PRIMARY KEY, made timestamptz NOT NULL DEFAULT now()); "
                           "INSERT INTO vserlnk_journal_version VALUES (99)",
                           nullptr, QStringLiteral("journal")));
         },
         "newer than this tool (version 99; this tool knows up to 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        const Journal::Forwarded round = Journal::forward(server);
        EXPECT_TRUE(round.why.contains(QLatin1String(c.said))) << round.why.toStdString();
        EXPECT_EQ(round.sent, 0);
        EXPECT_EQ(round.waiting, 3);
        EXPECT_EQ(Journal::notReachedText(round, server),
                  QStringLiteral("journal server not reached: %1; 3 rows wait (host=127.0.0.1 "
                                 "port=%2 dbname=journal user=admin)")
                      .arg(round.why)
                      .arg(pg.port()));
        // Put right again for the next case.
        if (!pg.running()) {
            ASSERT_TRUE(pg.start());
        }
        qputenv("PGPASSWORD", PgServer::kAdminPassword);
        pg.exec("DROP TABLE IF EXISTS vserlnk_journal_version", nullptr, "journal");
    }
    // libpq's own options pass through: TLS asked of a server without it.
    const JournalServer::Config tls =
        parse(pg.conninfo(QStringLiteral("admin"), QStringLiteral("journal")) + " sslmode=require");
    EXPECT_TRUE(Journal::forward(tls).why.contains("does not support SSL"))
        << Journal::forward(tls).why.toStdString();
    EXPECT_EQ(Journal::forward(server).sent, 3);
}

// A job's row written as it begins goes to the server with its result,
// once the job has ended; the start of a job that never ended goes as it
// is, once no job can still be running.
TEST_F(JournalServerTest, AStartedRowWaitsForItsResult) {
    JournalRow start = row(1);
    start.uid = QStringLiteral("0b6f6c1e-5d3a-4c63-9f0e-1a2b3c4d5e6f");
    start.result = Journal::kStartedResult;
    ASSERT_EQ(Journal::write(start), QString());
    Journal::Forwarded round = Journal::forward(server);
    EXPECT_EQ(round.sent, 0);
    EXPECT_EQ(round.waiting, 1);
    JournalRow end = start;
    end.result = QStringLiteral("ok");
    ASSERT_EQ(Journal::write(end), QString());
    round = Journal::forward(server);
    EXPECT_EQ(round.sent, 1);
    EXPECT_EQ(onServer("SELECT result FROM vserlnk_changes"), QStringLiteral("ok"));

    // A start two hours old: its job is over, with no word.
    JournalRow lost = row(2);
    lost.result = Journal::kStartedResult;
    lost.time = QDateTime::currentDateTimeUtc().addSecs(-2 * 3600);
    ASSERT_EQ(Journal::write(lost), QString());
    EXPECT_EQ(Journal::forward(server).sent, 1);
    EXPECT_EQ(serverCount(), std::make_pair(2, 2));
}

// A slow server (another session holds the table locked) does not hold a
// forward past its deadline: the statement is cancelled when the time is
// up, the message says so, and the rows wait for the next round.
TEST_F(JournalServerTest, ASlowServerIsCutOffAtTheForwardsDeadline) {
    writeRows(3);
    ASSERT_EQ(Journal::forward(server).sent, 3);  // the tables are there
    writeRows(2, 4);
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase("QPSQL", "holder");
        holder.setHostName("127.0.0.1");
        holder.setPort(pg.port());
        holder.setDatabaseName("journal");
        holder.setUserName("admin");
        holder.setPassword(PgServer::kAdminPassword);
        ASSERT_TRUE(holder.open()) << holder.lastError().text().toStdString();
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec("BEGIN"));
        ASSERT_TRUE(lock.exec("LOCK TABLE vserlnk_changes IN ACCESS EXCLUSIVE MODE"));
        QElapsedTimer took;
        took.start();
        const Journal::Forwarded round =
            Journal::forward(server, Journal::path(), QDeadlineTimer(1500));
        EXPECT_LT(took.elapsed(), 15000);  // a hang guard: the server's own limit is 30 s
        EXPECT_TRUE(round.why.contains("canceling statement due to statement timeout"))
            << round.why.toStdString();
        EXPECT_EQ(round.sent, 0);
        EXPECT_EQ(round.waiting, 2);
        ASSERT_TRUE(lock.exec("ROLLBACK"));
        holder.close();
    }
    QSqlDatabase::removeDatabase("holder");
    EXPECT_EQ(Journal::forward(server).sent, 2);
    EXPECT_EQ(serverCount(), std::make_pair(5, 5));
}

// Once the tables are made, a station needs only the rights to insert and
// read; without the tables and without the right to make them, it says so.
TEST_F(JournalServerTest, AStationNeedsOnlyInsertAndRead) {
    ASSERT_TRUE(pg.exec("CREATE ROLE station LOGIN PASSWORD 'station-pw'"));
    qputenv("PGPASSWORD", "station-pw");
    const JournalServer::Config asStation =
        parse(pg.conninfo(QStringLiteral("station"), QStringLiteral("journal")));
    ASSERT_TRUE(pg.exec("REVOKE CREATE ON SCHEMA public FROM PUBLIC", nullptr, "journal"));
    writeRows(4);
    Journal::Forwarded round = Journal::forward(asStation);
    EXPECT_TRUE(round.why.startsWith("cannot make the journal's tables on the server"))
        << round.why.toStdString();
    EXPECT_EQ(round.waiting, 4);

    qputenv("PGPASSWORD", PgServer::kAdminPassword);
    ASSERT_EQ(JournalServer::send(server, {}), QString());  // nothing to send: no connection
    ASSERT_EQ(Journal::forward(server, dir.filePath("none.sqlite")).why, QString());
    // The owner makes them (here: by forwarding a row of another station).
    {
        QTemporaryDir other;
        JournalRow r = row(99);
        r.station = QStringLiteral("owner");
        ASSERT_EQ(Journal::write(r, other.filePath("journal.sqlite")), QString());
        ASSERT_EQ(Journal::forward(server, other.filePath("journal.sqlite")).why, QString());
    }
    ASSERT_TRUE(
        pg.exec("GRANT SELECT, INSERT ON vserlnk_changes TO station; "
                "GRANT SELECT ON vserlnk_journal_version TO station",
                nullptr, "journal"));
    qputenv("PGPASSWORD", "station-pw");
    round = Journal::forward(asStation);
    EXPECT_EQ(round.why, QString());
    EXPECT_EQ(round.sent, 4);
    // Sent again: kept once, with no right to update.
    const auto written = Journal::read({}, nullptr);
    ASSERT_TRUE(written);
    ASSERT_EQ(JournalServer::send(asStation, *written), QString());

    // And reads the fleet's rows, the owner's among them.
    QString why;
    JournalServer::Filter filter;
    filter.local.receiverId = QStringLiteral("1a2b-0001");  // any case
    const auto rows = JournalServer::read(asStation, filter, &why);
    ASSERT_TRUE(rows) << why.toStdString();
    QStringList seen;
    for (const JournalRow& r : *rows) seen << r.station + ":" + r.operation;
    EXPECT_EQ(seen, (QStringList{"bench-1:row 1", "owner:row 99"}));
}

// The listing's filters on the server: a receiver, a time, a station, a file.
TEST_F(JournalServerTest, FleetFilters) {
    for (int i = 1; i <= 6; ++i) {
        JournalRow r = row(i);
        r.station = i <= 3 ? QStringLiteral("line-a") : QStringLiteral("line-b");
        r.time = QDateTime(QDate(2026, 12, i), QTime(9, 0), Qt::UTC);
        r.sha256 = i % 2 ? QString(64, 'a') : QString(64, 'b');
        ASSERT_EQ(Journal::write(r), QString());
    }
    ASSERT_EQ(Journal::forward(server).why, QString());
    struct Case {
        const char* name;
        JournalServer::Filter filter;
        QStringList operations;
    };
    JournalServer::Filter byStation;
    byStation.station = QStringLiteral("line-b");
    JournalServer::Filter byImage;
    byImage.sha256 = QString(64, 'B');
    JournalServer::Filter since;
    since.local.since = QDateTime(QDate(2026, 12, 5), QTime(9, 0), Qt::UTC);
    JournalServer::Filter receiverAndStation;
    receiverAndStation.local.receiverId = QStringLiteral("1A2B-0002");
    receiverAndStation.station = QStringLiteral("line-a");
    const Case cases[] = {
        {"all", {}, {"row 1", "row 2", "row 3", "row 4", "row 5", "row 6"}},
        {"station", byStation, {"row 4", "row 5", "row 6"}},
        {"sha256", byImage, {"row 2", "row 4", "row 6"}},
        {"since", since, {"row 5", "row 6"}},
        {"receiver and station", receiverAndStation, {"row 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const auto rows = JournalServer::read(server, c.filter, &why);
        ASSERT_TRUE(rows) << why.toStdString();
        QStringList seen;
        for (const JournalRow& r : *rows) seen << r.operation;
        EXPECT_EQ(seen, c.operations);
    }
    QString why;
    const auto rows = JournalServer::read(server, {}, &why);
    ASSERT_TRUE(rows && !rows->isEmpty());
    EXPECT_EQ(rows->first().time, QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC));
}

// The window's way: rows go in the background as they are written; a server
// that is down is told once, and the rows follow when it is back, without a
// new row to carry them.
TEST_F(JournalServerTest, InTheBackgroundToldOnceAndRetried) {
    QStringList told;
    Journal::setNotice([&](const QString& text) { told << text; });
    Journal::setWriteInBackground(true);
    Journal::setServer(server);
    ASSERT_TRUE(pg.stop());
    for (int i = 1; i <= 5; ++i) Journal::record(row(i));
    Journal::waitForWrites();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().startsWith("journal server not reached: "))
        << told.first().toStdString();
    ASSERT_TRUE(pg.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverCount().first == 5; }, 20000));
    Journal::waitForWrites();
    EXPECT_EQ(waitingLocally(), 0);
    EXPECT_EQ(told.size(), 1);
}

// A journal written before rows had an identity: they gain one, and go.
TEST_F(JournalServerTest, AnOlderJournalGoesToo) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old");
        db.setDatabaseName(Journal::path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec("CREATE TABLE changes (id INTEGER PRIMARY KEY, time TEXT NOT NULL, "
                   "program TEXT NOT NULL, port TEXT NOT NULL, adapter TEXT NOT NULL, "
                   "receiver TEXT NOT NULL, receiver_id TEXT NOT NULL, operation TEXT "
                   "NOT NULL, file TEXT NOT NULL, sha256 TEXT NOT NULL, result TEXT NOT "
                   "NULL)"));
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO changes VALUES (NULL, "
                                              "'2026-11-0%1T10:00:00.000Z', 'old', 'p', 'a', "
                                              "'r', 'ID', 'row %1', '', '', 'ok')")
                                   .arg(i)));
        ASSERT_TRUE(q.exec("PRAGMA user_version = 1"));
        db.close();
    }
    QSqlDatabase::removeDatabase("old");
    writeRows(1, 4);
    ASSERT_EQ(Journal::forward(server).sent, 4);
    EXPECT_EQ(serverCount(), std::make_pair(4, 4));
    EXPECT_EQ(onServer("SELECT count(*) FROM vserlnk_changes WHERE station = 'bench-1'"),
              QStringLiteral("4"));
}

// Eight stations (processes, each with its own journal) forwarding 300
// changes each at once: every row on the server once.
TEST_F(JournalServerTest, EightStationsAtOnce) {
    constexpr int kStations = 8;
    constexpr int kRows = 300;
    qputenv("VSERLNK_JOURNAL_SERVER", server.shown().toUtf8());
    std::vector<std::unique_ptr<QProcess>> stations;
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    for (int i = 0; i < kStations; ++i) {
        folders.push_back(std::make_unique<QTemporaryDir>());
        auto p = std::make_unique<QProcess>();
        p->start(VSL_JOURNAL_WRITER, {folders.back()->path(), QStringLiteral("station-%1").arg(i),
                                      QString::number(kRows), QStringLiteral("--forward")});
        ASSERT_TRUE(p->waitForStarted(5000));
        stations.push_back(std::move(p));
    }
    qunsetenv("VSERLNK_JOURNAL_SERVER");
    for (auto& p : stations)
        ASSERT_TRUE(QTest::qWaitFor([&] { return p->canReadLine(); }, 10000) &&
                    p->readLine() == "ready\n");
    for (auto& p : stations) p->write("go\n");
    for (auto& p : stations) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    EXPECT_EQ(serverCount(), std::make_pair(kStations * kRows, kStations * kRows));
    EXPECT_EQ(onServer("SELECT count(DISTINCT station) FROM vserlnk_changes"),
              QString::number(kStations));
    EXPECT_EQ(onServer("SELECT count(*) FROM (SELECT station, count(*) AS n FROM vserlnk_changes "
                       "GROUP BY station HAVING count(*) = 300) AS whole"),
              QString::number(kStations));
}

}  // namespace
