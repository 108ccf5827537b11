/*
 * Reads the program's arguments into a checked CommandLine and answers questions about it
 * afterwards. parse() gathers the declarations from the command table, lets Qt split the
 * arguments, then normalises and checks the values and keeps one entry in given_ for each option
 * that was given. ReadCommonOptions() and isSet() look options up in that list, so they run only
 * after it is filled. passedOn() goes the other way and turns the entries back into arguments for
 * another process.
 */
#include "cli/CommandLine.h"

#include <QCommandLineParser>
#include <algorithm>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "core/commands/Numbers.h"

namespace {

// The options' spelling as the user typed it, for a message.
QString optionText(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// A zero letter gives no short name, and a null value makes a plain flag, for which the parser
// later returns an empty list of values.
QCommandLineOption parserOption(const Option& option) {
    QStringList names;
    if (option.letter) names << QString(QLatin1Char(option.letter));
    names << QLatin1String(option.name);
    return option.value ? QCommandLineOption(names, {}, QLatin1String(option.value))
                        : QCommandLineOption(names);
}

}  // namespace

// Compares names, not pointers, so an option that two commands declare separately is found through
// either declaration. The result points into given_ and holds only while that list is unchanged.
const CommandLine::Given* CommandLine::find(const QString& name) const {
    for (const Given& g : given_)
        if (name == QLatin1String(g.option->name)) return &g;
    return nullptr;
}

QStringList CommandLine::values(const Option& option) const {
    const Given* g = find(QLatin1String(option.name));
    return g ? g->values : QStringList();
}

int CommandLine::number(const Option& option, int fallback) const {
    if (!isSet(option)) return fallback;
    // The fallback serves twice: for an option not given, and for a value that does not parse.
    return ParseWholeNumber(value(option).toLatin1()).value_or(fallback);
}

QStringList CommandLine::passedOn(Declared which) const {
    QStringList args;
    for (const Given& g : given_) {
        if (!g.option->passedOn || g.common != (which == Declared::ForEveryCommand)) continue;
        if (!g.option->value) args << g.option->spelling();
        // Option and value stay one argument. An option given twice is passed on twice in the same
        // order, so the last value wins there as it does here.
        for (const QString& v : g.values) args << g.option->spelling() + QLatin1Char('=') + v;
    }
    return args;
}

std::optional<CommandLine> CommandLine::parse(const QStringList& args) {
    // Every option once, whichever commands declare it (a command's own
    // declaration of one that another declares too is the same option).
    const QList<DeclaredOption> declared = DeclaredOptions();
    QList<DeclaredOption> distinct;
    for (const DeclaredOption& d : declared)
        if (std::none_of(distinct.cbegin(), distinct.cend(), [&d](const DeclaredOption& e) {
                // The first declaration of a name is kept. DeclaredOptions() lists the common ones
                // first, so a common option stays marked as common; Qt would refuse a second
                // option of the same name with a warning.
                return qstrcmp(e.option->name, d.option->name) == 0;
            }))
            distinct << d;

    QCommandLineParser parser;
    // "-jp PORT" is -j and -p; a long option always takes two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    for (const DeclaredOption& d : distinct) parser.addOption(parserOption(*d.option));
    // parse() only reports failure, whereas process() would print Qt's own message and end the
    // program.
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            PrintError(QStringLiteral("unknown option %1 (see vserlnk --help; -- ends the options)")
                           .arg(optionText(unknown.first())));
        } else {
            // A value left out: Qt's own sentence says which option.
            QString why = parser.errorText();
            // Fits Qt's sentence to the other messages: "Missing value after '-p'." becomes
            // "missing value after '-p'".
            if (why.endsWith('.')) why.chop(1);
            PrintError(why.left(1).toLower() + why.mid(1));
        }
        return std::nullopt;
    }

    CommandLine o;
    for (const DeclaredOption& d : distinct) {
        const Option& option = *d.option;
        const QString name = QLatin1String(option.name);
        if (!parser.isSet(name)) continue;
        QStringList values = parser.values(name);
        // A normalised option keeps one value, the last. last() needs a non-empty list, so normal
        // belongs only on options that take a value.
        if (option.normal) values = QStringList{option.normal(values.last())};
        // Without many only the last value is checked: of --baud 0 --baud 9600, only 9600 is. A
        // flag has no values and skips the loop.
        for (const QString& v : option.many ? values : values.mid(values.size() - 1)) {
            QString why = option.check ? option.check(option, v) : QString();
            if (why.isEmpty()) why = NotAChoice(option, v);
            if (!why.isEmpty()) {
                PrintError(why);
                return std::nullopt;
            }
        }
        // Only the pointer is kept, so the declarations must outlive the CommandLine.
        o.given_.append(Given{&option, d.command == nullptr, values});
    }
    const std::optional<CommonOptions> common = ReadCommonOptions(o);
    if (!common) return std::nullopt;
    o.common = *common;

    o.positional = parser.positionalArguments();
    if (!o.positional.isEmpty()) o.command = o.positional.takeFirst();
    if (const qsizetype end = args.indexOf(QStringLiteral("--")); end >= 0)
        o.afterDashes = args.mid(end + 1);

    // A command whose options no other command line may hold, not even a
    // watch's job: all of them named at once.
    for (const Command* c : AllCommands()) {
        if (o.command == QLatin1String(c->word)) continue;
        QStringList own;
        bool given = false;
        for (const Option* option : c->options) {
            if (option->elsewhere != Elsewhere::RefusedAtOnce) continue;
            own << option->spelling();
            given = given || o.isSet(*option);
        }
        if (given) {
            PrintError(BelongsTo(own, {QLatin1String(c->word)}));
            return std::nullopt;
        }
    }
    return o;
}
