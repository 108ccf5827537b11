// The operator's files wherever the program and its files lie: a folder
// named in ASCII, in Japanese or with accented letters. The key-code table
// through Open and Save, the registered device file beside the program, a
// firmware image chosen in the download window and sent to the substitute,
// and all of them found again after a restart. The files' contents stay code
// page 932; only their paths are the file system's.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "core/files/HexImage.h"
#include "platform/TextCodec.h"
#include "support/FileBytes.h"
#include "support/Modal.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Download.h"
#include "windows/D_Msg.h"
#include "windows/D_Setup.h"

namespace {

const QByteArrayList kImage = {":020000040000FA", ":10000000303132333435363738394142434445464E",
                               ":10001000666564636261393837363534333231307E", ":00000001FF"};

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}
QByteArray cp932(const QString& text) {
    return TextCodec::fromUnicode(text);
}
bool write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}
bool modalIs(const char* name) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->isVisible() && modal->objectName() == QLatin1String(name);
}

struct Place {
    const char* what;
    const char* folder;  // the program's folder, below the test's
    const char* stem;    // the name of the table and the image
    bool settingsInCp932;
};
void PrintTo(const Place& p, std::ostream* os) {
    *os << p.what;
}

class PathsTest : public WindowFixture, public ::testing::WithParamInterface<Place> {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        folder = dir.filePath(u(GetParam().folder));
        ASSERT_TRUE(QDir().mkpath(folder));
        ProgramFiles::setFolderForTests(folder, QStringLiteral("tool"));
    }
    // Chooses the firmware update, picks `image` with the File button, and
    // downloads it. Returns the result the run announced.
    QString chooseAndDownload(const QString& image) {
        AnswerNextModalWhen([] { return modalIs("frmDownload") && frmDownload->isOpen(); },
                            [image](QWidget*) {
                                AnswerNextModal(
                                    [image](QWidget* dialog) { ChooseFile(dialog, image); },
                                    frmDownload);
                                frmDownload->btnFile->click();
                                frmDownload->btnDownload->click();
                                // Refused before the start dialog: nothing more will come.
                                if (frmDownload->sBarPanel[3]->text().startsWith("Can't"))
                                    frmDownload->reject();
                            });
        AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::StartCancel; },
                            [](QWidget*) { frmMsg->btnStart->click(); });
        auto result =
            AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::Notice; },
                                [](QWidget*) { frmMsg->btnCancel->click(); }, nullptr, 30000);
        // A window left open after the result is closed, so the test goes on;
        // only while this update runs.
        auto active = std::make_shared<bool>(true);
        AnswerNextModalWhen(
            [result, active] {
                return *active && result->seen && modalIs("frmDownload") &&
                       frmDownload->DownloadState == TfrmDownload::Idle;
            },
            [](QWidget*) { frmDownload->reject(); }, nullptr, 60000);
        frmMain->mmUpdate->trigger();
        *active = false;
        return result->seen ? result->text : frmDownload->sBarPanel[3]->text();
    }

    QString folder;
};

TEST_P(PathsTest, FilesOpenAndSaveInTheFolderAndAreFoundAfterARestart) {
    const QString stem = u(GetParam().stem);
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    usePorts({rx.path()});
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());

    // The key-code table, saved and opened through the menus.
    const QString table = folder + u("/Dat/") + stem + u(".Csv");
    frmMain->SetCell(1, 1, u("玄関"));
    AnswerNextModal([&](QWidget* dialog) { ChooseFile(dialog, table); });
    frmMain->mmSave->trigger();
    EXPECT_EQ(FileBytes(table), "KC:01,\"" + cp932(u("玄関")) + "\",DLM:0,REP:0,CMT:\r\n");
    frmMain->SetCell(1, 1, QString());
    AnswerNextModal([&](QWidget* dialog) { ChooseFile(dialog, table); });
    frmMain->mmOpen->trigger();
    EXPECT_EQ(frmMain->Cell(1, 1), u("玄関"));
    EXPECT_EQ(frmMain->sBarPanel1->text(), table);

    // The registered device file beside the program, named after the id
    // the receiver reported.
    frmSetup->SetDeviceId(QStringLiteral("2400-1001"));
    const QStringList cells = {u("〇"), u("1A2B-0001"), u("15"), u("玄関ホール")};
    for (int column = 1; column <= 4; ++column) frmSetup->SetCell(column, 1, cells[column - 1]);
    frmSetup->SaveDeviceFile();
    const QString deviceFile = folder + u("/V-SERLNK-KQ24_2400-1001.Txt");
    EXPECT_EQ(FileBytes(deviceFile), "[001],CND:" + cp932(cells[0]) +
                                         ",DID:1A2B-0001,RCH:15,MEM:" + cp932(cells[3]) + "\r\n");
    frmSetup->LoadDeviceFile();
    EXPECT_EQ(frmSetup->Cell(4, 1), cells[3]);

    // The firmware image, chosen in the download window and sent.
    const QString image = folder + u("/Hex/") + stem + u(".Hex");
    const QByteArray content = kImage.join("\r\n") + "\r\n";
    ASSERT_TRUE(write(image, content));
    EXPECT_EQ(chooseAndDownload(image), QStringLiteral("Completed"));
    EXPECT_EQ(frmDownload->pnlHex->text(), image);
    QByteArrayList received;
    for (const std::string& r : rx.snapshot().receiver.firmware.records)
        received << QByteArray::fromStdString(r);
    EXPECT_EQ(received, kImage);
    // The receiver restarts and is asked for its version; then the tool ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rx.lines().last() == "Ver"; }, 5000));

    // Closing keeps the table beside the program and both paths in the
    // settings file, in code page 932 where it can hold them.
    frmMain->close();
    const QString ownTable = folder + u("/tool.Csv");
    const QByteArray stored = FileBytes(SettingsFilePath());
    const QByteArray imageStored =
        GetParam().settingsInCp932 ? cp932(image) : QFile::encodeName(image);
    EXPECT_TRUE(stored.contains("Hex_File=" + imageStored + "\r\n")) << stored.constData();
    DestroyForms();
    ResetLinkForTests();
    ResetSettingsForTests();

    // The next start loads that table and names the image again.
    start();
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(frmMain->sBarPanel1->text(), ownTable);
    EXPECT_EQ(frmMain->Cell(1, 1), u("玄関"));
    EXPECT_EQ(HexFileName, QFile::encodeName(image));
    const QString scanned = QString::fromLatin1(ScanSummary(ScanHexImage(content)));
    ASSERT_NE(scanned, QString::fromLatin1(ScanSummary(ScanHexImage({}))));
    bool shown = false;
    // Once the window has shown and scanned the image.
    AnswerNextModalWhen(
        [] {
            return modalIs("frmDownload") && frmDownload->isOpen() &&
                   frmDownload->sBarPanel[3]->text().startsWith("LastAdrs");
        },
        [&](QWidget*) {
            shown = frmDownload->pnlHex->text() == image &&
                    frmDownload->sBarPanel[3]->text() == scanned;
            frmDownload->reject();
        });
    frmMain->mmUpdate->trigger();
    EXPECT_TRUE(shown) << frmDownload->pnlHex->text().toStdString() << " "
                       << frmDownload->sBarPanel[3]->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Folders, PathsTest,
                         ::testing::Values(Place{"Ascii", "tool", "table 1", true},
                                           Place{"Japanese", "ダウンロード", "表テ", true},
                                           Place{"AccentedLatin", "Café", "Noël-ü", false}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
