#include "platform/SmallFile.h"

#include <QFile>
#include <QFileInfo>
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
    if (QFileInfo(path).isDir()) {
        result.why = QString::fromLocal8Bit(std::strerror(EISDIR));
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.why = file.errorString();
        return result;
    }
    // A regular file tells its size: a large one is refused unread.
    if (file.size() > limit) {
        result.status = SmallFile::Status::TooLarge;
        return result;
    }
    return ReadSmallFile(file, limit);
}
