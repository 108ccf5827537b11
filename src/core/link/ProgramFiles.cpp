#include "core/link/ProgramFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString g_folder;
QString g_programName;

QString programName() {
    if (!g_programName.isEmpty()) return g_programName;
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return name.isEmpty() ? QStringLiteral("vserlnk-tool") : name;
}
}  // namespace

namespace ProgramFiles {

QString folder() {
    if (g_folder.isEmpty()) {
        const QString exeDir = QCoreApplication::applicationDirPath();
        if (!exeDir.isEmpty() && QFileInfo(exeDir).isWritable()) {
            g_folder = exeDir;
        } else {
            g_folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
            QDir().mkpath(g_folder);
        }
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

void setProgramName(const QString& programName) {
    g_programName = programName;
}

void setFolderForTests(const QString& folder, const QString& name) {
    g_folder = folder;
    g_programName = name;
}

}  // namespace ProgramFiles
