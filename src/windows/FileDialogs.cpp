/*
 * Looks the samples folder up afresh on each call and merges it into a dialog's side bar, keeping
 * the places already there.
 */
#include "windows/FileDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

QString InstalledSamplesFolder() {
    const QString relative = QStringLiteral("vserlnk-tool/samples");
    QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative,
                                           QStandardPaths::LocateDirectory);
    if (found.isEmpty()) {
        const QString besideProgram =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") + relative;
        if (QFileInfo(besideProgram).isDir()) found = besideProgram;
    }
    // Resolves symbolic links and the "/../" step: /opt/bin/../share becomes /opt/share.
    return found.isEmpty() ? QString() : QDir(found).canonicalPath();
}

void OfferSamplesFolder(QFileDialog* dialog) {
    const QString samples = InstalledSamplesFolder();
    if (samples.isEmpty()) return;
    QList<QUrl> places = dialog->sidebarUrls();
    const QUrl url = QUrl::fromLocalFile(samples);
    // setSidebarUrls() replaces the whole list, so the current places are extended; a repeated
    // call adds no second entry.
    if (!places.contains(url)) places << url;
    dialog->setSidebarUrls(places);
}
