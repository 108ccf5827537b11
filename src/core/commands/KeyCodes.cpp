#include "core/commands/KeyCodes.h"

#include "core/commands/Commands.h"
#include "core/commands/Numbers.h"

namespace {

// Byte at 1-based position `pos` as a digit value, or -1 when the line is
// shorter or the byte is no digit.
int digitAt(const QByteArray& line, qsizetype pos) {
    if (pos < 1 || pos > line.size()) return -1;
    const char c = line.at(pos - 1);
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

}  // namespace

int DelimiterCode(const QByteArray& cellText) {
    // Only the four codes the receiver knows; "NONE" is a display text.
    for (int code = 0; code < 4; ++code)
        if (cellText == DelimiterNames[code]) return code;
    return 0;
}

int RepeatCode(const QByteArray& cellText) {
    return cellText == RepeatNames[1] ? 1 : 0;
}

QByteArray DelimiterName(int code) {
    return DelimiterNames[code >= 0 && code < int(DelimiterNames.size()) ? code : 0];
}

QByteArray RepeatName(int code) {
    return RepeatNames[code >= 0 && code < int(RepeatNames.size()) ? code : 0];
}

int KeyNumberOfLine(const QByteArray& line, int notANumber) {
    return ParseWholeNumber(line.mid(3, 2)).value_or(notANumber);
}

QByteArray KeyCodeWriteLine(int key, const KeyCodeRow& row) {
    return Cmd::KeyCodeWrite(key, row.txCode, DelimiterCode(row.delimit), RepeatCode(row.repeat));
}

std::optional<KeyCodeReply> ParseKeyCodeReply(const QByteArray& renderedLine) {
    const int key = KeyNumberOfLine(renderedLine, 0);
    if (key < 1 || key > kKeyCount) return std::nullopt;

    // Everything is found from the first ",DLM:", even one inside the code
    // text; positions below are 1-based byte positions.
    const qsizetype found = renderedLine.indexOf(Cmd::kKeyDelimiter);
    if (found < 0) return std::nullopt;
    const qsizetype b = found + 1;

    KeyCodeReply reply;
    reply.key = key;
    // ",DLM:" at position 9 or earlier: nothing stands between the quotes.
    if (b <= 9) {
        reply.clear = true;
        return reply;
    }
    // The code runs from position 8 to the byte before the quote at b - 1.
    reply.txCode = renderedLine.mid(7, b - 9);
    reply.delimit = DelimiterName(digitAt(renderedLine, b + 5));
    reply.repeat = RepeatName(digitAt(renderedLine, b + 11));
    return reply;
}
