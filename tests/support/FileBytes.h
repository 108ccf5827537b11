#pragma once
// The bytes of a file, as a test compares them.
#include <QByteArray>
#include <QFile>
#include <QString>

// What FileBytes gives for a file that cannot be read: no file the tests
// write holds it, so a missing file never passes for an empty one.
inline const QByteArray kNoFile = QByteArrayLiteral("<no such file>");

inline QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : kNoFile;
}
