// The real program copied into a folder named in Japanese or with accented
// letters: it finds its settings there, opens the table they name, and
// leaves its settings and table there when it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "support/FileBytes.h"
#include "support/ProgramCopy.h"
#include "support/SimReceiver.h"

#ifndef VSL_TOOL_PATH
#error "VSL_TOOL_PATH names the built program"
#endif

namespace {

struct Folder {
    const char* what;
    const char* name;    // UTF-8
    const char* stored;  // as the settings file holds it
};
void PrintTo(const Folder& f, std::ostream* os) {
    *os << f.what;
}

class ProgramFolderTest : public ProgramCopyTest, public ::testing::WithParamInterface<Folder> {};

TEST_P(ProgramFolderTest, KeepsItsFilesInItsFolder) {
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QString::fromUtf8(GetParam().name));
    ASSERT_TRUE(QDir().mkpath(folder + "/Dat"));
    useProgram(QStringLiteral(VSL_TOOL_PATH), QString::fromUtf8(GetParam().name) + "/vserlnk-tool");

    const QString table = folder + QString::fromUtf8("/Dat/表-é.Csv");
    const QByteArray row = "KC:01,\"\x8c\xba\x8a\xd6\",DLM:0,REP:0,CMT:\r\n";  // 玄関
    {
        QFile f(table);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(row);
    }
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    // The table's name holds "é", which code page 932 lacks: UTF-8 in any case.
    {
        QFile ini(folder + "/vserlnk-tool.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[COMPORT]\r\nPortName=" + rx.path().toLocal8Bit() +
                  "\r\n[FILE]\r\nDataFile=" + QFile::encodeName(table) + "\r\n");
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rx.snapshot().sent.empty(); }, 10000));
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));

    // The table it had opened is saved beside it, and named in its settings.
    const QString own = folder + "/vserlnk-tool.Csv";
    EXPECT_EQ(FileBytes(own), row);
    const QByteArray settings = FileBytes(folder + "/vserlnk-tool.ini");
    EXPECT_TRUE(settings.contains("DataFile=" + QFile::encodeName(dir.path()) + "/" +
                                  GetParam().stored + "/vserlnk-tool.Csv\r\n"))
        << settings.constData();
}

INSTANTIATE_TEST_SUITE_P(Folders, ProgramFolderTest,
                         ::testing::Values(
                             // Code page 932 holds the Japanese name; "é" it lacks.
                             Folder{"Japanese", "ダウンロード",
                                    "\x83\x5f\x83\x45\x83\x93\x83\x8d\x81\x5b\x83\x68"},
                             Folder{"AccentedLatin", "Café", "Caf\xc3\xa9"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
