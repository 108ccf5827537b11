#pragma once
// Folders the tool makes, and the permissions of what it makes in them.
//
// The tool's own folders under the XDG base directories (~/.config/...,
// ~/.local/state/...) hold one user's settings, tables and journal: they are
// made 0700, as the base directory rules ask, whatever the umask allows. A
// folder or a new file made inside a folder that only its owner may enter is
// made for the owner alone too, so that it stays private when it is copied
// elsewhere or the folder is opened up later. Anywhere else the umask decides,
// as for any program.
#include <sys/types.h>

#include <QString>

namespace Folders {
// Whether `folder` is a folder that only its owner may enter (no permission
// bit for group or others).
bool isPrivate(const QString& folder);

// Makes `path` and every missing folder above it 0700. Folders that exist are
// left as they are. On failure says why.
bool makePrivate(const QString& path, QString* why = nullptr);
// Makes `path` and every missing folder above it: 0700 inside a private
// folder, otherwise 0777 less the umask.
bool make(const QString& path, QString* why = nullptr);

// The mode to create a new file with in `folder` (the umask still applies):
// 0600 in a private folder; 0644 elsewhere, so that no umask makes the tool's
// files writable by others.
mode_t newFileMode(const QString& folder);
}  // namespace Folders
