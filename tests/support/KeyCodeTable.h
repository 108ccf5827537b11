#pragma once
// A key-code table such as an operator keeps, for tests that load, send or
// save one.
#include <QList>

#include "core/files/KeyCodeFile.h"

// 70 keys: every ninth one empty, the others each with a text of its own,
// line ends and repeats taking turns, and a note.
inline QList<KeyCodeRow> VariedKeyCodeRows() {
    QList<KeyCodeRow> rows = EmptyKeyCodeRows();
    for (int key = 1; key <= 70; ++key) {
        if (key % 9 == 0) continue;
        rows[key - 1] = {"K" + QByteArray::number(key), key % 2 ? "CRLF" : "LF",
                         key % 3 ? " - " : "Rep", "note " + QByteArray::number(key)};
    }
    return rows;
}
