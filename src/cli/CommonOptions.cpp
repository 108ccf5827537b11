/*
 * Declares the options that all commands take and turns the given ones into a CommonOptions.
 * CommandLine::parse() reaches the declarations through DeclaredOptions(), checks each value
 * against them and then calls ReadCommonOptions(), which relies on those checks and refuses only
 * what conflicts in combination. ShownProgress() later works from the finished structure to settle
 * how progress appears.
 */
#include "cli/CommonOptions.h"

#include <unistd.h>

#include "cli/CommandLine.h"
#include "cli/Output.h"
#include "cli/PortSelection.h"
#include "core/commands/Numbers.h"
#include "core/journal/JournalServer.h"

namespace {

const Option kPort{
    .name = "port",
    .letter = 'p',
    .value = "P",
    .many = true,
    .check =
        [](const Option&, const QString& value) {
            // "--port=" arrives as an empty value rather than a missing one, so Qt does not report
            // it. With many set, this check runs on each port given.
            return value.isEmpty() ? QStringLiteral("--port needs a name") : QString();
        },
    .help =
        "  -p, --port P      a port: a path, a name under /dev (ttyUSB0, pts/1), a\n"
        "                    /dev/serial/by-id name, or COMn; may be given many times, each\n"
        "                    port is then served at the same time; without it, the port in\n"
        "                    VSERLNK_PORT, else the only receiver that answers a probe\n",
    .passedOn = false,  // each process is given its own
};
const Option kJson{
    .name = "json",
    .letter = 'j',
    .help =
        "  -j, --json        machine-readable results on standard output: one object\n"
        "                    for one port, an array for several (see the manual page)\n",
    .passedOn = false,  // a run's process always reports in JSON
};
// This help text also covers --parity and --stop-bits, whose declarations therefore carry none.
const Option kBaud{
    .name = "baud",
    .letter = 'b',
    .value = "N",
    .check = &PositiveNumber,
    .help =
        "  -b, --baud N, --parity NONE|ODD|EVEN, --stop-bits 1|2\n"
        "                    line settings instead of those of the window tool's settings file\n",
};
// parse() applies normal before it compares the choices, so the choices need only one spelling and
// the stored value is the normalised one.
const Option kParity{
    .name = "parity",
    .value = "P",
    .normal = &InCapitals,
    .choices = {"NONE", "ODD", "EVEN"},
};
const Option kStopBits{
    .name = "stop-bits",
    .value = "N",
    .check =
        [](const Option& option, const QString& value) {
            // The general number check goes first, so that a value that is no number gets that
            // message. A 3 passes it and is refused by the test for 1 or 2.
            if (QString why = PositiveNumber(option, value); !why.isEmpty()) return why;
            const int n = ParseWholeNumber(value.toLatin1()).value_or(0);
            return n == 1 || n == 2 ? QString() : QStringLiteral("--stop-bits is 1 or 2");
        },
};

const Option kProgress{
    .name = "progress",
    .value = "MODE",
    .choices = {"lines", "json", "none"},  // a bar is only ever chosen (ShownProgress)
    .help =
        "  --progress MODE   on standard error: lines (one per port and stage), json (one\n"
        "                    object per line: port, stage, done, total) or none; by default\n"
        "                    a bar with the share done and the time left on a terminal for\n"
        "                    one port, else lines\n",
    .passedOn = false,  // a run gives its processes the mode it shows (ShownProgress)
};
const Option kQuiet{
    .name = "quiet",
    .letter = 'q',
    .help =
        "  -q, --quiet       errors and the exit status only: no progress, no summary, no\n"
        "                    notes (what the command is for still goes to standard output:\n"
        "                    a version, replies, a table to -, JSON)\n",
    .passedOn = false,  // a run decides for its processes (a watch's are not quiet)
};
const Option kVerbose{
    .name = "verbose",
    .letter = 'v',
    .help =
        "  -v, --verbose     traces every line sent (>) and received (<) on standard\n"
        "                    error, with the seconds since the start and the port\n",
    .passedOn = false,  // a run decides for its processes (a watch's -v is its jobs')
};
const Option kJournalServer{
    .name = "journal-server",
    .value = "CONNINFO",
    // Checked here, and never repeated: it must not hold a password.
    .check =
        [](const Option&, const QString& value) {
            // Only whether the string parses matters here: the parsed server is dropped and the
            // text itself is kept in CommonOptions.
            QString why;
            return JournalServer::parse(value, &why) ? QString()
                                                     : QStringLiteral("--journal-server: ") + why;
        },
    .help =
        "  --journal-server CONNINFO\n"
        "                    the PostgreSQL journal server that the journal's rows go\n"
        "                    to after each job (postgresql://... or 'host=... dbname=...';\n"
        "                    the password only in ~/.pgpass, PGPASSFILE or PGPASSWORD);\n"
        "                    else VSERLNK_JOURNAL_SERVER, else Server= in the [Journal]\n"
        "                    section of the settings file; the station's name in the rows:\n"
        "                    VSERLNK_STATION, else Station= there, else the host name\n",
    .passedOn = false,  // the run forwards its jobs' rows itself
};
const Option kHelp{
    .name = "help",
    .letter = 'h',
    .help = "  -h, --help        this text; COMMAND --help: that command's part of it\n",
    .passedOn = false,
};
const Option kVersion{
    .name = "version",
    .letter = 'V',
    .help = "  -V, --version     the program's name and version\n",
    .passedOn = false,
};

// A run gives each process these itself (ChildArguments).
const Option kChild{.name = "child", .passedOn = false, .internal = true};
// Carries bytes as hex digits, which ReadCommonOptions() decodes.
const Option kKnownId{.name = "known-id", .value = "HEX", .passedOn = false, .internal = true};
const Option kClaims{.name = "claims", .value = "FILE", .passedOn = false, .internal = true};
const Option kFromStdin{.name = "from-stdin", .passedOn = false, .internal = true};

}  // namespace

// The parser learns of a common option only through these lists, so one declared above but left
// out of them would be reported as unknown. The third group is parsed like the others but stays
// out of the help, which uses only first and last.
const CommonOptionDeclarations& CommonOptionList() {
    static const CommonOptionDeclarations list{
        {&kPort, &kJson, &kBaud, &kParity, &kStopBits},
        {&kProgress, &kQuiet, &kVerbose, &kJournalServer, &kHelp, &kVersion},
        {&kChild, &kKnownId, &kClaims, &kFromStdin},
    };
    return list;
}

// Needs a line whose options have already been stored, since each lookup goes through them.
// Options not given leave the defaults of CommonOptions in place.
std::optional<CommonOptions> ReadCommonOptions(const CommandLine& line) {
    CommonOptions c;
    c.help = line.isSet(kHelp);
    c.version = line.isSet(kVersion);
    c.json = line.isSet(kJson);
    c.child = line.isSet(kChild);
    // An option not given yields an empty string and so an empty id. fromHex() skips characters
    // that are not hex digits instead of failing.
    c.knownId = QByteArray::fromHex(line.value(kKnownId).toLatin1());
    c.claims = line.value(kClaims);
    c.fromStdin = line.isSet(kFromStdin);
    c.journalServer = line.value(kJournalServer);
    c.verbose = line.isSet(kVerbose);
    c.quiet = line.isSet(kQuiet);
    // This runs inside CommandLine::parse(), so the conflict ends the program's reading of the
    // line whatever the command is, even together with --help.
    if (c.quiet && c.verbose) {
        PrintError(QStringLiteral("--quiet or --verbose, not both"));
        return std::nullopt;
    }
    // Stays false when the port comes from VSERLNK_PORT below, which lets callers tell the two
    // apart even though both fill ports.
    c.portsGiven = line.isSet(kPort);
    // Left unset when not given, so that ShownProgress() can tell a choice from a default.
    if (line.isSet(kProgress)) c.progress = ProgressModeOfWord(line.value(kProgress));
    for (const QString& p : line.values(kPort)) c.ports << PortName(p);
    // A script may name its receiver once, in the environment.
    if (c.ports.isEmpty() && !qEnvironmentVariableIsEmpty("VSERLNK_PORT"))
        c.ports << PortName(qEnvironmentVariable("VSERLNK_PORT"));
    // The checks have already refused values that are not positive numbers, so the 0 is only a
    // formal fallback. Each use is guarded by isSet(), since an option not given would also read
    // as 0.
    const auto number = [&line](const Option& option) {
        return ParseWholeNumber(line.value(option).toLatin1()).value_or(0);
    };
    // Each line setting is overridden on its own: -b 9600 alone leaves parity and stop bits as
    // they were.
    if (line.isSet(kBaud)) c.line.baudRate = number(kBaud);
    if (line.isSet(kStopBits)) c.line.stopBits = number(kStopBits);
    if (line.isSet(kParity)) c.line.parity = line.value(kParity).toLatin1();
    return c;
}

// The order of the tests is the order of precedence. --quiet beats an explicit --progress, and an
// explicit mode beats the silence of a child process, so a child started with --progress json
// reports while one without the option shows nothing.
ProgressMode ShownProgress(const CommonOptions& o) {
    if (o.quiet) return ProgressMode::None;
    if (o.progress) return *o.progress;
    if (o.child) return ProgressMode::None;
    // No port at all counts as one here, because the receiver is then searched for. Two ports on a
    // terminal, or one port with --json, get lines instead of a bar.
    if (o.ports.size() <= 1 && !o.json && ::isatty(STDERR_FILENO)) return ProgressMode::Bar;
    return ProgressMode::Lines;
}
