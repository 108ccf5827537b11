#pragma once
// vserlnk table: what a watch asks of it too.
#include <QList>
#include <QString>

#include "core/commands/KeyCodes.h"

// A table file that goes to several receivers, checked once before any
// port is opened: says what is wrong with it, or (`tell`) how many keys
// have a code. kExitOk when it may be sent; `rows`: the table as read.
int CheckTableOnce(const QString& file, bool force, const QString& shown, bool tell,
                   QList<KeyCodeRow>* rows = nullptr);
