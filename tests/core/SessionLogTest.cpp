// The session log: what goes in, in which order and form; the files it
// refuses; a disk that fails under it; its rotation.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>

#include "core/link/Link.h"
#include "core/monitor/SessionLog.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/LinkFixture.h"
#include "support/Pty.h"
#include "support/ReplyListener.h"

namespace {

// The lines of a log file, and its entries without their times.
QByteArrayList fileLines(const QString& path) {
    // The split leaves an empty piece behind the final line feed, which is dropped. An empty file
    // also gives one empty piece, so last() has something to look at.
    QByteArrayList lines = FileBytes(path).split('\n');
    if (lines.last().isEmpty()) lines.removeLast();
    // Takes off one CR at most, the one of the line end; a CR that belongs to the logged bytes
    // stays.
    for (QByteArray& l : lines) l.chop(l.endsWith('\r') ? 1 : 0);
    return lines;
}
// Ten characters of date, a space and twelve of time.
constexpr int kTimeLength = 23;  // "2026-05-04 12:34:56.789"
QByteArrayList entries(const QString& path) {
    QByteArrayList out;
    // Lines starting with '#' are the log's own remarks, such as its first and last line. From the
    // others the time and the space behind it are cut, so "2026-05-04 12:34:56.007 > Ver" gives ">
    // Ver". A line shorter than that gives an empty entry.
    for (const QByteArray& l : fileLines(path))
        if (!l.startsWith('#')) out << l.mid(kTimeLength + 1);
    return out;
}

class SessionLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QObject::connect(&log, &SessionLog::ended, &log,
                         [this](const QString& why) { endings << why; });
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    bool start(const QString& file, qint64 rotate = SessionLog::kRotateBytes) {
        QString why;
        // The name goes in as encoded bytes, and the second argument is the text that the log's
        // first line ends with.
        const bool ok = log.start(QFile::encodeName(file), "port /dev/test", &why, rotate);
        EXPECT_TRUE(ok) << why.toStdString();
        return ok;
    }
    // The reason the log ended with, once it has ("" when all went in).
    QString ending() {
        // The ended signal may come after stop() has returned, so events are run until it is
        // there. Wait for this before reading the file, or the last lines may still be missing.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !endings.isEmpty(); }, 20000));
        // The placeholder keeps a log that never ended apart from one that ended well, whose
        // reason is empty.
        return endings.value(0, QStringLiteral("<not ended>"));
    }
    // Static, as these do not touch the log: the bytes are told to the shared Traffic(), and a
    // running log picks them up there.
    static void heard(const QByteArray& bytes) { Traffic().tellHeard(bytes, LinkTime::now()); }
    static void sent(const QByteArray& bytes) { Traffic().tellSent(bytes, LinkTime::now()); }

    // Declared before the log, so it is destroyed after it and the folder outlasts the log object.
    QTemporaryDir dir;
    SessionLog log;
    QStringList endings;
};

TEST(SessionLogEntry, BytesAsTheyWentAndCameWithTheWireCrLfAsTheLineEnd) {
    // Seven milliseconds show that the fraction is padded to three digits, ".007". The time is
    // built and printed as local time, so the expected text holds in any time zone.
    const qint64 t = QDateTime(QDate(2026, 5, 4), QTime(12, 34, 56, 7)).toMSecsSinceEpoch();
    const struct {
        const char* name;
        char direction;
        // An entry ends in exactly one added or reused CR LF: "Ver\r\n" keeps its own, "ERR\x15"
        // gets one. Only the full pair counts as a line end, so "KC:01\r" becomes "KC:01\r\r\n".
        QByteArray bytes, entry;
    } cases[] = {
        {"sent", '>', "Ver\r\n", "2026-05-04 12:34:56.007 > Ver\r\n"},
        {"came", '<', "V-SERLNK-KQ24 Ver.1.00\r\n",
         "2026-05-04 12:34:56.007 < V-SERLNK-KQ24 Ver.1.00\r\n"},
        {"nak", '<', "ERR\x15", "2026-05-04 12:34:56.007 < ERR\x15\r\n"},
        {"ack", '<', "\x06", "2026-05-04 12:34:56.007 < \x06\r\n"},
        {"code page 932 kept", '<', "KC:05,\x8d\xc4\x90\xb6\r\n",
         "2026-05-04 12:34:56.007 < KC:05,\x8d\xc4\x90\xb6\r\n"},
        {"other framing kept", '>', "\x02Ver\x03", "2026-05-04 12:34:56.007 > \x02Ver\x03\r\n"},
        {"a cr alone stays", '<', "KC:01\r", "2026-05-04 12:34:56.007 < KC:01\r\r\n"},
        {"empty line", '<', "\r\n", "2026-05-04 12:34:56.007 < \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionLogEntry(c.direction, c.bytes, t), c.entry);
    }
}

TEST_F(SessionLogTest, BothWaysInOrderBetweenItsFirstAndLastLine) {
    const QString file = path("session.log");
    ASSERT_TRUE(start(file));
    EXPECT_TRUE(log.running());
    sent("Ver\r\n");
    heard("V-SERLNK-KQ24 Ver.1.00\r\n");
    heard("\x06");
    heard("ERR\x15");
    heard("KC:05,\x8d\xc4\x90\xb6\r\n");
    log.stop();
    EXPECT_FALSE(log.running());
    // Told after stop() but before the end is reported: it must not slip into the file.
    heard("after the end");
    EXPECT_EQ(ending(), QString());
    EXPECT_EQ(entries(file), (QByteArrayList{"> Ver", "< V-SERLNK-KQ24 Ver.1.00", "< \x06",
                                             "< ERR\x15", "< KC:05,\x8d\xc4\x90\xb6"}));
    const QByteArrayList lines = fileLines(file);
    // The first line, five entries and the last line. This is asserted because lines[1] is read
    // below.
    ASSERT_EQ(lines.size(), 7);
    // Its first line says when, with the offset from UTC, for a log read elsewhere.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^# \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}"
                                          "(Z|[+-]\\d\\d:\\d\\d) log begins: port /dev/test$"))
            .match(QString::fromLatin1(lines.first()))
            .hasMatch())
        << lines.first().constData();
    EXPECT_TRUE(lines.last().endsWith(" log ends")) << lines.last().constData();
    // Each entry carries its local time to the millisecond.
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(lines[1].left(kTimeLength)),
                                                 "yyyy-MM-dd HH:mm:ss.zzz");
    ASSERT_TRUE(when.isValid()) << lines[1].constData();
    // A wide margin for a slow machine, yet narrow enough to catch a time written in UTC where the
    // local zone differs.
    EXPECT_LT(qAbs(when.secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(SessionLogTest, AFileThatIsThereIsAddedTo) {
    const QString file = path("session.log");
    {
        // The inner block closes the file, so its text is on disk before the log opens it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("yesterday's log\r\n");
    }
    ASSERT_TRUE(start(file));
    sent("Ver\r\n");
    log.stop();
    EXPECT_EQ(ending(), QString());
    const QByteArrayList lines = fileLines(file);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), "yesterday's log");
    // Only the last entry is compared: the old line has no '#' and is shorter than a time stamp,
    // so entries() returns it as an empty first item.
    EXPECT_EQ(entries(file).last(), "> Ver");
}

// What is not a file to add lines to is refused at once, with the reason,
// and nothing is made or waited for: a named pipe nobody reads would hold
// the writer for ever, /dev/full takes nothing.
TEST_F(SessionLogTest, WhatCannotTakeALogIsRefusedAtOnce) {
    const QString fifo = path("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString readOnly = path("read-only.log");
    {
        QFile f(readOnly);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
    const QString missing = path("gone/session.log");
    const struct {
        const char* name;
        QString file;
        QString why;
    } cases[] = {
        {"a device that takes nothing", QStringLiteral("/dev/full"), "not a regular file"},
        {"a named pipe nobody reads", fifo, "not a regular file"},
        {"a folder", dir.path(), "it is a folder"},
        {"a folder that is not there", missing,
         QStringLiteral("the folder %1 does not exist").arg(path("gone"))},
        {"a read-only file", readOnly, "the file is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so a reason left by the case before cannot pass for this one. The
        // log object itself is reused, which also shows that a refusal leaves it able to be asked
        // again.
        QString why;
        EXPECT_FALSE(log.start(QFile::encodeName(c.file), "port /dev/test", &why));
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(log.running());
    }
    // Starting a log does not create the folder that its path names.
    EXPECT_FALSE(QFileInfo::exists(path("gone")));
    EXPECT_EQ(FileBytes(readOnly), QByteArray());
    // Runs the events already waiting, so that a wrongly queued ended signal would be seen by the
    // check below.
    QTest::qWait(0);
    EXPECT_EQ(endings, QStringList());  // nothing began, so nothing ended
}

TEST_F(SessionLogTest, AFolderNamedInJapanese) {
    const QString folder = path(QString::fromUtf8("受信ログ 記録"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QString::fromUtf8("/テスト.log");
    ASSERT_TRUE(start(file));
    heard("ERR\x15");
    log.stop();
    EXPECT_EQ(ending(), QString());
    // The path comes back as the same encoded bytes that start() was given.
    EXPECT_EQ(log.path(), QFile::encodeName(file));
    EXPECT_EQ(entries(file), QByteArrayList{"< ERR\x15"});
}

// A file-size limit (ulimit -f) takes the first bytes and refuses the rest:
// the log ends with the reason, and what came later is not waited for.
TEST_F(SessionLogTest, AFileSizeLimitEndsTheLogWithTheReason) {
    const QString file = path("session.log");
    ASSERT_TRUE(start(file));
    // Set only after the log has started, so the limit strikes during the entries and not at the
    // start.
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    const QByteArray line(100, 'x');
    // The condition itself feeds the log: every poll tells one more line until the end is
    // reported. An entry takes 26 bytes of time and direction, 100 of text and 2 of line end, 128
    // in all, so at most 32 fit into 4096 bytes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            heard(line + "\r\n");
            return !endings.isEmpty();
        },
        20000));
    EXPECT_EQ(ending(), QStringLiteral("File too large"));
    EXPECT_FALSE(log.running());
    // Not an exact size, since the text that fitted before the limit need not fill it.
    EXPECT_LE(QFileInfo(file).size(), 4096);
    EXPECT_TRUE(log.waitClosed(5000));
}

TEST_F(SessionLogTest, AFullDiskEndsTheLogWithTheReason) {
    const QString small = path("small");
    ASSERT_TRUE(QDir().mkpath(small));
    const QByteArray mountPoint = QFile::encodeName(small);
    // Mounting needs privileges, so without them the test is skipped rather than failed.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here (" << std::strerror(errno)
                     << "); needs root";
    {
        ASSERT_TRUE(start(small + "/session.log"));
        const QByteArray line(1000, 'x');
        // 200 entries of 1028 bytes are about 205 kB, over three times what the 64 kB file system
        // holds. Running events after each line lets the ended signal arrive and stop the loop
        // early.
        for (int i = 0; i < 200 && endings.isEmpty(); ++i) {
            heard(line + "\r\n");
            QTest::qWait(0);
        }
        EXPECT_EQ(ending(), QStringLiteral("No space left on device"));
        // The file must be closed before the unmount below, which fails as busy while a file on it
        // is open.
        EXPECT_TRUE(log.waitClosed(5000));
    }
    EXPECT_EQ(::umount(mountPoint.constData()), 0) << std::strerror(errno);
}

// Writes to a file that was removed would go nowhere: the log ends.
TEST_F(SessionLogTest, ARemovedFolderEndsTheLog) {
    const QString folder = path("logs");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(start(folder + "/session.log"));
    sent("Ver\r\n");
    // On Linux the log's open file stays writable after its name is gone, so no write error would
    // report the loss; the reason expected below names the removal itself.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    heard("V-SERLNK-KQ24 Ver.1.00\r\n");
    EXPECT_EQ(ending(), QStringLiteral("the file was removed, or its folder"));
}

// Past its size the file becomes <name>.1 and a new one goes on: the newest
// lines are kept, on at most twice the size.
TEST_F(SessionLogTest, RotatesPastItsSizeKeepingTheNewest) {
    const QString file = path("session.log");
    constexpr qint64 kSize = 2000;
    ASSERT_TRUE(start(file, kSize));
    QByteArrayList written;
    // The entries take 34 to 36 bytes each, 7090 in all. Files of at most 2000 bytes need four for
    // that, so the log rotates at least three times and an older ".1" has to be replaced.
    for (int i = 0; i < 200; ++i) {
        // Kept in the form that entries() returns, with the direction in front, so the two lists
        // can be compared directly.
        written << "< line " + QByteArray::number(i);
        heard("line " + QByteArray::number(i) + "\r\n");
        if (i % 10 == 0) QTest::qWait(0);
    }
    log.stop();
    EXPECT_EQ(ending(), QString());
    EXPECT_LE(QFileInfo(file).size(), kSize);
    EXPECT_LE(QFileInfo(file + ".1").size(), kSize);
    EXPECT_TRUE(
        fileLines(file).first().endsWith(" log goes on; what came before is in session.log.1"))
        << fileLines(file).first().constData();
    // The ".1" file holds the older lines, so it goes first.
    const QByteArrayList kept = entries(file + ".1") + entries(file);
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept.last(), written.last());
    // What is kept must be the unbroken tail of what was told: an entry lost, doubled or swapped
    // at a rotation fails here.
    EXPECT_EQ(kept, written.mid(written.size() - kept.size()));
    EXPECT_FALSE(QFileInfo::exists(file + ".2"));
}

// Gives these tests their own suite name on top of LinkFixture, which brings usePort() and the
// temporary folder.
class SessionLogLinkTest : public LinkFixture {};

// On a real line: what SendLine framed and what came, in order, an
// acknowledgement and a refusal among them.
TEST_F(SessionLogLinkTest, TheLinkTrafficGoesInAsItWentAndCame) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    usePort(pty.slavePath());
    // Collects from two handlers because the router parts the replies: the version line goes to
    // OnVersionReply, the refusal to OnOtherLine.
    struct Lines : ReplyListener {
        QByteArrayList lines;
        void OnOtherLine(const QByteArray& t) override { lines << t; }
        void OnVersionReply(const QByteArray& t) override { lines << t; }
    } shown;
    SessionLog log;
    QStringList endings;
    QObject::connect(&log, &SessionLog::ended, &log, [&](const QString& why) { endings << why; });
    const QString file = dir.filePath("session.log");
    QString why;
    // Comes after usePort(), so that the settings described in the first line name the pty, and
    // before OpenPort(), so that the log is running when the first bytes pass.
    ASSERT_TRUE(log.start(QFile::encodeName(file), SessionAbout(ComSettings), &why))
        << why.toStdString();
    ASSERT_TRUE(OpenPort(true));
    SendLine("Ver");
    // Five bytes: the three of the command and the CR LF that SendLine adds.
    EXPECT_EQ(pty.readAtLeast(5), "Ver\r\n");
    // The acknowledgement has no line end, and the refusal follows it directly. The literal is
    // split before "ERR" because E is a hex digit and would be drawn into the escape.
    pty.write(
        "V-SERLNK-KQ24 Ver.1.00\r\n\x06"
        "ERR\x15");
    // Two lines for three replies: the lone 0x06 reaches neither of the handlers collected here,
    // though the log must still hold it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.lines.size() == 2; }, 5000));
    EXPECT_EQ(shown.lines, (QByteArrayList{"V-SERLNK-KQ24 Ver.1.00", "ERR 15h"}));
    log.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !endings.isEmpty(); }, 20000));
    // One item, an empty string: the log ended once and without a reason.
    EXPECT_EQ(endings, QStringList{QString()});
    EXPECT_EQ(entries(file),
              (QByteArrayList{"> Ver", "< V-SERLNK-KQ24 Ver.1.00", "< \x06", "< ERR\x15"}));
    EXPECT_TRUE(fileLines(file).first().contains(
        "log begins: port " + pty.slavePath().toLocal8Bit() + ", 115200 bit/s 8N1"))
        << fileLines(file).first().constData();
}

}  // namespace
