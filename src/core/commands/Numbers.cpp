/*
 * Reads a signed decimal number strictly, giving nothing for text that is empty, a sign alone or
 * outside the range of int.
 */
#include "core/commands/Numbers.h"

#include <limits>

std::optional<int> ParseWholeNumber(const QByteArray& text) {
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text.at(0) == '-';
    if (!text.isEmpty() && (text.at(0) == '-' || text.at(0) == '+')) i = 1;
    if (i >= text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9') return std::nullopt;
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is;
        // "-2147483648" passes, "2147483648" does not.
        value = value * 10 + (c - '0');
        // The magnitude of the most negative number is one more than the largest.
        if (value > std::numeric_limits<int>::max() + (negative ? 1LL : 0LL)) return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}
