#pragma once
// Replacing a file so that a failed or interrupted save never destroys the
// previous one: the new content goes to a temporary file in the same folder,
// is flushed to disk, and only then renamed over the old file.
//
// (QSaveFile is not enough here: with Qt 6.4 a write cut short by the file
// system, as on a full disk, still commits the truncated file.)
#include <QByteArray>
#include <QString>

namespace AtomicFile {
// Writes `content` to `path`. A file that exists and is marked read-only (no
// write permission bit at all) is refused, even for root: the operator
// marked it so on purpose. On failure returns false, the old file is
// untouched, no temporary file is left, and `error` (if given) says why.
bool write(const QString& path, const QByteArray& content, QString* error = nullptr);
}  // namespace AtomicFile
