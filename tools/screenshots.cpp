// Takes the README's pictures as the operator sees them: the main window
// connected to the substitute receiver, then in setup mode, the remote-control
// setup window with the receiver's registered remotes, and the firmware
// download window in its monitor layout halfway through the sample image.
//   screenshots OUTPUT-FOLDER
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "Substitute.h"
#include "core/commands/Commands.h"
#include "core/link/Link.h"
#include "core/link/ProductVariant.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "platform/PortCatalogue.h"
#include "windows/D_Download.h"
#include "windows/D_Main.h"
#include "windows/D_Msg.h"
#include "windows/D_Setup.h"
#include "windows/Forms.h"
#include "windows/ToolApplication.h"

namespace {
bool save(QWidget* window, const QString& path) {
    QTest::qWait(300);  // let the last repaint land
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    const QString title = ApplicationTitleFor(QStringLiteral("KQ24"));
    ToolApplication app(argc, argv, title);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);

    sim::Options options;
    options.flashWriteMs = 60;  // a run long enough to be caught halfway
    sim::Substitute receiver(options);
    std::string error;
    if (!receiver.start(&error)) {
        std::fprintf(stderr, "substitute: %s\n", error.c_str());
        return 1;
    }
    const QByteArray port = QByteArray::fromStdString(receiver.slavePath());
    QTemporaryDir folder;
    ProgramFiles::setFolderForTests(folder.path(), QStringLiteral("vserlnk-tool"));
    SetPortCatalogue(std::make_unique<FixedPortCatalogue>(
        QList<PortInfo>{{port, QString::fromLocal8Bit(port), QString()}}));

    CreateForms(title);
    frmMain->resize(560, 640);
    frmMain->show();
    if (!QTest::qWaitFor([] { return ProbeDone && ComSettings.IsOpen; }, 10000)) return 1;
    const char* rows[][4] = {{"01", "CRLF", " - ", "power"},
                             {"02", "CRLF", " - ", "input"},
                             {"VOL+", "CR", "Rep", "volume up"},
                             {"VOL-", "CR", "Rep", "volume down"},
                             {"\xe5\x86\x8d\xe7\x94\x9f", "ETX", " - ", "play"}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 4; ++c) frmMain->SetCell(c + 1, r + 1, QString::fromUtf8(rows[r][c]));
    bool ok = save(frmMain, out + QStringLiteral("/main-window.png"));

    frmMain->mmSetupMode->trigger();
    if (!QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 5000)) return 1;
    ok = save(frmMain, out + QStringLiteral("/setup-mode.png")) && ok;

    // The setup window is modal: the picture is taken from its own loop,
    // once the receiver's records have filled the grid.
    bool setupShot = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!frmSetup->isVisible() || frmSetup->Cell(2, 5) != QLatin1String("1A2B-0005")) return;
        poll.stop();
        frmSetup->SetCell(4, 1, QStringLiteral("玄関 (entrance)"));
        frmSetup->SetCell(4, 2, QStringLiteral("会議室 (meeting room)"));
        frmSetup->SelectCell(1, 2);
        setupShot = save(frmSetup, out + QStringLiteral("/setup-window.png"));
        frmSetup->close();
    });
    poll.start(20);
    QTimer::singleShot(10000, frmSetup, [] { frmSetup->close(); });  // never hang
    frmMain->mmRemSetup->trigger();
    ok = setupShot && ok;

    // The download window, shown as the update shows it, in monitor mode,
    // with the sample image going out.
    QDir().mkpath(folder.filePath(QStringLiteral("Hex")));
    const QString image = folder.filePath(QStringLiteral("Hex/V-SERLNK-sample.Hex"));
    QFile::copy(QStringLiteral(VSL_SAMPLE_IMAGE), image);
    HexFileName = QFile::encodeName(image);
    frmDownload->show();
    frmDownload->sBarDblClick();
    frmDownload->resize(560, 400);
    bool caught = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QProgressBar* bar = frmDownload->prgBar;
        if (!caught && bar->isVisible() && bar->value() * 2 >= bar->maximum()) {
            caught = true;
            ok = frmDownload->grab().save(out + QStringLiteral("/download-window.png")) && ok;
            std::printf("wrote %s/download-window.png\n", qPrintable(out));
        }
        if (QApplication::activeModalWidget() == frmMsg) frmMsg->reject();  // the result
    });
    watch.start(5);
    // What the start dialog's "Start" sends; the boot loader does the rest.
    for (const QByteArray& line : {Cmd::kVersionS, Cmd::kDownloadOn, Cmd::kReset}) {
        SendLine(line);
        WaitReply(100);
    }
    if (!QTest::qWaitFor([&] { return caught && frmDownload->DownloadState == 0; }, 20000))
        return 1;
    frmDownload->hide();

    ClosePort();
    DestroyForms();
    return ok ? 0 : 1;
}
