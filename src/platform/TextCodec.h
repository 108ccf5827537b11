#pragma once
// 8-bit text of the receiver, the settings and the table files is code page
// 932 (Shift_JIS with the Windows extensions). It stays bytes everywhere and
// becomes a QString only where it enters or leaves a widget, through here.
#include <QByteArray>
#include <QString>

namespace TextCodec {
// Bytes to text; invalid bytes become U+FFFD, never a crash.
QString toUnicode(const QByteArray& cp932);
// Text to bytes; characters the code page lacks become "?".
QByteArray fromUnicode(const QString& text);
}  // namespace TextCodec
