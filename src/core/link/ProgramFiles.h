#pragma once
// Where the tool keeps its own files (settings, the automatically saved
// table, device comment files, the "Dat" folder): beside the executable when
// that folder is writable, so that a copy on a stick carries its settings;
// otherwise, and always for an installed copy, in the user's configuration
// folder.
#include <QString>

namespace ProgramFiles {
// The name of the installed desktop entry (without ".desktop"), icon and
// metainfo.
QString applicationId();
// The folder for the tool's own files. Decided once, on first use.
QString folder();
// folder() + the executable's name with `extension` (".ini", ".Csv") in place
// of its own extension, if it has one.
QString pathWithExtension(const QString& extension);
// folder() + "/" + name.
QString path(const QString& name);
// Another program of the family (the command-line tool) shares the window
// tool's files by using its name.
void setProgramName(const QString& programName);
// Tests point the tool at a folder of their own (and a program name).
void setFolderForTests(const QString& folder, const QString& programName = QString());
}  // namespace ProgramFiles
