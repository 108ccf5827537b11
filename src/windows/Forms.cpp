#include "windows/Forms.h"

#include "windows/D_Com.h"
#include "windows/D_Main.h"
#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"

TfrmMain* frmMain = nullptr;
TfrmCom* frmCom = nullptr;
TfrmPopupMenu* frmPopupMenu = nullptr;
TfrmMsg* frmMsg = nullptr;

QWidget* MainWindow() {
    return frmMain;
}

// The download and setup windows join as they are built; until then they
// are never shown.
bool DownloadWindowShown() {
    return false;
}
bool SetupWindowShown() {
    return false;
}
bool DownloadWindowVisible() {
    return false;
}
bool SetupWindowVisible() {
    return false;
}
void CloseSetupWindow() {}

void CreateForms(const QString& applicationTitle) {
    // The main window first: its creation fixes the product variant and
    // loads the settings, which the other windows read.
    frmMain = new TfrmMain(applicationTitle);
    frmCom = new TfrmCom(frmMain);
    frmPopupMenu = new TfrmPopupMenu(frmMain);
    frmMsg = new TfrmMsg(frmMain);
}

void DestroyForms() {
    // The dialogs are children of the main window.
    delete frmMain;
    frmMain = nullptr;
    frmCom = nullptr;
    frmPopupMenu = nullptr;
    frmMsg = nullptr;
}
