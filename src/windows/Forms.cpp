#include "windows/Forms.h"

#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"

// The windows that exist so far. The others join the registry as they are
// built; until then they are never shown.
TfrmMain* frmMain = nullptr;
TfrmCom* frmCom = nullptr;
TfrmPopupMenu* frmPopupMenu = nullptr;
TfrmMsg* frmMsg = nullptr;

QWidget* MainWindow() {
    return nullptr;
}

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
    Q_UNUSED(applicationTitle);
    frmPopupMenu = new TfrmPopupMenu;
    frmMsg = new TfrmMsg;
}

void DestroyForms() {
    delete frmMsg;
    frmMsg = nullptr;
    delete frmPopupMenu;
    frmPopupMenu = nullptr;
}
