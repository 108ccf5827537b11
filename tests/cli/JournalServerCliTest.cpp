// vserlnk with a journal server (a real PostgreSQL server of the test's
// own): the rows of each run go to it after the jobs, a server that cannot
// be reached never fails a job and is said once, `journal sync`, and the
// fleet's rows asked from a station that never served the receiver.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "CliFixture.h"
#include "core/journal/Journal.h"
#include "support/PgServer.h"
#include "support/SimReceiver.h"

namespace {

class JournalServerCliTest : public CliFixture {
  protected:
    void SetUp() override {
        CliFixture::SetUp();
        ASSERT_TRUE(pg.running()) << pg.why().toStdString();
        ASSERT_TRUE(pg.exec(QStringLiteral("CREATE DATABASE journal")));
        server = pg.conninfo(QStringLiteral("admin"), QStringLiteral("journal"));
        setEnv(QStringLiteral("PGPASSWORD"), QLatin1String(PgServer::kAdminPassword));
        setEnv(QStringLiteral("VSERLNK_STATION"), QStringLiteral("van-1"));
        setEnv(QStringLiteral("VSERLNK_JOURNAL_SERVER"), QString());
    }
    std::optional<QString> onServer(const QString& sql) {
        return pg.value(sql, QStringLiteral("journal"));
    }
    // Lines of standard error about the journal server.
    static QByteArrayList serverLines(const QByteArray& err) {
        QByteArrayList found;
        for (const QByteArray& line : err.split('\n'))
            if (line.contains("journal server")) found << line;
        return found;
    }

    PgServer pg;
    QString server;
};

TEST_F(JournalServerCliTest, AfterEachRunTheRowsGoToTheServer) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const QString file = table("KC:01,\"hello\",DLM:1,REP:0,CMT:c\r\n");
    Outcome r = run({"table", "write", file, "-p", rx.path(), "--journal-server", server});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(serverLines(r.err), QByteArrayList());
    EXPECT_EQ(onServer("SELECT station || ' ' || operation || ' ' || result FROM vserlnk_changes"),
              QStringLiteral("van-1 table write ok"));
    // From the environment too; nothing waits.
    setEnv(QStringLiteral("VSERLNK_JOURNAL_SERVER"), server);
    r = run({"journal", "sync"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("0 rows sent to the journal server (host=127.0.0.1 port=%1 "
                                    "dbname=journal user=admin); 0 wait\n")
                         .arg(pg.port())
                         .toUtf8());
}

// A server down for a whole job: the job succeeds, the operator is told
// once, the row waits and goes with the next sync.
TEST_F(JournalServerCliTest, AServerDownNeverFailsAJob) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    ASSERT_TRUE(pg.stop());
    const QString file = table("KC:01,\"hello\",DLM:1,REP:0,CMT:c\r\n");
    setEnv(QStringLiteral("VSERLNK_JOURNAL_SERVER"), server);
    Outcome r = run({"table", "write", file, "-p", rx.path()});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QByteArrayList said = serverLines(r.err);
    ASSERT_EQ(said.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(said.first().startsWith("vserlnk: journal server not reached: "));
    EXPECT_TRUE(said.first().endsWith(QStringLiteral("; 1 row wait (host=127.0.0.1 port=%1 "
                                                     "dbname=journal user=admin)")
                                          .arg(pg.port())
                                          .toUtf8()));
    r = run({"journal", "sync"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(serverLines(r.err).size(), 1);

    ASSERT_TRUE(pg.start());
    r = run({"journal", "sync"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("1 row sent to the journal server")) << r.out.toStdString();
    EXPECT_EQ(onServer("SELECT count(*) FROM vserlnk_changes"), QStringLiteral("1"));
}

// Passwords only through libpq's own places, never on the command line (a
// listing of processes shows it) or in what the tool says.
TEST_F(JournalServerCliTest, APasswordOnTheCommandLineIsRefused) {
    for (const QString& given :
         {QStringLiteral("postgresql://admin:hunter2@127.0.0.1/journal"),
          QStringLiteral("host=127.0.0.1 dbname=journal password=hunter2")}) {
        SCOPED_TRACE(given.toStdString());
        const Outcome r = run({"journal", "--server", "--journal-server", given});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains("~/.pgpass")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("hunter2"));
    }
    setEnv(QStringLiteral("VSERLNK_JOURNAL_SERVER"),
           QStringLiteral("host=127.0.0.1 password=hunter2"));
    const Outcome r = run({"journal", "sync"});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.contains("hunter2"));
}

// "What has receiver X been through?" asked at the office, of rows a van
// wrote.
TEST_F(JournalServerCliTest, AReceiversHistoryFromAStationThatNeverServedIt) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const QString file = table("KC:01,\"hello\",DLM:1,REP:0,CMT:c\r\n");
    setEnv(QStringLiteral("VSERLNK_JOURNAL_SERVER"), server);
    ASSERT_EQ(run({"table", "write", file, "-p", rx.path()}).status, 0);
    ASSERT_TRUE(pg.exec("UPDATE vserlnk_changes SET receiver_id = '1A2B-0005'", nullptr,
                        "journal"));  // as a watch's job names it

    // Another station: a copy of its own, with a journal of its own.
    QTemporaryDir office;
    ASSERT_TRUE(QFile::copy(program, office.filePath("vserlnk")));
    process.setWorkingDirectory(office.path());
    program = office.filePath("vserlnk");
    setEnv(QStringLiteral("VSERLNK_STATION"), QStringLiteral("office"));
    Outcome r = run({"journal", "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(r.out).array().size(), 0);
    r = run({"journal", "--server", "--json"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
    ASSERT_FALSE(rows.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(rows.first().toObject().value("station").toString(), "van-1");
    EXPECT_EQ(rows.first().toObject().value("operation").toString(), "table write");
    r = run({"journal", "--server", "--receiver", "1a2b-0005", "--csv"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("time,station,program,")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(",van-1,vserlnk,")) << r.out.toStdString();
    r = run({"journal", "--server", "--station", "elsewhere"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.count('\n'), 1);  // the heading alone
}

}  // namespace
