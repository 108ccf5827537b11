// The options as the commands declare them, held against what a user reads
// and types: the help, the manual page and the shell completion. An option
// declared without them, or one they name that no command declares, fails
// here; the options only between a run and its processes are in none.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include "CliFixture.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"

#ifndef VSL_CLI_MAN_PAGE
#error "VSL_CLI_MAN_PAGE names the command-line tool's manual page in the source tree"
#endif
#ifndef VSL_CLI_COMPLETION
#error "VSL_CLI_COMPLETION names the bash completion script in the source tree"
#endif

namespace {

using DeclaredOptionsTest = CliFixture;

// How a user types an option: "--port", and "-p" where it has a letter.
QStringList spellings(const Option& option) {
    QStringList s{option.spelling()};
    if (option.letter) s << QStringLiteral("-") + QLatin1Char(option.letter);
    return s;
}

// The options a user may give, by the word of the command that declares
// them ("" for those every command takes).
QMap<QString, QSet<QString>> userOptions() {
    QMap<QString, QSet<QString>> byCommand;
    for (const DeclaredOption& d : DeclaredOptions()) {
        if (d.option->internal) continue;
        const QString word = d.command ? QLatin1String(d.command->word) : QLatin1String("");
        for (const QString& s : spellings(*d.option)) byCommand[word] << s;
    }
    return byCommand;
}

QSet<QString> all(const QMap<QString, QSet<QString>>& byCommand) {
    QSet<QString> every;
    for (const QSet<QString>& options : byCommand) every += options;
    return every;
}

QStringList sorted(const QSet<QString>& set) {
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

// The options a help names on its lines indented by two (a command's or an
// option's first line), before the gap that begins the description.
QSet<QString> helpOptions(const QByteArray& help) {
    static const QRegularExpression head(QStringLiteral("^  ([^ ].*?)(  |$)"),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression option(
        QStringLiteral("(?:^|[][ ,|])(--?[A-Za-z][A-Za-z0-9-]*)"));
    QSet<QString> found;
    for (auto line = head.globalMatch(QString::fromUtf8(help)); line.hasNext();)
        for (auto o = option.globalMatch(line.next().captured(1)); o.hasNext();)
            found << o.next().captured(1);
    return found;
}

// The options `text` names as words of their own.
QSet<QString> namedOptions(const QString& text) {
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])(--?[A-Za-z][A-Za-z0-9-]*)"));
    QSet<QString> found;
    for (auto o = option.globalMatch(text); o.hasNext();) found << o.next().captured(1);
    return found;
}

// What bash offers completing the last of `words` (the first is the program).
QStringList offered(const QStringList& words) {
    QProcess bash;
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("-c"),
                           QStringLiteral("source \"$1\"; shift; COMP_WORDS=(\"$@\"); "
                                          "COMP_CWORD=$(($# - 1)); _vserlnk; "
                                          "printf '%s\\n' \"${COMPREPLY[@]}\""),
                           QStringLiteral("_"), QStringLiteral(VSL_CLI_COMPLETION)} +
                   words);
    EXPECT_TRUE(bash.waitForFinished(20000));
    QStringList lines = QString::fromUtf8(bash.readAllStandardOutput()).split(u'\n');
    lines.removeAll(QString());
    return lines;
}

// An option given twice counts with the value that was checked, its last
// one: "--timeout=x --timeout=5" must not run without a time-out.
TEST_F(DeclaredOptionsTest, AnOptionGivenTwiceCountsWithItsLastValue) {
    const std::optional<CommandLine> line =
        CommandLine::parse({QStringLiteral("journal"), QStringLiteral("--station=first"),
                            QStringLiteral("--station=second"), QStringLiteral("-b"),
                            QStringLiteral("9600"), QStringLiteral("-b"), QStringLiteral("19200")});
    ASSERT_TRUE(line);
    for (const DeclaredOption& d : DeclaredOptions())
        if (QLatin1String(d.option->name) == QLatin1String("station"))
            EXPECT_EQ(line->value(*d.option), QStringLiteral("second"));
    EXPECT_EQ(line->common.line.baudRate, 19200);
}

TEST_F(DeclaredOptionsTest, TheHelpNamesTheOptionsDeclaredAndNoOther) {
    const QMap<QString, QSet<QString>> declared = userOptions();
    const Outcome whole = run({"--help"});
    ASSERT_EQ(whole.status, 0);
    EXPECT_EQ(sorted(helpOptions(whole.out)), sorted(all(declared)));
    // A command's own help names its own options.
    for (const Command* c : AllCommands()) {
        if (!c->usage) continue;
        const QString word = QLatin1String(c->word);
        const QSet<QString> shown = helpOptions(run({word, "--help"}).out);
        for (const QString& o : declared.value(word) + declared.value(QString()))
            EXPECT_TRUE(shown.contains(o)) << word.toStdString() << " --help: " << o.toStdString();
    }
}

TEST_F(DeclaredOptionsTest, TheManualPageDescribesTheOptionsDeclaredAndNoOther) {
    QFile file(QStringLiteral(VSL_CLI_MAN_PAGE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // As roff has it: "\-" a dash, "\fB" and the like a change of font.
    const QString page =
        QString::fromUtf8(file.readAll())
            .replace(QLatin1String("\\-"), QLatin1String("-"))
            .replace(QRegularExpression(QStringLiteral("\\\\f[BIRP]")), QLatin1String(" "));
    const QSet<QString> declared = all(userOptions());
    for (const QString& o : sorted(declared))
        EXPECT_TRUE(namedOptions(page).contains(o)) << "the manual page lacks " << o.toStdString();
    // What the synopsis shows and the list of options describes is declared.
    const qsizetype synopsis = page.indexOf(QLatin1String("\n.SH SYNOPSIS"));
    const qsizetype options = page.indexOf(QLatin1String("\n.SH OPTIONS"));
    ASSERT_GE(synopsis, 0);
    ASSERT_GE(options, 0);
    QString described =
        page.mid(synopsis, page.indexOf(QLatin1String("\n.SH "), synopsis + 1) - synopsis);
    const QString list =
        page.mid(options, page.indexOf(QLatin1String("\n.SH "), options + 1) - options);
    static const QRegularExpression entry(QStringLiteral("^\\.TP\\n(.*)$"),
                                          QRegularExpression::MultilineOption);
    for (auto e = entry.globalMatch(list); e.hasNext();) described += u'\n' + e.next().captured(1);
    for (const QString& o : sorted(namedOptions(described)))
        EXPECT_TRUE(declared.contains(o)) << "the manual page names " << o.toStdString();
}

TEST_F(DeclaredOptionsTest, TheCompletionOffersEachCommandItsOptions) {
    // Those every command takes without a command, a command's own after it.
    const QMap<QString, QSet<QString>> declared = userOptions();
    for (auto it = declared.cbegin(); it != declared.cend(); ++it) {
        QStringList words{"vserlnk"};
        if (!it.key().isEmpty()) words << it.key();
        QSet<QString> offers;
        for (QString o : offered(words + QStringList{"-"}))
            offers << o.remove(QRegularExpression("=$"));
        for (const QString& o : it.value())
            EXPECT_TRUE(offers.contains(o))
                << words.join(' ').toStdString() << " " << o.toStdString();
    }

    // An option of few values is offered them.
    for (const DeclaredOption& d : DeclaredOptions()) {
        if (d.option->choices.isEmpty()) continue;
        EXPECT_EQ(offered({"vserlnk", d.option->spelling(), ""}), d.option->choices)
            << d.option->name;
    }

    // The command is found behind every option, whether it takes a value or not.
    for (const DeclaredOption& d : DeclaredOptions()) {
        if (d.option->internal) continue;
        for (const QString& s : spellings(*d.option)) {
            QStringList words{"vserlnk", s};
            if (d.option->value) words << "X";
            EXPECT_EQ(offered(words << "table"
                                    << ""),
                      QStringList({"write", "read", "verify", "check"}))
                << words.join(' ').toStdString();
        }
    }
}

}  // namespace
