// The journal of changes from the command-line tool: a row for each job that
// changes a receiver (from many processes at once), a journal that cannot be
// written, and `vserlnk journal` with its filters and formats.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <memory>
#include <vector>

#include "CliFixture.h"
#include "core/journal/Journal.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/JournalRows.h"
#include "support/Pty.h"
#include "support/SimReceiver.h"

namespace {

class JournalCliTest : public CliFixture {
  protected:
    void SetUp() override {
        CliFixture::SetUp();
        // A copy in a folder of its own keeps its journal beside itself.
        journal = dir.filePath("journal.sqlite");
    }
    QList<JournalRow> rows() {
        QString why;
        const auto all = Journal::read({}, &why, journal);
        EXPECT_TRUE(all) << why.toStdString();
        return all.value_or(QList<JournalRow>());
    }
    QString table() {
        return CliFixture::table(
            "KC:01,\"hello\",DLM:1,REP:0,CMT:c\r\nKC:05,\"five\",DLM:3,REP:0,CMT:\r\n");
    }
    // The journal's hash of table(): SHA-256 of the 70 lines a write of it
    // sends, each ended by CR LF: KC:01,"hello",DLM:1,REP:0, then
    // KC:02,"",DLM:0,REP:0 and so on, KC:05,"five",DLM:3,REP:0 among them
    // (worked out once with printf and sha256sum).
    static constexpr const char* kTableSha256 =
        "4a94145f431fecd938802a3c117e33e90dc14f1aa57d0e31d1d5fde7978b593c";
    static QString sha256(const QByteArray& bytes) {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    static QByteArrayList journalLines(const QByteArray& err) {
        QByteArrayList found;
        for (const QByteArray& line : err.split('\n'))
            if (line.startsWith("vserlnk: journal not written: ")) found << line;
        return found;
    }

    QString journal;
};

// A job killed outright (kill -9) in the middle of a table write: its row
// was written as the job began, so the receiver's change is on record, and
// a listing says that the row never got its result. A job that ends writes
// its row once, with the result.
TEST_F(JournalCliTest, AJobKilledOutrightLeavesItsStartedRow) {
    sim::Faults slow;
    slow.replyDelayMs = 20;  // 70 keys take more than a second
    Receiver rx(sim::Model::KQ24, slow);
    ASSERT_TRUE(rx.ok());
    start({"table", "write", table(), "-p", rx.path(), "--progress=none"});
    ASSERT_TRUE(rx.waitFor("KC:05,\"five\",DLM:3,REP:0", 20000));
    ::kill(pid_t(process.processId()), SIGKILL);
    finish();
    QList<JournalRow> all = rows();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].operation, "table write");
    EXPECT_EQ(all[0].result, Journal::kStartedResult);
    EXPECT_EQ(all[0].sha256, kTableSha256);
    const Outcome listed = run({"journal"});
    EXPECT_TRUE(
        listed.out.contains("\tstarted, no result (the job still runs, or ended without "
                            "one: killed, a power cut)\n"))
        << listed.out.toStdString();

    // The next job on it ends: one more row, with its result.
    ASSERT_EQ(run({"table", "write", table(), "-p", rx.path(), "--progress=none"}).status, 0);
    all = rows();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].result, "ok");
}

TEST_F(JournalCliTest, EachJobThatChangesAReceiverLeavesOneRow) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const QString file = table();
    const QString image = QStringLiteral(VSL_SAMPLE_HEX);
    const struct {
        QStringList args;
        const char* operation;  // nullptr: no row
        const char* result;
        QString file;
        int status = 0;
    } cases[] = {
        {{"version"}, nullptr, nullptr, {}},
        {{"table", "write", file, "--verify"}, "table write", "ok, verified", file},
        {{"table", "read", dir.filePath("back.Csv")}, nullptr, nullptr, {}},
        {{"table", "verify", file}, nullptr, nullptr, {}},
        {{"send", "--", "Version:S", "KC:01,?", "Setup:EXIT"}, nullptr, nullptr, {}},
        {{"send", "--", "Version:S", "KC:02,\"two\",DLM:0,REP:0", "Setup:EXIT"},
         "send: KC:02,\"two\",DLM:0,REP:0",
         "ok",
         {}},
        // The receiver introduces itself anew after the update.
        {{"firmware", image}, "firmware", "ok (now V-SERLNK-KQ24 Ver.1.01)", image},
        // Outside setup mode the receiver refuses it: a failed change.
        {{"send", "Ver", "Bps:115200,P_NONE,S1,RTS_OFF"},
         "send: Bps:115200,P_NONE,S1,RTS_OFF",
         "failed: the receiver refused 'Bps:115200,P_NONE,S1,RTS_OFF': ERR 15h",
         {},
         1},
        {{"send", "--", "Version:S", "Bps:115200,P_NONE,S1,RTS_OFF"},
         "send: Bps:115200,P_NONE,S1,RTS_OFF",
         "ok",
         {}},
    };
    int expected = 0;
    for (const auto& c : cases) {
        const Outcome r = run(QStringList{"--port", rx.path()} + c.args);
        ASSERT_EQ(r.status, c.status) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_TRUE(journalLines(r.err).isEmpty()) << r.err.toStdString();
        const QList<JournalRow> all = rows();
        if (!c.operation) {
            EXPECT_EQ(all.size(), expected) << c.args.join(' ').toStdString();
            continue;
        }
        ASSERT_EQ(all.size(), ++expected) << c.args.join(' ').toStdString();
        const JournalRow& row = all.last();
        EXPECT_EQ(row.operation, c.operation);
        EXPECT_EQ(row.result, c.result);
        EXPECT_EQ(row.program, "vserlnk");
        EXPECT_EQ(row.port, rx.path());
        EXPECT_EQ(row.adapter, rx.path());
        EXPECT_TRUE(row.receiver.startsWith("V-SERLNK-KQ24")) << row.receiver.toStdString();
        EXPECT_EQ(row.file, c.file);
        // A table: the hash of its 70 lines as sent; an image: of its bytes.
        const QString hash = c.file == image ? sha256(FileBytes(image)) : kTableSha256;
        EXPECT_EQ(row.sha256, c.file.isEmpty() ? QString() : hash);
    }

    // One table gives one hash, whatever its file's line ends, and a table
    // from standard input is named as such.
    const QString lfOnly = dir.filePath("lf.Csv");
    {
        QFile f(lfOnly);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("KC:01,\"hello\",DLM:1,REP:0,CMT:c\nKC:05,\"five\",DLM:3,REP:0,CMT:\n");
    }
    ASSERT_EQ(run({"--port", rx.path(), "table", "write", lfOnly}).status, 0);
    EXPECT_EQ(rows().last().sha256, kTableSha256);
    start({"--port", rx.path(), "table", "write", "-"});
    process.write(FileBytes(file));
    process.closeWriteChannel();
    ASSERT_EQ(finish().status, 0);
    EXPECT_EQ(rows().last().file, "standard input");
    EXPECT_EQ(rows().last().sha256, kTableSha256);
}

TEST_F(JournalCliTest, AFailedWriteIsJournaledAsFailed) {
    Receiver rx(sim::Model::KQ24, SilentFrom(2));  // answers "Version:S", then nothing
    ASSERT_TRUE(rx.ok());
    const Outcome r = run({"table", "write", table(), "--port", rx.path()});
    EXPECT_EQ(r.status, 1);
    const QList<JournalRow> all = rows();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].result, "failed: key 1 was not acknowledged");
}

// Eight processes of a batch write their rows at once; none is lost.
TEST_F(JournalCliTest, EightReceiversAtOnceGiveEightRows) {
    std::vector<std::unique_ptr<Receiver>> rx;
    const QStringList args = onReceivers(rx, 8, {"table", "write", table(), "--progress=none"});
    const Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QStringList ports;
    for (const JournalRow& row : rows()) {
        EXPECT_EQ(row.result, "ok");
        ports << row.port;
    }
    ports.sort();
    QStringList want;
    for (const auto& one : rx) want << one->path();
    want.sort();
    EXPECT_EQ(ports, want);
}

// The job's result stands; the operator is told once, also for a batch.
TEST_F(JournalCliTest, AnUnwritableJournalIsToldOnceAndTheJobSucceeds) {
    // One port, then a batch of three.
    int ports = 1;
    for (const SpoiledJournal& c : kSpoiledJournals) {
        SCOPED_TRACE(c.name);
        QDir(journal).removeRecursively();
        QFile::remove(journal);
        c.spoil(journal);
        std::vector<std::unique_ptr<Receiver>> rx;
        const QStringList args =
            onReceivers(rx, ports, {"table", "write", table(), "--progress=none"});
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        for (const auto& one : rx) EXPECT_EQ(one->lines().last(), "Setup:EXIT");
        const QByteArrayList told = journalLines(r.err);
        ASSERT_EQ(told.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(told[0].endsWith(" (" + QFile::encodeName(journal) + ")"))
            << told[0].toStdString();
        ports = 3;
    }
}

// On a terminal one port's job draws a bar; that the journal could not be
// written is said with the bar cleared first, not after the bar's last text.
TEST_F(JournalCliTest, TheJournalsNoticeIsNotWrittenOverTheBar) {
    kSpoiledJournals[0].spoil(journal);
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    Pty terminal;
    ASSERT_TRUE(terminal.ok());
    process.setStandardErrorFile(terminal.slavePath());
    start({"table", "write", table(), "-p", rx.path()});
    // Read as it comes, to the end: the bar's redrawing may be more than a
    // terminal holds.
    QByteArray shown;
    QElapsedTimer guard;  // against a hang only
    guard.start();
    while (!process.waitForFinished(20) && guard.elapsed() < 60000) shown += terminal.drain();
    shown += terminal.drain();
    process.setStandardErrorFile(QString());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << shown.toStdString();
    EXPECT_TRUE(shown.contains("writing 70 keys [#")) << shown.toStdString();
    // The job's row is written as it begins and again at its end; the
    // failure is said once, on a line of its own: at the start, or after the
    // bar was taken off its line.
    const qsizetype at = shown.indexOf("vserlnk: journal not written: ");
    ASSERT_GE(at, 0) << shown.toStdString();
    EXPECT_EQ(shown.count("vserlnk: journal not written: "), 1) << shown.toStdString();
    if (at > 0) {
        EXPECT_EQ(shown[at - 1], '\r') << shown.toStdString();
    }
}

// A file-size limit (ulimit -f) that the journal's row runs into changes
// nothing in the job's result, for one port and for a batch: the row is
// not written, and that is said once, with the reason.
TEST_F(JournalCliTest, AFileSizeLimitChangesNoJobsResult) {
    for (const int ports : {1, 2}) {
        SCOPED_TRACE(ports);
        QFile::remove(journal);
        QFile::remove(journal + "-wal");
        QFile::remove(journal + "-shm");
        std::vector<std::unique_ptr<Receiver>> rx;
        const QStringList args =
            onReceivers(rx, ports, {"table", "write", table(), "--progress=none"});
        // Room for the table file, not for the journal's first page.
        process.setChildProcessModifier(FileSizeLimit::inChild(2048));
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        for (const auto& one : rx) {
            EXPECT_EQ(one->lines().last(), "Setup:EXIT");
            EXPECT_TRUE(r.out.contains(one->path().toLocal8Bit() + "\tV-SERLNK-KQ24 Ver.1.00\tok"))
                << r.out.toStdString();
        }
        EXPECT_EQ(journalLines(r.err),
                  QByteArrayList{"vserlnk: journal not written: File too large (the file-size "
                                 "limit, ulimit -f) (" +
                                 QFile::encodeName(journal) + ")"})
            << r.err.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
    }
    process.setChildProcessModifier({});
    EXPECT_EQ(rows().size(), 0);
}

// A journal that is no database at all is moved aside, kept whole, and the
// job's row goes into a new one; the operator is told where the old one went.
TEST_F(JournalCliTest, AFileThatIsNoJournalIsMovedAsideAndTheRowKept) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const QByteArray garbage(8192, 'x');
    {
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    const Outcome r = run({"table", "write", table(), "-p", rx.path(), "--progress=none"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList aside = QDir(dir.path()).entryList({"journal.sqlite.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll() == garbage);
    EXPECT_TRUE(r.err.contains("vserlnk: journal damaged: " + QFile::encodeName(journal) +
                               " is not an SQLite database; moved aside to " +
                               QFile::encodeName(dir.filePath(aside[0])) +
                               " and a new one begun\n"))
        << r.err.toStdString();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].operation, "table write");
}

// Installed, the tool keeps its files under the user's XDG folders: each
// folder it makes there is the user's alone (0700) and so is the journal it
// begins (0600), whatever the umask; a home that others may enter stays so.
TEST_F(JournalCliTest, InstalledItsFoldersAndJournalAreTheUsersAloneUnderAnyUmask) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("usr/bin"));
    useProgram(QStringLiteral(VSL_CLI_PATH), "usr/bin/vserlnk");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("usr/share/applications")));
    QFile entry(dir.filePath("usr/share/applications/" VSL_APP_ID ".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    const QString home = dir.filePath("home");
    ASSERT_TRUE(QDir().mkdir(home));
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0755), 0);
    setEnv("HOME", home);
    setEnv("XDG_CONFIG_HOME", {});
    setEnv("XDG_STATE_HOME", {});
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    process.setChildProcessModifier([] { ::umask(0); });
    const Outcome r = run({"table", "write", table(), "-p", rx.path(), "--progress=none"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(home), 0755u);
    for (const char* folder : {".config", ".config/vserlnk", ".config/vserlnk/vserlnk-tool",
                               ".local", ".local/state", ".local/state/vserlnk"})
        EXPECT_EQ(modeOf(home + "/" + folder), 0700u) << folder;
    const QString journal = home + "/.local/state/vserlnk/journal.sqlite";
    // (SQLite gives its log and index the journal's own mode, while they are there.)
    for (const QString& file : {journal, journal + "-wal", journal + "-shm"}) {
        if (file == journal || QFile::exists(file)) {
            EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
        }
    }
    QString why;
    const auto rows = Journal::read({}, &why, journal);
    ASSERT_TRUE(rows) << why.toStdString();
    EXPECT_EQ(rows->size(), 1);
}

TEST_F(JournalCliTest, ListingFiltersAndFormats) {
    // No journal yet: the heading alone.
    Outcome r = run({"journal"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out,
              "TIME\tPROGRAM\tPORT\tADAPTER\tRECEIVER\tID\tOPERATION\tFILE\tSHA-256\tRESULT\n");
    EXPECT_FALSE(QFile::exists(journal));

    const auto add = [&](const char* time, const char* id, const char* op, const char* result,
                         const char* file = "") {
        JournalRow row;
        row.time = QDateTime::fromString(time, Qt::ISODateWithMs);
        row.program = "vserlnk";
        row.port = "/dev/ttyUSB0";
        row.adapter = "0403:6001:A1";
        row.receiver = "V-SERLNK-KQ24 Ver.1.01";
        row.receiverId = id;
        row.operation = op;
        row.file = file;
        row.sha256 = *file ? "ab12" : "";
        row.result = result;
        ASSERT_EQ(Journal::write(row, journal), QString());
    };
    add("2026-12-14T08:00:00.000Z", "A1B2-0001", "table write", "ok", "/d/shop.Csv");
    add("2026-12-15T09:30:00.000Z", "a1b2-0002", "firmware", "failed: Failure (Ack Tout!)",
        "/d/new, \"beta\".Hex");
    add("2026-12-16T10:00:00.000Z", "", "line parameters: Bps:9600,P_NONE,S1,RTS_OFF",
        "interrupted while\nwaiting");

    const QByteArray head =
        "TIME\tPROGRAM\tPORT\tADAPTER\tRECEIVER\tID\tOPERATION\tFILE\tSHA-256\tRESULT\n";
    const QByteArray row1 =
        "2026-12-14T08:00:00.000Z\tvserlnk\t/dev/ttyUSB0\t0403:6001:A1\tV-SERLNK-KQ24 "
        "Ver.1.01\tA1B2-0001\ttable write\t/d/shop.Csv\tab12\tok\n";
    const QByteArray row2 =
        "2026-12-15T09:30:00.000Z\tvserlnk\t/dev/ttyUSB0\t0403:6001:A1\tV-SERLNK-KQ24 "
        "Ver.1.01\ta1b2-0002\tfirmware\t/d/new, \"beta\".Hex\tab12\tfailed: Failure (Ack Tout!)\n";
    const QByteArray row3 =
        "2026-12-16T10:00:00.000Z\tvserlnk\t/dev/ttyUSB0\t0403:6001:A1\tV-SERLNK-KQ24 "
        "Ver.1.01\t-\tline parameters: Bps:9600,P_NONE,S1,RTS_OFF\t-\t-\tinterrupted while "
        "waiting\n";
    const struct {
        QStringList args;
        int status;
        QByteArray out;       // exact, when not empty
        const char* errPart;  // a part of standard error, when not null
    } cases[] = {
        {{"journal"}, 0, head + row1 + row2 + row3, nullptr},
        {{"journal", "--receiver", "A1B2-0002"}, 0, head + row2, nullptr},
        {{"journal", "--receiver=a1b2-0001"}, 0, head + row1, nullptr},
        {{"journal", "--since", "2026-12-15"}, 0, head + row2 + row3, nullptr},
        {{"journal", "--since", "2026-12-15T10:30+01:00"}, 0, head + row2 + row3, nullptr},
        {{"journal", "--since", "2026-12-15T09:30:00.001Z"}, 0, head + row3, nullptr},
        {{"journal", "--since", "2026-12-15", "--receiver", "A1B2-0001"}, 0, head, nullptr},
        {{"journal", "--csv", "--receiver", "a1b2-0002"},
         0,
         "time,program,port,adapter,receiver,receiver_id,operation,file,sha256,result\r\n"
         "2026-12-15T09:30:00.000Z,vserlnk,/dev/ttyUSB0,0403:6001:A1,V-SERLNK-KQ24 Ver.1.01,"
         "a1b2-0002,firmware,\"/d/new, \"\"beta\"\".Hex\",ab12,failed: Failure (Ack Tout!)\r\n",
         nullptr},
        {{"journal", "--csv", "--since", "2026-12-16"},
         0,
         "time,program,port,adapter,receiver,receiver_id,operation,file,sha256,result\r\n"
         "2026-12-16T10:00:00.000Z,vserlnk,/dev/ttyUSB0,0403:6001:A1,V-SERLNK-KQ24 Ver.1.01,,"
         "\"line parameters: Bps:9600,P_NONE,S1,RTS_OFF\",,,\"interrupted while\nwaiting\"\r\n",
         nullptr},
        {{"journal", "--since", "yesterday"}, 2, {}, "--since takes a date"},
        {{"journal", "--json", "--csv"}, 2, {}, "--json or --csv"},
        {{"journal", "--sha256", "junk"}, 2, {}, "--sha256 takes a SHA-256 as 64 hexadecimal"},
        {{"journal", "--server", "--sha256", "ab12"}, 2, {}, "64 hexadecimal digits"},
        {{"journal", "extra"}, 2, {}, "wrong use of 'journal'"},
        {{"journal", "-p", "ttyUSB0"}, 2, {}, "takes no --port"},
        {{"version", "--csv", "-p", "ttyUSB0"}, 2, {}, "--csv belongs to 'journal'"},
        {{"table", "write", "x.Csv", "--since", "2026-12-15"},
         2,
         {},
         "--since belongs to 'journal'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        if (!c.out.isEmpty()) {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.errPart) {
            EXPECT_TRUE(r.err.contains(c.errPart)) << r.err.toStdString();
        }
    }

    // A port a script names for its other commands does not stop the listing.
    setEnv(QStringLiteral("VSERLNK_PORT"), QStringLiteral("/dev/ttyUSB0"));
    r = run({"journal", "--receiver", "A1B2-0002"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, head + row2);
    setEnv(QStringLiteral("VSERLNK_PORT"), QString());

    // JSON: one array of objects, the fields by name.
    r = run({"journal", "--json", "--since", "2026-12-15"});
    ASSERT_EQ(r.status, 0);
    const QJsonDocument doc = QJsonDocument::fromJson(r.out);
    ASSERT_TRUE(doc.isArray()) << r.out.toStdString();
    ASSERT_EQ(doc.array().size(), 2);
    const QJsonObject first = doc.array().at(0).toObject();
    EXPECT_EQ(first.value("time").toString(), "2026-12-15T09:30:00.000Z");
    EXPECT_EQ(first.value("receiverId").toString(), "a1b2-0002");
    EXPECT_EQ(first.value("file").toString(), "/d/new, \"beta\".Hex");
    EXPECT_EQ(first.value("sha256").toString(), "ab12");
    EXPECT_EQ(first.value("result").toString(), "failed: Failure (Ack Tout!)");
    EXPECT_EQ(doc.array().at(1).toObject().value("result").toString(),
              "interrupted while\nwaiting");

    // On a terminal, local time (here Tokyo, nine hours ahead), and --since
    // in local time as people type it; what comes from outside (an
    // adapter's strings) cannot reach the terminal as an escape sequence.
    {
        JournalRow odd;
        odd.time = *Journal::parseTime("2026-12-17T00:00:00Z");
        odd.program = "vserlnk";
        odd.port = "/dev/ttyUSB9";
        odd.adapter = QStringLiteral("Evil\x1b[31mCorp");
        odd.operation = "table write";
        odd.file = "=HYPERLINK(\"x\")";
        odd.result = "ok";
        ASSERT_EQ(Journal::write(odd, journal), QString());
        Pty terminal;
        ASSERT_TRUE(terminal.ok());
        setEnv("TZ", "Asia/Tokyo");
        process.setStandardOutputFile(terminal.slavePath());
        r = run({"journal", "--since", "2026-12-17 08:00"});
        process.setStandardOutputFile(QString());
        setEnv("TZ", "UTC");
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QByteArray shown = terminal.readUntil("ok\r\n");
        EXPECT_TRUE(shown.contains("2026-12-17 09:00:00\tvserlnk\t/dev/ttyUSB9\tEvil 1Bh [31mCorp"))
            << shown.toStdString();
        EXPECT_FALSE(shown.contains('\x1b')) << shown.toStdString();
        EXPECT_FALSE(shown.contains("2026-12-16")) << shown.toStdString();
        // In CSV the file's name is not taken for a formula.
        r = run({"journal", "--csv", "--since", "2026-12-17"});
        EXPECT_TRUE(r.out.contains(",\"'=HYPERLINK(\"\"x\"\")\",")) << r.out.toStdString();
    }

    // A journal that cannot be read says so.
    QFile::remove(journal);
    QFile::remove(journal + "-wal");
    QFile::remove(journal + "-shm");
    {
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    }
    r = run({"journal"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.startsWith("vserlnk: cannot read the journal: ")) << r.err.toStdString();
}

}  // namespace
