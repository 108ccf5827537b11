#pragma once
// What every file dialog of the tool offers beside the folder it starts in.
#include <QString>

class QFileDialog;

// The folder of sample files that came with the installed tool (a table and a
// firmware image): <data dir>/vserlnk-tool/samples, looked for in the data
// folders of the desktop (XDG_DATA_DIRS, /usr/share) and beside the program
// (<prefix>/share for a copy installed elsewhere). Empty when there is none.
QString InstalledSamplesFolder();

// Adds the samples folder, when there is one, to the places in `dialog`'s
// side bar. The folder the dialog starts in is not changed.
void OfferSamplesFolder(QFileDialog* dialog);
