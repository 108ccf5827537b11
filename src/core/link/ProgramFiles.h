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
// The folder for what the tools record as they run (the journal of
// changes): folder() for a copy that keeps its files beside itself, else
// $XDG_STATE_HOME/vserlnk (~/.local/state/vserlnk by default). Not created
// here: whoever writes there creates it and says when that fails.
QString stateFolder();
// Another program of the family (the command-line tool) shares the window
// tool's files by using its name.
void setProgramName(const QString& programName);
// Tests point the tool at a folder of their own (and a program name); the
// state folder is the same folder then.
void setFolderForTests(const QString& folder, const QString& programName = QString());
}  // namespace ProgramFiles
