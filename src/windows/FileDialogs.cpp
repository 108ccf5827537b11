/*
 * Finds the folder of installed samples, adds it to a dialog's side bar, and holds file dialogs
 * that are built on first use. Copies of a LazyFileDialog share one State, so a step queued
 * through one copy runs when another builds the dialog. A holder made without a maker has no
 * State: it gives nullptr and drops its steps.
 */
#include "windows/FileDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <utility>

QString InstalledSamplesFolder() {
    const QString relative = QStringLiteral("vserlnk-tool/samples");
    QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative,
                                           QStandardPaths::LocateDirectory);
    if (found.isEmpty()) {
        const QString besideProgram =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") + relative;
        if (QFileInfo(besideProgram).isDir()) found = besideProgram;
    }
    // The canonical form removes the "/../" of the second search path, so the side bar's duplicate
    // check compares plain paths.
    return found.isEmpty() ? QString() : QDir(found).canonicalPath();
}

void OfferSamplesFolder(QFileDialog* dialog) {
    const QString samples = InstalledSamplesFolder();
    if (samples.isEmpty()) return;
    QList<QUrl> places = dialog->sidebarUrls();
    const QUrl url = QUrl::fromLocalFile(samples);
    if (!places.contains(url)) places << url;
    dialog->setSidebarUrls(places);
}

LazyFileDialog::LazyFileDialog(Make make) : state_(std::make_shared<State>()) {
    state_->make = std::move(make);
}

QFileDialog* LazyFileDialog::get() const {
    if (!state_) return nullptr;
    if (!state_->made) {
        // Set before the maker runs, so that a nested get() cannot build a second dialog.
        state_->made = true;
        state_->dialog = state_->make();
        for (const Step& step : std::exchange(state_->steps, {}))
            if (state_->dialog) step(state_->dialog);
    }
    return state_->dialog;
}

void LazyFileDialog::whenMade(Step step) const {
    if (!state_) return;
    if (!state_->made)
        state_->steps.push_back(std::move(step));
    else if (state_->dialog)
        step(state_->dialog);
}

bool LazyFileDialog::made() const {
    return state_ && state_->made;
}
