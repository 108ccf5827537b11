#include "platform/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

SmallFile ReadSmallFile(QIODevice& device, qint64 limit) {
    SmallFile result;
    // Read in pieces up to one byte past the limit: that byte tells a file
    // that is too large from one that is exactly as large as allowed.
    QByteArray chunk(qMin<qint64>(64 * 1024, limit + 1), Qt::Uninitialized);
    for (;;) {
        const qint64 room = limit + 1 - result.bytes.size();
        if (room <= 0) {
            result.status = SmallFile::Status::TooLarge;
            return result;
        }
        const qint64 n = device.read(chunk.data(), qMin<qint64>(chunk.size(), room));
        if (n < 0) {
            result.why = device.errorString();
            return result;
        }
        if (n == 0) {
            // QIODevice tells the end and a failed read apart only by its error.
            const auto* file = qobject_cast<QFileDevice*>(&device);
            if (file && file->error() != QFileDevice::NoError) {
                result.why = file->errorString();
                return result;
            }
            result.status = SmallFile::Status::Read;
            return result;
        }
        result.bytes.append(chunk.constData(), n);
    }
}

SmallFile ReadSmallFile(const QString& path, qint64 limit) {
    SmallFile result;
    // Opened without blocking: a named pipe nobody writes to, or a device,
    // would otherwise hold open() for ever, where no signal reaches the
    // program. Only a regular file is a file here; standard input is read
    // through the other overload.
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.why = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        result.why = S_ISDIR(st.st_mode)    ? QString::fromLocal8Bit(std::strerror(EISDIR))
                     : S_ISFIFO(st.st_mode) ? QStringLiteral("a named pipe, not a file")
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)
                         ? QStringLiteral("a device, not a file")
                     : S_ISSOCK(st.st_mode) ? QStringLiteral("a socket, not a file")
                                            : QString::fromLocal8Bit(std::strerror(err));
        return result;
    }
    // A regular file tells its size: a large one is refused unread.
    if (st.st_size > limit) {
        ::close(fd);
        result.status = SmallFile::Status::TooLarge;
        return result;
    }
    // Reads of a regular file do not wait for a writer: back to blocking
    // reads, which QFile expects.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.why = file.errorString();
        return result;
    }
    return ReadSmallFile(file, limit);
}
