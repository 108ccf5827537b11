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

// What follows the bar: the share done and, once it can be told, the time
// left at the rate so far ("  35%  about 4 s left"; -1: not yet known).
inline QByteArray ProgressShareText(qint64 done, qint64 total, qint64 remainingMs) {
    const qint64 percent = total > 0 ? std::clamp<qint64>(done, 0, total) * 100 / total : 0;
    QByteArray text = "  " + QByteArray::number(percent) + '%';
    if (remainingMs >= 0 && done < total)
        text += "  about " + QByteArray::number(std::max<qint64>(1, (remainingMs + 999) / 1000)) +
                " s left";
    return text;
}
