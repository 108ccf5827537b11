/*
 * Turns the program's arguments into a CommandLine. Qt's parser splits them, then the values are
 * checked in turn, and the first bad one prints a message and ends the reading with nothing. The
 * options as typed go into given_ first, under their long names; later steps replace some entries
 * there with a tidied value and put shared settings into common. CommandLine::number answers from
 * given_, while ShownProgress works from the common options alone.
 */
#include "cli/CommandLine.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <algorithm>

#include "cli/Output.h"
#include "cli/PortSelection.h"
#include "core/commands/Numbers.h"
#include "core/journal/Journal.h"
#include "core/journal/JournalServer.h"

namespace {

// The options' spelling as the user typed it, for a message.
QString optionText(const QString& name) {
    // Qt hands over the name without its dashes, so the length decides: "x" becomes "-x", "bud"
    // becomes "--bud".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

}  // namespace

// The order of the tests is the precedence: --quiet beats --progress, and --progress beats the
// child's silence. The last point matters because ChildArguments hands the parent's choice down as
// --progress=; a child without it shows nothing.
ProgressMode ShownProgress(const CommonOptions& o) {
    if (o.quiet) return ProgressMode::None;
    if (o.progress) return *o.progress;
    if (o.child) return ProgressMode::None;
    // No port at all counts like one port, since a search then looks for a single receiver. With
    // --json there is no bar even on a terminal.
    if (o.ports.size() <= 1 && !o.json && ::isatty(STDERR_FILENO)) return ProgressMode::Bar;
    return ProgressMode::Lines;
}

// The text is converted at the time of asking, and the fallback also stands in for text that is no
// whole number.
int CommandLine::number(const QString& name, int fallback) const {
    if (!isSet(name)) return fallback;
    return ParseWholeNumber(value(name).toLatin1()).value_or(fallback);
}

// The first element is taken as the program's name and skipped by Qt. The parser's parse() is used
// rather than process(), which would print and exit by itself on an error.
std::optional<CommandLine> CommandLine::parse(const QStringList& args) {
    QCommandLineParser parser;
    // "-jp PORT" is -j and -p; a long option always takes two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Where an option has two names the long one comes last: names().last() is the key in given_
    // and the name shown in messages, so a new option must keep that order.
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"V", "version"});
    const QCommandLineOption verbose(QStringList{"v", "verbose"});
    const QCommandLineOption quiet(QStringList{"q", "quiet"});
    // The third argument, the value's name, is what makes an option take a value; one without it
    // is a plain flag.
    const QCommandLineOption progress("progress", {}, "MODE");
    const QCommandLineOption check("check");
    const QCommandLineOption port(QStringList{"p", "port"}, {}, "P");
    const QCommandLineOption baud(QStringList{"b", "baud"}, {}, "N");
    const QCommandLineOption json(QStringList{"j", "json"});
    const QCommandLineOption parity("parity", {}, "P");
    const QCommandLineOption stopBits("stop-bits", {}, "N");
    const QCommandLineOption quietMs("quiet-ms", {}, "N");
    const QCommandLineOption timeout("timeout", {}, "S");
    const QCommandLineOption verify("verify");
    const QCommandLineOption force("force");
    const QCommandLineOption probe("probe");
    const QCommandLineOption child("child");                  // between a batch and its children
    const QCommandLineOption knownId("known-id", {}, "HEX");  // between a watch and its jobs
    const QCommandLineOption match("match", {}, "PATTERN");
    const QCommandLineOption again("again");
    const QCommandLineOption csv("csv");
    const QCommandLineOption receiver("receiver", {}, "ID");
    const QCommandLineOption since("since", {}, "DATE");
    const QCommandLineOption model("model", {}, "M");
    const QCommandLineOption claims("claims", {}, "FILE");  // between a run and its jobs
    const QCommandLineOption fromStdin("from-stdin");       // the file is standard input's copy
    const QCommandLineOption journalServer("journal-server", {}, "CONNINFO");
    const QCommandLineOption server("server");
    const QCommandLineOption station("station", {}, "NAME");
    const QCommandLineOption sha256("sha256", {}, "HEX");
    // The parser learns its options from these two lists, and given_ is filled from them too. An
    // option declared above but put in neither would be refused as unknown.
    const QList<QCommandLineOption> first{help,    version, port,   baud,  json,  parity, stopBits,
                                          quietMs, timeout, verify, force, probe, child,  knownId};
    const QList<QCommandLineOption> second{verbose, quiet,    progress, check, match,  again,
                                           csv,     receiver, since,    model, claims, fromStdin,
                                           journalServer, server, station, sha256};
    parser.addOptions(first);
    parser.addOptions(second);
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            PrintError(QStringLiteral("unknown option %1 (see vserlnk --help; -- ends the options)")
                           .arg(optionText(unknown.first())));
        } else {
            // A value left out: Qt's own sentence says which option.
            QString why = parser.errorText();
            // Fits Qt's sentence to the style of the other messages: "Missing value after
            // '--port'." becomes "missing value after '--port'".
            if (why.endsWith('.')) why.chop(1);
            PrintError(why.left(1).toLower() + why.mid(1));
        }
        return std::nullopt;
    }

    CommandLine o;
    // A flag is stored with an empty list, so it is the presence of the key, not a value, that
    // isSet tests. This runs before the receiver and model checks, whose inserts replace the raw
    // entry.
    for (const QList<QCommandLineOption>& options : {first, second})
        for (const QCommandLineOption& option : options)
            if (parser.isSet(option)) o.given_.insert(option.names().last(), parser.values(option));
    // Help and version are just noted here; the checks below still run, so --help beside a bad
    // --baud ends in the error.
    o.help = parser.isSet(help);
    o.version = parser.isSet(version);
    CommonOptions& c = o.common;
    c.json = parser.isSet(json);
    c.child = parser.isSet(child);
    c.knownId = QByteArray::fromHex(parser.value(knownId).toLatin1());
    c.claims = parser.value(claims);
    c.fromStdin = parser.isSet(fromStdin);
    if (parser.isSet(journalServer)) {
        // Checked here, and never repeated: it must not hold a password.
        QString why;
        if (!JournalServer::parse(parser.value(journalServer), &why)) {
            PrintError(QStringLiteral("--journal-server: %1").arg(why));
            return std::nullopt;
        }
        c.journalServer = parser.value(journalServer);
    }
    // The time is parsed here as a test and the result dropped; given_ keeps the text as typed.
    if (parser.isSet(since) && !Journal::parseTime(parser.value(since))) {
        PrintError(QStringLiteral("--since takes a date or a time (2026-12-15, '2026-12-15 09:30', "
                                  "2026-12-15T09:30:00Z), not '%1'")
                       .arg(parser.value(since)));
        return std::nullopt;
    }
    if (parser.isSet(receiver)) {
        // Trimmed before the test, so an id of blanks alone is refused as well; the trimmed id
        // then replaces the typed one in given_.
        const QString id = parser.value(receiver).trimmed();
        if (id.isEmpty()) {
            PrintError(QStringLiteral("--receiver needs a device id"));
            return std::nullopt;
        }
        o.given_.insert(QStringLiteral("receiver"), {id});
    }
    c.verbose = parser.isSet(verbose);
    c.quiet = parser.isSet(quiet);
    if (c.quiet && c.verbose) {
        PrintError(QStringLiteral("--quiet or --verbose, not both"));
        return std::nullopt;
    }
    c.portsGiven = parser.isSet(port);
    if (parser.isSet(progress)) {
        c.progress = ProgressModeOfWord(parser.value(progress));
        // Without this return an unknown word would leave progress empty, which ShownProgress
        // reads as "not asked for".
        if (!c.progress) {
            PrintError(QStringLiteral("--progress is lines, json or none"));
            return std::nullopt;
        }
    }
    // The order given is kept, and RunBatch returns its results in that order.
    for (const QString& p : parser.values(port)) {
        if (p.isEmpty()) {
            PrintError(QStringLiteral("--port needs a name"));
            return std::nullopt;
        }
        c.ports << PortName(p);
    }
    // A script may name its receiver once, in the environment.
    if (c.ports.isEmpty() && !qEnvironmentVariableIsEmpty("VSERLNK_PORT"))
        c.ports << PortName(qEnvironmentVariable("VSERLNK_PORT"));

    // Prints its own message on failure, so a caller just returns nothing. "9600" gives 9600; "0",
    // "-5" and "fast" are refused.
    auto number = [&parser](const QCommandLineOption& option) -> std::optional<int> {
        const QString text = parser.value(option);
        const std::optional<int> n = ParseWholeNumber(text.toLatin1());
        if (!n || *n <= 0) {
            PrintError(QStringLiteral("--%1 needs a positive number, not '%2'")
                           .arg(option.names().last(), text));
            return std::nullopt;
        }
        return n;
    };
    if (parser.isSet(baud)) {
        const auto n = number(baud);
        if (!n) return std::nullopt;
        c.line.baudRate = *n;
    }
    if (parser.isSet(stopBits)) {
        const auto n = number(stopBits);
        if (!n) return std::nullopt;
        // The helper lets every positive number through, so 3 gets as far as this test.
        if (*n != 1 && *n != 2) {
            PrintError(QStringLiteral("--stop-bits is 1 or 2"));
            return std::nullopt;
        }
        c.line.stopBits = *n;
    }
    // These two have no field in common: they are tested here and read later from given_ through
    // CommandLine::number, with a fallback.
    if (parser.isSet(quietMs) && !number(quietMs)) return std::nullopt;
    if (parser.isSet(timeout) && !number(timeout)) return std::nullopt;
    if (parser.isSet(model)) {
        // Compared and stored in capitals, so "kq24" is found in the list and value("model") gives
        // "KQ24".
        const QByteArray m = parser.value(model).toUpper().toLatin1();
        if (!QByteArrayList{"IR", "KQ24", "920D", "ENOC"}.contains(m)) {
            PrintError(QStringLiteral("--model is IR, KQ24, 920D or ENOC"));
            return std::nullopt;
        }
        o.given_.insert(QStringLiteral("model"), {QString::fromLatin1(m)});
    }
    if (parser.isSet(parity)) {
        const QString p = parser.value(parity).toUpper();
        if (p != QLatin1String("NONE") && p != QLatin1String("ODD") && p != QLatin1String("EVEN")) {
            PrintError(QStringLiteral("--parity is NONE, ODD or EVEN"));
            return std::nullopt;
        }
        c.line.parity = p.toLatin1();
    }
    o.positional = parser.positionalArguments();
    // Taking the command word off leaves positional with just the words after it.
    if (!o.positional.isEmpty()) o.command = o.positional.takeFirst();
    // A watch's job is everything after its "--", options included; they
    // are the job's, read when the watch starts.
    if (o.command == QLatin1String("watch")) {
        // Qt counts everything after the first "--" as positional words, so the job's words also
        // stand at the end of positional and are cut off there by their number. With "watch --
        // table read f", jobWords gets three words and positional goes from three to none. In "--
        // watch x" the command itself follows the dashes: two job words against one positional
        // word, and the max keeps the size from becoming -1.
        const qsizetype end = args.indexOf(QStringLiteral("--"));
        if (end >= 0) {
            o.jobWords = args.mid(end + 1);
            o.positional.resize(std::max<qsizetype>(0, o.positional.size() - o.jobWords.size()));
        }
    } else if (parser.isSet(match) || parser.isSet(again)) {
        // Also reached when no command word was given at all.
        PrintError(QStringLiteral("--match and --again belong to 'watch'"));
        return std::nullopt;
    }
    return o;
}
