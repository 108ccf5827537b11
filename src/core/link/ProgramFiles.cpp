#include "core/link/ProgramFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/Folders.h"

#ifndef VSL_APP_ID
#error "VSL_APP_ID names the installed desktop entry, icon and metainfo"
#endif

namespace {
QString g_folder;
QString g_stateFolder;  // set by tests only
QString g_programName;

QString programName() {
    if (!g_programName.isEmpty()) return g_programName;
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return name.isEmpty() ? QStringLiteral("vserlnk-tool") : name;
}

// The folder for an executable in `executableFolder`: that folder itself for a
// portable copy, `configFolder` for an installed one (its desktop entry lies
// in ../share/applications) or where the folder cannot be written.
QString folderFor(const QString& executableFolder, const QString& configFolder) {
    if (executableFolder.isEmpty() || !QFileInfo(executableFolder).isWritable())
        return configFolder;
    // An installed copy sits in a bin folder shared by every user and owned by
    // the package manager, which root can write to: files of ours there would
    // be everybody's and nobody's, and outlive the package.
    const QString entry =
        QStringLiteral("/../share/applications/") + ProgramFiles::applicationId() + ".desktop";
    if (QFileInfo::exists(executableFolder + entry)) return configFolder;
    return executableFolder;
}
}  // namespace

namespace ProgramFiles {

QString applicationId() {
    return QStringLiteral(VSL_APP_ID);
}

QString folder() {
    if (g_folder.isEmpty()) {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        g_folder = folderFor(QCoreApplication::applicationDirPath(), config);
        // One user's settings and tables: made for that user alone, as the
        // base directory rules ask of the folders under ~/.config.
        if (g_folder == config) Folders::makePrivate(g_folder);
    }
    return g_folder;
}

QString pathWithExtension(const QString& extension) {
    QString name = programName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) name.truncate(dot);
    return folder() + QLatin1Char('/') + name + extension;
}

QString path(const QString& name) {
    return folder() + QLatin1Char('/') + name;
}

QString stateFolder() {
    if (!g_stateFolder.isEmpty()) return g_stateFolder;
    const QString own = folder();
    if (own == QCoreApplication::applicationDirPath()) return own;
    // A relative XDG_STATE_HOME is invalid and is ignored, as the base
    // directory rules say.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/vserlnk");
}

void setProgramName(const QString& programName) {
    g_programName = programName;
}

void setFolderForTests(const QString& folder, const QString& name) {
    g_folder = folder;
    g_stateFolder = folder;
    g_programName = name;
}

}  // namespace ProgramFiles
