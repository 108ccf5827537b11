// The real program, started as a user starts it (a copy in a folder of its
// own, which then holds its files), and asked to end from outside while it
// waits for the receiver: it must end at once, with the settings the
// operator had and the port closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/FileBytes.h"
#include "support/ProgramCopy.h"
#include "support/SimReceiver.h"

#ifndef VSL_TOOL_PATH
#error "VSL_TOOL_PATH names the built program"
#endif
#ifndef VSL_APP_ID
#error "VSL_APP_ID names the installed menu entry"
#endif

namespace {

class ProgramTest : public ProgramCopyTest {
  protected:
    void SetUp() override {
        useProgram(QStringLiteral(VSL_TOOL_PATH), "vserlnk-tool");
        filesDir = dir.path();
    }
    void writeSettings(const QString& port) {
        ASSERT_TRUE(QDir().mkpath(filesDir));
        QFile ini(filesDir + "/vserlnk-tool.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[COMPORT]\r\nPortName=" + port.toLocal8Bit() +
                  "\r\nBaudRate=115200\r\nByteSize=8\r\nStopBits=1\r\nParity__=NONE\r\n");
    }
    QByteArray settings() { return FileBytes(filesDir + "/vserlnk-tool.ini"); }
    void launch(const QStringList& args = {}) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        start(args);
    }
    // Asks the program to end as a session ending does, and waits for it.
    void terminate() {
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(10000)) << "still running after SIGTERM";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }

    QString filesDir;  // where the program keeps its settings and table
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

TEST_F(ProgramTest, EndsInTheMiddleOfTheStartUpSearchKeepingTheConfiguredPort) {
    Receiver rx(sim::Model::KQ24, SilentFrom(1));  // opens, never answers
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    launch();
    // The search waits for an answer on the configured port now.
    ASSERT_TRUE(rx.waitFor("Ver", 10000));
    terminate();
    EXPECT_TRUE(settings().contains("PortName=" + rx.path().toLocal8Bit() + "\r\n"))
        << settings().toStdString();
    EXPECT_TRUE(QFile::exists(filesDir + "/vserlnk-tool.Csv"));
}

TEST_F(ProgramTest, EndsWhileConnectedAndLeavesThePortFree) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rx.snapshot().sent.empty(); }, 10000));
    terminate();
    // Closed: another program can take the port at once.
    QFile port(rx.path());
    EXPECT_TRUE(port.open(QIODevice::ReadWrite));
}

// Help, version and usage errors are answered before any window system is
// needed, and leave no file behind.
TEST_F(ProgramTest, AnswersHelpVersionAndUsageErrorsWithoutADisplay) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    process.setProcessEnvironment(env);
    // The model and the version label of the window's caption, so that the
    // two can be matched.
    const QByteArray versionLine =
        "vserlnk-tool " VSL_VERSION " (V-SERLNK-" VSL_MODEL_CODE ", Ver.210810)\n";
    const struct {
        QStringList args;
        int status;
        QByteArray out, err;  // the start of each
    } cases[] = {
        {{"--help"}, 0, "Usage: vserlnk-tool [-p PORT]\n", ""},
        {{"-h"}, 0, "Usage: vserlnk-tool [-p PORT]\n", ""},
        {{"--version"}, 0, versionLine, ""},
        {{"-V"}, 0, versionLine, ""},
        {{"--bogus"}, 2, "", "vserlnk-tool: unknown option --bogus (see vserlnk-tool --help)\n"},
        {{"--port"}, 2, "", "vserlnk-tool: missing value after '--port'"},
        {{"file.Csv"}, 2, "", "vserlnk-tool: unexpected argument file.Csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        start(c.args);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.status);
        const QByteArray out = process.readAllStandardOutput(),
                         err = process.readAllStandardError();
        EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
        EXPECT_EQ(out.isEmpty(), c.out.isEmpty());
        EXPECT_TRUE(err.startsWith(c.err)) << err.toStdString();
        EXPECT_EQ(err.count('\n'), c.err.isEmpty() ? 0 : 1) << err.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"vserlnk-tool"});
}

// --port: the program works with that port, and the settings file keeps the
// port it names.
TEST_F(ProgramTest, WorksOnTheGivenPortWithoutSavingIt) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    writeSettings("ttyUSB-of-the-settings");
    launch({"--port", rx.path()});
    ASSERT_TRUE(rx.waitFor("Ver", 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rx.snapshot().sent.empty(); }, 10000));
    terminate();
    EXPECT_TRUE(settings().contains("PortName=ttyUSB-of-the-settings\r\n"))
        << settings().toStdString();
}

// Installed, the program lies in a bin folder beside share/applications with
// its menu entry. Even where it could write there (root can write to
// /usr/bin), its files go to the user's configuration folder.
class InstalledProgramTest : public ProgramTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("usr/bin"));
        useProgram(QStringLiteral(VSL_TOOL_PATH), "usr/bin/vserlnk-tool");
        const QString entries = dir.filePath("usr/share/applications");
        ASSERT_TRUE(QDir().mkpath(entries));
        QFile entry(entries + "/" VSL_APP_ID ".desktop");
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        env.insert("HOME", dir.filePath("home"));
        env.remove("XDG_CONFIG_HOME");
        filesDir = dir.filePath("home/.config/vserlnk/vserlnk-tool");
    }
};

TEST_F(InstalledProgramTest, KeepsItsFilesInTheUsersConfigurationFolder) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    launch();
    // Connected through the settings it found in the configuration folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rx.snapshot().sent.empty(); }, 10000));
    terminate();
    EXPECT_TRUE(QFile::exists(filesDir + "/vserlnk-tool.Csv"));
    EXPECT_TRUE(settings().contains("PortName=" + rx.path().toLocal8Bit() + "\r\n"));
    EXPECT_EQ(QDir(dir.filePath("usr/bin")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"vserlnk-tool"});
}

// Made new under any umask, its folders under ~/.config are the user's alone
// (0700, as the XDG base directory rules ask), and so are its files there.
TEST_F(InstalledProgramTest, ItsOwnFoldersAndFilesAreTheUsersAloneUnderAnyUmask) {
    const QString home = dir.filePath("home");
    ASSERT_TRUE(QDir().mkdir(home));
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0755), 0);
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    process.setChildProcessModifier([] { ::umask(0); });
    launch({"--port", rx.path()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rx.snapshot().sent.empty(); }, 10000));
    terminate();
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(home), 0755u);
    for (const QString& folder :
         {home + "/.config", home + "/.config/vserlnk", filesDir, filesDir + "/Dat"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
    for (const char* file : {"/vserlnk-tool.ini", "/vserlnk-tool.Csv"})
        EXPECT_EQ(modeOf(filesDir + file), 0600u) << file;
}

}  // namespace
