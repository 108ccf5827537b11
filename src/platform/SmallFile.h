#pragma once
// One way to read a small file whole (a table, a comment list, a firmware
// image, standard input): up to a size limit, whatever the file is (a pipe,
// or a device such as /dev/zero that never ends), with the system's reason
// when it fails.
#include <QByteArray>
#include <QString>

class QIODevice;

struct SmallFile {
    enum class Status {
        Read,      // all of it is in bytes
        Failed,    // opening or reading failed: bytes hold what came before
        TooLarge,  // more than the limit (bytes: at most the limit and one byte)
    };
    Status status = Status::Failed;
    QByteArray bytes;
    QString why;  // the system's reason when Failed, e.g. "Permission denied"
    bool ok() const { return status == Status::Read; }
};

// Reads the file at `path`. A folder fails with its reason.
SmallFile ReadSmallFile(const QString& path, qint64 limit);
// Reads an open device (standard input) to its end.
SmallFile ReadSmallFile(QIODevice& device, qint64 limit);
