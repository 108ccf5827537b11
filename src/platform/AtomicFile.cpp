#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/Folders.h"

namespace {
QString systemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}
bool fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

// What a save of a path leads to.
struct Target {
    QString path;  // the file to replace or create: the path itself, or where its links lead
    bool exists = false;
    struct stat st {};
};

// Follows the links of `given` one hop at a time, each only where the
// protected_symlinks rule allows it (see the header), and checks what is
// found: a file that exists must be a regular file not marked read-only.
std::optional<Target> findTarget(const QString& given, QString* why) {
    Target t;
    t.path = QFileInfo(given).absoluteFilePath();
    for (int hop = 0;; ++hop) {
        const QByteArray name = QFile::encodeName(t.path);
        struct stat link {};
        if (::lstat(name.constData(), &link) != 0) break;  // nothing there yet (or unreachable)
        if (!S_ISLNK(link.st_mode)) {
            t.exists = true;
            t.st = link;
            break;
        }
        if (hop == kMaxLinks) {
            fail(why, systemText(ELOOP));
            return std::nullopt;
        }
        const QString folder = QFileInfo(t.path).absolutePath();
        struct stat dir {};
        if (::stat(QFile::encodeName(folder).constData(), &dir) == 0 && (dir.st_mode & S_ISVTX) &&
            (dir.st_mode & S_IWOTH) && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid) {
            fail(why, QStringLiteral("%1 is a symbolic link owned by another user in a shared "
                                     "folder; not followed")
                          .arg(QFileInfo(t.path).fileName()));
            return std::nullopt;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(name.constData(), target, sizeof target);
        if (n < 0 || n == sizeof target) {
            fail(why, systemText(n < 0 ? errno : ENAMETOOLONG));
            return std::nullopt;
        }
        // Not cleaned: ".." after a linked folder is the kernel's to resolve.
        const QString next = QFile::decodeName(QByteArray(target, n));
        t.path = QDir::isAbsolutePath(next) ? next : folder + QLatin1Char('/') + next;
    }
    if (t.exists && !S_ISREG(t.st.st_mode)) {
        fail(why, S_ISDIR(t.st.st_mode) ? QStringLiteral("it is a folder")
                                        : QStringLiteral("not a regular file"));
        return std::nullopt;
    }
    if (t.exists && (t.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        fail(why, QStringLiteral("the file is read-only"));
        return std::nullopt;
    }
    return t;
}

// Why a file cannot be made in `folder` when the system answered `err`.
QString folderProblem(const QString& folder, int err) {
    if (err == ENOENT) return QStringLiteral("the folder %1 does not exist").arg(folder);
    if (err == ENOTDIR) return QStringLiteral("%1 is not a folder").arg(folder);
    return QStringLiteral("the folder %1 cannot be written: %2").arg(folder, systemText(err));
}

// The temporary files of our own saves of `name` in `folder`: "." + name +
// "." + six characters.
bool isOurTemporary(const QString& entry, const QString& name) {
    const QString prefix = QStringLiteral(".") + name + QStringLiteral(".");
    if (entry.size() != prefix.size() + 6 || !entry.startsWith(prefix)) return false;
    for (qsizetype i = prefix.size(); i < entry.size(); ++i)
        if (!entry.at(i).isLetterOrNumber() || entry.at(i).unicode() > 0x7F) return false;
    return true;
}

// Removes what saves of the same file left behind when their process was
// killed. A save in progress holds a lock on its temporary file, so only
// abandoned ones go.
void removeStaleTemporaries(const QFileInfo& target) {
    QDir folder = target.absoluteDir();
    const QString name = target.fileName();
    // Every entry, told apart by isOurTemporary: a name filter would be a
    // wildcard pattern, which a file name with "[" or "*" in it spoils.
    const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (!isOurTemporary(entry, name)) continue;
        const QByteArray path = QFile::encodeName(folder.filePath(entry));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.constData());
        ::close(fd);
    }
}

// Creates a new temporary file for `target` ("." + name + "." + six letters
// or digits) with `mode`, less the umask; the kernel applies the umask as it
// creates the file, so it is never read (and changed) here, which other
// threads creating files at the same moment would feel.
int createTemporary(const QFileInfo& target, mode_t mode, QByteArray* path) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QString start = target.absolutePath() + QStringLiteral("/.") + target.fileName() + '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = start;
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
        *path = QFile::encodeName(name);
        const int fd =
            ::open(path->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}
}  // namespace

namespace AtomicFile {

bool checkWritable(const QString& path, QString* why) {
    const std::optional<Target> t = findTarget(path, why);
    if (!t) return false;
    const QString folder = QFileInfo(t->path).absolutePath();
    const QByteArray name = QFile::encodeName(folder);
    struct stat dir {};
    if (::stat(name.constData(), &dir) != 0) return fail(why, folderProblem(folder, errno));
    if (!S_ISDIR(dir.st_mode)) return fail(why, folderProblem(folder, ENOTDIR));
    // A save makes a file beside the old one and renames it: the folder
    // itself must be writable, by this process's own user.
    if (::faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return fail(why, folderProblem(folder, errno));
    return true;
}

bool write(const QString& givenPath, const QByteArray& content, QString* why) {
    const std::optional<Target> t = findTarget(givenPath, why);
    if (!t) return false;
    const QFileInfo info(t->path);
    const QByteArray target = QFile::encodeName(t->path);
    removeStaleTemporaries(info);
    QByteArray tmp;
    const int fd = createTemporary(info, Folders::newFileMode(info.absolutePath()), &tmp);
    if (fd < 0) return fail(why, folderProblem(info.absolutePath(), errno));
    // Held until the file is renamed or removed: tells a later save that
    // this temporary file is still being written.
    ::flock(fd, LOCK_EX);

    auto abandon = [&](const QString& text) {
        ::close(fd);
        ::unlink(tmp.constData());
        return fail(why, text);
    };
    // A file replaced keeps its permissions.
    if (t->exists) ::fchmod(fd, t->st.st_mode & 07777);

    const char* p = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // Past a file-size limit the write fails with EFBIG (the programs
        // ignore SIGXFSZ, which would otherwise end them here).
        if (n <= 0) return abandon(systemText(n < 0 ? errno : ENOSPC));
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0) return abandon(systemText(errno));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.constData());
        return fail(why, systemText(err));
    }
    if (::rename(tmp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(tmp.constData());
        return fail(why, QStringLiteral("cannot replace the file: ") + systemText(err));
    }
    return true;
}

}  // namespace AtomicFile
