#pragma once
// The monitors' time stamps and hex view, and the session log: one set of
// actions, offered in the main window's menu "モニター" and in the context
// menu of every monitor (the download window has no menu of its own). The
// choices apply to every monitor at once and are kept in the settings file;
// the log records the link's traffic whichever window is in use.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "core/monitor/MonitorLine.h"
#include "core/monitor/SessionLog.h"

class QAction;
class QActionGroup;
class QFileDialog;
class QMenu;
class QWidget;
class TMonitorMemo;

class MonitorControls : public QObject {
    Q_OBJECT
  public:
    // `window` is where its dialogs belong (the main window).
    explicit MonitorControls(QWidget* window);

    // Under their names (also their object names).
    QAction* mmTimeNone;
    QAction* mmTimeClock;
    QAction* mmTimeSince;
    QAction* mmHexView;
    QAction* mmLog;  // checked while a log runs
    QFileDialog* dlgLog;

    // The actions in the order a menu shows them, separators included.
    QList<QAction*> actions() const { return actions_; }
    // `memo` shows the look chosen, now and after every change, and offers
    // the actions in its context menu.
    void addMonitor(TMonitorMemo* memo);
    Monitor::Look look() const;

    // Starts the session log in `path`; a file that cannot take it is said
    // in a message box. Stops a running one.
    bool startLog(const QString& path);
    void stopLog();
    SessionLog& log() { return log_; }
    // What the status bar says of the log: its file while it runs, the
    // reason it stopped by itself after that; empty otherwise.
    QString statusText() const { return status_; }

  signals:
    void statusChanged(const QString& text);

  private:
    void mmTimeClick();
    void mmHexViewClick();
    void mmLogClick();
    void logEnded(const QString& why);
    void setStatus(const QString& text);
    void showProblem(const QString& text);

    QWidget* window_;
    QActionGroup* times_;
    QList<QAction*> actions_;
    QList<QPointer<TMonitorMemo>> memos_;
    SessionLog log_;
    QString status_;
};
