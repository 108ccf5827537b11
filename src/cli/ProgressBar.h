#pragma once
// The text of the command-line tool's progress bar: "[####      ] done/total".
#include <QByteArray>
#include <QtGlobal>
#include <algorithm>

// In 64 bits throughout: a firmware image counts its bytes, and done * width
// would leave the range of an int from about 53 MB on.
inline QByteArray ProgressBarText(qint64 done, qint64 total, int width = 40) {
    const qint64 shown = total > 0 ? std::clamp<qint64>(done, 0, total) : 0;
    const int filled = total > 0 ? int(shown * width / total) : 0;
    return '[' + QByteArray(filled, '#') + QByteArray(width - filled, ' ') + "] " +
           QByteArray::number(done) + '/' + QByteArray::number(total);
}
