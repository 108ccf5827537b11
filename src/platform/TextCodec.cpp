// Code page 932 through Qt's converter (ICU), with the bytes below 0x80 kept
// out of its hands.
//
// ICU's "CP932" table follows IBM here and there: it swaps the control
// bytes 0x1A, 0x1C and 0x7F with U+001C, U+007F and U+001A, shows an invalid
// byte as U+001A, writes FC FC for a character it cannot encode, and drops an
// unfinished double-byte character at the end. The single bytes 0x00-0x7F
// are plain ASCII in code page 932, so they are converted here; ICU sees only
// the runs of bytes above, and a run it reports an error for is redone one
// character at a time, so that the bad ones alone become U+FFFD or "?".
#include "TextCodec.h"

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

// Bytes 0x80 and above, `count` characters long.
void decodeRun(const QByteArray& in, qsizetype from, qsizetype to, qsizetype count, QString& out) {
    const QByteArrayView run(in.constData() + from, to - from);
    QStringDecoder decoder(kCodePage, kFlags);
    const QString s = decoder.decode(run);
    // Every character of the code page is one UTF-16 unit.
    if (!decoder.hasError() && s.size() == count && !s.contains(kReplacement)) {
        out += s;
        return;
    }
    for (qsizetype i = from; i < to;) {
        if (uchar(in[i]) < 0x80) {  // a trail byte given back below
            out += QLatin1Char(in[i]);
            ++i;
            continue;
        }
        const qsizetype len = charLength(in, i);
        const QChar c = decodeOne(QByteArrayView(in.constData() + i, len));
        if (!c.isNull()) {
            out += c;
            i += len;
        } else {
            out += kReplacement;
            // A trail byte that is ASCII is read again on its own: a stray
            // lead byte must not swallow the "@" or "A" after it.
            i += (len == 2 && uchar(in[i + 1]) < 0x80) ? 1 : len;
        }
    }
}

QByteArray encodeOne(QStringView ch) {
    QStringEncoder encoder(kCodePage, kFlags);
    const QByteArray b = encoder.encode(ch);
    return encoder.hasError() || b.isEmpty() ? QByteArray("?") : b;
}

}  // namespace

namespace TextCodec {

QString toUnicode(const QByteArray& cp932) {
    QString out;
    out.reserve(cp932.size());
    for (qsizetype i = 0; i < cp932.size();) {
        if (uchar(cp932[i]) < 0x80) {
            out += QLatin1Char(cp932[i]);
            ++i;
            continue;
        }
        const qsizetype from = i;
        qsizetype count = 0;
        while (i < cp932.size() && uchar(cp932[i]) >= 0x80) {
            i += charLength(cp932, i);
            ++count;
        }
        decodeRun(cp932, from, i, count, out);
    }
    return out;
}

QByteArray fromUnicode(const QString& text) {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size();) {
        if (text[i].unicode() < 0x80) {
            out += char(text[i].unicode());
            ++i;
            continue;
        }
        const qsizetype from = i;
        while (i < text.size() && text[i].unicode() >= 0x80) ++i;
        const QStringView run = QStringView(text).mid(from, i - from);
        QStringEncoder encoder(kCodePage, kFlags);
        const QByteArray bytes = encoder.encode(run);
        if (!encoder.hasError()) {
            out += bytes;
            continue;
        }
        for (qsizetype k = 0; k < run.size();) {
            // A surrogate pair is one character and becomes one "?" at most.
            const qsizetype len =
                run[k].isHighSurrogate() && k + 1 < run.size() && run[k + 1].isLowSurrogate() ? 2
                                                                                              : 1;
            out += run[k].isSurrogate() ? QByteArray("?") : encodeOne(run.mid(k, len));
            k += len;
        }
    }
    return out;
}

}  // namespace TextCodec
