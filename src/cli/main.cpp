// vserlnk: the receiver jobs of the window tool from a script. Each port is
// served by a process of its own, so a batch of receivers is served at the
// same time; a summary (or JSON) ends the run.
#include <signal.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cli/PortHolders.h"
#include "cli/PortJob.h"
#include "cli/ProgressBar.h"
#include "core/commands/Numbers.h"
#include "core/files/KeyCodeFile.h"
#include "core/link/Link.h"
#include "core/link/ProgramFiles.h"
#include "platform/PortCatalogue.h"
#include "platform/SerialDevice.h"
#include "platform/TerminationSignals.h"
#include "platform/TextCodec.h"

namespace {

const char* const kUsage =
    "Usage: vserlnk COMMAND [OPTIONS] [--] [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  ports [--probe] [-p P]...            the serial ports (maker and product of USB\n"
    "                                       adapters); --probe asks each for its version\n"
    "                                       (or says busy, no permission, missing)\n"
    "  version -p P                         the receiver's version reply\n"
    "  send -p P [--] LINE...               sends raw lines, prints the replies as they\n"
    "                                       come until none has come for --quiet-ms; a\n"
    "                                       refused line (ERR) fails and ends the send;\n"
    "                                       --json keeps the last 1000 replies (1 MiB at\n"
    "                                       most), \"dropped\" counts those left out\n"
    "  table write FILE -p P [--verify] [--force]\n"
    "                                       checks, then writes a key-code table file\n"
    "                                       (.Csv/.Txt); --verify reads it back and\n"
    "                                       compares; --force sends a file that fails\n"
    "                                       the check\n"
    "  table read FILE -p P                 reads the receiver's table into FILE, once\n"
    "                                       it has arrived whole; with several ports\n"
    "                                       FILE holds {port} (the port's name) or {id}\n"
    "                                       (the receiver's device id)\n"
    "                                       FILE - : standard input (write) or output\n"
    "                                       (read, one port)\n"
    "  firmware FILE -p P [--force]         checks the Intel HEX image, then updates the\n"
    "                                       receiver's firmware through its boot loader;\n"
    "                                       --force sends an image that fails the check\n"
    "\n"
    "Options (also as --option=value; -- ends the options):\n"
    "  -p, --port P      a port: a path, a name under /dev (ttyUSB0, pts/1), or COMn;\n"
    "                    may be given many times, each port is then served at the same\n"
    "                    time; without it, the port in VSERLNK_PORT\n"
    "  -j, --json        machine-readable results on standard output: one object\n"
    "                    for one port, an array for several (see the manual page)\n"
    "  -b, --baud N, --parity NONE|ODD|EVEN, --stop-bits 1|2\n"
    "                    line settings instead of those of the window tool's settings file\n"
    "  --quiet-ms N      (send) how long to wait for more replies; 500 by default\n"
    "  --timeout S       (send) fail (status 1) when the receiver is not quiet after\n"
    "                    S seconds in all; without it, send waits as long as replies\n"
    "                    keep coming (Ctrl-C stops it)\n"
    "  -h, --help        this text; COMMAND --help: the same\n"
    "  -V, --version     the program's name and version\n"
    "\n"
    "Exit status: 0 all succeeded, 1 a receiver failed, refused or did not answer,\n"
    "2 wrong usage or a file that cannot be read, 3 a port could not be opened or\n"
    "vanished (cable pulled), 130 (SIGINT, Ctrl-C) or 143 (SIGTERM): stopped; only the\n"
    "lines that put the receiver back were sent after it, and the message says\n"
    "where it was left.\n";

void err(const QString& line) {
    std::fprintf(stderr, "vserlnk: %s\n", qPrintable(line));
}
void out(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
QString shown(const QByteArray& cp932) {
    return TextCodec::toUnicode(cp932);
}

struct Options {
    QString command;
    QStringList positional;
    QByteArrayList ports;
    bool json = false;
    bool verify = false;
    bool probe = false;
    bool force = false;
    bool child = false;  // one port of a batch: one JSON line, nothing else
    bool help = false;
    bool version = false;
    int quietMs = 500;
    int timeoutS = 0;
    LineOverrides line;
};

// A name with a folder in it ("pts/1") is shown as the device it names, as
// the window tool opens it; bare names ("ttyUSB0", "COM3") stay as given.
QByteArray portName(const QString& given) {
    const QByteArray name = QFile::encodeName(given);
    return name.contains('/') ? QFile::encodeName(SerialDevice::devicePath(name)) : name;
}

// The options' spelling as the user typed it, for a message.
QString optionText(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Parses the arguments; on a usage error says why (one line) and returns
// nothing. `--` ends the options: what follows are lines or files, even when
// they begin with "-".
std::optional<Options> parse(const QStringList& args) {
    QCommandLineParser parser;
    // "-jp PORT" is -j and -p; a long option always takes two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    // -v stays free for a later option of its own.
    const QCommandLineOption version(QStringList{"V", "version"});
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
    const QCommandLineOption child("child");  // between a batch and its children
    parser.addOptions(
        {help, version, port, baud, json, parity, stopBits, quietMs, timeout, verify, force, probe,
         child});
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            err(QStringLiteral("unknown option %1 (see vserlnk --help; -- ends the options)")
                    .arg(optionText(unknown.first())));
        } else {
            // A value left out: Qt's own sentence says which option.
            QString why = parser.errorText();
            if (why.endsWith('.')) why.chop(1);
            err(why.left(1).toLower() + why.mid(1));
        }
        return std::nullopt;
    }

    Options o;
    o.help = parser.isSet(help);
    o.version = parser.isSet(version);
    o.json = parser.isSet(json);
    o.verify = parser.isSet(verify);
    o.force = parser.isSet(force);
    o.probe = parser.isSet(probe);
    o.child = parser.isSet(child);
    for (const QString& p : parser.values(port)) {
        if (p.isEmpty()) {
            err(QStringLiteral("--port needs a name"));
            return std::nullopt;
        }
        o.ports << portName(p);
    }
    // A script may name its receiver once, in the environment.
    if (o.ports.isEmpty() && !qEnvironmentVariableIsEmpty("VSERLNK_PORT"))
        o.ports << portName(qEnvironmentVariable("VSERLNK_PORT"));

    auto number = [&parser](const QCommandLineOption& option) -> std::optional<int> {
        const QString text = parser.value(option);
        const std::optional<int> n = ParseWholeNumber(text.toLatin1());
        if (!n || *n <= 0) {
            err(QStringLiteral("--%1 needs a positive number, not '%2'")
                    .arg(option.names().last(), text));
            return std::nullopt;
        }
        return n;
    };
    if (parser.isSet(baud)) {
        const auto n = number(baud);
        if (!n) return std::nullopt;
        o.line.baudRate = *n;
    }
    if (parser.isSet(stopBits)) {
        const auto n = number(stopBits);
        if (!n) return std::nullopt;
        if (*n != 1 && *n != 2) {
            err(QStringLiteral("--stop-bits is 1 or 2"));
            return std::nullopt;
        }
        o.line.stopBits = *n;
    }
    if (parser.isSet(quietMs)) {
        const auto n = number(quietMs);
        if (!n) return std::nullopt;
        o.quietMs = *n;
    }
    if (parser.isSet(timeout)) {
        const auto n = number(timeout);
        if (!n) return std::nullopt;
        o.timeoutS = *n;
    }
    if (parser.isSet(parity)) {
        const QString p = parser.value(parity).toUpper();
        if (p != QLatin1String("NONE") && p != QLatin1String("ODD") && p != QLatin1String("EVEN")) {
            err(QStringLiteral("--parity is NONE, ODD or EVEN"));
            return std::nullopt;
        }
        o.line.parity = p.toLatin1();
    }
    o.positional = parser.positionalArguments();
    if (!o.positional.isEmpty()) o.command = o.positional.takeFirst();
    return o;
}

// The arguments that give a batch's child the same job on one port. Lines
// and files go after "--", so one that begins with "-" stays what it is.
QStringList childArguments(const Options& o, const QByteArray& port) {
    QStringList a{QStringLiteral("--child"), QStringLiteral("--port"), QFile::decodeName(port)};
    if (o.verify) a << QStringLiteral("--verify");
    if (o.force) a << QStringLiteral("--force");
    if (o.line.baudRate) a << QStringLiteral("--baud") << QString::number(*o.line.baudRate);
    if (o.line.parity) a << QStringLiteral("--parity") << QString::fromLatin1(*o.line.parity);
    if (o.line.stopBits) a << QStringLiteral("--stop-bits") << QString::number(*o.line.stopBits);
    a << QStringLiteral("--quiet-ms") << QString::number(o.quietMs);
    if (o.timeoutS) a << QStringLiteral("--timeout") << QString::number(o.timeoutS);
    a << QStringLiteral("--") << o.command << o.positional;
    return a;
}

// Turns the command line into the job of one port, or says what is wrong.
std::optional<PortJob> jobOf(const Options& o) {
    PortJob job;
    job.quietMs = o.quietMs;
    job.timeoutS = o.timeoutS;
    job.line = o.line;
    job.verify = o.verify;
    job.force = o.force;
    const QStringList& p = o.positional;
    if (o.command == QLatin1String("version") && p.isEmpty()) {
        job.command = QStringLiteral("version");
    } else if (o.command == QLatin1String("send") && !p.isEmpty()) {
        job.command = QStringLiteral("send");
        for (const QString& line : p) job.lines << TextCodec::fromUnicode(line);
    } else if (o.command == QLatin1String("table") && p.size() == 2 &&
               (p[0] == QLatin1String("write") || p[0] == QLatin1String("read"))) {
        job.command = QStringLiteral("table-") + p[0];
        job.file = p[1];
    } else if (o.command == QLatin1String("firmware") && p.size() == 1) {
        job.command = QStringLiteral("firmware");
        job.file = p[0];
    } else {
        err(o.command.isEmpty()
                ? QStringLiteral("no command given (see vserlnk --help)")
                : QStringLiteral("wrong use of '%1' (see vserlnk --help)").arg(o.command));
        return std::nullopt;
    }
    if (job.verify && job.command != QLatin1String("table-write")) {
        err(QStringLiteral("--verify belongs to 'table write'"));
        return std::nullopt;
    }
    if (job.timeoutS && job.command != QLatin1String("send")) {
        err(QStringLiteral("--timeout belongs to 'send'"));
        return std::nullopt;
    }
    if (job.force && job.command != QLatin1String("firmware") &&
        job.command != QLatin1String("table-write")) {
        err(QStringLiteral("--force belongs to 'firmware' and 'table write'"));
        return std::nullopt;
    }
    if (o.ports.isEmpty()) {
        err(QStringLiteral("no --port given, and VSERLNK_PORT is not set"));
        return std::nullopt;
    }
    for (qsizetype i = 1; i < o.ports.size(); ++i) {
        if (o.ports.indexOf(o.ports[i]) < i) {
            err(QStringLiteral("port %1 is given twice").arg(QFile::decodeName(o.ports[i])));
            return std::nullopt;
        }
    }
    if (job.command == QLatin1String("table-read") && job.file == QLatin1String("-") &&
        (o.ports.size() > 1 || o.json)) {
        err(
            QStringLiteral("table read - writes one table to standard output: one port, no "
                           "--json"));
        return std::nullopt;
    }
    if (job.command == QLatin1String("table-read") && o.ports.size() > 1 && !o.child &&
        !NamesThePort(job.file)) {
        // Every receiver's table would go to the same file, the last one winning.
        err(QStringLiteral("with several ports, FILE names each one's file by {port} or {id}"));
        return std::nullopt;
    }
    return job;
}

// A table given as "-" is read from standard input once, before anything
// else, up to one byte above the largest table (so that the check can tell).
bool copyStandardInput(QTemporaryFile& copy) {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly) || !copy.open()) return false;
    qint64 total = 0;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    while (total <= kKeyCodeFileLimit) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) return false;
        if (n == 0) break;
        if (copy.write(chunk.constData(), n) != n) return false;
        total += n;
    }
    return copy.flush();
}

// A bar on standard error while a transfer runs, when that is a terminal.
class Bar : public JobProgress {
  public:
    void step(qint64 done, qint64 total) override {
        const QByteArray text = ProgressBarText(done, total);
        std::fprintf(stderr, "\r%s", text.constData());
        std::fflush(stderr);
        drawn_ = std::max(drawn_, int(text.size()));
    }
    ~Bar() override {
        if (drawn_ > 0) std::fprintf(stderr, "\r%*s\r", drawn_, "");
    }

  private:
    int drawn_ = 0;  // the widest text drawn, to be blanked at the end
};

void printSummary(const std::vector<PortResult>& results) {
    QByteArray text = "PORT\tRECEIVER\tRESULT\tTIME\n";
    for (const PortResult& r : results)
        text += r.port + '\t' + (r.receiver.isEmpty() ? QByteArray("-") : r.receiver) + '\t' +
                r.result.toUtf8() + '\t' + QByteArray::number(r.seconds, 'f', 1) + " s\n";
    out(text);
}

int worst(const std::vector<PortResult>& results) {
    int status = kExitOk;
    for (const PortResult& r : results) status = std::max(status, r.status);
    return status;
}

// Passes a signal on to the children of a running batch, so that each puts
// its receiver back (the terminal's Ctrl-C reaches them by itself, a SIGTERM
// to this process alone does not).
std::function<void(int)> g_passSignalOn;

// Serves every port by a process of its own and collects their results.
std::vector<PortResult> runBatch(const Options& o) {
    struct Child {
        QByteArray port;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Child> children;
    g_passSignalOn = [&children](int sig) {
        for (const Child& c : children)
            if (c.process->processId() > 0) ::kill(pid_t(c.process->processId()), sig);
        WakeWaits();
    };
    for (const QByteArray& port : o.ports) {
        Child c{port, std::make_unique<QProcess>()};
        c.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(c.process.get(), &QProcess::finished, [] { WakeWaits(); });
        c.process->start(QCoreApplication::applicationFilePath(), childArguments(o, port));
        children.push_back(std::move(c));
    }
    // Each child ends by its own time-outs; this bound only guards against
    // one that cannot (a machine that stopped scheduling it). Once a signal
    // has been passed on, the children only put their receivers back.
    constexpr int kPutBackMs = 20000;
    const QDeadlineTimer deadline(30 * 60 * 1000);
    std::optional<QDeadlineTimer> putBack;
    ServeEventsUntil(
        [&] {
            if (QuitRequested() && !putBack) putBack = QDeadlineTimer(kPutBackMs);
            if (putBack && putBack->hasExpired()) return true;
            for (const Child& c : children)
                if (c.process->state() != QProcess::NotRunning) return false;
            return true;
        },
        deadline, WaitKind::Housekeeping);
    g_passSignalOn = nullptr;
    std::vector<PortResult> results;
    for (Child& c : children) {
        if (c.process->state() != QProcess::NotRunning) {
            c.process->kill();
            c.process->waitForFinished(5000);
        }
        std::optional<PortResult> r = ResultFromJson(c.process->readAllStandardOutput().trimmed());
        if (!r) {
            r = PortResult{};
            r->port = c.port;
            // One that a signal ended before it opened its port (or that
            // did not end in time after it) says nothing itself.
            r->status = QuitRequested() ? InterruptedStatus() : kExitReceiverFailed;
            r->result = QuitRequested() ? QStringLiteral("interrupted")
                                        : QStringLiteral("the job ended without a result");
        }
        results.push_back(*r);
    }
    return results;
}

// Why a probed port gave no version: "no permission", "busy" (locked or
// opened exclusively by another program, or open in one that /proc names),
// "missing"; empty when it opened and nobody answered.
QString whyNoReceiver(const QByteArray& port, int status) {
    const QString device = SerialDevice::devicePath(port);
    const QByteArray path = QFile::encodeName(device);
    if (status == kExitPortUnavailable) {
        if (!QFileInfo::exists(device)) return QStringLiteral("missing");
        if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES)
            return QStringLiteral("no permission");
        return QStringLiteral("busy");
    }
    const QList<PortHolder> holders = OtherPortHolders(device);
    return holders.isEmpty() ? QString() : QStringLiteral("busy: ") + HolderList(holders);
}

int ports(const Options& o) {
    QList<PortInfo> list = CurrentPortCatalogue().ports();
    for (const QByteArray& p : o.ports) list << PortInfo{p, QString(), QString()};
    QJsonArray json;
    QByteArray text = o.probe ? "PORT\tADAPTER\tRECEIVER\n" : "PORT\tADAPTER\n";
    for (const PortInfo& port : list) {
        QByteArray receiver;
        QString why;  // no receiver heard: why, where it can be told
        if (o.probe) {
            PortJob job;
            job.command = QStringLiteral("probe");
            job.port = port.name;
            job.line = o.line;
            const PortResult r = RunPortJob(job);
            receiver = r.receiver;
            if (receiver.isEmpty()) why = whyNoReceiver(port.name, r.status);
        }
        QJsonObject entry{{"port", QFile::decodeName(port.name)}, {"adapter", port.description}};
        if (o.probe) entry.insert(QStringLiteral("receiver"), shown(receiver));
        if (!why.isEmpty()) entry.insert(QStringLiteral("problem"), why);
        json.append(entry);
        text += port.name + '\t' + (port.description.isEmpty() ? "-" : port.description.toUtf8());
        if (o.probe)
            text += '\t' + (!receiver.isEmpty() ? shown(receiver).toUtf8()
                            : why.isEmpty()     ? QByteArray("-")
                                                : "(" + why.toUtf8() + ")");
        text += '\n';
    }
    out(o.json ? QJsonDocument(json).toJson() : text);
    return kExitOk;
}

// Ctrl-C or a stop from outside: every wait ends, nothing new is sent, and
// each receiver is put back (out of setup mode, its line rate restored)
// before its port closes.
void stopCleanlyOnSignals() {
    HandleTerminationSignals(QCoreApplication::instance(), [] {
        RequestQuit();
        if (g_passSignalOn) g_passSignalOn(LastTerminationSignal());
    });
}

int run(Options o) {
    if (o.help) {
        out(kUsage);
        return kExitOk;
    }
    if (o.version) {
        out(QByteArrayLiteral("vserlnk " VSL_VERSION "\n"));
        return kExitOk;
    }
    if (o.command == QLatin1String("ports")) {
        stopCleanlyOnSignals();
        return ports(o);
    }
    std::optional<PortJob> job = jobOf(o);
    if (!job) return kExitUsage;
    QTemporaryFile stdinCopy;
    QString shownFile = job->file;

    if (job->command == QLatin1String("table-write") && job->file == QLatin1String("-") &&
        !o.child) {
        shownFile = QStringLiteral("standard input");
        if (!copyStandardInput(stdinCopy)) {
            err(QStringLiteral("cannot read the table from standard input"));
            return kExitUsage;
        }
        // Every port's job reads the copy.
        job->file = o.positional[1] = stdinCopy.fileName();
    }
    // Until the table has been read from standard input, Ctrl-C ends the
    // program at once: nothing is open, nothing was sent.
    stopCleanlyOnSignals();
    if (job->command == QLatin1String("table-write") && !o.child) {
        // Once for every port, before any is opened.
        const TableFileCheck table = CheckTableFile(job->file, job->force, shownFile);
        if (table.status != kExitOk) {
            err(table.message);
            return table.status;
        }
        if (!table.message.isEmpty())
            err(table.message + QStringLiteral("; sending it all the same (--force)"));
        if (!o.json)
            out(QStringLiteral("%1: %2 keys, %3 with a code\n")
                    .arg(shownFile)
                    .arg(kKeyCount)
                    .arg(table.codes)
                    .toUtf8());
    }

    std::vector<PortResult> results;
    if (o.ports.size() > 1 && !o.child) {
        results = runBatch(o);
    } else {
        PortJob one = *job;
        one.port = o.ports.first();
        std::unique_ptr<Bar> bar;
        if (!o.child && !o.json && ::isatty(STDERR_FILENO)) bar = std::make_unique<Bar>();
        // One port's replies go out as they come: a receiver may not stop.
        if (!o.child && !o.json)
            one.reply = [](const QByteArray& line) { out(shown(line).toUtf8() + '\n'); };
        results.push_back(RunPortJob(one, bar.get()));
    }
    // One line on standard error per failure, said once: a batch's parent
    // says it for its children.
    for (const PortResult& r : results)
        if (r.status != kExitOk && !o.child)
            err(QFile::decodeName(r.port) + QStringLiteral(": ") + r.result);

    if (o.child) {
        out(ResultToJson(results.front()) + '\n');
    } else if (o.json) {
        // One object for one port, an array of them for several (stable: see
        // the manual page).
        QJsonArray all;
        for (const PortResult& r : results)
            all.append(QJsonDocument::fromJson(ResultToJson(r)).object());
        out(o.ports.size() == 1 ? QJsonDocument(all.first().toObject()).toJson()
                                : QJsonDocument(all).toJson());
    } else if (job->command == QLatin1String("table-read") && job->file == QLatin1String("-")) {
        out(results.front().table);  // the file's own bytes; nothing when the read failed
    } else {
        if (results.size() == 1)
            for (const QByteArray& line : results.front().output) out(shown(line).toUtf8() + '\n');
        if (results.size() > 1 || job->command.startsWith(QLatin1String("table")) ||
            job->command == QLatin1String("firmware"))
            printSummary(results);
    }
    return worst(results);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The window tool's settings are this tool's too.
    QCoreApplication::setOrganizationName(QStringLiteral("vserlnk"));
    QCoreApplication::setApplicationName(QStringLiteral("vserlnk-tool"));
    ProgramFiles::setProgramName(QStringLiteral("vserlnk-tool"));
    const std::optional<Options> options = parse(QCoreApplication::arguments());
    const int status = options ? run(*options) : int(kExitUsage);
    ClosePort();
    return status;
}
