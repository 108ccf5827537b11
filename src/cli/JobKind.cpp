/*
 * Translates job kinds to their command-line words and back through one table, so both directions
 * follow the same rows.
 */
#include "cli/JobKind.h"

namespace {

struct KindWords {
    JobKind kind;
    const char* command;
    const char* sub;  // nullptr: the command word alone
};
const KindWords kKindWords[] = {
    {JobKind::Version, "version", nullptr},    {JobKind::Send, "send", nullptr},
    {JobKind::TableWrite, "table", "write"},   {JobKind::TableRead, "table", "read"},
    {JobKind::TableVerify, "table", "verify"}, {JobKind::Firmware, "firmware", nullptr},
    {JobKind::Identify, "identify", nullptr},
};

}  // namespace

QStringList JobWords(JobKind kind) {
    for (const KindWords& k : kKindWords) {
        if (k.kind != kind) continue;
        QStringList words{QLatin1String(k.command)};
        if (k.sub) words << QLatin1String(k.sub);
        return words;
    }
    // Probe and CheckImage have no row and end here, which makes their JobName an empty string.
    return {};
}

QString JobName(JobKind kind) {
    return JobWords(kind).join(QLatin1Char(' '));
}

std::optional<JobKind> JobKindOfWords(const QString& command, const QString& next) {
    // A row without a sub-word ignores `next`: "send" "write" gives Send, while "table" with an
    // empty `next` matches no row.
    for (const KindWords& k : kKindWords)
        if (command == QLatin1String(k.command) && (!k.sub || next == QLatin1String(k.sub)))
            return k.kind;
    return std::nullopt;
}
