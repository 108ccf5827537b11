// The journal of changes: its file, many writers at once, a journal that
// cannot be written, and the reading filters.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "core/commands/Commands.h"
#include "core/journal/Journal.h"
#include "core/link/ProgramFiles.h"
#include "platform/PortCatalogue.h"
#include "platform/PortWatcher.h"
#include "support/FileSizeLimit.h"

#ifndef VSL_JOURNAL_WRITER
#error "VSL_JOURNAL_WRITER names the test's journal writer"
#endif

namespace {

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Must come before any Journal call without a path. TheDefaultPlaceIsTheStateFolder
        // expects Journal::path() to be `file`, and ManyWritersAtOnceLoseNoRow needs it too: its
        // child processes are given `file`, while this process records to the default place.
        ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("tool"));
        file = dir.filePath("journal.sqlite");
    }
    // Runs after the test body, even one that a failed ASSERT ended early. Tests set a notice, a
    // program name and background writing through static calls, and the notices capture a local
    // list by reference, so none of that may carry over into the next test.
    void TearDown() override { Journal::resetForTests(); }

    static JournalRow row(const QString& operation, const QString& id = QString(),
                          const QString& time = QString()) {
        JournalRow r;
        r.program = QStringLiteral("test");
        r.port = QStringLiteral("/dev/ttyUSB0");
        r.adapter = QStringLiteral("0403:6001:A1B2");
        r.receiver = QStringLiteral("V-SERLNK-KQ24 Ver.1.01");
        r.receiverId = id;
        r.operation = operation;
        r.result = QStringLiteral("ok");
        if (!time.isEmpty()) r.time = QDateTime::fromString(time, Qt::ISODate);
        return r;
    }
    QStringList operations(const Journal::Filter& filter = {}) {
        QString why;
        const auto rows = Journal::read(filter, &why, file);
        EXPECT_TRUE(rows) << why.toStdString();
        QStringList out;
        for (const JournalRow& r : rows.value_or(QList<JournalRow>())) out << r.operation;
        return out;
    }
    // Starts `count` journal writers (processes) on the journal, each to
    // write `rows` rows, and waits until every one is ready; then they all
    // go at once.
    void startWritersAtOnce(std::vector<std::unique_ptr<QProcess>>& writers, int count, int rows,
                            const QStringList& options = {}) {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::SeparateChannels);
            p->start(VSL_JOURNAL_WRITER,
                     QStringList{file, QStringLiteral("writer%1").arg(i), QString::number(rows)} +
                         options);
            ASSERT_TRUE(p->waitForStarted(5000));
            writers.push_back(std::move(p));
        }
        for (auto& p : writers)
            ASSERT_TRUE(QTest::qWaitFor([&] { return p->canReadLine(); }, 10000) &&
                        p->readLine() == "ready\n");
        for (auto& p : writers) p->write("go\n");
    }
    // A pragma's value, through a connection of the test's own.
    QVariant pragma(const QString& name) {
        QVariant value;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test-reader");
            db.setDatabaseName(file);
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec("PRAGMA " + name) && q.next());
            value = q.value(0);
        }
        QSqlDatabase::removeDatabase("test-reader");
        return value;
    }

    QTemporaryDir dir;
    // Only a path: SetUp creates no file there, so a test starts without a journal unless it
    // writes one.
    QString file;
};

TEST_F(JournalTest, ARowGoesInWholeWithItsSchemaVersionAndWriteAheadLog) {
    JournalRow r = row("table write", "A1B2-0001", "2026-12-15T19:40:00.123Z");
    // The comma, the quotation marks and the mixed case must come back unchanged; text pasted into
    // SQL or folded on the way would show here.
    r.file = QStringLiteral("/home/op/Dat/shop, \"main\".Csv");
    r.sha256 = Sha256Hex("abc");
    r.result = QStringLiteral("failed: key 3 was not acknowledged");
    ASSERT_EQ(Journal::write(r, file), QString());
    EXPECT_EQ(pragma("user_version").toInt(), Journal::kSchemaVersion);
    EXPECT_EQ(pragma("journal_mode").toString(), "wal");

    QString why;
    const auto rows = Journal::read({}, &why, file);
    ASSERT_TRUE(rows) << why.toStdString();
    ASSERT_EQ(rows->size(), 1);
    const JournalRow& back = rows->first();
    EXPECT_EQ(Journal::timeText(back.time), "2026-12-15T19:40:00.123Z");
    // Time and digest are checked on their own: the time as text with its milliseconds, the digest
    // against a literal, so that a fault in Sha256Hex cannot cancel itself out.
    for (const auto& [got, want] :
         std::vector<std::pair<QString, QString>>{{back.program, r.program},
                                                  {back.port, r.port},
                                                  {back.adapter, r.adapter},
                                                  {back.receiver, r.receiver},
                                                  {back.receiverId, r.receiverId},
                                                  {back.operation, r.operation},
                                                  {back.file, r.file},
                                                  {back.result, r.result}})
        EXPECT_EQ(got, want);
    EXPECT_EQ(back.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A second writer finds the schema made and adds to it.
    ASSERT_EQ(Journal::write(row("firmware"), file), QString());
    EXPECT_EQ(operations(), (QStringList{"table write", "firmware"}));
}

TEST_F(JournalTest, NoFileIsAnEmptyJournalAndReadingMakesNone) {
    // A missing file counts as a successful read with no rows, not as an error. SQLite's ordinary
    // open would create the file, which is what the second check is there to catch.
    EXPECT_EQ(operations(), QStringList());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(JournalTest, TheDefaultPlaceIsTheStateFolder) {
    EXPECT_EQ(Journal::path(), dir.filePath("journal.sqlite"));
    // The program name set here fills in only for rows that have none: the first row keeps "test",
    // the second, with its program cleared, comes back as "vserlnk".
    Journal::setProgram("vserlnk");
    ASSERT_EQ(Journal::write(row("x")), QString());  // the row's own program is kept
    JournalRow unnamed = row("y");
    unnamed.program.clear();
    ASSERT_EQ(Journal::write(unnamed), QString());
    QString why;
    const auto rows = Journal::read({}, &why);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2);
    EXPECT_EQ(rows->at(0).program, "test");
    EXPECT_EQ(rows->at(1).program, "vserlnk");
}

// The machine's time zone for the time of a test.
class TimeZone {
  public:
    // The old value is read in the initialisers, before the body overwrites it. tzset() makes the
    // C library take up the new zone at once.
    explicit TimeZone(const char* zone)
        : before_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        ::tzset();
    }
    // Puts the variable back as it was when the object goes out of scope, also when a failed
    // ASSERT leaves the test early.
    ~TimeZone() {
        if (had_)
            qputenv("TZ", before_);
        else
            qunsetenv("TZ");
        ::tzset();
    }

  private:
    QByteArray before_;
    // qgetenv returns an empty array both for an unset and for an empty variable. The two mean
    // different things to the C library, so whether TZ was set at all is kept separately.
    bool had_;
};

TEST_F(JournalTest, FiltersByReceiverAndTime) {
    // A date without a zone is read as local time, so the zone is pinned; otherwise "2026-12-15"
    // would begin at a different instant on each machine and the expected rows would change.
    const TimeZone utc("UTC");
    for (const JournalRow& r : {row("a", "A1B2-0001", "2026-12-14T23:59:59.999Z"),
                                row("b", "a1b2-0002", "2026-12-15T00:00:00.000Z"),
                                row("c", "", "2026-12-15T09:30:00.000Z"),
                                row("d", "A1B2-0002", "2026-12-16T08:00:00.000Z")})
        ASSERT_EQ(Journal::write(r, file), QString());
    // Gives the parsed optional straight to the filter. A text that failed to parse would become
    // an absent bound, and the case would then show too many rows.
    const auto at = [](const char* text) { return Journal::parseTime(text); };
    // The lower bound is inclusive: from 2026-12-15, row "a" is out by one millisecond and "b",
    // exactly at midnight, is in. 10:30+01:00 is 09:30 UTC, the very time of "c", which stays.
    // With both filters set a row must pass both: "b" has the receiver but lies one second before
    // the bound, so only "d" is left. An empty receiver sets no condition, so "c", which has no
    // id, is kept.
    const struct {
        const char* name;
        Journal::Filter filter;
        QStringList want;
    } cases[] = {
        {"all", {}, {"a", "b", "c", "d"}},
        {"one receiver, any case", {"A1B2-0002", std::nullopt}, {"b", "d"}},
        {"a receiver never seen", {"FFFF-0000", std::nullopt}, {}},
        {"since a date: its first moment", {QString(), at("2026-12-15")}, {"b", "c", "d"}},
        {"since a time", {QString(), at("2026-12-15T09:30")}, {"c", "d"}},
        {"since a time with an offset", {QString(), at("2026-12-15T10:30+01:00")}, {"c", "d"}},
        {"both", {"a1b2-0002", at("2026-12-15T00:00:01")}, {"d"}},
    };
    for (const auto& c : cases) EXPECT_EQ(operations(c.filter), c.want) << c.name;
}

// As people type them: without a zone, a date or a time is this machine's
// local one (here Tokyo, nine hours ahead of UTC, without summer time).
TEST_F(JournalTest, TimesTheOperatorGives) {
    const TimeZone tokyo("Asia/Tokyo");
    // Midnight in Tokyo on the 15th is 15:00 UTC on the 14th, so a bare date can change the day. A
    // text with its own zone ignores the local one: 09:30+02:00 gives 07:30 UTC and 09:30-0500,
    // without a colon, gives 14:30. An impossible month or hour is refused, not rolled over into
    // the next year or day.
    const struct {
        const char* text;
        const char* utc;  // nullptr: refused
    } cases[] = {
        {"2026-12-15", "2026-12-14T15:00:00.000Z"},
        {"2026-12-15T09:30", "2026-12-15T00:30:00.000Z"},
        {"2026-12-15 09:30:15", "2026-12-15T00:30:15.000Z"},
        {"2026-12-15T09:30:15.250Z", "2026-12-15T09:30:15.250Z"},
        {"2026-12-15T09:30+02:00", "2026-12-15T07:30:00.000Z"},
        {"2026-12-15T09:30-0500", "2026-12-15T14:30:00.000Z"},
        {"yesterday", nullptr},
        {"2026-13-01", nullptr},
        {"2026-12-15T25:00", nullptr},
        {"15.12.2026", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QDateTime> t = Journal::parseTime(c.text);
        if (!c.utc) {
            EXPECT_FALSE(t) << c.text;
        } else {
            // Stops the test before an empty optional is dereferenced on the next line.
            ASSERT_TRUE(t) << c.text;
            EXPECT_EQ(Journal::timeText(*t), c.utc) << c.text;
        }
    }
    // And shown back in local time.
    EXPECT_EQ(Journal::localTimeText(*Journal::parseTime("2026-12-15T00:30:15Z")),
              "2026-12-15 09:30:15");
}

TEST_F(JournalTest, AdapterIdentityIsTheMostStableNameKnown) {
    // The cases step down through the fallbacks. Vendor, product and serial number together win
    // even where a by-id name is known. Without a serial number the by-id name is taken, although
    // vendor and product are there, since other adapters of the same model share those two. Then
    // comes the device path, and last the bare port name.
    const struct {
        PortInfo port;
        const char* want;
    } cases[] = {
        {{"ttyUSB0", "/dev/ttyUSB0", "FTDI", "0403", "6001", "A1B2C3",
          "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0"},
         "usb:0403:6001:A1B2C3"},
        {{"ttyUSB1", "/dev/ttyUSB1", "", "1a86", "7523", "", "usb-1a86_x-port0"},
         "usb-1a86_x-port0"},
        {{"ttyS0", "/dev/ttyS0", ""}, "/dev/ttyS0"},
        {{"pts-name", "", ""}, "pts-name"},
    };
    for (const auto& c : cases) EXPECT_EQ(PortIdentity(c.port), c.want);

    // With a fixed list of one port the result does not depend on what is plugged in. The short
    // name and the full path must find the same entry; a port that is not listed is identified by
    // the path it was asked for.
    SetPortCatalogue(std::make_unique<FixedPortCatalogue>(QList<PortInfo>{cases[0].port}));
    EXPECT_EQ(JournalRowForPort("ttyUSB0").adapter, "usb:0403:6001:A1B2C3");
    EXPECT_EQ(JournalRowForPort("/dev/ttyUSB0").adapter, "usb:0403:6001:A1B2C3");
    EXPECT_EQ(JournalRowForPort("/dev/ttyUSB7").adapter, "/dev/ttyUSB7");
    // The catalogue is set through a free function and outlives the fixture, so the one-port list
    // is taken out again here.
    SetPortCatalogue(nullptr);
}

// What cannot be written says why, leaves what is there as it is, and is
// told once however often it happens.
TEST_F(JournalTest, AJournalThatCannotBeWrittenSaysWhyAndIsToldOnce) {
    // SQLite's own header, then nothing it can read.
    const QByteArray damaged = QByteArray("SQLite format 3", 16) + QByteArray(8176, 'x');
    // The damaged file is 16 + 8176 = 8192 bytes, the 16 taking in the literal's closing zero
    // byte, which belongs to SQLite's header. That header decides the outcome: a file that has it
    // is left in place with an error, while the headerless garbage of the next test is moved
    // aside. Each case works in a folder of its own, so one obstacle cannot affect another.
    const struct {
        const char* name;
        QString file;
        std::function<void(const QString&)> spoil;
        QString why;
    } cases[] = {
        {"a folder where the file should be", dir.filePath("a/journal.sqlite"),
         [](const QString& f) { QDir().mkpath(f); }, "unable to open database file"},
        {"a damaged database", dir.filePath("b/journal.sqlite"),
         [&](const QString& f) {
             // QFile does not create missing folders, so the parent has to be made first.
             QDir().mkpath(QFileInfo(f).path());
             QFile out(f);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write(damaged);
         },
         "the file is damaged (file is not a database); left as it is: move it aside to begin a "
         "new journal"},
        {"a file where the folder should be", dir.filePath("c/journal.sqlite"),
         [&](const QString& f) {
             // Opening for writing creates an empty plain file under the name that the journal's
             // folder would need.
             QFile out(QFileInfo(f).path());
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
         },
         dir.filePath("c") + " is not a folder"},
    };
    for (const auto& c : cases) {
        c.spoil(c.file);
        // Journal::write returns the reason as text; an empty string means that the row was
        // written.
        EXPECT_EQ(Journal::write(row("x"), c.file), c.why) << c.name;
    }
    QFile kept(cases[1].file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Never replaced nor moved: SQLite's own tools may rescue it.
    EXPECT_TRUE(kept.readAll() == damaged);
    // No moved copy and no log may be left beside the damaged file after the failed write.
    EXPECT_EQ(QDir(dir.filePath("b")).entryList(QDir::Files), QStringList{"journal.sqlite"});

    // The two reports differ in both reason and path, yet only the first is told, so the limit is
    // not kept per message or per file. The failed writes above do not use it up: the first report
    // still gets through.
    QStringList told;
    Journal::setNotice([&](const QString& text) { told << text; });
    Journal::reportFailure("disk full", "/x/journal.sqlite");
    Journal::reportFailure("locked", "/y/journal.sqlite");
    EXPECT_EQ(told, QStringList{"journal not written: disk full (/x/journal.sqlite)"});
}

// A file that is no SQLite database at all (garbage where the journal
// should be) is moved aside whole, its log with it, and rows go on into a
// new journal; a second one never replaces the first.
TEST_F(JournalTest, AFileThatIsNoDatabaseIsMovedAsideAndANewJournalBegun) {
    const QByteArray garbage(8192, 'x');
    QStringList told;
    Journal::setNotice([&](const QString& text) { told << text; });
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        for (const auto& [name, bytes] :
             {std::pair{file, garbage}, std::pair{file + "-wal", QByteArray("the old log")}}) {
            QFile out(name);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(bytes);
        }
        ASSERT_EQ(Journal::write(row(QStringLiteral("row %1").arg(round)), file), QString());
        ASSERT_EQ(told.size(), round);
        const QRegularExpression shape("^journal damaged: " + QRegularExpression::escape(file) +
                                       " is not an SQLite database; moved aside to (" +
                                       QRegularExpression::escape(file) +
                                       "\\.damaged-\\d{8}T\\d{6}Z(-\\d+)?) and a new one begun$");
        const QRegularExpressionMatch m = shape.match(told.last());
        ASSERT_TRUE(m.hasMatch()) << told.last().toStdString();
        QFile aside(m.captured(1));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_TRUE(aside.readAll() == garbage);
        QFile log(m.captured(1) + "-wal");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_EQ(log.readAll(), "the old log");
        EXPECT_EQ(operations(), QStringList{QStringLiteral("row %1").arg(round)});
    }
    const QStringList aside =
        QDir(dir.path()).entryList({"journal.sqlite.damaged-*"}, QDir::Files, QDir::Name);
    // Two files, two logs, and the second one's index: this program held
    // that journal open from row to row when it was written over.
    EXPECT_EQ(aside.size(), 5) << aside.join(' ').toStdString();
    EXPECT_EQ(aside.filter(QRegularExpression("-shm$")).size(), 1) << aside.join(' ').toStdString();
}

// Eight processes find the same damaged journal at once: it is moved aside
// once, and every row goes into the one new journal.
TEST_F(JournalTest, WritersThatFindTheDamageAtOnceMoveItAsideOnce) {
    constexpr int kWriters = 8;
    constexpr int kRows = 5;
    {
        // The block closes the file, and so flushes it, before any writer process opens it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(8192, 'x'));
    }
    std::vector<std::unique_ptr<QProcess>> writers;
    startWritersAtOnce(writers, kWriters, kRows);
    if (HasFatalFailure()) return;
    for (auto& p : writers) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    // No log was laid beside the garbage, so one move leaves exactly one file. A second would mean
    // that a late process had moved the new journal, with rows already in it.
    EXPECT_EQ(QDir(dir.path()).entryList({"journal.sqlite.damaged-*"}, QDir::Files).size(), 1);
    QString why;
    const auto rows = Journal::read({}, &why, file);
    ASSERT_TRUE(rows) << why.toStdString();
    EXPECT_EQ(rows->size(), kWriters * kRows);
}

// What stops a row from being written is said in the operator's words, not
// in SQLite's "disk I/O error"; the journal stays whole for the next row.
TEST_F(JournalTest, AFileSizeLimitIsNamed) {
    // Makes the file and its table while there is no limit, so that only the next row meets it.
    ASSERT_EQ(Journal::write(row("before"), file), QString());
    {
        // A log frame holds a whole database page and a 24-byte header, however short the row.
        // With pages of 4096 bytes that is 4120 bytes, well over 1024. The limit is confined to
        // this block because the row after it has to succeed.
        FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.active());
        // The next row's log frame alone is larger.
        EXPECT_EQ(Journal::write(row("too large"), file),
                  "File too large (the file-size limit, ulimit -f)");
    }
    ASSERT_EQ(Journal::write(row("after"), file), QString());
    EXPECT_EQ(operations(), (QStringList{"before", "after"}));
}

TEST_F(JournalTest, AFullDiskIsNamed) {
    const QString small = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(small));
    const QByteArray mountPoint = QFile::encodeName(small);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here (" << std::strerror(errno)
                     << "); needs root";
    const QString journal = small + "/journal.sqlite";
    {
        ASSERT_EQ(Journal::write(row("before"), journal), QString());
        // Every block the file system has left.
        QFile fill(small + "/fill");
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
        fill.close();
        EXPECT_EQ(Journal::write(row("full"), journal), "no space left on the device");
        QFile::remove(small + "/fill");
        EXPECT_EQ(Journal::write(row("after"), journal), QString());
        QString why;
        const auto rows = Journal::read({}, &why, journal);
        ASSERT_TRUE(rows) << why.toStdString();
        EXPECT_EQ(rows->size(), 2);
    }
    Journal::closeConnection();  // kept open from row to row: the file system is let go of
    EXPECT_EQ(::umount(mountPoint.constData()), 0) << std::strerror(errno);
}

// A writer that holds the journal longer than the busy timeout: the row is
// not waited for without end, nor lost. It waits beside the journal (which
// is said) and goes in with the next row written there.
TEST_F(JournalTest, ALockHeldBeyondTheTimeoutKeepsTheRowForTheNextWrite) {
    ASSERT_EQ(Journal::write(row("first"), file), QString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "holder");
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE"));
        ASSERT_TRUE(
            q.exec("INSERT INTO changes (time, program, port, adapter, receiver, "
                   "receiver_id, operation, file, sha256, result) VALUES "
                   "('t','p','p','a','r','i','held','f','s','r')"));
        const QString why = Journal::write(row("second"), file);
        EXPECT_TRUE(why.contains("locked for more than 5 s; the row waits in " + file +
                                 ".waiting and goes in with the next one written"))
            << why.toStdString();
        ASSERT_TRUE(q.exec("COMMIT"));
    }
    QSqlDatabase::removeDatabase("holder");
    EXPECT_EQ(operations(), (QStringList{"first", "held"}));
    ASSERT_EQ(Journal::write(row("third"), file), QString());
    QStringList all = operations();
    all.sort();
    EXPECT_EQ(all, (QStringList{"first", "held", "second", "third"}));
    EXPECT_FALSE(QFileInfo::exists(file + ".waiting"));
}

// Eight processes and a background writer of this one, all at once: every
// row goes in, once.
TEST_F(JournalTest, ManyWritersAtOnceLoseNoRow) {
    constexpr int kWriters = 8;
    constexpr int kRows = 150;
    std::vector<std::unique_ptr<QProcess>> writers;
    startWritersAtOnce(writers, kWriters, kRows);
    if (HasFatalFailure()) return;
    // The window's way, on its worker thread, at the same time.
    Journal::setWriteInBackground(true);
    QStringList told;
    Journal::setNotice([&](const QString& text) { told << text; });
    for (int i = 1; i <= kRows; ++i) {
        JournalRow r = row(QStringLiteral("row %1").arg(i));
        // A program name that no child process uses, so that these rows cannot be taken for a
        // writer's in the count of pairs below.
        r.program = QStringLiteral("window");
        Journal::record(r);
    }
    for (auto& p : writers) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    // The worker may still have rows waiting, so the count below is valid only after this.
    Journal::waitForWrites();
    // Delivers what has been posted to this thread, so that a notice arriving as an event is in
    // `told` before the check.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(told, QStringList());

    QString why;
    const auto rows = Journal::read({}, &why, Journal::path());
    ASSERT_TRUE(rows) << why.toStdString();
    // Two counts are needed. With nine writers of 150 rows each, 1350 rows are due; if one were
    // lost and another doubled, the row count would still be 1350, but only 1349 different pairs
    // would be seen.
    std::set<std::pair<QString, QString>> seen;
    for (const JournalRow& r : *rows) seen.insert({r.program, r.operation});
    EXPECT_EQ(rows->size(), (kWriters + 1) * kRows);
    EXPECT_EQ(seen.size(), size_t((kWriters + 1) * kRows));  // no row twice
}

// This program keeps its connection to the journal from row to row while
// other programs come, write and end: the rows it writes after they have
// gone reach every program still (an ending program's SQLite must never
// take this one for gone and delete the log it writes into).
TEST_F(JournalTest, RowsWrittenHereAfterOtherWritersEndedReachOtherPrograms) {
    constexpr int kRounds = 3;
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_EQ(Journal::write(row(QStringLiteral("here %1").arg(round)), file), QString());
        std::vector<std::unique_ptr<QProcess>> other;
        startWritersAtOnce(other, 1, 1);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(other[0]->waitForFinished(10000));
        EXPECT_EQ(other[0]->exitCode(), 0) << other[0]->readAllStandardError().toStdString();
    }
    ASSERT_EQ(Journal::write(row("here at the end"), file), QString());
    std::vector<std::unique_ptr<QProcess>> reader;
    startWritersAtOnce(reader, 1, 0, {"--read"});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(reader[0]->waitForFinished(10000));
    EXPECT_EQ(reader[0]->readAllStandardOutput(),
              "rows " + QByteArray::number(2 * kRounds + 1) + "\n");
}

// A writer killed outright (kill -9) in the middle of its rows, alone and
// while others write on: every row whose write had returned is in the
// journal, besides at most the one it was writing, and the journal stays
// whole for the rows that follow.
TEST_F(JournalTest, AWriterKilledOutrightLosesNoRowItsWriteReturned) {
    constexpr int kAcknowledged = 50;  // rows the writer has been told are in before the kill
    constexpr int kOtherRows = 100;
    for (const int others : {0, 3}) {
        SCOPED_TRACE(others);
        file = dir.filePath(QStringLiteral("killed-%1.sqlite").arg(others));
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int i = 0; i <= others; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::SeparateChannels);
            p->start(VSL_JOURNAL_WRITER,
                     i == 0 ? QStringList{file, "killed", "1000000", "--acknowledge"}
                            : QStringList{file, QStringLiteral("other%1").arg(i),
                                          QString::number(kOtherRows)});
            ASSERT_TRUE(p->waitForStarted(5000));
            writers.push_back(std::move(p));
        }
        for (auto& p : writers)
            ASSERT_TRUE(QTest::qWaitFor([&] { return p->canReadLine(); }, 10000) &&
                        p->readLine() == "ready\n");
        for (auto& p : writers) p->write("go\n");
        QProcess& killed = *writers[0];
        int acknowledged = 0;
        while (acknowledged < kAcknowledged &&
               QTest::qWaitFor([&] { return killed.canReadLine(); }, 10000))
            ++acknowledged, killed.readLine();
        ASSERT_EQ(acknowledged, kAcknowledged) << killed.readAllStandardError().toStdString();
        killed.kill();
        ASSERT_TRUE(killed.waitForFinished(10000));
        // What it said before it died.
        for (const QByteArray& line : killed.readAllStandardOutput().split('\n'))
            if (line.startsWith("row ")) ++acknowledged;
        for (size_t i = 1; i < writers.size(); ++i) {
            ASSERT_TRUE(writers[i]->state() == QProcess::NotRunning ||
                        writers[i]->waitForFinished(60000));
            EXPECT_EQ(writers[i]->exitCode(), 0)
                << writers[i]->readAllStandardError().toStdString();
        }

        QString why;
        const auto rows = Journal::read({}, &why, file);
        ASSERT_TRUE(rows) << why.toStdString();
        std::set<int> numbers;
        int fromOthers = 0;
        for (const JournalRow& r : *rows) {
            if (r.program == u"killed")
                numbers.insert(r.operation.mid(4).toInt());
            else
                ++fromOthers;
        }
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(*numbers.begin(), 1);
        EXPECT_GE(*numbers.rbegin(), acknowledged);
        EXPECT_LE(*numbers.rbegin(), acknowledged + 1);
        EXPECT_EQ(int(numbers.size()), *numbers.rbegin());  // none missing in between
        EXPECT_EQ(fromOthers, others * kOtherRows);
        EXPECT_EQ(pragma("integrity_check").toString(), "ok");
        ASSERT_EQ(Journal::write(row("after"), file), QString());
        EXPECT_EQ(operations().last(), "after");
    }
}

TEST(ChangeMadeBy, TellsTheLinesThatChangeAReceiver) {
    // An empty name means that the line changes nothing. The word before the colon does not settle
    // it: "KC:05" with a value is a change, while "KC:05,?" only asks, and "Setup:RFDEV" counts
    // where "Setup:EXIT" does not. Different commands may share a name, as CUSTOM and MKID do.
    const struct {
        const char* line;
        const char* change;
    } cases[] = {
        {"Bps:9600,P_EVEN,S1,RTS_OFF", "line parameters"},
        {"KC:05,\"five\",DLM:3,REP:0", "key code"},
        {"KC:05,?", ""},
        {"Dev:004=FFFF-FFFF,FF,FF", "device"},
        {"Dev:?", ""},
        {"Setup:RFDEV", "pairing"},
        {"RFch:03", "channel"},
        {"CUSTOM:1234", "IR code"},
        {"MKID:12-34", "IR code"},
        {"RFpid:0001", "PID"},
        {"RFack:1", "radio option"},
        {"DNL:on", "boot loader"},
        {"Ver", ""},
        {"Version:S", ""},
        {"Setup:EXIT", ""},
        {"RFdid:?", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cmd::ChangeMadeBy(c.line), QByteArray(c.change)) << c.line;
}

}  // namespace
