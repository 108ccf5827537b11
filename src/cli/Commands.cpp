/*
 * Holds the table of commands and answers what is asked of it: which command a word names, which
 * options exist, what the help says and what a mistyped word may have meant. AllCommands() fixes
 * the order that DeclaredOptions() and the help follow. For an unknown word, SayNoSuchCommand()
 * goes through DidYouMean() to Nearest(), which ranks the shown words by edit distance.
 * OwnOptionsFit() works on a line that has already been parsed.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <vector>

#include "cli/Output.h"

namespace {

// The words that did-you-mean offers.
QStringList shownWords() {
    QStringList words;
    for (const Command* c : AllCommands())
        if (c->usage) words << QLatin1String(c->word);
    return words;
}

const char* const kUsageHead = "Usage: vserlnk COMMAND [OPTIONS] [--] [ARGUMENTS]\n\nCommands:\n";

const char* const kOptionsHead = "\nOptions (also as --option=value; -- ends the options):\n";

const char* const kUsageEnd =
    "\n"
    "Exit status: 0 all succeeded, 1 a receiver failed, refused or did not answer,\n"
    "2 wrong usage or a file that cannot be read (or an image for another model),\n"
    "3 a port could not be opened or vanished (cable pulled), 4 the output could not\n"
    "be written (a full disk, a closed standard output), 130 (SIGINT, Ctrl-C),\n"
    "143 (SIGTERM) or 141 (SIGPIPE, the reader of the output gone): stopped; only\n"
    "the lines that put the receiver back were sent after it, and the message says\n"
    "where it was left.\n";

}  // namespace

const QList<const Command*>& AllCommands() {
    // Only addresses are stored here, but the commands themselves hold lists built at start-up, so
    // code that reads c->options must not run before main.
    static const QList<const Command*> commands{&kPortsCommand, &kVersionCommand, &kIdentifyCommand,
                                                &kSendCommand,  &kTableCommand,   &kFirmwareCommand,
                                                &kWatchCommand, &kJournalCommand};
    return commands;
}

QList<DeclaredOption> DeclaredOptions() {
    QList<DeclaredOption> all;
    for (const Option* option : CommonOptionList().all()) all << DeclaredOption{option, nullptr};
    for (const Command* c : AllCommands())
        for (const Option* option : c->options) all << DeclaredOption{option, c};
    return all;
}

const Command* FindCommand(const QString& word) {
    for (const Command* c : AllCommands())
        if (word == QLatin1String(c->word)) return c;
    return nullptr;
}

void SayNoSuchCommand(const QString& word) {
    if (word.isEmpty())
        PrintError(QStringLiteral("no command given (see vserlnk --help)"));
    else
        PrintError(QStringLiteral("unknown command '%1'%2 (see vserlnk --help)")
                       .arg(word, DidYouMean(word, shownWords())));
}

// Computes the Levenshtein distance to each candidate: insertions, deletions and substitutions
// cost one each. The word is compared in lower case, the candidates as they are given.
QString Nearest(const QString& word, const QStringList& candidates) {
    const auto distance = [](const QString& a, const QString& b) {
        // One row is enough: row[j] is the distance from the part of a read so far to the first j
        // characters of b. Before any of a is read, that is j insertions.
        std::vector<qsizetype> row(size_t(b.size()) + 1);
        for (qsizetype j = 0; j <= b.size(); ++j) row[size_t(j)] = j;
        for (qsizetype i = 1; i <= a.size(); ++i) {
            qsizetype diagonal = row[0];
            row[0] = i;
            for (qsizetype j = 1; j <= b.size(); ++j) {
                // Saved before it is overwritten, because the next column needs the previous row's
                // value as its diagonal.
                const qsizetype above = row[size_t(j)];
                // The three terms are a deletion, an insertion, and a match or substitution.
                // "sned" against "send" costs two substitutions, so the distance is 2.
                row[size_t(j)] = std::min({row[size_t(j)] + 1, row[size_t(j - 1)] + 1,
                                           diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row.back();
    };
    QString best;
    // Starting at 3 with a strict comparison accepts two edits at most, and on a tie the earlier
    // candidate stays. "prt" is two insertions from "ports" and still finds it.
    qsizetype bestDistance = 3;
    for (const QString& c : candidates) {
        const qsizetype d = distance(word.toLower(), c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

QString DidYouMean(const QString& word, const QStringList& candidates) {
    const QString meant = Nearest(word, candidates);
    return meant.isEmpty() ? QString() : QStringLiteral(" (did you mean '%1'?)").arg(meant);
}

bool OwnOptionsFit(const CommandLine& line) {
    for (const Command* c : AllCommands()) {
        if (line.command == QLatin1String(c->word)) continue;
        for (const Option* option : c->options) {
            // Only options marked Refused count here; those marked RefusedAtOnce have already
            // ended CommandLine::parse(). The first one found is reported and the search stops.
            if (option->elsewhere != Elsewhere::Refused || !line.isSet(*option)) continue;
            PrintError(BelongsTo({option->spelling()}, {QLatin1String(c->word)}));
            return false;
        }
    }
    return true;
}

QByteArray UsageText(const QString& command) {
    QByteArray text = kUsageHead;
    const Command* one = FindCommand(command);
    // A command without a usage block gets the whole help, as does an unknown or empty word.
    if (one && one->usage) {
        text = QByteArray("Usage: vserlnk ") + one->word + " ...\n\n";
        text += one->usage;
    } else {
        for (const Command* c : AllCommands())
            if (c->usage) text += c->usage;
    }
    // The list of options: the first of those every command takes, the
    // commands' own that it describes, then the rest.
    QList<const Option*> listed = CommonOptionList().first;
    // The options of all commands are gathered even for one command's help, and those without a
    // help text drop out below. listed is a copy, so the shared common list stays unchanged; its
    // betweenRuns group is left out.
    for (const Command* c : AllCommands()) listed += c->options;
    listed += CommonOptionList().last;
    text += kOptionsHead;
    for (const Option* option : listed)
        if (option->help) text += option->help;
    return text + kUsageEnd;
}
