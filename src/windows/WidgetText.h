#pragma once
// What a widget shows <-> the bytes behind it. Two kinds of bytes meet the
// windows, and each has its own pair here:
// - text of the receiver, the settings and the table and device files is code
//   page 932 (text, bytes);
// - paths are the file system's own bytes (pathText, pathBytes): a folder
//   named in Japanese or with an accented letter must open, and code page 932
//   holds neither every name nor the file system's encoding.
#include <QByteArray>
#include <QFile>
#include <QString>

#include "platform/TextCodec.h"

namespace WidgetText {

inline QString text(const QByteArray& cp932) {
    return TextCodec::toUnicode(cp932);
}
inline QByteArray bytes(const QString& shown) {
    return TextCodec::fromUnicode(shown);
}

inline QString pathText(const QByteArray& path) {
    return QFile::decodeName(path);
}
inline QByteArray pathBytes(const QString& shown) {
    return QFile::encodeName(shown);
}

}  // namespace WidgetText
