// Paths in the settings file: held as the file system's bytes, stored as code
// page 932 where that holds them and as UTF-8 where it cannot, and read back
// so that they open again after a restart, also from a file the Windows tool
// wrote.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/TextCodec.h"
#include "support/FileBytes.h"
#include "support/LinkFixture.h"

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}
// The file system's bytes for a name.
QByteArray fs(const QString& name) {
    return QFile::encodeName(name);
}
QByteArray cp932(const QString& name) {
    return TextCodec::fromUnicode(name);
}

class SettingsPathTest : public LinkFixture {
  protected:
    // `relative` below the test's folder, created as a file.
    QString touch(const QString& relative) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }
    QByteArray fileBytes() { return FileBytes(SettingsFilePath()); }
};

TEST(PathForSettings, StoresCodePage932WhereItHoldsThePathAndUtf8WhereNot) {
    const struct {
        const char* what;
        QByteArray path;  // the file system's bytes
        QByteArray stored;
    } cases[] = {
        {"empty", "", ""},
        {"ASCII", "/home/op/Dat/a~1 (x)?.Csv", "/home/op/Dat/a~1 (x)?.Csv"},
        {"Japanese", fs(u("/home/op/ダウンロード/表.Csv")),
         cp932(u("/home/op/ダウンロード/表.Csv"))},
        {"half-width katakana", fs(u("/tmp/ｱﾝ.Hex")), "/tmp/\xb1\xdd.Hex"},
        {"accented Latin", fs(u("/home/op/Café/Über.Hex")), fs(u("/home/op/Café/Über.Hex"))},
        // One character the code page lacks sends the whole path as UTF-8:
        // "?" in its place would name another file.
        {"Japanese and accented", fs(u("/tmp/ダウンロード/é.Hex")),
         fs(u("/tmp/ダウンロード/é.Hex"))},
        {"outside the BMP", fs(u("/tmp/😀.Csv")), fs(u("/tmp/😀.Csv"))},
        {"not UTF-8", "/tmp/\xff\xfe.Hex", "/tmp/\xff\xfe.Hex"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathForSettings(c.path), c.stored) << c.what;
}

TEST_F(SettingsPathTest, ReadingTakesTheEncodingThatFindsTheFile) {
    const QString japanese = touch(u("ダウンロード/表.Csv"));
    const QString accented = touch(u("Café/Über.Hex"));
    QDir().mkpath(dir.filePath(u("Café")));
    // C3 A9 is "é" in UTF-8 and "ﾃｩ" in code page 932: both readings are text.
    const QString katakana = touch(u("ﾃｩ.Hex"));
    const QString accentedTwin = touch(u("é.Hex"));
    const QString gone = dir.filePath(u("Café/gone.Hex"));
    const QString goneFolder = dir.filePath(u("Noël/gone.Hex"));

    const struct {
        const char* what;
        QByteArray stored;
        QByteArray path;
    } cases[] = {
        {"empty", "", ""},
        {"ASCII", "/tmp/a.Hex", "/tmp/a.Hex"},
        {"code page 932 (as the Windows tool writes)", cp932(japanese), fs(japanese)},
        {"a Windows path", cp932(u("C:\\ツール\\Dat\\表.Csv")), fs(u("C:\\ツール\\Dat\\表.Csv"))},
        {"UTF-8 that is no code page 932", fs(japanese), fs(japanese)},
        {"UTF-8 that is code page 932 too: the file exists", fs(accented), fs(accented)},
        {"the file is gone, its folder is there", fs(gone), fs(gone)},
        {"neither file nor folder: the code page's reading", fs(goneFolder),
         fs(TextCodec::toUnicode(fs(goneFolder)))},
        {"both readings exist: the code page's", cp932(katakana), fs(katakana)},
        {"neither encoding: kept as it is", "/tmp/\xff\xfe.Hex", "/tmp/\xff\xfe.Hex"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathFromSettings(c.stored), c.path) << c.what;
    EXPECT_EQ(cp932(katakana), fs(accentedTwin));  // the premise of the last text case
}

TEST_F(SettingsPathTest, PathsOpenAgainAfterARestart) {
    const struct {
        const char* what;
        QString table;  // below the test's folder
        QString image;
        bool storedAsCp932;
    } cases[] = {
        {"ASCII", u("Dat/table.Csv"), u("Hex/fw.Hex"), true},
        {"Japanese", u("ダウンロード/表テ.Csv"), u("ダウンロード/ファーム.Hex"), true},
        {"accented Latin", u("Café/tableü.Csv"), u("Café/Noël.Hex"), false},
        // ﾃｩ is C3 A9, which is "é" in UTF-8 as well.
        {"a file moved away, the folder kept", u("Café/moved.Csv"), u("Hex/ﾃｩ.Hex"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString table = touch(c.table);
        const QString image = touch(c.image);
        DataFileName = fs(table);
        HexFileName = fs(image);
        ComSettings.PortName = "/dev/ttyUSB0";
        SaveSettings();
        const QByteArray stored = fileBytes();
        const QByteArray tableStored = c.storedAsCp932 ? cp932(table) : fs(table);
        EXPECT_TRUE(stored.contains("DataFile=" + tableStored + "\r\n"));
        if (c.table.startsWith(u("Café/moved"))) QFile::remove(table);

        ResetSettingsForTests();
        LoadSettings();
        EXPECT_EQ(DataFileName, fs(table));
        EXPECT_EQ(HexFileName, fs(image));
        EXPECT_EQ(ComSettings.PortName, "/dev/ttyUSB0");
    }
}

TEST_F(SettingsPathTest, ASettingsFileOfTheWindowsToolNamesTheFilesInCodePage932) {
    const QString table = touch(u("ダウンロード/表.Csv"));
    const QString image = touch(u("Hex/ﾌｧｰﾑ.Hex"));
    QFile f(SettingsFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[COMPORT]\r\nPortName=COM3\r\n[FILE]\r\nDataFile=" + cp932(table) +
            "\r\nHex_File=" + cp932(image) + "\r\n");
    f.close();
    LoadSettings();
    EXPECT_EQ(DataFileName, fs(table));
    EXPECT_EQ(HexFileName, fs(image));
    // Saved back, the file is code page 932 still.
    SaveSettings();
    EXPECT_TRUE(
        fileBytes().contains("DataFile=" + cp932(table) + "\r\nHex_File=" + cp932(image) + "\r\n"));
}

}  // namespace
