// The receiver's replies: the key-code reply, the version reply's setup mode
// and line parameters, and the numbers inside them, each against a plain
// reading of its layout.
//
// Input: one received line as the router renders it.
#include <QByteArray>
#include <climits>
#include <optional>

#include "FuzzCheck.h"
#include "core/commands/KeyCodes.h"
#include "core/commands/Numbers.h"
#include "core/commands/VersionReply.h"

namespace {

// An optional sign and at least one decimal digit, within the range of int.
std::optional<int> referenceNumber(const QByteArray& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > 1LL + INT_MAX) return std::nullopt;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return int(value);
}

// Character `pos` (from 1) as a digit, -1 when missing or not a digit.
int digitAt(const QByteArray& line, qsizetype pos) {
    if (pos < 1 || pos > line.size()) return -1;
    const char c = line[pos - 1];
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

void checkKeyCodeReply(const QByteArray& line) {
    const std::optional<KeyCodeReply> got = ParseKeyCodeReply(line);
    const int n = referenceNumber(line.mid(3, 2)).value_or(0);
    const qsizetype b = line.indexOf(",DLM:") + 1;  // 0: none
    if (n < 1 || n > 70 || b == 0) {
        FUZZ_CHECK(!got);
        return;
    }
    FUZZ_CHECK(got);
    FUZZ_CHECK(got->key == n);
    if (b <= 9) {
        FUZZ_CHECK(got->clear && got->txCode.isEmpty() && got->delimit.isEmpty() &&
                   got->repeat.isEmpty());
        return;
    }
    static const char* const kDelimiters[] = {"CRLF", "CR", "LF", "ETX", "NONE"};
    static const char* const kRepeats[] = {" - ", "Rep"};
    const int d = digitAt(line, b + 5);
    const int r = digitAt(line, b + 11);
    FUZZ_CHECK(!got->clear);
    FUZZ_CHECK(got->txCode == line.mid(7, b - 9));
    FUZZ_CHECK(got->delimit == kDelimiters[d >= 0 && d <= 4 ? d : 0]);
    FUZZ_CHECK(got->repeat == kRepeats[r == 1 ? 1 : 0]);
}

void checkVersionReply(const QByteArray& line) {
    FUZZ_CHECK(InSetupMode(line) == line.contains("Bps:"));
    const ReceiverLineParameters p = ParseLineParameters(line);
    const qsizetype at = line.indexOf("Bps:");
    // The rate: the decimal digits right after "Bps:", at most six; 115200
    // when there are none.
    int rate = 115200;
    if (at >= 0) {
        const QByteArray field = line.mid(at + 4, 6);
        qsizetype digits = 0;
        while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9') ++digits;
        if (digits > 0) rate = referenceNumber(field.left(digits)).value_or(-1);
    }
    FUZZ_CHECK(p.baudRate == rate);

    QByteArray parity;
    if (line.contains("P_NONE")) parity = "NONE";
    if (line.contains("P_ODD")) parity = "ODD";
    if (line.contains("P_EVEN")) parity = "EVEN";
    FUZZ_CHECK(p.parity == parity);
    FUZZ_CHECK(p.stopBits == (line.contains("S1") ? 1 : 2));
    FUZZ_CHECK(p.rts == line.contains("RTS_ON"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    FUZZ_CHECK(ParseWholeNumber(line) == referenceNumber(line));
    FUZZ_CHECK(KeyNumberOfLine(line, -7) == referenceNumber(line.mid(3, 2)).value_or(-7));
    checkKeyCodeReply(line);
    checkVersionReply(line);
    return 0;
}
