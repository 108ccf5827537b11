/*
 * Keeps the monitor's menu actions, the look they choose and the session log in step with the
 * saved settings. The constructor checks the actions from the settings; after that a click reads
 * the look back from the actions, hands it to the registered memos and saves it. The log has one
 * action that both starts and stops it, and its check mark follows whether a log is running, not
 * the click. Outcomes of the log go out through statusChanged, and failures also through a message
 * box that waits until no operation runs.
 */
#include "windows/MonitorControls.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "core/ops/Operation.h"
#include "platform/Folders.h"
#include "windows/MonitorMemo.h"
#include "windows/ShowModal.h"
#include "windows/WidgetText.h"

using WidgetText::pathBytes;
using WidgetText::pathText;

MonitorControls::MonitorControls(QWidget* window) : QObject(window), window_(window) {
    const auto action = [this](const char* name, const QString& caption) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        a->setCheckable(true);
        // Menu order is the order of these calls, as the separators go into the same list and
        // addMonitor hands the list over whole.
        actions_ << a;
        return a;
    };
    // An action group is exclusive by default: checking one of the three time choices unchecks the
    // others, so look() finds at most one set.
    times_ = new QActionGroup(this);
    mmTimeNone = action("mmTimeNone", tr("時刻なし (&No Times)"));
    mmTimeClock = action("mmTimeClock", tr("時刻 (時:分:秒.ミリ秒) (&Time of Day)"));
    mmTimeSince = action("mmTimeSince", tr("前の行からの時間 (ミリ秒) (&Since Previous Line)"));
    for (QAction* a : {mmTimeNone, mmTimeClock, mmTimeSince}) times_->addAction(a);
    const auto separator = [this] {
        auto* s = new QAction(this);
        s->setSeparator(true);
        actions_ << s;
    };
    separator();
    mmHexView = action("mmHexView", tr("受信したバイトを 16 進でも表示 (&Hex)"));
    separator();
    mmLog = action("mmLog", tr("セッションログを記録 (&Log)..."));

    const Monitor::Look chosen{Monitor::TimeStampsOf(MonitorTimes), MonitorHex};
    (chosen.times == Monitor::TimeStamps::Clock           ? mmTimeClock
     : chosen.times == Monitor::TimeStamps::SincePrevious ? mmTimeSince
                                                          : mmTimeNone)
        ->setChecked(true);
    // Setting a check mark from code does not emit triggered, so restoring the settings neither
    // saves them again nor runs a click handler.
    mmHexView->setChecked(chosen.hex);

    dlgLog = new QFileDialog(window);
    dlgLog->setObjectName(QStringLiteral("dlgLog"));
    dlgLog->setOption(QFileDialog::DontUseNativeDialog);
    // A file that is there is added to, never replaced: nothing to confirm.
    dlgLog->setOption(QFileDialog::DontConfirmOverwrite);
    dlgLog->setAcceptMode(QFileDialog::AcceptSave);
    dlgLog->setFileMode(QFileDialog::AnyFile);
    dlgLog->setWindowTitle(tr("セッションログ"));
    dlgLog->setNameFilters({tr("ログファイル (*.log)"), tr("全てのファイル (*)")});
    dlgLog->setDefaultSuffix(QStringLiteral("log"));
    dlgLog->setSizeGripEnabled(true);

    for (QAction* a : {mmTimeNone, mmTimeClock, mmTimeSince})
        connect(a, &QAction::triggered, this, &MonitorControls::mmTimeClick);
    connect(mmHexView, &QAction::triggered, this, &MonitorControls::mmHexViewClick);
    connect(mmLog, &QAction::triggered, this, &MonitorControls::mmLogClick);
    connect(&log_, &SessionLog::ended, this, &MonitorControls::logEnded);
}

Monitor::Look MonitorControls::look() const {
    const Monitor::TimeStamps times = mmTimeClock->isChecked() ? Monitor::TimeStamps::Clock
                                      : mmTimeSince->isChecked()
                                          ? Monitor::TimeStamps::SincePrevious
                                          : Monitor::TimeStamps::Off;
    return {times, mmHexView->isChecked()};
}

void MonitorControls::addMonitor(TMonitorMemo* memo) {
    memos_ << memo;
    // A memo that joins late starts with the look chosen by then; later changes reach it through
    // the list.
    memo->setLook(look());
    memo->setMenuActions(actions_);
}

void MonitorControls::mmTimeClick() {
    const Monitor::Look chosen = look();
    MonitorTimes = int(chosen.times);
    for (TMonitorMemo* memo : memos_)
        if (memo) memo->setLook(chosen);
    SaveSettings();
}

void MonitorControls::mmHexViewClick() {
    MonitorHex = mmHexView->isChecked();
    // The time handler reads both choices through look(), so it also applies the new hex choice to
    // the memos and saves both settings.
    mmTimeClick();
}

void MonitorControls::mmLogClick() {
    if (log_.running()) {
        stopLog();
        return;
    }
    // The click has already checked the action. It is unchecked here so that a cancelled dialog
    // leaves no mark; startLog sets it once the log really runs.
    mmLog->setChecked(false);
    // A new file beside the last one, named by the time; the operator may
    // choose one that is there to add to it.
    const QString last = pathText(LogFileName);
    // With no earlier log, or when its folder has gone, the log goes to the program's own Log
    // folder, which is made first.
    QString folder = last.isEmpty() ? QString() : QFileInfo(last).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = ProgramFiles::path(QStringLiteral("Log"));
        Folders::make(folder);
    }
    dlgLog->setDirectory(folder);
    dlgLog->selectFile(
        QStringLiteral("vserlnk-%1.log")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    if (ShowModal(dlgLog) != QDialog::Accepted || dlgLog->selectedFiles().isEmpty()) return;
    startLog(dlgLog->selectedFiles().first());
}

bool MonitorControls::startLog(const QString& path) {
    // A log still running ends before the new one is tried, so if the start fails, no log is left
    // running.
    stopLog();
    QString why;
    const bool started = log_.start(pathBytes(path), SessionAbout(ComSettings), &why);
    mmLog->setChecked(started);
    if (!started) {
        setStatus(QString());
        showProblem(tr("セッションログを %1 に記録できません:\n%2")
                        .arg(QDir::toNativeSeparators(path), why));
        return false;
    }
    // The name is remembered only after a successful start, so a path that failed does not become
    // the next dialog's folder.
    LogFileName = pathBytes(path);
    SaveSettings();
    setStatus(tr("ログ: %1").arg(QFileInfo(path).fileName()));
    return true;
}

void MonitorControls::stopLog() {
    // With no log running the status is left alone, so a message about a log that broke off is not
    // wiped here.
    if (!log_.running()) return;
    log_.stop();
    mmLog->setChecked(false);
    setStatus(QString());
}

// Reports a log that ended for a stated reason; an empty reason changes nothing on screen.
void MonitorControls::logEnded(const QString& why) {
    // The log running now may be a newer one than the one that ended.
    if (log_.running() || why.isEmpty()) return;
    mmLog->setChecked(false);
    const QString path = QDir::toNativeSeparators(pathText(log_.path()));
    setStatus(tr("ログが止まりました: %1").arg(why));
    showProblem(tr("セッションログ %1 が止まりました:\n%2\n受信は続いています。").arg(path, why));
}

void MonitorControls::setStatus(const QString& text) {
    status_ = text;
    emit statusChanged(text);
}

void MonitorControls::showProblem(const QString& text) {
    // Never over a running operation's wait (its answer would come too late
    // behind the box): once nothing runs, over whichever window is in front.
    RunWhenIdle(this, [this, text] {
        // Looked up when the box is about to open, not when the problem arose, since the window in
        // front may have changed during the wait.
        QWidget* front = QApplication::activeModalWidget();
        QMessageBox box(QMessageBox::Warning, tr("セッションログ"), text, QMessageBox::Ok,
                        front ? front : window_);
        box.setObjectName(QStringLiteral("LogProblemBox"));
        ShowModal(&box);
    });
}
