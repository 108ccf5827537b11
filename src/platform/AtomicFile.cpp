#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace {
bool fail(QString* error, const QString& what, int err) {
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    return false;
}
}  // namespace

namespace AtomicFile {

bool write(const QString& givenPath, const QByteArray& content, QString* error) {
    // A link stays a link: the file it points to is the one replaced.
    const QFileInfo given(givenPath);
    const QString path =
        given.isSymLink() && given.exists() ? given.canonicalFilePath() : givenPath;
    const QByteArray target = QFile::encodeName(path);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return fail(error, QStringLiteral("the file is read-only"), EACCES);
    if (exists && !S_ISREG(old.st_mode))
        return fail(error, QStringLiteral("not a regular file"), EISDIR);

    const QFileInfo info(path);
    QByteArray tmp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                       info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail(error, QStringLiteral("cannot create a file in the folder"), errno);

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
