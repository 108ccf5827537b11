/*
 * Prints Qt strings and byte arrays in quotes and lists of them in braces, through PrintTo
 * overloads that GoogleTest picks by argument type.
 */
#pragma once
// Readable failure messages for Qt values in GoogleTest (included in every
// test source by the build).
#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"';
    for (char c : bytes) {
        // Unsigned, because a negative char would give a negative index into kHex. Byte 0x0D
        // prints as \x0d; a quote becomes \x22, so it cannot be taken for the closing one.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
            *os << c;
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            *os << "\\x" << kHex[b >> 4] << kHex[b & 15];
        }
    }
    *os << '"';
}
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArrayList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) *os << ", ";
        // Picks the QByteArray overload above, so each item is quoted and escaped.
        PrintTo(list[i], os);
    }
    *os << '}';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) *os << ", ";
        PrintTo(list[i], os);
    }
    *os << '}';
}
