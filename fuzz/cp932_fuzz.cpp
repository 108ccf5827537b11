// Code page 932 text: decoding never fails, and after one decode-encode
// round the text is stable; text that decoded without a replacement
// character comes back unchanged.
//
// Input: bytes as they come from the line, a file or the settings.
#include <QByteArray>
#include <QString>

#include "FuzzCheck.h"
#include "platform/TextCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = TextCodec::toUnicode(bytes);
    const QByteArray encoded = TextCodec::fromUnicode(text);
    const QString again = TextCodec::toUnicode(encoded);
    if (!text.contains(QChar::ReplacementCharacter)) FUZZ_CHECK(again == text);
    FUZZ_CHECK(TextCodec::fromUnicode(again) == encoded);
    FUZZ_CHECK(TextCodec::toUnicode(TextCodec::fromUnicode(again)) == again);
    // Text typed into a widget: whatever the operator types, the bytes it
    // becomes are valid code page 932 ("?" where the code page has no
    // character), never something that decodes to a replacement character.
    const QString typed = QString::fromUtf8(bytes);
    FUZZ_CHECK(
        !TextCodec::toUnicode(TextCodec::fromUnicode(typed)).contains(QChar::ReplacementCharacter));
    return 0;
}
