// Program entry of the receiver configuration tool.
#include <signal.h>

#include <QCommandLineParser>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <optional>

#include "core/link/Link.h"
#include "core/link/ProductVariant.h"
#include "core/link/Settings.h"
#include "platform/TerminationSignals.h"
#include "windows/D_Main.h"
#include "windows/Forms.h"
#include "windows/ToolApplication.h"

#ifndef VSL_MODEL_CODE
#define VSL_MODEL_CODE "KQ24"
#endif
#ifndef VSL_VERSION
#define VSL_VERSION "0"
#endif
// The version label of the main window's caption ("[ Ver.210810 ]", from
// kVersionLabel in windows/D_Main.cpp), so that an operator can match
// --version with the window of the same build; the program and window tests
// hold both to the same text.
#define VSL_VERSION_LABEL "Ver.210810"

namespace {

const char* const kUsage =
    "Usage: vserlnk-tool [-p PORT]\n"
    "The window tool for V-SERLNK serial-line remote-control receivers: key-code\n"
    "table, setup mode, line parameters, firmware update.\n"
    "\n"
    "  -p, --port PORT   use this port for this run (a path, a name under /dev such\n"
    "                    as ttyUSB0 or pts/1, or COMn); the settings file keeps its\n"
    "                    own port unless another is chosen in the settings dialog\n"
    "  -h, --help        this text\n"
    "  -V, --version     the program's name and version\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are passed on to Qt.\n"
    "See also vserlnk(1) for the same jobs from a shell.\n";

// Qt's own options, which QApplication takes out of the arguments itself:
// known here only so that they are not refused as unknown.
const char* const kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger"};
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The argument that gave the option `name`, as the operator wrote it
// ("--colour", "-x"), without a value after "=".
QString asGiven(const QStringList& args, const QString& name) {
    for (const QString& arg : args.mid(1)) {
        if (arg == QLatin1String("--")) break;
        QString given = arg.section(QLatin1Char('='), 0, 0);
        QString bare = given;
        while (bare.startsWith(QLatin1Char('-'))) bare.remove(0, 1);
        if (bare == name && given != bare) return given;
    }
    return QStringLiteral("--") + name;
}

struct CommandLine {
    bool help = false;
    bool version = false;
    QByteArray port;
};

// Reads the arguments before any application object exists, so that --help
// and --version need no display. A usage error is one line on stderr.
std::optional<CommandLine> parseArguments(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    // Qt's options take one dash ("-platform xcb"), so one-dash words are long options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"V", "version"});
    const QCommandLineOption port(QStringList{"p", "port"}, {}, QStringLiteral("PORT"));
    parser.addOptions({help, version, port});
    for (const char* name : kQtOptionsWithValue)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("V")));
    for (const char* name : kQtFlags)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

    const auto fail = [](const QString& line) {
        std::fprintf(stderr, "vserlnk-tool: %s (see vserlnk-tool --help)\n", qPrintable(line));
        return std::nullopt;
    };
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return fail(QStringLiteral("unknown option %1").arg(asGiven(args, unknown.first())));
        QString why = parser.errorText();
        if (why.endsWith('.')) why.chop(1);
        return fail(why.left(1).toLower() + why.mid(1));
    }
    CommandLine c;
    c.help = parser.isSet(help);
    c.version = parser.isSet(version);
    if (c.help || c.version) return c;
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    if (parser.isSet(port)) {
        c.port = QFile::encodeName(parser.value(port));
        if (c.port.isEmpty()) return fail(QStringLiteral("--port needs a name"));
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file-size limit fails with EFBIG and is reported, instead of ending the tool.
    signal(SIGXFSZ, SIG_IGN);
    const std::optional<CommandLine> commandLine = parseArguments(argc, argv);
    if (!commandLine) return 2;
    if (commandLine->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (commandLine->version) {
        std::fputs("vserlnk-tool " VSL_VERSION " (V-SERLNK-" VSL_MODEL_CODE ", " VSL_VERSION_LABEL
                   ")\n",
                   stdout);
        return 0;
    }
    SetPortForThisRun(commandLine->port);

    const QString title = ApplicationTitleFor(QStringLiteral(VSL_MODEL_CODE));
    ToolApplication app(argc, argv, title);
    try {
        CreateForms(title);
        // Asked to end from outside: close as the operator would.
        HandleTerminationSignals(frmMain, [] { frmMain->close(); });
        frmMain->show();
        app.exec();
    } catch (const std::exception& e) {
        ToolApplication::showException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ToolApplication::showException(QString());
    }
    // Normally the main window's closing has closed the port already; after
    // an exception it may still be open, and its reception must end while
    // the application's event loop still exists.
    ClosePort();
    return 0;
}
