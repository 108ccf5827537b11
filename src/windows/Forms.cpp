#include "windows/Forms.h"

#include "windows/D_Com.h"
#include "windows/D_Download.h"
#include "windows/D_Main.h"
#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"

TfrmMain* frmMain = nullptr;
TfrmCom* frmCom = nullptr;
TfrmPopupMenu* frmPopupMenu = nullptr;
TfrmDownload* frmDownload = nullptr;
TfrmMsg* frmMsg = nullptr;

QWidget* MainWindow() {
    return frmMain;
}

// The download and setup windows join as they are built; until then they
// are never shown.
bool DownloadWindowShown() {
    return frmDownload && frmDownload->Tag == 1;
}
bool SetupWindowShown() {
    return false;
}
bool DownloadWindowVisible() {
    return frmDownload && frmDownload->isVisible();
}
bool SetupWindowVisible() {
    return false;
}
void CloseSetupWindow() {}
void CloseDownloadWindow() {
    if (DownloadWindowVisible()) frmDownload->reject();
}

void CreateForms(const QString& applicationTitle) {
    // The main window first: its creation fixes the product variant and
    // loads the settings, which the other windows read.
    frmMain = new TfrmMain(applicationTitle);
    frmCom = new TfrmCom(frmMain);
    frmPopupMenu = new TfrmPopupMenu(frmMain);
    frmDownload = new TfrmDownload(frmMain);
    frmMsg = new TfrmMsg(frmMain);
}

void DestroyForms() {
    // The dialogs are children of the main window.
    delete frmMain;
    frmMain = nullptr;
    frmCom = nullptr;
    frmPopupMenu = nullptr;
    frmDownload = nullptr;
    frmMsg = nullptr;
}
