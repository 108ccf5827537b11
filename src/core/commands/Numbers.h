#pragma once
// Numbers inside received lines and typed fields: an optional sign and
// decimal digits, nothing else (no blanks, no hexadecimal).
#include <QByteArray>
#include <optional>

std::optional<int> ParseWholeNumber(const QByteArray& text);
