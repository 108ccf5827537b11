// Code page 932 through Qt's converter (ICU), with the bytes below 0x80 kept
// out of its hands.
//
// ICU's "CP932" table follows IBM here and there: it swaps the control
// bytes 0x1A, 0x1C and 0x7F with U+001C, U+007F and U+001A, shows an invalid
// byte as U+001A, writes FC FC for a character it cannot encode, and drops an
// unfinished double-byte character at the end. The single bytes 0x00-0x7F
// are plain ASCII in code page 932, so they are converted here; ICU sees
// only the characters above, one at a time, so that the bad ones alone
// become U+FFFD or "?".
#include "TextCodec.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr char kCodePage[] = "CP932";
constexpr QChar kReplacement(0xFFFD);
constexpr auto kFlags = QStringConverter::Flag::Stateless;

bool isLead(uchar b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool isTrail(uchar b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// Length of the character that starts at `i`: 2 for a lead byte with a trail
// byte behind it, else 1.
qsizetype charLength(const QByteArray& in, qsizetype i) {
    return isLead(uchar(in[i])) && i + 1 < in.size() && isTrail(uchar(in[i + 1])) ? 2 : 1;
}

// One character of one or two bytes; null when the code page has none.
QChar decodeOne(QByteArrayView bytes) {
    if (bytes.size() == 1 && isLead(uchar(bytes[0]))) return {};  // unfinished
    QStringDecoder decoder(kCodePage, kFlags);
    const QString s = decoder.decode(bytes);
    if (decoder.hasError() || s.size() != 1 || s[0] == kReplacement) return {};
    return s[0];
}

QByteArray encodeOne(QStringView ch) {
    QStringEncoder encoder(kCodePage, kFlags);
    const QByteArray b = encoder.encode(ch);
    return encoder.hasError() || b.isEmpty() ? QByteArray("?") : b;
}

// Each character above 0x7F is asked of ICU once per thread and remembered:
// opening a converter costs more than a whole line of table lookups, and the
// code page maps character by character, with no state between them.
class Cache {
  public:
    // The character of one or two bytes; null when the code page has none.
    QChar decode(QByteArrayView bytes) {
        const quint16 code = bytes.size() == 2 ? quint16(uchar(bytes[0]) << 8 | uchar(bytes[1]))
                                               : quint16(uchar(bytes[0]));
        const auto known = decoded_.constFind(code);
        if (known != decoded_.cend()) return known.value();
        return decoded_.insert(code, decodeOne(bytes)).value();
    }
    // The bytes of one character that is no surrogate; "?" when the code
    // page has none.
    QByteArray encode(QChar ch) {
        const auto known = encoded_.constFind(ch.unicode());
        if (known != encoded_.cend()) return known.value();
        return encoded_.insert(ch.unicode(), encodeOne(QStringView(&ch, 1))).value();
    }

  private:
    QHash<quint16, QChar> decoded_;
    QHash<char16_t, QByteArray> encoded_;
};

Cache& cache() {
    thread_local Cache c;
    return c;
}

}  // namespace

namespace TextCodec {

QString toUnicode(const QByteArray& cp932) {
    QString out;
    out.reserve(cp932.size());
    Cache& known = cache();
    for (qsizetype i = 0; i < cp932.size();) {
        if (uchar(cp932[i]) < 0x80) {
            out += QLatin1Char(cp932[i]);
            ++i;
            continue;
        }
        const qsizetype len = charLength(cp932, i);
        const QChar c = known.decode(QByteArrayView(cp932.constData() + i, len));
        if (!c.isNull()) {
            out += c;
            i += len;
        } else {
            out += kReplacement;
            // A trail byte that is ASCII is read again on its own: a stray
            // lead byte must not swallow the "@" or "A" after it.
            i += (len == 2 && uchar(cp932[i + 1]) < 0x80) ? 1 : len;
        }
    }
    return out;
}

QByteArray fromUnicode(const QString& text) {
    QByteArray out;
    out.reserve(text.size() * 2);
    Cache& known = cache();
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            out += char(c.unicode());
            ++i;
        } else if (c.isSurrogate()) {
            // The code page has nothing beyond the first plane: a pair is
            // one character and becomes one "?", as does a lone half.
            out += '?';
            i += c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        } else {
            out += known.encode(c);
            ++i;
        }
    }
    return out;
}

}  // namespace TextCodec
