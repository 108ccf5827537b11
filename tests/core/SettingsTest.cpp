#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "core/commands/Numbers.h"
#include "core/link/IniFile.h"
#include "support/FileBytes.h"
#include "support/FileSizeLimit.h"
#include "support/LinkFixture.h"

namespace {

// Spelled as code page 932 bytes because the settings file is compared byte for byte; a UTF-8
// literal would not match.
const QByteArray kNone("\x96\xb3\x82\xb5");  // "無し"

class SettingsTest : public LinkFixture {
  protected:
    QByteArray fileBytes() { return FileBytes(SettingsFilePath()); }
    // WriteOnly empties an existing file first, and the QFile closes on return, so the content is
    // on disk before the test loads it.
    void writeFile(const QByteArray& content) {
        QFile f(SettingsFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
};

// Keeps every message in order, so comparing the whole list proves both the wording and that
// nothing else was reported.
class StatusRecorder : public LinkUi {
  public:
    void showSettingsError(const QString& text) override { errors << text; }
    QStringList errors;
};

TEST_F(SettingsTest, NoFileGivesTheDefaults) {
    // Start from values a load without a file has to change, otherwise the checks on IsOpen,
    // ProbeDone and AckLno would pass even if LoadSettings left them alone.
    ComSettings.IsError = true;
    ComSettings.IsOpen = true;
    ProbeDone = true;
    AckLno = 3;
    LoadSettings();
    EXPECT_EQ(ComSettings.PortName, "COM3");
    EXPECT_EQ(ComSettings.BaudRate, 115200);
    EXPECT_EQ(ComSettings.ByteSize, 8);
    EXPECT_EQ(ComSettings.StopBits, 1);
    EXPECT_EQ(ComSettings.Parity, "NONE");
    EXPECT_EQ(ComSettings.SendHead, kNone);
    EXPECT_EQ(ComSettings.SendDlmt, "CRLF");
    EXPECT_EQ(ComSettings.RecvHead, kNone);
    EXPECT_EQ(ComSettings.RecvDlmt, "CRLF");
    EXPECT_EQ(ComSettings.RecvTout, 50);
    EXPECT_FALSE(ComSettings.IsRTS);
    EXPECT_EQ(AckLno, 15);
    EXPECT_TRUE(DataFileName.isEmpty());
    EXPECT_FALSE(ComSettings.IsOpen);
    EXPECT_FALSE(ProbeDone);
    EXPECT_TRUE(ComSettings.IsError);  // not the settings' business
}

TEST_F(SettingsTest, SavedFileHasTheKeysInOrder) {
    SaveSettings();
    // Compares the whole file, so the order, the CR LF ends and the key names padded to eight
    // characters (Parity__, IsRTS___) are all fixed. Empty file names still get their keys.
    EXPECT_EQ(fileBytes(),
              "[COMPORT]\r\nPortName=COM3\r\nBaudRate=115200\r\nByteSize=8\r\nStopBits=1\r\n"
              "Parity__=NONE\r\nSendHead=" +
                  kNone + "\r\nSendDlmt=CRLF\r\nRecvHead=" + kNone +
                  "\r\nRecvDlmt=CRLF\r\nRecvTout=50\r\nIsRTS___=0\r\nReconnct=1\r\n"
                  "\r\n[FILE]\r\nDataFile=\r\nHex_File=\r\n");
}

TEST_F(SettingsTest, RoundTripKeepsOddValues) {
    ComSettings.PortName = "/dev/serial/by-id/usb-x";
    ComSettings.BaudRate = 14400;  // not a line speed, kept as it is
    ComSettings.ByteSize = 7;
    ComSettings.StopBits = 2;
    ComSettings.Parity = "odd";
    ComSettings.SendHead = "STX";
    ComSettings.SendDlmt = "BCC";  // the dialog does not offer it, the file keeps it
    ComSettings.RecvHead = "SOH";
    ComSettings.RecvDlmt = "CR";
    ComSettings.RecvTout = 120;
    ComSettings.IsRTS = true;
    // The global holds the name in the file system's encoding while the file holds code page 932,
    // so both save and load have to convert. The second byte of 表 equals a backslash, which must
    // not be taken for a separator or an escape.
    DataFileName = QFile::encodeName(QString::fromUtf8("/home/op/表テ.Csv"));
    HexFileName = "/tmp/fw.Hex";
    const RS232C saved = ComSettings;
    SaveSettings();

    // Without this reset the checks below would pass on the values still in memory, even if the
    // load did nothing.
    ResetSettingsForTests();
    AckLno = 99;
    LoadSettings();
    EXPECT_EQ(ComSettings.PortName, saved.PortName);
    EXPECT_EQ(ComSettings.BaudRate, 14400);
    EXPECT_EQ(ComSettings.ByteSize, 7);
    EXPECT_EQ(ComSettings.StopBits, 2);
    EXPECT_EQ(ComSettings.Parity, "odd");
    EXPECT_EQ(ComSettings.SendHead, "STX");
    EXPECT_EQ(ComSettings.SendDlmt, "BCC");
    EXPECT_EQ(ComSettings.RecvHead, "SOH");
    EXPECT_EQ(ComSettings.RecvDlmt, "CR");
    EXPECT_EQ(ComSettings.RecvTout, 120);
    EXPECT_TRUE(ComSettings.IsRTS);
    // Stored in code page 932, where 表 ends in a 0x5C byte.
    EXPECT_TRUE(fileBytes().contains("DataFile=/home/op/\x95\x5c\x83\x65.Csv\r\n"));
    EXPECT_EQ(DataFileName, QFile::encodeName(QString::fromUtf8("/home/op/表テ.Csv")));
    EXPECT_EQ(HexFileName, "/tmp/fw.Hex");
    EXPECT_EQ(AckLno, 15);
}

TEST_F(SettingsTest, MalformedNumbersGiveDefaultsAndAnyNonZeroRtsIsOn) {
    // As a file written by the tool on Windows: code page 932, CR LF, mixed-case names.
    writeFile(
        "[comport]\r\nportname = COM7 \r\nBaudRate=fast\r\nByteSize=\r\nStopBits=2x\r\n"
        "RecvTout=-5\r\nIsRTS___=5\r\nSendHead=" +
        kNone + "\r\n[FILE]\r\nDataFile=C:\\Dat\\a.Csv\r\n");
    // Section and key names match in any case and the spaces around a value are dropped, so
    // "portname = COM7 " gives COM7. "fast", an empty value and "2x" are not whole numbers and
    // leave 115200, 8 and 1. "-5" is one, and is taken with no check of its range.
    LoadSettings();
    EXPECT_EQ(ComSettings.PortName, "COM7");
    EXPECT_EQ(ComSettings.BaudRate, 115200);
    EXPECT_EQ(ComSettings.ByteSize, 8);
    EXPECT_EQ(ComSettings.StopBits, 1);
    EXPECT_EQ(ComSettings.RecvTout, -5);
    EXPECT_TRUE(ComSettings.IsRTS);
    EXPECT_EQ(ComSettings.SendHead, kNone);
    EXPECT_EQ(DataFileName, "C:\\Dat\\a.Csv");
    // The flag is held as a bool, so the 5 that was read goes back as 1.
    SaveSettings();
    EXPECT_TRUE(fileBytes().contains("IsRTS___=1\r\n"));
}

// Reconnecting to a returning adapter is a later addition: files written
// before it (or by the Windows tool) have no such key and mean "on"; the key
// goes after the keys older readers know, at the end of its section.
TEST_F(SettingsTest, ReconnectKeyLoadsWithOnAsDefaultAndIsWrittenLast) {
    const QByteArray older =
        "[COMPORT]\r\nPortName=COM7\r\nIsRTS___=1\r\n\r\n[FILE]\r\nDataFile=a.Csv\r\n";
    const struct {
        const char* name;
        QByteArray file;
        bool on;
    } cases[] = {
        {"no file", {}, true},
        {"older file without the key", older, true},
        {"0", "[COMPORT]\r\nReconnct=0\r\n", false},
        {"1", "[COMPORT]\r\nReconnct=1\r\n", true},
        {"any other number", "[COMPORT]\r\nReconnct=7\r\n", true},
        {"not a number", "[COMPORT]\r\nReconnct=off\r\n", true},
        {"in the wrong section", "[FILE]\r\nReconnct=0\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(SettingsFilePath());
        // An empty entry stands for no file at all, not for a file of no bytes.
        if (!c.file.isEmpty()) writeFile(c.file);
        ResetSettingsForTests();
        // Set after the reset and opposite to the expected value, so only the load can make the
        // check pass.
        ReconnectOnReturn = !c.on;
        LoadSettings();
        EXPECT_EQ(ReconnectOnReturn, c.on);
    }

    // An older file gets the key after its last COMPORT key, before [FILE].
    writeFile(older);
    LoadSettings();
    ReconnectOnReturn = false;
    SaveSettings();
    EXPECT_TRUE(fileBytes().startsWith("[COMPORT]\r\nPortName=COM7\r\nIsRTS___=1\r\n"));
    // IsRTS___ is already in the file and keeps its place. Of the missing keys added after it,
    // RecvTout is therefore the one just before Reconnct, unlike in a new file, where IsRTS___
    // stands between them.
    EXPECT_TRUE(fileBytes().contains("RecvTout=50\r\nReconnct=0\r\n\r\n[FILE]\r\n"))
        << fileBytes().toStdString();
    ResetSettingsForTests();
    LoadSettings();
    EXPECT_FALSE(ReconnectOnReturn);
    ReconnectOnReturn = true;
    SaveSettings();
    EXPECT_TRUE(fileBytes().contains("Reconnct=1\r\n"));
}

// The monitor's choices are off by default and stay out of the file until
// the operator makes one: the file of someone who never did is as before.
// Once there, a key is kept, back at its default too.
TEST_F(SettingsTest, MonitorChoicesGoInOnceMadeAndComeBack) {
    SaveSettings();
    const QByteArray untouched = fileBytes();
    EXPECT_FALSE(untouched.contains("MONITOR"));

    MonitorTimes = 2;
    MonitorHex = true;
    LogFileName = QFile::encodeName(QString::fromUtf8("/home/op/ログ/受信.log"));
    SaveSettings();
    EXPECT_TRUE(fileBytes().startsWith(untouched));
    EXPECT_TRUE(
        fileBytes().endsWith("\r\n[MONITOR]\r\nTimeStmp=2\r\nHexView_=1\r\nLog_File=/home/op/"
                             "\x83\x8d\x83\x4f/\x8e\xf3\x90\x4d.log\r\n"))
        << fileBytes().toStdString();
    ResetSettingsForTests();
    LoadSettings();
    EXPECT_EQ(MonitorTimes, 2);
    EXPECT_TRUE(MonitorHex);
    EXPECT_EQ(LogFileName, QFile::encodeName(QString::fromUtf8("/home/op/ログ/受信.log")));

    MonitorTimes = 0;
    MonitorHex = false;
    SaveSettings();
    EXPECT_TRUE(fileBytes().contains("TimeStmp=0\r\nHexView_=0\r\n"));
    ResetSettingsForTests();
    MonitorTimes = 1;
    LoadSettings();
    EXPECT_EQ(MonitorTimes, 0);
    EXPECT_FALSE(MonitorHex);
}

TEST_F(SettingsTest, LinesTheToolDoesNotOwnSurviveASave) {
    writeFile(
        "; written by hand\r\n[COMPORT]\r\nBaudRate=9600\r\nExtra=1\r\n\r\n[MINE]\r\nx=y\r\n");
    // The load brings 9600 into ComSettings; without it the save would write the rate held in
    // memory over the file's.
    LoadSettings();
    SaveSettings();
    const QByteArray bytes = fileBytes();
    EXPECT_TRUE(bytes.startsWith("; written by hand\r\n[COMPORT]\r\nBaudRate=9600\r\nExtra=1\r\n"));
    EXPECT_TRUE(bytes.contains("[MINE]\r\nx=y\r\n"));
    EXPECT_TRUE(bytes.contains("[FILE]\r\nDataFile=\r\nHex_File=\r\n"));
}

// vserlnk-tool --port: the port is used for the run, and the file keeps its
// own until the operator picks another one.
TEST_F(SettingsTest, APortForThisRunIsUsedButNotSavedUntilAnotherIsChosen) {
    writeFile("[COMPORT]\r\nPortName=ttyUSB1\r\nBaudRate=9600\r\n");
    // Has to come before the load, which then puts this port in ComSettings in place of the file's
    // ttyUSB1.
    SetPortForThisRun("/dev/pts/7");
    LoadSettings();
    EXPECT_EQ(ComSettings.PortName, "/dev/pts/7");
    ComSettings.BaudRate = 19200;  // other settings are saved as ever
    SaveSettings();
    // ComSettings still holds /dev/pts/7 here, yet only the rate changes in the file, from 9600 to
    // 19200.
    EXPECT_TRUE(fileBytes().contains("PortName=ttyUSB1\r\nBaudRate=19200\r\n"))
        << fileBytes().toStdString();

    ComSettings.PortName = "ttyACM0";  // the settings dialog's choice
    SaveSettings();
    EXPECT_TRUE(fileBytes().contains("PortName=ttyACM0\r\n"));
    // Chosen again after that, the given port is an ordinary choice too.
    ComSettings.PortName = "/dev/pts/7";
    SaveSettings();
    EXPECT_TRUE(fileBytes().contains("PortName=/dev/pts/7\r\n"));
}

TEST_F(SettingsTest, FailedSaveLeavesThePreviousFileWholeAndSaysSo) {
    SaveSettings();
    const QByteArray before = fileBytes();
    ASSERT_FALSE(before.isEmpty());
    StatusRecorder ui;
    SetLinkUi(&ui);

    // A file-size limit makes the write fail even for root.
    ComSettings.PortName = QByteArray(300, 'p');
    {
        FileSizeLimit tiny(64);
        // Without a working limit the save would succeed and the test would prove nothing about
        // failure.
        ASSERT_TRUE(tiny.active());
        SaveSettings();
    }

    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(ui.errors,
              QStringList{QStringLiteral("NG ... ") + SettingsFilePath() + ": File too large"});
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"tool.ini"});
}

TEST_F(SettingsTest, ReadOnlySettingsFileIsNotReplaced) {
    SaveSettings();
    const QByteArray before = fileBytes();
    // Renaming a new file over an old one needs write permission on the folder only, so the file's
    // own mode has to be looked at separately.
    ASSERT_TRUE(QFile::setPermissions(SettingsFilePath(), QFile::ReadOwner | QFile::ReadGroup));
    StatusRecorder ui;
    SetLinkUi(&ui);
    ComSettings.BaudRate = 9600;
    SaveSettings();
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(ui.errors, QStringList{QStringLiteral("NG ... ") + SettingsFilePath() +
                                     ": the file is read-only"});
}

// A settings file that is no settings file: one of 200 MB (sparse here) is
// not read whole nor written back, a named pipe is not waited for. The
// settings are the defaults, the file stays as it is, and the operator is
// told.
TEST_F(SettingsTest, AFileThatIsNoSettingsFileIsNeitherReadNorReplaced) {
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        QString why;
    } cases[] = {
        {"200 MB",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(200LL * 1024 * 1024));
         },
         QStringLiteral("it is larger than 1024 KiB")},
        {"a named pipe",
         [](const QString& path) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         QStringLiteral("a named pipe, not a file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = SettingsFilePath();
        QFile::remove(path);
        c.make(path);
        if (HasFatalFailure()) return;
        const qint64 size = QFileInfo(path).size();
        StatusRecorder ui;
        SetLinkUi(&ui);
        ComSettings.BaudRate = 1200;
        LoadSettings();
        EXPECT_EQ(ComSettings.BaudRate, 115200);
        ComSettings.BaudRate = 9600;
        SaveSettings();
        SetLinkUi(nullptr);
        EXPECT_EQ(ui.errors,
                  (QStringList{QStringLiteral("NG ... ") + path + ": not read, " + c.why,
                               QStringLiteral("NG ... ") + path + ": not written, " + c.why}));
        EXPECT_EQ(QFileInfo(path).size(), size);
    }
}

TEST_F(SettingsTest, SettingsPathIsTheProgramNameWithIni) {
    // The last suffix is replaced, tool.bin giving tool.ini, while a name without a suffix simply
    // gets .ini added.
    ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("tool.bin"));
    EXPECT_EQ(SettingsFilePath(), dir.path() + "/tool.ini");
    ProgramFiles::setFolderForTests(dir.path(), QStringLiteral("vserlnk-tool"));
    EXPECT_EQ(SettingsFilePath(), dir.path() + "/vserlnk-tool.ini");
}

TEST(IniDocument, ValuesAndLineEnds) {
    // Mixes LF, a lone CR and CR LF in one text, and each ends a line. Lookups ignore case, inner
    // spaces stay, and a missing section or key gives no value rather than an empty one.
    const IniDocument doc = IniDocument::parse("[A]\nk=1\r[B]\r\nk = two words \r\n");
    EXPECT_EQ(doc.value("A", "k"), QByteArray("1"));
    EXPECT_EQ(doc.value("b", "K"), QByteArray("two words"));
    EXPECT_FALSE(doc.value("C", "k").has_value());
    EXPECT_FALSE(doc.value("A", "missing").has_value());
}

}  // namespace

namespace {
TEST_F(SettingsTest, ASettingsFileThatIsALinkStaysALink) {
    const QString real = dir.filePath("elsewhere.ini");
    {
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(real, SettingsFilePath()));
    ComSettings.BaudRate = 4800;
    SaveSettings();
    // Had the save put a plain file in place of the link, elsewhere.ini would have stayed empty,
    // so both the link and its target are checked.
    EXPECT_TRUE(QFileInfo(SettingsFilePath()).isSymLink());
    QFile f(real);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("BaudRate=4800\r\n"));
}
}  // namespace

namespace {
// Both limits of int are accepted, and one step past either gives no value instead of a wrapped or
// clamped one. The minimum is written as -2147483647 - 1 because 2147483648 does not fit an int. A
// leading plus is allowed, but a sign alone is no number.
TEST(ParseWholeNumber, TheWholeRangeOfIntAndNothingBeyond) {
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"+7", 7},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseWholeNumber(c.text), c.value) << c.text;
}
}  // namespace
