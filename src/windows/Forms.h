#pragma once
// The tool's windows: one instance of each, created once at start-up in a
// fixed order (main window, communication settings, option panel, download
// window, message dialog, setup window) and living until the program ends.
#include <QString>

class PortWatcher;
class QWidget;
class TfrmMain;
class TfrmCom;
class TfrmPopupMenu;
class TfrmDownload;
class TfrmMsg;
class TfrmSetup;

extern TfrmMain* frmMain;
extern TfrmCom* frmCom;
extern TfrmPopupMenu* frmPopupMenu;
extern TfrmDownload* frmDownload;
extern TfrmMsg* frmMsg;
extern TfrmSetup* frmSetup;

// The main window as a plain widget (dialogs centre on it); nullptr before
// it exists.
QWidget* MainWindow();

// Whether the window is open: from the start of its show steps to the end
// of its close steps (its Tag is 1). False while the window does not exist.
bool DownloadWindowOpen();
bool SetupWindowOpen();
// Whether the window is on screen now (isVisible): not yet at the start of
// its show steps, no longer at the end of its close steps.
bool DownloadWindowOnScreen();
bool SetupWindowOnScreen();
// Closes the setup window if it is on screen.
void CloseSetupWindow();
// Closes the download window if it is on screen (its close steps run).
void CloseDownloadWindow();

// The machine's serial ports coming and going, shared by the windows (the
// main window waits for a vanished adapter, the settings dialog's list
// follows them). Created before the windows, deleted after them.
extern PortWatcher* portWatcher;
// Where the next CreateForms's watcher looks: /dev and /sys/class/tty, or a
// test's own tree. Empty strings give the system's.
void SetPortWatcherRoots(const QString& devRoot, const QString& sysRoot);

// Creates the windows in their order; the main window's caption starts with
// `applicationTitle`. DestroyForms() deletes them again (tests).
void CreateForms(const QString& applicationTitle);
void DestroyForms();
