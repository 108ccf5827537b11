/*
 * Words the command line's complaints about options. The two checks return an empty string for a
 * value that passes, so a caller tests for emptiness before showing the text.
 */
#include "cli/Option.h"

#include <optional>

#include "core/commands/Numbers.h"

QString BelongsTo(const QStringList& spellings, const QStringList& owners) {
    QStringList quoted;
    for (const QString& owner : owners) quoted << QLatin1Char('\'') + owner + QLatin1Char('\'');
    const QLatin1String both(" and ");
    return spellings.join(both) +
           (spellings.size() > 1 ? QLatin1String(" belong to ") : QLatin1String(" belongs to ")) +
           quoted.join(both);
}

QString InCapitals(const QString& given) {
    return given.toUpper();
}

QString NotAChoice(const Option& option, const QString& value) {
    // Leaving early on an empty list also keeps last() below from being called on one.
    if (option.choices.isEmpty() || option.choices.contains(value)) return {};
    const QStringList before = option.choices.mid(0, option.choices.size() - 1);
    return QStringLiteral("%1 is %2 or %3")
        .arg(option.spelling(), before.join(QLatin1String(", ")), option.choices.last());
}

QString PositiveNumber(const Option& option, const QString& value) {
    const std::optional<int> n = ParseWholeNumber(value.toLatin1());
    // Text that is no number and a number below 1 get the same message: "0" parses, yet is refused
    // here.
    if (n && *n > 0) return {};
    return QStringLiteral("%1 needs a positive number, not '%2'").arg(option.spelling(), value);
}
