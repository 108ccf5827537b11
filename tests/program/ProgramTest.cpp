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

#include "support/ProgramCopy.h"
#include "support/SimReceiver.h"

#ifndef VSL_TOOL_PATH
#error "VSL_TOOL_PATH names the built program"
#endif

namespace {

class ProgramTest : public ProgramCopyTest {
  protected:
    void SetUp() override { useProgram(QStringLiteral(VSL_TOOL_PATH), "vserlnk-tool"); }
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
        process.setProcessEnvironment(env);
        start();
    }
    // Asks the program to end as a session ending does, and waits for it.
    void terminate() {
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(10000)) << "still running after SIGTERM";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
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
