// The real program, started as a user starts it (a copy in a folder of its
// own, which then holds its files), and asked to end from outside while it
// waits for the receiver: it must end at once, with the settings the
// operator had and the port closed.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/SimReceiver.h"

#ifndef VSL_TOOL_PATH
#error "VSL_TOOL_PATH names the built program"
#endif

namespace {

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        program = dir.filePath("vserlnk-tool");
        ASSERT_TRUE(QFile::copy(QStringLiteral(VSL_TOOL_PATH), program));
    }
    void writeSettings(const QString& port) {
        QFile ini(dir.filePath("vserlnk-tool.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[COMPORT]\r\nPortName=" + port.toLocal8Bit() +
                  "\r\nBaudRate=115200\r\nByteSize=8\r\nStopBits=1\r\nParity__=NONE\r\n");
    }
    QByteArray settings() {
        QFile ini(dir.filePath("vserlnk-tool.ini"));
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    }
    void launch() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        tool.setProcessEnvironment(env);
        tool.setWorkingDirectory(dir.path());
        tool.start(program, {});
        ASSERT_TRUE(tool.waitForStarted(5000));
    }
    // Asks the program to end as a session ending does, and waits for it.
    void terminate() {
        ::kill(pid_t(tool.processId()), SIGTERM);
        ASSERT_TRUE(tool.waitForFinished(10000)) << "still running after SIGTERM";
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 0);
    }
    void TearDown() override {
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(5000);
        }
    }

    QTemporaryDir dir;
    QString program;
    QProcess tool;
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
    EXPECT_TRUE(QFile::exists(dir.filePath("vserlnk-tool.Csv")));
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

}  // namespace
