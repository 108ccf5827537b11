#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace {
bool fail(QString* error, const QString& what, int err) {
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    return false;
}

// The file a link leads to, also when that file does not exist yet (it is
// then created where the link points).
QString linkTarget(const QString& givenPath) {
    const QFileInfo given(givenPath);
    if (!given.isSymLink()) return givenPath;
    if (given.exists()) return given.canonicalFilePath();
    QString path = givenPath;
    for (int hop = 0; hop < 40; ++hop) {  // as many as the system itself follows
        const QFileInfo link(path);
        if (!link.isSymLink()) break;
        path = link.symLinkTarget();
    }
    return path;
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
    const QStringList entries =
        folder.entryList({QStringLiteral(".") + name + QStringLiteral(".*")},
                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (!isOurTemporary(entry, name)) continue;
        const QByteArray path = QFile::encodeName(folder.filePath(entry));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.constData());
        ::close(fd);
    }
}
}  // namespace

namespace AtomicFile {

bool write(const QString& givenPath, const QByteArray& content, QString* error) {
    // A link stays a link: the file it points to is the one replaced.
    const QString path = linkTarget(givenPath);
    const QByteArray target = QFile::encodeName(path);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return fail(error, QStringLiteral("the file is read-only"), EACCES);
    if (exists && !S_ISREG(old.st_mode))
        return fail(error, QStringLiteral("not a regular file"), EISDIR);

    const QFileInfo info(path);
    removeStaleTemporaries(info);
    QByteArray tmp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                       info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, QStringLiteral("cannot create a file in the folder"), errno);
    // Held until the file is renamed or removed: tells a later save that
    // this temporary file is still being written.
    ::flock(fd, LOCK_EX);

    auto abandon = [&](const QString& what, int err) {
        ::close(fd);
        ::unlink(tmp.constData());
        return fail(error, what, err);
    };
    // Keep the old file's permissions; a new file gets the usual ones.
    mode_t mode = old.st_mode & 07777;
    if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);

    const char* p = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon(QStringLiteral("cannot write"), n < 0 ? errno : ENOSPC);
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0) return abandon(QStringLiteral("cannot write"), errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.constData());
        return fail(error, QStringLiteral("cannot write"), err);
    }
    if (::rename(tmp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(tmp.constData());
        return fail(error, QStringLiteral("cannot replace the file"), err);
    }
    return true;
}

}  // namespace AtomicFile
