// The monitors' time stamps and hex view, and the session log, as the
// operator uses them: through the menu, against a receiver on a
// pseudo-terminal that answers with code page 932 text and a refusal (NAK).
#include <sys/mount.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <functional>

#include "core/link/Settings.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/Modal.h"
#include "support/Pty.h"
#include "support/ScriptedPeer.h"
#include "support/WindowFixture.h"
#include "windows/D_Download.h"
#include "windows/MonitorControls.h"
#include "windows/MonitorMemo.h"

namespace {

const QByteArray kVersion = "V-SERLNK-KQ24 Ver.1.00";
// A key-code reply whose text is 再生 in code page 932.
const QByteArray kKeyCode = "KC:05,\x8d\xc4\x90\xb6";
const QString kKeyCodeShown = QString::fromUtf8("KC:05,再生");

QStringList shownLines(TMonitorMemo* memo) {
    return memo->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The receiver: answers "Ver" with its version; whatever else the test
// sends it on the line itself.
class MonitorWindowTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(pty.ok());
        peer = std::make_unique<ScriptedPeer>(pty.masterFd(), [](const QByteArray& line) {
            return line == "Ver" ? kVersion + "\r\n" : QByteArray();
        });
        writeSettings(pty.slavePath());
        usePorts({});
    }
    void TearDown() override {
        peer->stop();
        WindowFixture::TearDown();
    }
    MonitorControls* controls() const { return frmMain->monitorControls; }
    // Connected, with the version reply shown.
    void connectToReceiver() {
        start();
        ASSERT_TRUE(waitConnected());
        ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->memoRecv->lineCount() == 1; }, 5000));
    }
    // The receiver sends `bytes`; true once the monitor has `lines` lines.
    static bool comes(Pty& pty, const QByteArray& bytes, TMonitorMemo* memo, int lines) {
        pty.write(bytes);
        return QTest::qWaitFor([&] { return memo->lineCount() == lines; }, 5000);
    }
    // Starts the log from the menu, choosing `path` in its file dialog.
    void startLogFromMenu(const QString& path) {
        auto chosen = AnswerNextModal([path](QWidget* d) { ChooseFile(d, path); });
        controls()->mmLog->trigger();
        EXPECT_TRUE(chosen->seen);
    }

    Pty pty;
    std::unique_ptr<ScriptedPeer> peer;
};

TEST_F(MonitorWindowTest, TimesAndHexOfCodePage932AndARefusalAndBackToTheUsualLook) {
    connectToReceiver();
    TMonitorMemo* memo = frmMain->memoRecv;
    // As it always was: no time, no bytes, and nothing of it in the settings.
    EXPECT_TRUE(controls()->mmTimeNone->isChecked());
    EXPECT_FALSE(controls()->mmHexView->isChecked());
    EXPECT_FALSE(controls()->mmLog->isChecked());
    EXPECT_FALSE(FileBytes(SettingsFilePath()).contains("MONITOR"));
    EXPECT_EQ(memo->text(), QString::fromLatin1(kVersion));

    controls()->mmTimeSince->trigger();
    controls()->mmHexView->trigger();
    // The line already shown shows its time and bytes at once.
    EXPECT_EQ(memo->text(),
              QStringLiteral("+      0 ms ") + QString::fromLatin1(kVersion) +
                  QStringLiteral("  | 56 2D 53 45 52 4C 4E 4B 2D 4B 51 32 34 20 56 65 72 "
                                 "2E 31 2E 30 30 0D 0A"));
    ASSERT_TRUE(comes(pty, kKeyCode + "\r\n", memo, 2));
    ASSERT_TRUE(comes(pty, "ERR\x15", memo, 3));
    QStringList lines = shownLines(memo);
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression interval(QStringLiteral("^\\+ +\\d+ ms "));
    EXPECT_TRUE(interval.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(kKeyCodeShown + "  | 4B 43 3A 30 35 2C 8D C4 90 B6 0D 0A"))
        << lines[1].toStdString();
    EXPECT_TRUE(interval.match(lines[2]).hasMatch()) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith("ERR 15h  | 45 52 52 15")) << lines[2].toStdString();

    // The time of day, for all of them; then no bytes.
    controls()->mmTimeClock->trigger();
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
    lines = shownLines(memo);
    ASSERT_EQ(lines.size(), 3);
    for (const QString& line : lines)
        EXPECT_TRUE(clock.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[2].endsWith("ERR 15h  | 45 52 52 15"));
    controls()->mmHexView->trigger();
    EXPECT_TRUE(shownLines(memo)[2].endsWith(" ERR 15h")) << memo->text().toStdString();

    // Kept for the next start, and the download window's monitor shows the same.
    EXPECT_TRUE(
        FileBytes(SettingsFilePath()).contains("[MONITOR]\r\nTimeStmp=1\r\nHexView_=0\r\n"));
    EXPECT_EQ(frmDownload->memoRecv->look(), memo->look());

    // Back to the usual look: the lines as they always were.
    controls()->mmTimeNone->trigger();
    EXPECT_EQ(memo->text(), QString::fromLatin1(kVersion) + "\n" + kKeyCodeShown + "\nERR 15h");
    // Only the search's line went out: the monitor's looks send nothing.
    EXPECT_EQ(peer->lines(), QByteArrayList{"Ver"});
}

TEST_F(MonitorWindowTest, TheChoicesComeBackAtTheNextStart) {
    MonitorTimes = 2;
    MonitorHex = true;
    SaveSettings();
    connectToReceiver();
    EXPECT_TRUE(controls()->mmTimeSince->isChecked());
    EXPECT_TRUE(controls()->mmHexView->isChecked());
    EXPECT_TRUE(frmMain->memoRecv->text().endsWith("30 30 0D 0A"))
        << frmMain->memoRecv->text().toStdString();
}

// The download window has no menu: its monitor offers the same actions in
// its context menu, and shows the boot loader's lines with their time.
TEST_F(MonitorWindowTest, TheDownloadMonitorOffersTheActionsAndShowsTheLoadersLines) {
    connectToReceiver();
    controls()->mmTimeClock->trigger();
    controls()->mmHexView->trigger();
    frmDownload->show();
    QTest::mouseDClick(frmDownload->sBarPanel[3], Qt::LeftButton);
    TMonitorMemo* memo = frmDownload->memoRecv;
    ASSERT_TRUE(memo->isVisible());
    ASSERT_TRUE(comes(pty, "Erase Page No.001\r\n", memo, 1));
    const QString line = memo->text();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d Erase Page No\\.001  "
                                          "\\| 45 72 61 73 65 20 50 61 67 65 20 4E 6F 2E 30 "
                                          "30 31 0D 0A$"))
            .match(line)
            .hasMatch())
        << line.toStdString();

    QStringList offered;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) offered << a->objectName();
            menu->close();
        }
    });
    look.start(5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            memo->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(memo->viewport(), &event);
    for (const char* name : {"mmTimeNone", "mmTimeClock", "mmTimeSince", "mmHexView", "mmLog"})
        EXPECT_TRUE(offered.contains(QLatin1String(name))) << name;
    frmDownload->reject();
}

// Both ways into a file in a folder named in Japanese: the receiver's lines
// as their bytes came (code page 932, the NAK), while the screen shows them
// as always.
TEST_F(MonitorWindowTest, TheSessionLogKeepsBothWaysAsTheBytesWentAndCame) {
    connectToReceiver();
    const QString folder = dir.filePath(QString::fromUtf8("受信 ログ"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QString::fromUtf8("/点検.log");
    startLogFromMenu(file);
    ASSERT_TRUE(controls()->log().running());
    EXPECT_TRUE(controls()->mmLog->isChecked());
    EXPECT_TRUE(frmMain->sBarLog->isVisible());
    EXPECT_EQ(frmMain->sBarLog->text(), QString::fromUtf8("ログ: 点検.log"));

    SendLine("Dump:0");
    ASSERT_TRUE(peer->waitForLines(2));
    ASSERT_TRUE(comes(pty, kKeyCode + "\r\n", frmMain->memoRecv, 2));
    ASSERT_TRUE(comes(pty, "ERR\x15", frmMain->memoRecv, 3));
    EXPECT_EQ(frmMain->memoRecv->text(),
              QString::fromLatin1(kVersion) + "\n" + kKeyCodeShown + "\nERR 15h");

    controls()->mmLog->trigger();  // stops it
    EXPECT_FALSE(controls()->log().running());
    EXPECT_FALSE(frmMain->sBarLog->isVisible());
    ASSERT_TRUE(controls()->log().waitClosed(10000));
    QByteArrayList entries;
    for (const QByteArray& line : FileBytes(file).split('\n'))
        if (!line.isEmpty() && !line.startsWith('#')) entries << line.mid(24).chopped(1);
    EXPECT_EQ(entries, (QByteArrayList{"> Dump:0", "< " + kKeyCode, "< ERR\x15"}));
    EXPECT_EQ(LogFileName, QFile::encodeName(file));
    EXPECT_TRUE(FileBytes(SettingsFilePath()).contains("Log_File="));
}

TEST_F(MonitorWindowTest, ALogThatCannotBeginIsSaidAndNothingRuns) {
    connectToReceiver();
    auto said = AnswerNextModalWhen(
        [] { return QApplication::activeModalWidget()->objectName() == "LogProblemBox"; }, PressOk);
    // As the file dialog hands it on (which would add ".log" to a name typed without one).
    EXPECT_FALSE(controls()->startLog(QStringLiteral("/dev/full")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return said->seen; }, 10000));
    EXPECT_EQ(said->text, QString::fromUtf8(
                              "セッションログを /dev/full に記録できません:\nnot a regular file"));
    EXPECT_FALSE(controls()->log().running());
    EXPECT_FALSE(controls()->mmLog->isChecked());
    EXPECT_FALSE(frmMain->sBarLog->isVisible());
}

// A disk that stops taking the log (a full file system, a file-size limit)
// ends it with a message; the receiver's lines go on arriving and showing
// all the while, the message box included.
struct FailingDisk {
    const char* name;
    // Prepares a place for the log in `dir` and returns its file, or empty
    // when this machine cannot offer it (the reason in `skip`).
    std::function<QString(const QString& dir, QString* skip)> prepare;
    QString why;
};

class MonitorLogFailureTest : public MonitorWindowTest,
                              public ::testing::WithParamInterface<FailingDisk> {
  protected:
    void TearDown() override {
        limit.reset();
        MonitorWindowTest::TearDown();
        if (!mounted.isEmpty()) {
            EXPECT_EQ(::umount(mounted.constData()), 0) << std::strerror(errno);
        }
    }
    std::unique_ptr<FileSizeLimit> limit;
    QByteArray mounted;
};

TEST_P(MonitorLogFailureTest, StopsWithAMessageWhileReceptionGoesOn) {
    connectToReceiver();
    QString skip;
    const QString file = GetParam().prepare(dir.path(), &skip);
    if (file.isEmpty()) GTEST_SKIP() << skip.toStdString();
    if (QString(GetParam().name) == "full_file_system")
        mounted = QFile::encodeName(QFileInfo(file).absolutePath());
    startLogFromMenu(file);
    ASSERT_TRUE(controls()->log().running());
    if (QString(GetParam().name) == "file_size_limit") {
        limit = std::make_unique<FileSizeLimit>(QFileInfo(file).size() + 8192);
        ASSERT_TRUE(limit->active());
    }
    bool shownWhileUp = false;
    auto said = AnswerNextModalWhen(
        [] { return QApplication::activeModalWidget()->objectName() == "LogProblemBox"; },
        [this, &shownWhileUp](QWidget* box) {
            // The receiver goes on while the message is up.
            pty.write("while the box is up\r\n");
            shownWhileUp = QTest::qWaitFor(
                [] { return frmMain->memoRecv->text().endsWith("while the box is up"); }, 5000);
            PressOk(box);
        },
        nullptr, 60000);
    // Long lines until the disk takes no more; each is shown as it comes.
    const QByteArray line(1000, 'x');
    int sent = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!controls()->log().running()) return true;
            pty.write(QByteArray::number(++sent) + line + "\r\n");
            return false;
        },
        30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return said->seen; }, 30000));
    EXPECT_TRUE(said->text.contains(GetParam().why)) << said->text.toStdString();
    EXPECT_TRUE(said->text.endsWith(QString::fromUtf8("受信は続いています。")))
        << said->text.toStdString();
    EXPECT_TRUE(shownWhileUp);
    EXPECT_FALSE(controls()->mmLog->isChecked());
    EXPECT_EQ(frmMain->sBarLog->text(), QString::fromUtf8("ログが止まりました: ") + GetParam().why);
    // After it, too.
    ASSERT_TRUE(comes(pty, "ERR\x15", frmMain->memoRecv, frmMain->memoRecv->lineCount() + 1));
    EXPECT_TRUE(frmMain->memoRecv->text().endsWith("ERR 15h"));
    EXPECT_TRUE(ComSettings.IsReceiving);
}

const FailingDisk kFailingDisks[] = {
    {"file_size_limit",
     [](const QString& dir, QString*) { return dir + QStringLiteral("/session.log"); },
     QStringLiteral("File too large")},
    {"full_file_system",
     [](const QString& dir, QString* skip) {
         const QString small = dir + QStringLiteral("/small");
         QDir().mkpath(small);
         if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") != 0) {
             *skip = QStringLiteral("a small file system cannot be mounted here (%1); needs root")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
             return QString();
         }
         return small + QStringLiteral("/session.log");
     },
     QStringLiteral("No space left on device")},
};

INSTANTIATE_TEST_SUITE_P(Disks, MonitorLogFailureTest, ::testing::ValuesIn(kFailingDisks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
