#pragma once
// Replacing a file so that a failed or interrupted save never destroys the
// previous one: the new content goes to a temporary file in the same folder,
// is flushed to disk, and only then renamed over the old file.
//
// (QSaveFile is not enough here: with Qt 6.4 a write cut short by the file
// system, as on a full disk, still commits the truncated file.)
//
// Symbolic links. A link stays a link: the file it leads to is the one
// replaced, or created where it points. Because the link is resolved here
// rather than by the kernel while opening, the kernel's protected_symlinks
// rule is applied here, at every hop and whatever the system's setting: in a
// folder that is sticky and writable by everyone (/tmp, a shared drop folder)
// a link is followed only when it belongs to this user (the effective uid) or
// to the folder's owner. Any other user can plant a link there, and following
// it would let them choose which of our files a save replaces or creates.
// Such a link is refused with the reason; links of one's own, and links in
// ordinary folders, are followed.
//
// Permissions. A replaced file keeps its mode. A new file is made as
// Folders::newFileMode says: 0600 in a folder only its owner may enter (the
// tool's own folders are made so), otherwise 0644 less the umask; never
// writable by others, whatever the umask.
#include <QByteArray>
#include <QString>

namespace AtomicFile {
// Writes `content` to `path`. A file that exists and is marked read-only (no
// write permission bit at all) is refused, even for root: the operator
// marked it so on purpose. On failure returns false, the old file is
// untouched, no temporary file is left, and `why` (if given) says why in a
// few words that follow "cannot write <path>: " ("the file is read-only",
// "File too large", "No space left on device").
bool write(const QString& path, const QByteArray& content, QString* why = nullptr);

// Whether write() could replace or create `path` now, asked before a long
// job makes the content: the links lead where they may, the file (if there)
// is a regular file not marked read-only, and its folder exists and may be
// written. Touches nothing. A full disk is not foreseen here.
bool checkWritable(const QString& path, QString* why = nullptr);
}  // namespace AtomicFile
