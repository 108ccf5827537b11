#include <gtest/gtest.h>

#include <QStringList>
#include <thread>
#include <vector>

#include "platform/TextCodec.h"

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}
QByteArray b(const char* bytes, qsizetype n) {
    return QByteArray(bytes, n);
}

TEST(TextCodec, RoundTripsBothWays) {
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"", ""},
        {"\x96\xb3\x82\xb5", u("無し")},
        {"\\", "\\"},  // a backslash, not a yen sign
        {"~", "~"},    // a tilde, not an overline
        {"C:\\Dat\\KC~1.Csv", "C:\\Dat\\KC~1.Csv"},
        {"\xb1\xdd", u("ｱﾝ")},                      // half-width katakana
        {"\x81\x60\x81\x5b\x81\x7c", u("～ー－")},  // the code page's own choices
        {"\x87\x40\xfa\x40\xfa\x5c", u("①ⅰ纊")},    // NEC and IBM extensions
        {b("\x1a\x1c\x7f\x00\x02\x03", 6), QString::fromLatin1(b("\x1a\x1c\x7f\x00\x02\x03", 6))},
        {"KC:01=\x96\xb3\x82\xb5,CRLF\r\n", u("KC:01=無し,CRLF\r\n")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextCodec::toUnicode(c.bytes), c.text) << c.bytes.toHex(' ').constData();
        EXPECT_EQ(TextCodec::fromUnicode(c.text), c.bytes) << c.bytes.toHex(' ').constData();
    }
}

TEST(TextCodec, DuplicatesOfTheCodePageEncodeToItsPreferredBytes) {
    // The NEC-selected rows repeat characters of the IBM rows (ED 40 and
    // FA 5C are both U+7E8A; 81 CA and FA 54 both U+FFE2); reading takes
    // either, writing gives the one the code page prefers.
    EXPECT_EQ(TextCodec::toUnicode("\xed\x40\xfa\x5c"), u("纊纊"));
    EXPECT_EQ(TextCodec::fromUnicode(u("纊")), "\xfa\x5c");
    EXPECT_EQ(TextCodec::toUnicode("\x81\xca\xfa\x54"), u("￢￢"));
    EXPECT_EQ(TextCodec::fromUnicode(u("￢")), "\x81\xca");
}

TEST(TextCodec, InvalidBytesBecomeReplacementCharacters) {
    const QString r(QChar(0xFFFD));
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"\x80", r},
        {"\xa0", r},
        {"\xfd\xfe\xff", r + r + r},
        {"a\x82", "a" + r},                               // unfinished at the end
        {"\x82 z", r + " z"},                             // lead byte without a trail byte
        {"\x85\x40", r + "@"},                            // unassigned; the ASCII byte survives
        {"\x85\x9f", r},                                  // unassigned, one character
        {"\x96\xb3\xff\x82\xb5", u("無") + r + u("し")},  // the neighbours survive
        {"\x1a\x80", "\x1a" + r},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextCodec::toUnicode(c.bytes), c.text) << c.bytes.toHex(' ').constData();
}

TEST(TextCodec, UnencodableCharactersBecomeQuestionMarks) {
    const struct {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {u("é"), "?"},
        {u("€5"), "?5"},
        {u("😀"), "?"},  // one character, one mark
        {QString(QChar(0xD800)) + "x", "?x"},
        {u("無é\x1aし"), "\x96\xb3?\x1a\x82\xb5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextCodec::fromUnicode(c.text), c.bytes) << c.text.toStdString();
}

TEST(TextCodec, EveryThreadAndEveryTimeConvertsAlike) {
    // Characters are remembered after their first conversion, per thread:
    // a remembered invalid or unencodable one must stay so, and a thread that
    // starts afresh must get what the others got.
    const QByteArray bytes("\x96\xb3\x85\x40\x82\xb5\xff\xb1", 8);
    const QString text = u("無し€ｱ😀");
    const QString decoded = TextCodec::toUnicode(bytes);
    const QByteArray encoded = TextCodec::fromUnicode(text);
    EXPECT_EQ(decoded, u("無\uFFFD@し\uFFFDｱ"));
    EXPECT_EQ(encoded, "\x96\xb3\x82\xb5?\xb1?");
    std::vector<QString> decodedThere(4);
    std::vector<QByteArray> encodedThere(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < decodedThere.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                decodedThere[t] = TextCodec::toUnicode(bytes);
                encodedThere[t] = TextCodec::fromUnicode(text);
            }
        });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < decodedThere.size(); ++t) {
        EXPECT_EQ(decodedThere[t], decoded) << t;
        EXPECT_EQ(encodedThere[t], encoded) << t;
    }
    EXPECT_EQ(TextCodec::toUnicode(bytes), decoded);
    EXPECT_EQ(TextCodec::fromUnicode(text), encoded);
}

}  // namespace
