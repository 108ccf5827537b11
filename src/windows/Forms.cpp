#include "windows/Forms.h"

#include <QCoreApplication>

#include "core/journal/Forwarding.h"
#include "core/journal/Journal.h"
#include "core/journal/JournalServer.h"
#include "platform/PortWatcher.h"
#include "windows/D_Com.h"
#include "windows/D_Download.h"
#include "windows/D_Main.h"
#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"
#include "windows/D_Setup.h"

TfrmMain* frmMain = nullptr;
TfrmCom* frmCom = nullptr;
TfrmPopupMenu* frmPopupMenu = nullptr;
TfrmDownload* frmDownload = nullptr;
TfrmMsg* frmMsg = nullptr;
TfrmSetup* frmSetup = nullptr;
PortWatcher* portWatcher = nullptr;

namespace {
QString g_devRoot, g_sysRoot;
}

void SetPortWatcherRoots(const QString& devRoot, const QString& sysRoot) {
    g_devRoot = devRoot;
    g_sysRoot = sysRoot;
}

QWidget* MainWindow() {
    return frmMain;
}

bool DownloadWindowOpen() {
    return frmDownload && frmDownload->isOpen();
}
bool SetupWindowOpen() {
    return frmSetup && frmSetup->isOpen();
}
bool DownloadWindowOnScreen() {
    return frmDownload && frmDownload->isVisible();
}
bool SetupWindowOnScreen() {
    return frmSetup && frmSetup->isVisible();
}
void CloseSetupWindow() {
    // Its close steps run as for any other close.
    if (SetupWindowOnScreen()) frmSetup->CloseByProgram();
}
void CloseDownloadWindow() {
    if (DownloadWindowOnScreen()) frmDownload->reject();
}

void CreateForms(const QString& applicationTitle) {
    portWatcher =
        new PortWatcher(g_devRoot.isEmpty() ? QStringLiteral("/dev") : g_devRoot,
                        g_sysRoot.isEmpty() ? QStringLiteral("/sys/class/tty") : g_sysRoot);
    // The main window first: its creation fixes the product variant and
    // loads the settings, which the other windows read.
    frmMain = new TfrmMain(applicationTitle);
    // The window's event loop never waits for a busy journal.
    Journal::setProgram(QStringLiteral("vserlnk-tool"));
    Journal::setWriteInBackground(true);
    Journal::setNotice([](const QString& text) {
        if (frmMain) frmMain->showJournalFailure(text);
    });
    // They go on to the journal server, if one is configured, from the
    // journal's thread; rows left from an earlier run go at once.
    QString why;
    Journal::setServer(JournalServer::configured(QString(), &why));
    if (!why.isEmpty())
        frmMain->showJournalFailure(QStringLiteral("journal server not used: ") + why);
    Journal::forwardSoon();
    // The rows of the last changes go in before the program ends; those
    // not on the server yet wait for the next run.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, frmMain, [] {
        Journal::stopForwarding();
        Journal::waitForWrites();
    });
    frmCom = new TfrmCom(frmMain);
    frmPopupMenu = new TfrmPopupMenu(frmMain);
    frmDownload = new TfrmDownload(frmMain);
    frmMain->monitorControls->addMonitor(frmDownload->memoRecv);
    frmMsg = new TfrmMsg(frmMain);
    frmSetup = new TfrmSetup(frmMain);
}

void DestroyForms() {
    // The last rows are written before the program ends.
    Journal::stopForwarding();
    Journal::waitForWrites();
    // The dialogs are children of the main window. The setup window goes
    // first, so that nothing reaches it while the main window is half gone.
    delete frmSetup;
    frmSetup = nullptr;
    delete frmMain;
    frmMain = nullptr;
    frmCom = nullptr;
    frmPopupMenu = nullptr;
    frmDownload = nullptr;
    frmMsg = nullptr;
    frmSetup = nullptr;
    delete portWatcher;
    portWatcher = nullptr;
}
