/*
 * Creates folder chains from the outermost missing folder inwards and picks permissions by whether
 * the enclosing folder is private. Both public makers share makeAll and differ only in whether
 * they force 0700.
 */
#include "platform/Folders.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstring>

namespace {
bool makeAll(const QString& given, bool ownerOnly, QString* why) {
    const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    QStringList missing;
    for (QString p = path; !QFileInfo::exists(p);) {
        missing.prepend(p);
        const QString up = QFileInfo(p).absolutePath();
        // The root is its own parent, so the climb ends there.
        if (up == p) break;
        p = up;
    }
    for (const QString& folder : missing) {
        // Asked once the parent exists, so privacy passes down: in a 0700 folder, a new a/b gets
        // 0700 for a, then for b.
        const bool owner = ownerOnly || Folders::isPrivate(QFileInfo(folder).absolutePath());
        if (::mkdir(QFile::encodeName(folder).constData(), owner ? 0700 : 0777) != 0 &&
            errno != EEXIST) {
            if (why)
                *why = QStringLiteral("cannot create the folder %1: %2")
                           .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // Catches a path that already exists as a file, including one that mkdir passed over with
    // EEXIST.
    if (!QFileInfo(path).isDir()) {
        if (why) *why = QStringLiteral("%1 is not a folder").arg(path);
        return false;
    }
    return true;
}
}  // namespace

namespace Folders {

bool isPrivate(const QString& folder) {
    struct stat st {};
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & 077) == 0;
}

bool makePrivate(const QString& path, QString* why) {
    return makeAll(path, true, why);
}

bool make(const QString& path, QString* why) {
    return makeAll(path, false, why);
}

mode_t newFileMode(const QString& folder) {
    return isPrivate(folder) ? 0600 : 0644;
}

}  // namespace Folders
