#pragma once
// One way to read a small file whole (a table, a comment list, a firmware
// image, the settings, standard input): up to a size limit, with the
// system's reason when it fails. Standard input may be anything (a pipe, a
// device such as /dev/zero that never ends); a file named by a path is a
// regular file.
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

// Reads the file at `path`, which must be a regular file: a folder, a
// named pipe or a device fails at once with its reason (nothing waits for
// a writer that may never come).
SmallFile ReadSmallFile(const QString& path, qint64 limit);
// Reads an open device (standard input) to its end.
SmallFile ReadSmallFile(QIODevice& device, qint64 limit);
