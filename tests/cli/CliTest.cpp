// The command-line tool, run as a script runs it, against substitute
// receivers on pseudo-terminals: results, exit status, what reaches the
// receiver, and Ctrl-C in the middle of a transfer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "CliFixture.h"
#include "cli/ProgressBar.h"
#include "core/journal/Journal.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/HexRecords.h"
#include "support/Pty.h"
#include "support/SimReceiver.h"

namespace {

using CliTest = CliFixture;

// "ファイル" in the receiver's and the files' 8-bit text.
const QByteArray kTable =
    "KC:01,\"hello\",DLM:1,REP:0,CMT:c\r\n"
    "KC:02,\"\x83\x74\x83\x40\x83\x43\x83\x8B\",DLM:2,REP:1,CMT:\r\n"
    "KC:05,\"five\",DLM:3,REP:0,CMT:\r\n";

TEST_F(CliTest, TableWriteWithVerifyOnThreeReceiversAtOnce) {
    std::vector<std::unique_ptr<Receiver>> rx;
    const QStringList args =
        onReceivers(rx, 3, {"table", "write", table(kTable), "--verify"}, "--port");
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Standard error is no terminal: each port's stages, a line each, in order.
    for (const auto& one : rx) {
        QByteArrayList stages;
        for (const QByteArray& line : r.err.split('\n'))
            if (line.startsWith(one->path().toLocal8Bit() + ": "))
                stages << line.mid(one->path().size() + 2);
        EXPECT_EQ(stages,
                  QByteArrayList({"setup mode", "writing 70 keys", "verifying 70 keys", "done"}))
            << r.err.toStdString();
    }
    const QByteArrayList lines = r.out.trimmed().split('\n');
    // What goes out, the heading and one line per port.
    ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
    EXPECT_EQ(lines[0], dir.filePath("table.Csv").toLocal8Bit() + ": 70 keys, 3 with a code");
    for (const auto& one : rx) {
        const auto keys = one->snapshot().receiver.keys;
        EXPECT_EQ(keys[0].text, "hello");
        EXPECT_EQ(keys[0].delimiter, '1');
        EXPECT_EQ(QByteArray::fromStdString(keys[1].text), "\x83\x74\x83\x40\x83\x43\x83\x8B");
        EXPECT_EQ(keys[1].repeat, '1');
        EXPECT_EQ(keys[4].delimiter, '3');
        EXPECT_EQ(keys[2].text, "");
        // Setup mode entered first and left at the end, as the window does.
        EXPECT_EQ(one->lines().first(), "Version:S");
        EXPECT_EQ(one->lines().last(), "Setup:EXIT");
        EXPECT_TRUE(
            r.out.contains(one->path().toLocal8Bit() + "\tV-SERLNK-KQ24 Ver.1.00\tok, verified"))
            << r.out.toStdString();
    }
}

TEST_F(CliTest, TableReadWritesTheFileOnlyWhenTheWholeTableArrived) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    ASSERT_EQ(run({"table", "write", table(kTable), "--port", rx.path()}).status, 0);
    const QString copy = dir.filePath("copy.Csv");
    const Outcome ok = run({"table", "read", copy, "--port", rx.path()});
    EXPECT_EQ(ok.status, 0) << ok.err.toStdString();
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Comments live in files only; the receiver gives back the rest, and
    // unused keys keep their place in the file.
    EXPECT_EQ(f.readAll(), QByteArray(kTable)
                               .replace("CMT:c", "CMT:")
                               .replace("KC:05",
                                        "KC:03,\"\",DLM:0,REP:0,CMT:\r\n"
                                        "KC:04,\"\",DLM:0,REP:0,CMT:\r\nKC:05"));

    const QString partial = dir.filePath("partial.Csv");
    rx.sub().setFaults(SilentFrom(uint64_t(rx.lines().size() + 10)));
    const Outcome failed = run({"table", "read", partial, "--port", rx.path(), "--progress=none"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_TRUE(failed.err.startsWith("vserlnk: " + rx.path().toLocal8Bit() + ": key"))
        << failed.err.toStdString();
}

TEST_F(CliTest, ExitStatusAndOneClearLinePerFailure) {
    Receiver silent(sim::Model::KQ24, SilentFrom(1));
    ASSERT_TRUE(silent.ok());
    const struct {
        const char* name;
        QStringList args;
        int status;
        QByteArray err;  // the start of standard error
    } cases[] = {
        {"silent receiver",
         {"version", "--port", silent.path()},
         1,
         "vserlnk: " + silent.path().toLocal8Bit() + ": no answer\n"},
        {"missing port",
         {"version", "--port", dir.filePath("nothing-here")},
         3,
         "vserlnk: " + dir.filePath("nothing-here").toLocal8Bit() + ": "},
        {"no port",
         {"version"},
         2,
         "vserlnk: no --port given, and VSERLNK_PORT is not set; no serial port found\n"},
        {"unknown command",
         {"dance", "--port", silent.path()},
         2,
         "vserlnk: unknown command 'dance'"},
        {"mistyped command",
         {"verison", "--port", silent.path()},
         2,
         "vserlnk: unknown command 'verison' (did you mean 'version'?)"},
        {"mistyped table command",
         {"table", "wirte", "x.Csv", "--port", silent.path()},
         2,
         "vserlnk: unknown table command 'wirte' (did you mean 'write'?)"},
        {"unknown option", {"version", "--fast"}, 2, "vserlnk: unknown option --fast"},
        {"unreadable table",
         {"table", "write", dir.filePath("none.Csv"), "--port", silent.path()},
         2,
         "vserlnk: cannot read"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.err.startsWith(c.err)) << c.name << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << c.name << ": " << r.err.toStdString();
    }
}

// The option syntax a script may use, each with its exit status and the
// first line it prints (standard output on success, standard error else).
TEST_F(CliTest, OptionSyntax) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const QString port = rx.path();
    const QString underDev = port.startsWith("/dev/") ? port.mid(5) : port;  // "pts/3"
    const QByteArray version = "V-SERLNK-KQ24 Ver.1.00";
    const struct {
        QStringList args;
        QString envPort;  // VSERLNK_PORT, when not empty
        int status;
        QByteArray firstLine;  // the start of it
    } cases[] = {
        {{"version", "--port", port}, {}, 0, version},
        {{"version", "-p", port}, {}, 0, version},
        {{"version", "-p" + port}, {}, 0, version},
        {{"version", "--port=" + port}, {}, 0, version},
        {{"-p", underDev, "version"}, {}, 0, version},
        {{"version"}, port, 0, version},
        {{"version", "-b", "115200", "--stop-bits=1", "-p", port}, {}, 0, version},
        {{"-jp", port, "version"}, {}, 0, "{"},
        {{"send", "-p", port, "--", "Ver"}, {}, 0, version},
        {{"-h"}, {}, 0, "Usage: vserlnk"},
        {{"table", "--help"}, {}, 0, "Usage: vserlnk"},
        {{"--version"}, {}, 0, "vserlnk " VSL_VERSION},
        {{"-V"}, {}, 0, "vserlnk " VSL_VERSION},
        {{"version", "-v", "-p", port}, {}, 0, version},
        {{"version", "--progress=json", "-p", port}, {}, 0, version},
        {{"version", "--progress=bar", "-p", port}, {}, 2, "vserlnk: --progress is lines, json"},
        {{"version", "--check", "-p", port}, {}, 2, "vserlnk: --check belongs to 'firmware'"},
        {{"table", "verify", "t.Csv", "--force", "-p", port}, {}, 2, "vserlnk: --force belongs"},
        {{"version", "-x", "-p", port}, {}, 2, "vserlnk: unknown option -x "},
        {{"version", "--port"}, {}, 2, "vserlnk: missing value after '--port'"},
        {{"version", "--baud=fast", "-p", port}, {}, 2, "vserlnk: --baud needs a positive number"},
        {{"version", "--", "-p", port}, {}, 2, "vserlnk: wrong use of 'version'"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env = process.processEnvironment();
        env.remove("VSERLNK_PORT");
        if (!c.envPort.isEmpty()) env.insert("VSERLNK_PORT", c.envPort);
        process.setProcessEnvironment(env);
        const Outcome r = run(c.args);
        const QByteArray first = (r.status == 0 ? r.out : r.err).split('\n').first();
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(first.startsWith(c.firstLine))
            << c.args.join(' ').toStdString() << ": " << first.toStdString();
    }
}

// Options are never sent as lines, a line may begin with "-" after "--",
// and a refused line fails the send and stops the lines after it.
TEST_F(CliTest, SendRefusesMistypedOptionsAndFailsOnARefusal) {
    sim::Faults f;
    f.nak.first = 2;  // the second line the receiver gets
    Receiver rx(sim::Model::KQ24, f);
    ASSERT_TRUE(rx.ok());
    const Outcome typo = run({"send", "-p", rx.path(), "--quietms", "100", "Ver"});
    EXPECT_EQ(typo.status, 2);
    EXPECT_TRUE(typo.err.startsWith("vserlnk: unknown option --quietms "))
        << typo.err.toStdString();
    EXPECT_TRUE(rx.lines().isEmpty());

    const Outcome refused =
        run({"send", "-p", rx.path(), "--quiet-ms", "100", "--", "Ver", "-dash", "Ver"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "vserlnk: " + rx.path().toLocal8Bit() + ": the receiver refused '-dash': ERR 15h\n");
    EXPECT_EQ(refused.out, "V-SERLNK-KQ24 Ver.1.00\nERR 15h\n");
    EXPECT_EQ(rx.lines(), QByteArrayList({"Ver", "-dash"}));
}

// A receiver that never goes quiet: each reply is on standard output while
// the send still runs, --timeout ends it as a failure, and --json keeps only
// the last replies and says how many it left out.
TEST_F(CliTest, SendPrintsRepliesAsTheyComeAndEndsANeverQuietReceiver) {
    const QByteArray noise = "Noise 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // the flood's line
    sim::Faults endless;
    endless.flood = {sim::Flood::Lines, 1, 0};  // after the answer to line 1, without end
    {
        Receiver rx(sim::Model::KQ24, endless);
        ASSERT_TRUE(rx.ok());
        start({"send", "-p", rx.path(), "Ver"});
        QByteArray seen;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (!seen.contains(noise)) seen += process.readAllStandardOutput();
                return seen.contains(noise) || process.state() == QProcess::NotRunning;
            },
            20000));
        EXPECT_TRUE(seen.startsWith("V-SERLNK-KQ24 Ver.1.00\n" + noise)) << seen.left(200).data();
        ASSERT_EQ(process.state(), QProcess::Running);
        ::kill(pid_t(process.processId()), SIGINT);
        const Outcome r = finish();
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(r.err, "vserlnk: " + rx.path().toLocal8Bit() +
                             ": interrupted while waiting for the replies to line 1 of 1; every "
                             "line was sent\n");
    }
    {
        Receiver rx(sim::Model::KQ24, endless);
        ASSERT_TRUE(rx.ok());
        const Outcome r = run({"send", "-p", rx.path(), "--timeout", "1", "Ver", "Ver"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vserlnk: " + rx.path().toLocal8Bit() +
                             ": no quiet after 1 s (--timeout): the receiver kept sending\n");
        EXPECT_TRUE(r.out.startsWith("V-SERLNK-KQ24 Ver.1.00\n" + noise));
        EXPECT_EQ(rx.lines(), QByteArrayList({"Ver"}));  // the second line is not sent
    }
    {
        // 2000 lines of the flood after the version, then quiet.
        sim::Faults burst;
        burst.flood = {sim::Flood::Lines, 1, 2000 * uint64_t(noise.size() + 2)};
        Receiver rx(sim::Model::KQ24, burst);
        ASSERT_TRUE(rx.ok());
        const Outcome r = run({"send", "-p", rx.path(), "--json", "Ver"});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
        const QJsonArray output = doc["output"].toArray();
        EXPECT_EQ(output.size(), 1000);
        EXPECT_EQ(output.last().toString(), QString::fromLatin1(noise));
        EXPECT_EQ(doc["dropped"].toInteger(), 1001);
    }
    EXPECT_EQ(run({"version", "-p", "/dev/null", "--timeout", "1"}).status, 2);
}

// Several receivers' tables each go to a file of their own, named by the
// port or the receiver's id; "-" is standard input or output.
TEST_F(CliTest, TableReadOfSeveralPortsNamesAFileForEach) {
    Receiver a, b(sim::Model::IR);
    ASSERT_TRUE(a.ok() && b.ok());
    const QByteArray kOne = "KC:01,\"hello\",DLM:1,REP:0,CMT:\r\n";
    start({"table", "write", "-", "-p", a.path()});
    process.write(kOne);
    process.closeWriteChannel();
    const Outcome in = finish();
    EXPECT_EQ(in.status, 0) << in.err.toStdString();
    EXPECT_TRUE(in.out.startsWith("standard input: 70 keys, 1 with a code\n"));

    const Outcome out = run({"table", "read", "-", "-p", a.path()});
    EXPECT_EQ(out.status, 0) << out.err.toStdString();
    EXPECT_EQ(out.out, kOne);

    const QString one = dir.filePath("one.Csv");
    const Outcome refused = run({"table", "read", one, "-p", a.path(), "-p", b.path()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains("{port}")) << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(one));
    EXPECT_EQ(run({"table", "read", "-", "-p", a.path(), "-p", b.path()}).status, 2);

    const Outcome each =
        run({"table", "read", dir.filePath("rx-{port}.Csv"), "-p", a.path(), "-p", b.path()});
    EXPECT_EQ(each.status, 0) << each.err.toStdString();
    const auto fileOf = [&](const Receiver& rx) {
        return FileBytes(dir.filePath("rx-" + rx.path().mid(5).replace('/', '-') + ".Csv"));
    };
    EXPECT_EQ(fileOf(a), kOne);
    EXPECT_EQ(fileOf(b), "");  // an empty table, and a file of its own

    // A radio receiver names itself; an infrared one has no id to give, and
    // gets no file.
    const Outcome byId = run({"table", "read", dir.filePath("id-{id}.Csv"), "-p", a.path(), "-p",
                              b.path(), "--progress=none"});
    EXPECT_EQ(byId.status, 1);
    EXPECT_EQ(byId.err, "vserlnk: " + b.path().toLocal8Bit() +
                            ": the receiver reported no device id for {id}\n");
    EXPECT_EQ(QDir(dir.path()).entryList({"id-*"}).size(), 1);
}

// Where the table cannot go is said, with the reason, before a key is asked
// for: nothing reaches the receiver, and the port is not even opened.
TEST_F(CliTest, TableReadSaysWhyItsFileCannotBeWrittenBeforeAskingForAKey) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const QString ro = table(kTable);
    ASSERT_TRUE(QFile::setPermissions(ro, QFile::ReadOwner));
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString planted = shared + "/x.Csv";
    ASSERT_TRUE(QFile::link(dir.filePath("victim.Csv"), planted));
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::lchown(QFile::encodeName(planted).constData(), 65534, gid_t(-1)), 0);
    }
    const struct {
        QString file;
        QString why;
    } cases[] = {
        {ro, "the file is read-only"},
        {dir.filePath("none/x.Csv"), "the folder " + dir.filePath("none") + " does not exist"},
        {dir.filePath("none/{id}.Csv"), "the folder " + dir.filePath("none") + " does not exist"},
        {planted,
         "x.Csv is a symbolic link owned by another user in a shared folder; not followed"},
    };
    for (const auto& c : cases) {
        if (c.file == planted && !asRoot) continue;  // only root can plant another user's link
        SCOPED_TRACE(c.file.toStdString());
        const Outcome r = run({"table", "read", c.file, "-p", rx.path(), "--progress=none"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vserlnk: " + rx.path().toLocal8Bit() + ": cannot write " +
                             QFile::encodeName(c.file) + ": " + c.why.toUtf8() + "\n");
        EXPECT_EQ(rx.lines(), QByteArrayList());
    }
    EXPECT_EQ(QFile(ro).size(), kTable.size());
    EXPECT_FALSE(QFile::exists(dir.filePath("victim.Csv")));
}

// A file-size limit (ulimit -f) fails the write with its reason instead of
// ending the tool by its signal, and leaves no temporary file behind.
TEST_F(CliTest, UnderAFileSizeLimitATableReadFailsWithTheReason) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    ASSERT_EQ(run({"table", "write", table(kTable), "--port", rx.path()}).status, 0);
    const QString copy = dir.filePath("copy.Csv");
    process.setChildProcessModifier(FileSizeLimit::inChild(64));
    const Outcome r = run({"table", "read", copy, "--port", rx.path(), "--progress=none"});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_EQ(r.err, "vserlnk: " + rx.path().toLocal8Bit() + ": cannot write " +
                         QFile::encodeName(copy) + ": File too large\n");
    EXPECT_EQ(rx.lines().last(), "Setup:EXIT");
    EXPECT_EQ(QDir(dir.path()).entryList({"*copy.Csv*"}, QDir::Files | QDir::Hidden),
              QStringList());
}

// Standard output that cannot take what the command has to say (a full
// disk, a file-size limit, an output the caller closed): no success. The
// run says why on standard error and ends with status 4; the receiver is
// put back all the same.
TEST_F(CliTest, OutputThatCannotBeWrittenIsNoSuccess) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    ASSERT_EQ(run({"table", "write", table(kTable), "--port", rx.path()}).status, 0);
    const QString cut = dir.filePath("cut.Csv");
    const struct {
        const char* name;
        QStringList args;
        std::function<void(QProcess&)> output;
        QByteArray why;
    } cases[] = {
        {"a table to a full disk",
         {"table", "read", "-", "-p", rx.path()},
         [](QProcess& p) { p.setStandardOutputFile(QStringLiteral("/dev/full")); },
         "No space left on device"},
        {"a table over a file-size limit",
         {"table", "read", "-", "-p", rx.path()},
         [&](QProcess& p) {
             p.setStandardOutputFile(cut);
             p.setChildProcessModifier(FileSizeLimit::inChild(64));
         },
         "File too large"},
        {"a table to a closed output",
         {"table", "read", "-", "-p", rx.path()},
         [](QProcess& p) { p.setChildProcessModifier([] { ::close(STDOUT_FILENO); }); },
         "standard output is closed"},
        {"the version to a full disk",
         {"version", "-p", rx.path()},
         [](QProcess& p) { p.setStandardOutputFile(QStringLiteral("/dev/full")); },
         "No space left on device"},
        {"the version as JSON to a full disk",
         {"version", "--json", "-p", rx.path()},
         [](QProcess& p) { p.setStandardOutputFile(QStringLiteral("/dev/full")); },
         "No space left on device"},
        {"the journal to a full disk",
         {"journal"},
         [](QProcess& p) { p.setStandardOutputFile(QStringLiteral("/dev/full")); },
         "No space left on device"},
        {"replies to a full disk",
         {"send", "-p", rx.path(), "Ver"},
         [](QProcess& p) { p.setStandardOutputFile(QStringLiteral("/dev/full")); },
         "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.output(process);
        const int exits = rx.count("Setup:EXIT");
        const Outcome r = run(c.args + QStringList{"--progress=none"});
        process.setStandardOutputFile(QString());
        process.setChildProcessModifier({});
        EXPECT_EQ(r.status, 4) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith("vserlnk: the output was not written whole: " + c.why + "\n"))
            << r.err.toStdString();
        if (c.args.first() == QLatin1String("table")) {
            EXPECT_EQ(rx.count("Setup:EXIT"), exits + 1);  // the receiver left setup mode
        }
    }
    EXPECT_LE(QFileInfo(cut).size(), 64);
}

// Ctrl-C in a send whose own lines put the receiver in setup mode: send
// puts nothing back (its lines are the operator's), but says where the
// receiver is.
TEST_F(CliTest, AnInterruptedSendSaysThatItsLinesLeftTheReceiverInSetupMode) {
    sim::Faults held;
    held.mute.first = 2;  // "Ver" after "Version:S" goes unanswered
    Receiver rx(sim::Model::KQ24, held);
    ASSERT_TRUE(rx.ok());
    start({"send", "-p", rx.path(), "Version:S", "Ver"});
    ASSERT_TRUE(rx.waitFor("Ver"));
    ::kill(pid_t(process.processId()), SIGINT);
    const Outcome r = finish();
    EXPECT_EQ(r.status, 130);
    EXPECT_TRUE(r.err.endsWith("; the receiver is in setup mode (send Setup:EXIT to leave it)\n"))
        << r.err.toStdString();
    EXPECT_EQ(rx.lines().last(), "Ver");  // nothing sent after the signal
}

// A file's name as the note shows it: no byte of it reaches the terminal
// as a control sequence.
TEST_F(CliTest, AFileNameIsShownWithoutItsControlCharacters) {
    const QString name = dir.filePath(QStringLiteral("ta\x1b[2Jble.Csv"));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kTable);
    f.close();
    const Outcome r = run({"table", "check", name});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains('\x1b')) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(" 1Bh [2Jble.Csv: 70 keys")) << r.out.toStdString();
}

// --json: one object for one port, with the fields the manual promises.
TEST_F(CliTest, JsonForOnePortIsOneObject) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const Outcome r = run({"version", "--json", "-p", rx.path()});
    EXPECT_EQ(r.status, 0);
    const QJsonDocument doc = QJsonDocument::fromJson(r.out);
    ASSERT_TRUE(doc.isObject()) << r.out.toStdString();
    EXPECT_EQ(doc["port"].toString(), rx.path());
    EXPECT_EQ(doc["receiver"].toString(), "V-SERLNK-KQ24 Ver.1.00");
    EXPECT_EQ(doc["status"].toInt(-1), 0);
    EXPECT_EQ(doc["result"].toString(), "ok");
    EXPECT_TRUE(doc["seconds"].isDouble());
    EXPECT_EQ(doc["output"].toArray().first().toString(), "V-SERLNK-KQ24 Ver.1.00");
}

// The bar reaches its end when the last key is answered, and counts the
// bytes of images of any size without overflowing.
TEST_F(CliTest, ProgressBarReachesItsEnd) {
    const QByteArray full = "[" + QByteArray(40, '#') + "] ";
    const struct {
        qint64 done, total;
        QByteArray text;
    } cases[] = {
        {0, 70, "[" + QByteArray(40, ' ') + "] 0/70"},
        {70, 70, full + "70/70"},
        {100'000'000, 200'000'000,
         "[" + QByteArray(20, '#') + QByteArray(20, ' ') + "] 100000000/200000000"},
        {200'000'000, 200'000'000, full + "200000000/200000000"},
        {5'000'000'000, 5'000'000'000, full + "5000000000/5000000000"},
        {3, 0, "[" + QByteArray(40, ' ') + "] 3/0"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressBarText(c.done, c.total), c.text) << c.done;

    // What follows the bar: the share done, and the time left once known.
    EXPECT_EQ(ProgressShareText(35, 70, -1), "  50%");
    EXPECT_EQ(ProgressShareText(35, 70, 1200), "  50%  about 2 s left");
    EXPECT_EQ(ProgressShareText(70, 70, 0), "  100%");

    // The bar is drawn only on a terminal, a bar for each stage: the write,
    // then the verification.
    Receiver rx;
    Pty terminal;
    ASSERT_TRUE(rx.ok() && terminal.ok());
    process.setStandardErrorFile(terminal.slavePath());
    const Outcome r = run({"table", "write", table(kTable), "-p", rx.path(), "--verify"});
    EXPECT_EQ(r.status, 0);
    const QByteArray end = "verifying 70 keys " + full + "70/70  100%";
    const QByteArray drawn = terminal.readUntil(end);
    EXPECT_TRUE(drawn.contains("writing 70 keys " + full + "70/70  100%")) << drawn.toStdString();
    EXPECT_TRUE(drawn.contains(end)) << drawn.toStdString();
}

// A file that is no key-code table is refused before the port is opened;
// --force sends what the forgiving reading makes of it.
// A named pipe where a file is asked for: refused at once (nobody may ever
// write to it, and a program blocked opening it hears no signal).
TEST_F(CliTest, ANamedPipeForAFileIsRefusedAtOnce) {
    const QString fifo = dir.filePath("table.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QStringList& args :
         {QStringList{"table", "write", fifo}, QStringList{"table", "verify", fifo},
          QStringList{"firmware", fifo}}) {
        const Outcome r = run(args + QStringList{"-p", "/dev/null"});
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(
            r.err.contains("cannot read " + fifo.toLocal8Bit() + ": a named pipe, not a file"))
            << r.err.toStdString();
    }
}

TEST_F(CliTest, TableWriteSendsNothingButATable) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const QString missingPort = dir.filePath("no-port");  // refused before it is missed
    const QString big = dir.filePath("big.Csv");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(2 * 1024 * 1024));  // sparse: no time spent writing it
    }
    const struct {
        const char* name;
        QByteArray content;  // null: the file `big`, or `path`
        QByteArray err;      // after "vserlnk: <file>: "
        QString path = {};   // a file that is there already
    } cases[] = {
        {"host name", "myhost\n", "line 1: not a key row"},
        {"hex image", ":10000000FFFF\r\n:00000001FF\r\n", "line 1: not a key row"},
        {"binary", QByteArray("\0\x01\xff\x80KC:01", 9), "line 1: not a key row"},
        {"empty", "", "no key row"},
        {"key out of range", "KC:01,\"a\",DLM:0\r\nKC:71,\"b\",DLM:0\r\n",
         "line 2: key 71 is out of range"},
        {"key twice", "KC:01,\"a\",DLM:0\r\nKC:1,\"b\",DLM:0\r\n", "line 2: key 1 again"},
        {"too large", {}, "larger than any key-code table"},
    };
    for (const auto& c : cases) {
        const QString file = !c.path.isEmpty()    ? c.path
                             : c.content.isNull() ? big
                                                  : table(c.content);
        const Outcome r = run({"table", "write", file, "-p", missingPort});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_TRUE(r.err.startsWith("vserlnk: " + file.toLocal8Bit() + ": " + c.err))
            << c.name << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, "") << c.name;
    }

    // Where a file is asked for, nothing else is read (a device never ends,
    // a named pipe may never be written to).
    const Outcome device = run({"table", "write", "/dev/zero", "-p", missingPort});
    EXPECT_EQ(device.status, 2);
    EXPECT_EQ(device.err, "vserlnk: cannot read /dev/zero: a device, not a file\n");

    const Outcome forced = run({"table", "write", table("myhost\n"), "-p", rx.path(), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err.toStdString();
    EXPECT_TRUE(forced.err.contains("line 1: not a key row")) << forced.err.toStdString();
    EXPECT_TRUE(
        forced.out.startsWith(table("myhost\n").toLocal8Bit() + ": 70 keys, 0 with a code\n"));
    EXPECT_EQ(rx.count("KC:70,\"\",DLM:0,REP:0"), 1);
}

// A key goes out once: one that is refused or not answered ends the write
// there, is never sent again, and no later key follows it.
TEST_F(CliTest, AKeyThatIsNotAcknowledgedEndsTheWriteAndIsNotSentAgain) {
    const struct {
        const char* name;
        sim::LineSelector sim::Faults::*fault;
    } cases[] = {
        {"refused", &sim::Faults::nak},
        {"unanswered", &sim::Faults::mute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Faults faults;
        (faults.*c.fault).first = 5;  // "Version:S", "RFdid:?", then keys 1, 2 and 3
        Receiver rx(sim::Model::KQ24, faults);
        ASSERT_TRUE(rx.ok());
        const Outcome r =
            run({"table", "write", table(kTable), "-p", rx.path(), "--progress=none"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vserlnk: " + rx.path().toLocal8Bit() + ": key 3 was not acknowledged\n");
        EXPECT_EQ(rx.lines().mid(2), QByteArrayList({"KC:01,\"hello\",DLM:1,REP:0",
                                                     "KC:02,\"\x83\x74\x83\x40\x83\x43\x83\x8B\","
                                                     "DLM:2,REP:1",
                                                     "KC:03,\"\",DLM:0,REP:0", "Setup:EXIT"}));
    }
}

// A send whose output nobody reads (a pager the operator does not scroll,
// a full pipe): the tool keeps hearing signals and ends with its own status
// at once, and a reader that goes away (SIGPIPE) ends it as a signal does,
// not by the signal's default action. The receiver floods without end
// meanwhile; the tool holds reception back instead of keeping the flood.
TEST_F(CliTest, ASendWhoseOutputIsNotReadStillHearsSignals) {
    const struct {
        const char* name;
        int signal;  // 0: the reader closes its end
        int status;
    } cases[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"reader gone", 0, 141}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Faults endless;
        endless.flood = {sim::Flood::Lines, 1, 0};
        Receiver rx(sim::Model::KQ24, endless);
        ASSERT_TRUE(rx.ok());
        const QString fifo = dir.filePath(QStringLiteral("out-%1").arg(c.signal));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        process.setStandardOutputFile(fifo);
        start({"send", "-p", rx.path(), "Ver"});
        // The pipe fills up (64 KiB) and nobody takes from it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                int waiting = 0;
                ::ioctl(reader, FIONREAD, &waiting);
                return waiting >= 60000;
            },
            20000));
        if (c.signal) {
            ::kill(pid_t(process.processId()), c.signal);
        } else {
            ::close(reader);
            reader = -1;
        }
        const Outcome r = finish();
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("interrupted")) << r.err.toStdString();
        if (reader >= 0) ::close(reader);
        process.setStandardOutputFile(QString());
    }
}

// A receiver that stops taking bytes in the middle of a long line: the line
// goes out cut short, the tool says so and fails, and sends nothing after it
// (the next line would be glued onto the cut one).
TEST_F(CliTest, ALineCutShortFailsTheSendAndNothingFollowsIt) {
    Pty pty;  // nobody reads its other end
    ASSERT_TRUE(pty.ok());
    const QByteArray longLine(100000, 'K');  // far more than the terminal holds
    const Outcome r = run({"send", "--port", pty.slavePath(), "--quiet-ms", "50",
                           QString::fromLatin1(longLine), "Setup:EXIT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith("vserlnk: " + pty.slavePath().toLocal8Bit() + ": "))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("cut")) << r.err.toStdString();
    const QByteArray wire = pty.drain();
    EXPECT_GT(wire.size(), 0);
    EXPECT_LT(wire.size(), longLine.size());
    EXPECT_EQ(wire, QByteArray(wire.size(), 'K'));
}

TEST_F(CliTest, ProbeAndJsonTellWhichPortsAnswer) {
    Receiver rx, silent(sim::Model::KQ24, SilentFrom(1));
    ASSERT_TRUE(rx.ok() && silent.ok());
    const Outcome probe =
        run({"ports", "--probe", "--json", "--port", rx.path(), "--port", silent.path()});
    EXPECT_EQ(probe.status, 0);
    QJsonArray ports = QJsonDocument::fromJson(probe.out).array();
    QMap<QString, QString> answers;
    for (const QJsonValue& p : ports) answers[p["port"].toString()] = p["receiver"].toString();
    EXPECT_EQ(answers.value(rx.path()), "V-SERLNK-KQ24 Ver.1.00");
    EXPECT_EQ(answers.value(silent.path(), "(not listed)"), "");

    const Outcome version =
        run({"version", "--json", "--port", rx.path(), "--port", silent.path()});
    EXPECT_EQ(version.status, 1);
    const QJsonArray results = QJsonDocument::fromJson(version.out).array();
    ASSERT_EQ(results.size(), 2) << version.out.toStdString();
    EXPECT_EQ(results[0]["port"].toString(), rx.path());
    EXPECT_EQ(results[0]["status"].toInt(), 0);
    EXPECT_EQ(results[0]["output"].toArray().first().toString(), "V-SERLNK-KQ24 Ver.1.00");
    EXPECT_EQ(results[1]["status"].toInt(), 1);
    EXPECT_EQ(results[1]["result"].toString(), "no answer");
}

// A signal in each phase of the jobs that change a receiver. The receiver
// acts on line `held` but keeps its answer back, so the job waits there when
// the signal comes. After it, only the lines that put the receiver back go
// out; the report says where it was left.
struct SignalCase {
    const char* name;
    QStringList args;  // "PORT", "TABLE" and "IMAGE" stand for the test's own
    int bps;           // the receiver's line rate, and the tool's
    uint64_t held;     // the line whose answer is kept back
    int signal;
    QByteArrayList after;  // what the receiver gets after line `held`
    sim::Mode mode;        // where the receiver is left
    int rate;              // at what rate
    const char* report;    // the result, from its start
};

const SignalCase kSignalCases[] = {
    {"TableWriteWaitingForSetupMode",
     {"table", "write", "TABLE"},
     115200,
     1,
     SIGTERM,
     {"Setup:EXIT"},
     sim::Mode::Normal,
     115200,
     "interrupted while waiting for setup mode; nothing was written; the receiver left setup "
     "mode"},
    {"TableWriteAtKey20",
     {"table", "write", "TABLE"},
     115200,
     22,
     SIGINT,
     {"Setup:EXIT"},
     sim::Mode::Normal,
     115200,
     "interrupted at key 20 of 70; keys 1 to 19 were written (key 20 perhaps), the others are "
     "as they were (run the command again to write the whole table); the receiver left setup "
     "mode"},
    {"TableWriteVerifying",
     {"table", "write", "TABLE", "--verify"},
     115200,
     75,
     SIGINT,
     {"Setup:EXIT"},
     sim::Mode::Normal,
     115200,
     "interrupted while verifying; the table was written whole but not verified; the receiver "
     "left setup mode"},
    // Every key written: a signal while the receiver leaves setup mode
    // does not take that back.
    {"TableWriteLeavingSetupMode",
     {"table", "write", "TABLE"},
     115200,
     73,
     SIGINT,
     {},
     sim::Mode::Normal,
     115200,
     "interrupted while leaving setup mode; the table was written whole; the receiver did not "
     "confirm leaving setup mode"},
    {"TableReadAtKey5",
     {"table", "read", "OUT"},
     115200,
     6,
     SIGTERM,
     {"Setup:EXIT"},
     sim::Mode::Normal,
     115200,
     "interrupted while reading the table; no file was written; the receiver left setup mode"},
    {"FirmwareAskingTheVersion",
     {"firmware", "IMAGE"},
     9600,
     1,
     SIGINT,
     {},
     sim::Mode::Normal,
     9600,
     "interrupted while asking for the version; nothing was changed"},
    {"FirmwareWaitingForSetupMode",
     {"firmware", "IMAGE"},
     9600,
     2,
     SIGINT,
     {"Setup:EXIT"},
     sim::Mode::Normal,
     9600,
     "interrupted while waiting for setup mode; nothing was changed; the receiver left setup "
     "mode"},
    {"FirmwareChangingTheLineRate",
     {"firmware", "IMAGE"},
     9600,
     4,
     SIGINT,
     {"Version:S", "Bps:9600,P_NONE,S1,RTS_OFF"},
     sim::Mode::Normal,
     9600,
     "interrupted while the receiver changed to the download speed; the receiver's line was set "
     "back to 9600 bit/s"},
    {"FirmwareArmingTheBootLoader",
     {"firmware", "IMAGE"},
     9600,
     6,
     SIGINT,
     {},
     sim::Mode::Setup,
     115200,
     "interrupted while the boot loader was being prepared; the receiver is at 115200 bit/s, in "
     "setup mode and set to start its boot loader at its next restart: run 'vserlnk firmware "},
    {"FirmwareWaitingForTheBootLoader",
     {"firmware", "IMAGE"},
     115200,
     9,
     SIGTERM,
     {},
     sim::Mode::Loader,
     115200,
     "interrupted while waiting for the boot loader; the receiver is in its boot loader, its "
     "firmware may be erased: run 'vserlnk firmware "},
    // "AckLno:015" is line 10: the image's 15th line is line 25.
    {"FirmwareSendingTheImage",
     {"firmware", "IMAGE"},
     115200,
     25,
     SIGINT,
     {},
     sim::Mode::Loader,
     115200,
     "interrupted while sending the image; the receiver is in its boot loader with part of the "
     "image: run 'vserlnk firmware "},
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class CliSignalTest : public CliTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CliSignalTest, OnlyWhatPutsTheReceiverBackIsSent) {
    const SignalCase& c = GetParam();
    sim::Options options;
    options.bps = c.bps;
    options.faults.mute.first = c.held;
    Receiver rx(options);
    ASSERT_TRUE(rx.ok());
    QStringList args;
    const QString out = dir.filePath("out.Csv");
    for (const QString& a : c.args)
        args << (a == "TABLE"   ? table(kTable)
                 : a == "IMAGE" ? QStringLiteral(VSL_SAMPLE_HEX)
                 : a == "OUT"   ? out
                                : a);
    args << "-p" << rx.path() << "-b" << QString::number(c.bps) << "--progress=none";
    start(args);
    ASSERT_TRUE(QTest::qWaitFor([&] { return uint64_t(rx.lines().size()) >= c.held; }, 20000));
    ::kill(pid_t(process.processId()), c.signal);
    const Outcome r = finish();

    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_EQ(rx.lines().mid(qsizetype(c.held)), c.after);
    // A restart that the last line asked for takes the receiver a moment.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const sim::ReceiverState state = rx.snapshot().receiver;
            return state.mode == c.mode && state.line.rate == c.rate;
        },
        2000))
        << sim::modeName(rx.snapshot().receiver.mode) << " at " << rx.snapshot().receiver.line.rate;
    const QByteArray prefix = "vserlnk: " + rx.path().toLocal8Bit() + ": ";
    EXPECT_TRUE(r.err.startsWith(prefix + c.report)) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));

    // A job that changes the receiver is journaled as interrupted, with the
    // same words; one that only reads it leaves no row.
    QString why;
    const auto rows = Journal::read({}, &why, dir.filePath("journal.sqlite"));
    ASSERT_TRUE(rows) << why.toStdString();
    const bool changes =
        c.args.value(0) == "firmware" || c.args.mid(0, 2) == QStringList{"table", "write"};
    ASSERT_EQ(rows->size(), changes ? 1 : 0);
    if (changes) {
        EXPECT_TRUE(rows->first().result.startsWith(QString::fromUtf8(c.report)))
            << rows->first().result.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EachPhase, CliSignalTest, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cable pulled in each of those phases, and while a send waits for
// replies: the job ends at once with the vanished port (status 3), however
// long the wait it was in would have lasted (a send's quiet time of ten
// minutes, the boot loader's minute).
std::vector<SignalCase> PullCases() {
    std::vector<SignalCase> cases(std::begin(kSignalCases), std::end(kSignalCases));
    cases.push_back({"SendWaitingForReplies",
                     {"send", "--quiet-ms", "600000", "Ver"},
                     115200,
                     1,
                     0,
                     {},
                     sim::Mode::Normal,
                     115200,
                     ""});
    return cases;
}

class CliPullTest : public CliTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CliPullTest, EndsAtOnceWithTheVanishedPort) {
    const SignalCase& c = GetParam();
    sim::Options options;
    options.bps = c.bps;
    options.faults.mute.first = c.held;
    Receiver rx(options);
    ASSERT_TRUE(rx.ok());
    QStringList args;
    for (const QString& a : c.args)
        args << (a == "TABLE"   ? table(kTable)
                 : a == "IMAGE" ? QStringLiteral(VSL_SAMPLE_HEX)
                 : a == "OUT"   ? dir.filePath("out.Csv")
                                : a);
    args << "-p" << rx.path() << "-b" << QString::number(c.bps) << "--progress=none";
    start(args);
    ASSERT_TRUE(QTest::qWaitFor([&] { return uint64_t(rx.lines().size()) >= c.held; }, 20000));
    rx.sub().hangUp();
    const Outcome r = finish();
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("vserlnk: " + rx.path().toLocal8Bit() +
                                 ": the port vanished (cable or adapter pulled?)"))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("out.Csv")));
}

INSTANTIATE_TEST_SUITE_P(EachPhase, CliPullTest, ::testing::ValuesIn(PullCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM to a batch reaches every child: each puts its receiver back, and
// the summary says which were interrupted.
TEST_F(CliTest, ASignalToABatchReachesEveryReceiver) {
    sim::Faults slow;
    slow.replyDelayMs = 20;  // 70 keys take more than a second
    std::vector<std::unique_ptr<Receiver>> rx;
    start(onReceivers(rx, 3, {"table", "write", table(kTable)}, "-p", slow));
    for (const auto& one : rx) ASSERT_TRUE(one->waitFor("KC:05,\"five\",DLM:3,REP:0", 20000));
    ::kill(pid_t(process.processId()), SIGTERM);
    const Outcome r = finish();
    EXPECT_EQ(r.status, 143);
    for (const auto& one : rx) {
        EXPECT_EQ(one->lines().last(), "Setup:EXIT");
        EXPECT_TRUE(r.out.contains(one->path().toLocal8Bit() + "\tV-SERLNK-KQ24 Ver.1.00"))
            << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(one->path().toLocal8Bit() + ": interrupted at key "))
            << r.err.toStdString();
    }
    QString why;
    const auto rows = Journal::read({}, &why, dir.filePath("journal.sqlite"));
    ASSERT_TRUE(rows) << why.toStdString();
    ASSERT_EQ(rows->size(), 3);
    for (const JournalRow& row : *rows)
        EXPECT_TRUE(row.result.startsWith("interrupted at key ")) << row.result.toStdString();
}

// Until a table given on standard input has been read, nothing is open:
// Ctrl-C ends the program at once instead of leaving it waiting for input.
TEST_F(CliTest, CtrlCWhileTheTableIsReadFromStandardInput) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    start({"table", "write", "-", "-p", rx.path()});
    process.write("KC:01,\"a\",DLM:1,REP:0,CMT:\r\n");  // and no end of input
    ASSERT_TRUE(process.waitForBytesWritten(5000));
    ::kill(pid_t(process.processId()), SIGINT);
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(rx.lines().isEmpty());
}

// A pulled cable in the middle of a write: the port vanished, not a
// receiver that stopped answering.
TEST_F(CliTest, AHangUpIsReportedAsTheVanishedPort) {
    // "Version:S", "RFdid:?" and keys 1 to 19 answered.
    Receiver rx(sim::Model::KQ24, SilentFrom(22));
    ASSERT_TRUE(rx.ok());
    start({"table", "write", table(kTable), "-p", rx.path(), "--progress=none"});
    ASSERT_TRUE(rx.waitFor("KC:20,\"\",DLM:0,REP:0", 10000));
    rx.sub().hangUp();
    const Outcome r = finish();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vserlnk: " + rx.path().toLocal8Bit() +
                         ": the port vanished (cable or adapter pulled?) while writing key 20 of "
                         "70 (the receiver's table is half written); keys 1 to 19 were written "
                         "(key 20 perhaps), the others are as they were (run the command again to "
                         "write the whole table); the receiver did not confirm leaving setup "
                         "mode; plug it in again and repeat the command\n");
}

// A port that another program holds: named where /proc shows it, "busy"
// where its lock keeps us out.
TEST_F(CliTest, APortHeldElsewhereIsNamed) {
    Receiver rx(sim::Model::KQ24, SilentFrom(1));
    ASSERT_TRUE(rx.ok());
    QProcess holder;  // has the port open, without a lock
    holder.setStandardInputFile(rx.path());
    holder.start("sleep", {"600"});
    ASSERT_TRUE(holder.waitForStarted(5000));
    const QByteArray named =
        "is also open in sleep (pid " + QByteArray::number(holder.processId()) + ")";
    const Outcome r = run({"version", "-p", rx.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith("vserlnk: " + rx.path().toLocal8Bit() + ": no answer; "))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(named)) << r.err.toStdString();
    const Outcome probed = run({"ports", "--probe", "-p", rx.path()});
    EXPECT_TRUE(probed.out.contains(rx.path().toLocal8Bit() + "\t-\t(busy: sleep (pid"))
        << probed.out.toStdString();
    holder.kill();
    holder.waitForFinished(5000);

    // Locked as this tool and the window tool lock it.
    const int fd = ::open(QFile::encodeName(rx.path()).constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Outcome locked = run({"ports", "--probe", "-p", rx.path()});
    EXPECT_TRUE(locked.out.contains(rx.path().toLocal8Bit() + "\t-\t(busy)\t"))
        << locked.out.toStdString();
    ::close(fd);
}

TEST_F(CliTest, FirmwareChecksTheImageThenUpdatesThroughTheBootLoader) {
    const QString image = QStringLiteral(VSL_SAMPLE_HEX);
    sim::Options options;
    options.expectImage = image.toStdString();
    Receiver rx(options);
    ASSERT_TRUE(rx.ok());

    // A damaged image: nothing goes to the receiver.
    const QString damaged = dir.filePath("damaged.Hex");
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(":10000000FFFFFFFF\r\n:00000001FF\r\n");
    f.close();
    const Outcome refused = run({"firmware", damaged, "--port", rx.path()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains("Line 1:")) << refused.err.toStdString();
    EXPECT_TRUE(rx.lines().isEmpty());

    const Outcome r = run({"firmware", image, "--port", rx.path()});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const auto firmware = rx.snapshot().receiver.firmware;
    EXPECT_TRUE(firmware.complete);
    EXPECT_EQ(firmware.mismatchLine, 0);  // the image arrived line by line as in the file
    EXPECT_TRUE(r.out.contains("\tCompleted\t")) << r.out.toStdString();
}

// An image names no model: it is for the build's (KQ24 here) unless --model
// says otherwise. A receiver whose version names another model is refused
// before anything but its "Ver" is sent; --force sends it all the same; a
// receiver of the image's model is updated.
TEST_F(CliTest, FirmwareForAnotherModelIsRefusedBeforeAnythingIsSent) {
    const QString image = QStringLiteral(VSL_SAMPLE_HEX);
    const struct {
        sim::Model receiver;
        QStringList extra;
        int status;
        const char* err;  // the start of the failure, after the port
    } cases[] = {
        {sim::Model::IR,
         {},
         2,
         "the receiver is a V-SERLNK-IR, the image is for the V-SERLNK-KQ24"},
        {sim::Model::D920,
         {},
         2,
         "the receiver is a V-SERLNK-920D, the image is for the V-SERLNK-KQ24"},
        {sim::Model::ENOC,
         {"--model", "IR"},
         2,
         "the receiver is a V-SERLNK-ENOC, the image is for the V-SERLNK-IR"},
        {sim::Model::IR, {"--model", "ir"}, 0, nullptr},
        {sim::Model::D920, {"--force"}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString() + " on " +
                     std::string(sim::modelName(c.receiver)));
        Receiver rx(c.receiver);
        ASSERT_TRUE(rx.ok());
        const Outcome r = run(QStringList{"firmware", image, "-p", rx.path(), "-q"} + c.extra);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        if (c.err) {
            EXPECT_TRUE(r.err.startsWith("vserlnk: " + rx.path().toLocal8Bit() + ": " + c.err))
                << r.err.toStdString();
            EXPECT_EQ(rx.lines(), QByteArrayList{"Ver"});
        } else {
            EXPECT_TRUE(rx.snapshot().receiver.firmware.complete);
        }
    }
    const Outcome wrong = run({"firmware", image, "--model", "KQ42", "-p", "x"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(wrong.err.startsWith("vserlnk: --model is IR, KQ24, 920D or ENOC"));
    const Outcome stray = run({"version", "--model", "IR", "-p", "x"});
    EXPECT_EQ(stray.status, 2);
    EXPECT_TRUE(stray.err.startsWith("vserlnk: --model belongs to 'firmware'"));
}

// An update run at another line rate (-b 9600) leaves the receiver at the
// download speed; once it has completed, the rate is set back, as an
// interrupted update does, and the result says so.
TEST_F(CliTest, ACompletedUpdateSetsAChangedLineRateBack) {
    sim::Options options;
    options.bps = 9600;
    Receiver rx(options);
    ASSERT_TRUE(rx.ok());
    const Outcome r = run({"firmware", QStringLiteral(VSL_SAMPLE_HEX), "-p", rx.path(), "-b",
                           "9600", "--progress=none"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("\tCompleted; the receiver's line was set back to 9600 bit/s\t"))
        << r.out.toStdString();
    EXPECT_TRUE(rx.snapshot().receiver.firmware.complete);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rx.snapshot().receiver.line.rate == 9600; }, 3000));
    // The next job at 9600 finds it.
    EXPECT_EQ(run({"version", "-p", rx.path(), "-b", "9600"}).status, 0);
}

// A batch killed outright (kill -9) leaves nothing of its own behind in the
// temporary folder: the list of the files its jobs claim lives in memory.
TEST_F(CliTest, AKilledBatchLeavesNoClaimsBehind) {
    const QString tmp = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    setEnv("TMPDIR", tmp);
    sim::Faults slow;
    slow.replyDelayMs = 20;
    std::vector<std::unique_ptr<Receiver>> rx;
    start(onReceivers(rx, 2, {"table", "read", dir.filePath("copy-{port}.Csv")}, "-p", slow));
    for (const auto& one : rx) ASSERT_TRUE(one->waitFor("KC:05,?", 20000));
    ::kill(pid_t(process.processId()), SIGKILL);
    finish();
    setEnv("TMPDIR", {});
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

// Two receivers of one batch that report one id: the second table does not
// replace the first one's file, and says whose it is. An id with bytes that
// are not printable goes into a file name in a safe form.
TEST_F(CliTest, ABatchNeverWritesOneFileTwiceAndIdsGoIntoNamesSafely) {
    sim::Faults same;
    same.ownId = "A1B2-0005";
    Receiver a(sim::Model::KQ24, same), b(sim::Model::KQ24, same);
    sim::Faults odd;
    odd.ownId = std::string("\xb1\xb2 /\x01..", 7) + "ZZ";
    Receiver c(sim::Model::KQ24, odd);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    const QString pattern = dir.filePath("backup-{id}.Csv");
    const Outcome r = run({"table", "read", pattern, "-p", a.path(), "-p", b.path(), "-p", c.path(),
                           "--progress=none"});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_EQ(r.out.count("\tok, "), 2) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("backup-A1B2-0005.Csv was written by the job on "))
        << r.err.toStdString();
    const QStringList files = QDir(dir.path()).entryList({"backup-*"}, QDir::Files);
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    EXPECT_TRUE(files.contains("backup-A1B2-0005.Csv"));
    for (const QString& name : files) {
        static const QRegularExpression safe(QStringLiteral("^backup-[A-Za-z0-9%_-]+\\.Csv$"));
        EXPECT_TRUE(safe.match(name).hasMatch()) << name.toStdString();
    }
}

// Help for one command, and the offline check of a table.
TEST_F(CliTest, CommandHelpTableCheckAndQuiet) {
    const Outcome help = run({"table", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: vserlnk table ...\n")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("table check FILE"));
    EXPECT_FALSE(help.out.contains("firmware FILE"));

    const Outcome good = run({"table", "check", table(kTable)});
    EXPECT_EQ(good.status, 0) << good.err.toStdString();
    EXPECT_EQ(good.out, table(kTable).toLocal8Bit() + ": 70 keys, 3 with a code\n");
    const Outcome bad = run({"table", "check", table("myhost\n")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.contains("line 1: not a key row")) << bad.err.toStdString();
    EXPECT_EQ(run({"table", "check", table(kTable), "-p", "ttyUSB0"}).status, 2);

    // -q: what the command is for, and its failures; no notes, no summary.
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const Outcome quiet = run({"table", "write", table(kTable), "-p", rx.path(), "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(run({"version", "-p", rx.path(), "-q"}).out, "V-SERLNK-KQ24 Ver.1.00\n");
}

// Strings from outside (a link's name here) reach a terminal only made
// printable.
TEST_F(CliTest, PortsShowsNamesFromOutsideWithoutEscapes) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    deviceLink("ttyUSB0", rx.path());
    deviceLink("serial/by-id/usb-Evil\x1b[2J\xc2\x9bX-if00", "../../ttyUSB0");
    const Outcome r = run({"ports"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.contains('\x1b')) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("\xc2\x9b")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("usb-Evil 1Bh [2J 9Bh X-if00")) << r.out.toStdString();
}

// An image of more than 64 KiB as GNU objcopy makes it (segment address
// records), to a substitute whose flash fails a write to a page it did not
// erase and which compares what it got with the file.
TEST_F(CliTest, FirmwareSendsAnObjcopyImageAbove64KiBWhole) {
    QString error;
    const std::optional<QByteArray> hex =
        hexrec::ObjcopyImage(hexrec::Pattern(0x12000, 3), 0x4000, &error);
    ASSERT_TRUE(hex) << error.toStdString();
    const QString image = dir.filePath("objcopy.Hex");
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(*hex);
    f.close();
    sim::Options options;
    options.expectImage = image.toStdString();
    options.strictErase = true;
    Receiver rx(options);
    ASSERT_TRUE(rx.ok());

    const Outcome r = run({"firmware", image, "--port", rx.path()});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const auto firmware = rx.snapshot().receiver.firmware;
    EXPECT_TRUE(firmware.complete);
    EXPECT_EQ(firmware.mismatchLine, 0);
    EXPECT_EQ(firmware.erasePages, (0x4000 + 0x12000 - 1) / 1024 + 1);
    EXPECT_TRUE(r.out.contains("\tCompleted\t")) << r.out.toStdString();
}

// What is refused before anything is sent, what needs --force, and how a
// run that does not reach its end record ends.
TEST_F(CliTest, FirmwareEndsAtTheEndRecordOnly) {
    const QByteArray data = QByteArray::fromStdString(hexrec::Data(0, std::string(16, 'x')));
    const QByteArray data2 = QByteArray::fromStdString(hexrec::Data(0x10, std::string(16, 'y')));
    const struct {
        const char* name;
        QByteArray image;
        bool force;
        int status;
        const char* err;  // part of standard error; "" none
        bool sent, complete;
    } cases[] = {
        {"empty data record", hexrec::Join({data, ":0000000000", data2, hexrec::kEndQ}), false, 2,
         "Line 2: data record without data", false, false},
        {"empty data record, forced", hexrec::Join({data, ":0000000000", data2, hexrec::kEndQ}),
         true, 0, "", true, true},
        {"no end record, forced", hexrec::Join({data, data2}), true, 1,
         "Failure (No end-of-file record", true, false},
        {"larger than any image", QByteArray(4 * 1024 * 1024 + 1, ':'), true, 2,
         "larger than 4 MiB", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver rx(sim::Options{});
        ASSERT_TRUE(rx.ok());
        const QString image = dir.filePath("case.Hex");
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.image);
        f.close();
        QStringList args{"firmware", image, "--port", rx.path()};
        if (c.force) args << "--force";
        const Outcome r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        // The substitute may still be reading what the tool wrote last.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const sim::Firmware fw = rx.snapshot().receiver.firmware;
                return !fw.records.empty() == c.sent && fw.complete == c.complete;
            },
            5000));
        if (!c.sent) {
            EXPECT_FALSE(rx.lines().contains("DNL:on"));
        }
    }
}

// The cable pulled while the image goes out: a failure that says so.
TEST_F(CliTest, FirmwareReportsAPortThatVanished) {
    sim::Options options;
    options.flashWriteMs = 200;       // each block takes its time
    options.faults.hangupAfter = 40;  // well into the image
    Receiver rx(options);
    ASSERT_TRUE(rx.ok());
    const Outcome r = run({"firmware", QStringLiteral(VSL_SAMPLE_HEX), "--port", rx.path()});
    // The port's failure, not the receiver's.
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains("the port vanished (cable or adapter pulled?) while sending the "
                       "image; the receiver is in its boot loader with part of the image: "
                       "run 'vserlnk firmware "))
        << r.err.toStdString();
}

// A receiver silent from "Reset" on (line 7): the boot loader never
// announces itself. The update ends once a restart has had its time, not
// after the minute an erase may take, and says that the receiver may be in
// its boot loader and how to finish.
TEST_F(CliTest, FirmwareSaysWhereAReceiverSilentAfterItsRestartMayBe) {
    Receiver rx(sim::Model::KQ24, SilentFrom(7));
    ASSERT_TRUE(rx.ok());
    const Outcome r =
        run({"firmware", QStringLiteral(VSL_SAMPLE_HEX), "--port", rx.path(), "--progress=none"});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_EQ(rx.lines().value(6), "Reset");
    EXPECT_TRUE(
        r.err.contains("the receiver said nothing within 10 s of \"Reset\": it may be in "
                       "its boot loader, its firmware erased: run 'vserlnk firmware "))
        << r.err.toStdString();
}

// Without --port and VSERLNK_PORT, the only receiver that answers a probe
// of the machine's ports is the port; none or several are named, and
// nothing is done.
TEST_F(CliTest, WithoutAPortTheOnlyReceiverThatAnswersIsUsed) {
    Receiver a, b, silent(sim::Model::KQ24, SilentFrom(1));
    ASSERT_TRUE(a.ok() && b.ok() && silent.ok());
    const QString version = "V-SERLNK-KQ24 Ver.1.00";
    const struct {
        const char* name;
        std::vector<const Receiver*> ports;  // ttyUSB0, ttyUSB1, ...
        QString envPort;
        int status;
        QByteArray err;  // the start of standard error
    } cases[] = {
        {"one answers",
         {&silent, &a},
         {},
         0,
         "vserlnk: using " + dir.filePath("tree/dev/ttyUSB1").toLocal8Bit() + " (" +
             version.toLatin1() + "), the only receiver that answered\n"},
        {"two answer",
         {&a, &silent, &b},
         {},
         2,
         "vserlnk: no --port given, and VSERLNK_PORT is not set; 2 receivers answered: " +
             dir.filePath("tree/dev/ttyUSB0").toLocal8Bit() + " (" + version.toLatin1() + "), "},
        {"none answers",
         {&silent},
         {},
         2,
         "vserlnk: no --port given, and VSERLNK_PORT is not set; no receiver answered on " +
             dir.filePath("tree/dev/ttyUSB0").toLocal8Bit() + "\n"},
        {"VSERLNK_PORT, no probe", {&silent, &a}, b.path(), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath("tree")).removeRecursively();
        for (size_t i = 0; i < c.ports.size(); ++i)
            deviceLink(QStringLiteral("ttyUSB%1").arg(i), c.ports[i]->path());
        setEnv("VSERLNK_PORT", c.envPort);
        const int before = a.count("Ver") + b.count("Ver") + silent.count("Ver");
        const Outcome r = run({"version"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), c.err.isEmpty() ? 0 : 1) << r.err.toStdString();
        EXPECT_EQ(r.out, c.status == 0 ? version.toLatin1() + '\n' : QByteArray());
        // A probe of each port; with a port found, the job's own "Ver" too.
        const int probes = c.envPort.isEmpty() ? int(c.ports.size()) : 0;
        EXPECT_EQ(a.count("Ver") + b.count("Ver") + silent.count("Ver") - before,
                  probes + (c.status == 0 ? 1 : 0));
    }
}

// Without --port, for a user who may not open the machine's ports (not in
// "dialout"): the search says so, with what to do, rather than only that no
// receiver answered.
TEST_F(CliTest, ASearchThatMayNotOpenThePortsSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as another user";
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const QString port = deviceLink("ttyUSB0", rx.path());
    // The folders and the program are the other user's to reach; the
    // receiver's terminal is not theirs to open.
    for (const QString& folder : {dir.path(), dir.filePath("tree"), dir.filePath("tree/dev")})
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
    process.setChildProcessModifier([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    });
    const Outcome r = run({"version"});
    process.setChildProcessModifier({});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("no receiver answered on " + port.toLocal8Bit() +
                               "; this user may not open " + port.toLocal8Bit() +
                               ": serial ports are open to members of the \"dialout\" group"))
        << r.err.toStdString();
}

// The stable by-id name: listed by `ports`, taken by --port, and the same
// device as its ttyUSB name, for the lock and for a batch.
TEST_F(CliTest, AByIdNameIsTheOneDeviceItLeadsTo) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    deviceLink("ttyUSB0", rx.path());
    const QString byId =
        deviceLink("serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", "../../ttyUSB0");
    const Outcome listed = run({"ports", "--json"});
    const QJsonArray ports = QJsonDocument::fromJson(listed.out).array();
    ASSERT_EQ(ports.size(), 1) << listed.out.toStdString();
    // One spelling of a port: its path, as --port takes it.
    const QString ttyUSB0 = dir.filePath("tree/dev/ttyUSB0");
    EXPECT_EQ(ports[0]["port"].toString(), ttyUSB0);
    EXPECT_EQ(ports[0]["byId"].toString(), byId);
    EXPECT_EQ(run({"ports"}).out, "PORT\tADAPTER\tUSB ID\tSERIAL\tBY-ID\n" + ttyUSB0.toLocal8Bit() +
                                      "\t-\t-\t-\t" + byId.toLocal8Bit() + '\n');
    // -p: the ports given only, by the same spelling, whichever name was given.
    EXPECT_EQ(run({"ports", "-p", byId}).out, "PORT\tADAPTER\tUSB ID\tSERIAL\tBY-ID\n" +
                                                  byId.toLocal8Bit() + "\t-\t-\t-\t" +
                                                  byId.toLocal8Bit() + '\n');

    const Outcome r = run({"version", "-p", byId});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "V-SERLNK-KQ24 Ver.1.00\n");

    const Outcome twice = run({"version", "-p", byId, "-p", rx.path()});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err, "vserlnk: ports " + byId.toLocal8Bit() + " and " +
                             rx.path().toLocal8Bit() + " are the same device\n");

    // Locked by its real name, busy by its by-id name.
    const int fd = ::open(QFile::encodeName(rx.path()).constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Outcome busy = run({"version", "-p", byId});
    EXPECT_EQ(busy.status, 3);
    EXPECT_TRUE(busy.err.contains("in use by another program")) << busy.err.toStdString();
    ::close(fd);
}

// Progress where standard error is no terminal: a line per stage, JSON
// events, nothing; -v traces the lines both ways.
TEST_F(CliTest, ProgressLinesEventsAndTrace) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    const QByteArray p = rx.path().toLocal8Bit();
    const QString copy = dir.filePath("copy.Csv");
    const struct {
        QString option;
        QByteArray err;  // null: checked below
    } cases[] = {
        {"--progress=lines", p + ": setup mode\n" + p + ": reading 70 keys\n" + p + ": done\n"},
        {"--progress=none", ""},
        {"--progress=json", {}},
        {"-v", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.toStdString());
        const Outcome r = run({"table", "read", copy, "-p", rx.path(), c.option});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        if (!c.err.isNull()) {
            EXPECT_EQ(r.err, c.err);
        }
        const QByteArrayList lines = r.err.trimmed().split('\n');
        if (c.option == "--progress=json") {
            QStringList stages;
            for (const QByteArray& line : lines) {
                const QJsonObject e = QJsonDocument::fromJson(line).object();
                EXPECT_EQ(e["port"].toString(), rx.path()) << line.toStdString();
                EXPECT_TRUE(e["done"].isDouble() && e["total"].isDouble()) << line.toStdString();
                if (stages.isEmpty() || stages.last() != e["stage"].toString())
                    stages << e["stage"].toString();
            }
            EXPECT_EQ(stages, QStringList({"setup mode", "reading 70 keys", "done"}));
            EXPECT_EQ(QJsonDocument::fromJson(lines.last())["done"].toInt(), 70);
            EXPECT_EQ(QJsonDocument::fromJson(lines.last())["total"].toInt(), 70);
        }
        if (c.option == "-v") {
            // "0.012 /dev/pts/3 > Version:S": seconds, port, direction, line.
            const QRegularExpression entry("^\\d+\\.\\d{3} " + QRegularExpression::escape(p) +
                                           " ([<>]) (.*)$");
            QStringList sent, received;
            for (const QByteArray& line : lines) {
                const auto m = entry.match(QString::fromUtf8(line));
                if (!m.hasMatch()) continue;  // a stage line
                (m.captured(1) == ">" ? sent : received) << m.captured(2);
            }
            EXPECT_EQ(sent.size(), 72) << r.err.toStdString();  // setup mode, 70 keys, exit
            EXPECT_EQ(sent.value(0), "Version:S");
            EXPECT_EQ(sent.value(71), "Setup:EXIT");
            EXPECT_TRUE(received.value(0).startsWith("V-SERLNK-KQ24 Ver.1.00 "))
                << received.value(0).toStdString();
            EXPECT_GE(received.size(), 71);
        }
    }
}

// table verify reads and compares, and writes nothing.
TEST_F(CliTest, TableVerifyComparesWithoutWriting) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    ASSERT_EQ(run({"table", "write", table(kTable), "-p", rx.path()}).status, 0);
    const qsizetype written = rx.lines().size();
    const struct {
        const char* name;
        QByteArray file;
        int status;
        QByteArray result;
    } cases[] = {
        {"same", kTable, 0, "ok, same"},
        // Comments live in files only.
        {"another comment", QByteArray(kTable).replace("CMT:c", "CMT:other"), 0, "ok, same"},
        {"differs",
         QByteArray(kTable).replace("DLM:2", "DLM:3") + "KC:70,\"x\",DLM:0,REP:0,CMT:\r\n", 1,
         "key 2 differs from the file (2 of 70 keys differ)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = rx.lines().size();
        const Outcome r =
            run({"table", "verify", table(c.file), "-p", rx.path(), "--progress=none"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.out.contains("\t" + c.result + "\t")) << r.out.toStdString();
        if (c.status != 0) {
            EXPECT_EQ(r.err, "vserlnk: " + rx.path().toLocal8Bit() + ": " + c.result + '\n');
        }
        const QByteArrayList lines = rx.lines().mid(before);
        EXPECT_EQ(lines.first(), "Version:S");
        EXPECT_EQ(lines.last(), "Setup:EXIT");
        EXPECT_EQ(lines.size(), 72);
        for (const QByteArray& line : lines)
            EXPECT_FALSE(line.contains("DLM:")) << line.toStdString();
    }
    EXPECT_GT(rx.lines().size(), written);
    EXPECT_EQ(rx.snapshot().receiver.keys[1].delimiter, '2');  // nothing was written
}

// firmware --check needs no port and sends nothing.
TEST_F(CliTest, FirmwareCheckTellsWhereAnImageGoesWithoutSending) {
    const QString damaged = dir.filePath("damaged.Hex");
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(":10000000FFFFFFFF\r\n:00000001FF\r\n");
    f.close();
    const QString sample = QStringLiteral(VSL_SAMPLE_HEX);
    const struct {
        QString file;
        int status;
        QByteArray first;  // of standard output on success, else of standard error
    } cases[] = {
        {sample, 0,
         sample.toLocal8Bit() +
             ": ok, fit to go; addresses 0x00000-0x007FF, 2 pages of 1024 bytes to erase\n"},
        {damaged, 2, "vserlnk: " + damaged.toLocal8Bit() + ": Line 1: "},
        {dir.filePath("none.Hex"), 2,
         "vserlnk: cannot read " + dir.filePath("none.Hex").toLocal8Bit()},
    };
    for (const auto& c : cases) {
        const Outcome r = run({"firmware", "--check", c.file});
        EXPECT_EQ(r.status, c.status) << c.file.toStdString();
        EXPECT_TRUE((c.status == 0 ? r.out : r.err).startsWith(c.first))
            << r.out.toStdString() << r.err.toStdString();
    }
    const QJsonDocument json =
        QJsonDocument::fromJson(run({"firmware", "--check", "--json", sample}).out);
    EXPECT_EQ(json["erasePages"].toInt(), 2);
    EXPECT_EQ(json["first"].toInt(-1), 0);
    EXPECT_EQ(json["last"].toInt(), 0x7FF);
}

}  // namespace

// ---- vserlnk watch ----

class WatchTest : public CliTest {
  protected:
    // A substitute that keeps a link <tree>/dev/<name> to its terminal, as
    // udev keeps /dev/ttyUSB0 while an adapter is plugged in.
    std::unique_ptr<Receiver> plugIn(const QString& name, const std::string& id,
                                     sim::Faults faults = {}) {
        QDir().mkpath(dir.filePath("tree/dev"));
        sim::Options o;
        o.faults = std::move(faults);
        o.faults.ownId = id;
        o.link = dir.filePath("tree/dev/" + name).toStdString();
        o.replugAfterMs = 100;
        auto rx = std::make_unique<Receiver>(o);
        EXPECT_TRUE(rx->ok());
        return rx;
    }
    QByteArray linkPath(const QString& name) {
        return dir.filePath("tree/dev/" + name).toLocal8Bit();
    }
    // Waits until standard output holds `text` `times` times (or standard
    // error holds `text`); both are kept as far as read.
    bool waitOut(const QByteArray& text, int ms = 20000, qsizetype times = 1) {
        return QTest::qWaitFor(
                   [&] {
                       out_ += process.readAllStandardOutput();
                       return out_.count(text) >= times || process.state() == QProcess::NotRunning;
                   },
                   ms) &&
               out_.count(text) >= times;
    }
    bool waitErr(const QByteArray& text, int ms = 20000) {
        return QTest::qWaitFor(
                   [&] {
                       err_ += process.readAllStandardError();
                       return err_.contains(text) || process.state() == QProcess::NotRunning;
                   },
                   ms) &&
               err_.contains(text);
    }
    Outcome interrupt() {
        ::kill(pid_t(process.processId()), SIGINT);
        Outcome r = finish();
        r.out = out_ + r.out;
        r.err = err_ + r.err;
        return r;
    }
    QByteArray out_, err_;
};

// Three receivers plugged in one after another are each served; one that
// is pulled and plugged in again (same adapter, same receiver) is not served
// twice unless --again.
TEST_F(WatchTest, ServesEachReceiverAsItAppearsAndNotTheSameOneTwice) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "--again" : "once");
        out_.clear();
        err_.clear();
        QStringList args{"watch", "--match", "ttyUSB*"};
        if (again) args << "--again";
        start(args << "--"
                   << "table"
                   << "write" << table(kTable) << "--verify");
        ASSERT_TRUE(waitErr("watching ttyUSB* for receivers (inotify)")) << err_.data();
        std::vector<std::unique_ptr<Receiver>> rx;
        for (int i = 0; i < 3; ++i) {
            rx.push_back(
                plugIn(QStringLiteral("ttyUSB%1").arg(i), "A1B2-000" + std::to_string(i + 1)));
            ASSERT_TRUE(waitOut(linkPath(QStringLiteral("ttyUSB%1").arg(i)) +
                                "\tV-SERLNK-KQ24 Ver.1.00\tA1B2-000" + QByteArray::number(i + 1) +
                                "\tok, verified\t"))
                << out_.data() << err_.data();
            EXPECT_EQ(rx[i]->snapshot().receiver.keys[0].text, "hello");
            EXPECT_EQ(rx[i]->lines().last(), "Setup:EXIT");
        }
        // A link that leads to no receiver's port is not taken for one.
        QFile::link(dir.filePath("nothing"), dir.filePath("tree/dev/ttyUSB7"));

        // Pulled and plugged in again: the same link, the same receiver.
        const qsizetype before = rx[1]->lines().size();
        rx[1]->sub().hangUp();
        const QByteArray port = linkPath("ttyUSB1") + "\tV-SERLNK-KQ24 Ver.1.00\tA1B2-0002\t";
        ASSERT_TRUE(again ? waitOut(port + "ok, verified", 20000, 2)
                          : waitOut(port + "already served (--again serves it again)"))
            << out_.data() << err_.data();
        const QByteArrayList after = rx[1]->lines().mid(before);
        EXPECT_EQ(after.contains("KC:01,\"hello\",DLM:1,REP:0"), again) << after.join('|').data();

        // Ctrl-C is how a watch ends: every job went well, so the status
        // is 0, and the totals say what was done.
        const Outcome r = interrupt();
        EXPECT_EQ(r.status, 0) << r.err.data();
        EXPECT_TRUE(r.err.contains(again
                                       ? "served 4 receiver(s): 4 ok, 0 failed; 0 already served"
                                       : "served 3 receiver(s): 3 ok, 0 failed; 1 already served"))
            << r.err.data();
        EXPECT_EQ(r.out.count("\tok, verified\t"), again ? 4 : 3) << r.out.data();
        EXPECT_TRUE(
            r.out.startsWith(dir.filePath("table.Csv").toLocal8Bit() +
                             ": 70 keys, 3 with a code\nPORT\tRECEIVER\tID\tRESULT\tTIME\n"))
            << r.out.data();
        EXPECT_FALSE(r.out.contains("ttyUSB7")) << r.out.data();
        QFile::remove(dir.filePath("tree/dev/ttyUSB7"));
    }
    // Each write's row in the journal names the receiver the watch found.
    QString why;
    QStringList ids;
    const auto rows = Journal::read({}, &why, dir.filePath("journal.sqlite"));
    ASSERT_TRUE(rows) << why.toStdString();
    for (const JournalRow& row : *rows) ids << row.receiverId;
    EXPECT_EQ(ids, QStringList({"A1B2-0001", "A1B2-0002", "A1B2-0003", "A1B2-0001", "A1B2-0002",
                                "A1B2-0003", "A1B2-0002"}));
}

// Receivers already plugged in when the watch begins are served too, and a
// different receiver on an adapter served before is served; JSON lines carry
// the adapter's identity and the receiver's id.
TEST_F(WatchTest, PortsThereAtTheStartAndADifferentReceiverOnTheSameAdapter) {
    auto first = plugIn("ttyUSB0", "A1B2-0001");
    start({"watch", "--json", "--", "version"});
    ASSERT_TRUE(waitOut("\n")) << err_.data();
    first.reset();  // pulled; the next receiver comes on the same adapter
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(linkPath("ttyUSB0")); }, 5000));
    auto second = plugIn("ttyUSB0", "A1B2-0009");
    ASSERT_TRUE(waitOut("A1B2-0009")) << out_.data() << err_.data();
    ASSERT_TRUE(waitOut("\n", 5000));
    const Outcome r = interrupt();
    EXPECT_EQ(r.status, 0);
    const QByteArrayList lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << r.out.data();
    for (int i = 0; i < 2; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(o["port"].toString(), QString::fromLocal8Bit(linkPath("ttyUSB0")));
        EXPECT_EQ(o["identity"].toString(), QString::fromLocal8Bit(linkPath("ttyUSB0")));
        EXPECT_EQ(o["id"].toString(), i == 0 ? "A1B2-0001" : "A1B2-0009");
        EXPECT_EQ(o["status"].toInt(), 0);
        EXPECT_EQ(o["result"].toString(), "ok");
        EXPECT_EQ(o["receiver"].toString(), "V-SERLNK-KQ24 Ver.1.00");
    }
}

// Ctrl-C with a job running: the job finishes and the watch ends with its
// status (0); a second Ctrl-C interrupts the job, which puts its receiver
// back, and the watch ends with 130.
TEST_F(WatchTest, CtrlCWaitsForTheRunningJobAndASecondOneInterruptsIt) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "twice" : "once");
        out_.clear();
        err_.clear();
        sim::Faults slow;
        slow.replyDelayMs = 20;  // 70 keys take more than a second
        start({"watch", "--", "table", "write", table(kTable)});
        ASSERT_TRUE(waitErr("watching every serial port")) << err_.data();
        auto rx = plugIn("ttyUSB0", "A1B2-0001", slow);
        ASSERT_TRUE(rx->waitFor("KC:05,\"five\",DLM:3,REP:0", 20000)) << err_.data();
        ::kill(pid_t(process.processId()), SIGINT);
        ASSERT_TRUE(
            waitErr("vserlnk: waiting for 1 running job(s); Ctrl-C again to interrupt them\n"))
            << err_.data();
        // Pulled in the meantime, another receiver is no longer taken.
        auto late = plugIn("ttyUSB1", "A1B2-0002");
        Outcome r;
        if (twice) {
            r = interrupt();
            EXPECT_TRUE(r.err.contains(linkPath("ttyUSB0") + ": interrupted at key "))
                << r.err.data();
        } else {
            r = finish();
            r.out = out_ + r.out;
            EXPECT_TRUE(
                r.out.contains(linkPath("ttyUSB0") + "\tV-SERLNK-KQ24 Ver.1.00\tA1B2-0001\tok\t"))
                << r.out.data() << r.err.data();
            EXPECT_EQ(rx->snapshot().receiver.keys[4].text, "five");
        }
        // An interrupted job is the watch's status; one that finished well is 0.
        EXPECT_EQ(r.status, twice ? 130 : 0);
        EXPECT_EQ(rx->lines().last(), "Setup:EXIT");
        EXPECT_TRUE(late->lines().isEmpty());
        EXPECT_FALSE(r.out.contains("ttyUSB1")) << r.out.data();
    }
}

// A receiver pulled and plugged in again while its own job runs: that job
// fails on the hang-up and did not serve it, so the watch serves it again
// once the job has ended. A second link to a port being served is the
// same receiver, not a second one (and no "other program" holds it).
TEST_F(WatchTest, AReceiverPluggedInAgainDuringItsJobIsServedAgain) {
    sim::Faults slow;
    slow.replyDelayMs = 20;  // 70 keys take more than a second
    auto rx = plugIn("ttyUSB0", "A1B2-0001", slow);
    deviceLink("ttyUSB5", QFile::decodeName(linkPath("ttyUSB0")));  // the same port again
    start({"watch", "--", "table", "write", table(kTable)});
    ASSERT_TRUE(rx->waitFor("KC:05,\"five\",DLM:3,REP:0", 20000)) << err_.data();
    rx->sub().hangUp();  // back 100 ms later, behind the same link
    ASSERT_TRUE(waitOut("\tok\t", 30000)) << out_.data() << err_.data();
    const Outcome r = interrupt();
    EXPECT_EQ(r.out.count(linkPath("ttyUSB0") + "\t"), 2) << r.out.data();
    EXPECT_TRUE(r.out.contains("the port vanished")) << r.out.data();
    EXPECT_FALSE(r.out.contains("ttyUSB5")) << r.out.data();
    EXPECT_FALSE(r.err.contains("another program")) << r.err.data();
    EXPECT_TRUE(r.err.contains("served 2 receiver(s): 1 ok, 1 failed")) << r.err.data();
    EXPECT_EQ(r.status, 3);  // the failed job's: its port vanished
    EXPECT_EQ(rx->snapshot().receiver.keys[4].text, "five");
}

TEST_F(WatchTest, WrongUseSendsNothing) {
    const struct {
        QStringList args;
        QByteArray err;
    } cases[] = {
        {{"watch"}, "vserlnk: watch needs its job after --"},
        {{"watch", "version"}, "vserlnk: watch needs its job after --"},
        {{"watch", "--", "version", "-p", "ttyUSB0"}, "vserlnk: watch gives each job its port"},
        {{"watch", "-p", "ttyUSB0", "--", "version"}, "vserlnk: watch finds its ports itself"},
        {{"watch", "--verify", "--", "table", "write", "x.Csv"},
         "vserlnk: watch: the job's options go after its COMMAND"},
        {{"watch", "--", "table", "read", "x-{port}.Csv"},
         "vserlnk: watch: FILE names each receiver's file by {id}"},
        {{"watch", "--", "table", "write", "none.Csv"}, "vserlnk: cannot read none.Csv"},
        {{"watch", "--", "watch", "--", "version"}, "vserlnk: watch runs a receiver job"},
        {{"version", "--again"}, "vserlnk: --match and --again belong to 'watch'"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
    }
}

// The options of the job proper (a send's --timeout, an update's --model)
// go to the job only, not to the first look the watch takes at each
// receiver, which takes neither.
TEST_F(WatchTest, TheJobsOwnOptionsGoToTheJobOnly) {
    const struct {
        QStringList job;
        QByteArray result;
    } cases[] = {
        {{"send", "--timeout", "5", "Ver"}, "ok\t"},
        {{"firmware", VSL_SAMPLE_HEX, "--model", "IR"},
         "the receiver is a V-SERLNK-KQ24, the image is for the V-SERLNK-IR: nothing was sent"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job.join(' ').toStdString());
        out_.clear();
        err_.clear();
        const QString name = QStringLiteral("ttyUSB%1").arg(n++);
        auto rx = plugIn(name, "A1B2-0001");
        start(QStringList{"watch", "--"} + c.job);
        ASSERT_TRUE(waitOut(linkPath(name) + "\tV-SERLNK-KQ24 Ver.1.00\tA1B2-0001\t" + c.result))
            << out_.data() << err_.data();
        const Outcome r = interrupt();
        EXPECT_FALSE(r.err.contains("belongs to")) << r.err.data();
    }
}
