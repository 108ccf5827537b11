// vserlnk: the receiver jobs of the window tool from a script. Each port is
// served by a process of its own, so a batch of receivers is served at the
// same time; a summary (or JSON) ends the run.
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "cli/PortHolders.h"
#include "cli/PortJob.h"
#include "cli/ProgressBar.h"
#include "core/commands/Numbers.h"
#include "core/files/HexImage.h"
#include "core/files/KeyCodeFile.h"
#include "core/journal/Journal.h"
#include "core/link/Link.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Router.h"
#include "core/link/Settings.h"
#include "core/ops/FirmwareRun.h"
#include "platform/PortCatalogue.h"
#include "platform/PortWatcher.h"
#include "platform/SerialDevice.h"
#include "platform/TerminationSignals.h"
#include "platform/TextCodec.h"

#ifndef VSL_MODEL_CODE
#define VSL_MODEL_CODE "KQ24"
#endif

namespace {

// The help text: a block per command (what `vserlnk COMMAND --help` shows),
// then the options and the exit status (shown with every help).
struct CommandHelp {
    const char* command;
    const char* text;
};
const CommandHelp kCommandHelp[] = {
    {"ports",
     "  ports [--probe] [-p P]...            the serial ports (maker and product, USB\n"
     "                                       vendor:product id, serial number and the\n"
     "                                       stable /dev/serial/by-id name of USB\n"
     "                                       adapters); -p: only these; --probe asks\n"
     "                                       each for its version (or says busy, no\n"
     "                                       permission, missing)\n"},
    {"version", "  version -p P                         the receiver's version reply\n"},
    {"send",
     "  send -p P [--] LINE...               sends raw lines, prints the replies as they\n"
     "                                       come until none has come for --quiet-ms; a\n"
     "                                       refused line (ERR) fails and ends the send;\n"
     "                                       --json keeps the last 1000 replies (1 MiB at\n"
     "                                       most), \"dropped\" counts those left out\n"},
    {"table",
     "  table write FILE -p P [--verify] [--force]\n"
     "                                       checks, then writes a key-code table file\n"
     "                                       (.Csv/.Txt); --verify reads it back and\n"
     "                                       compares; --force sends a file that fails\n"
     "                                       the check\n"
     "  table read FILE -p P                 reads the receiver's table into FILE, once\n"
     "                                       it has arrived whole; with several ports\n"
     "                                       FILE holds {port} (the port's name) or {id}\n"
     "                                       (the receiver's device id); two receivers\n"
     "                                       of one run never write one file\n"
     "                                       FILE - : standard input (write) or output\n"
     "                                       (read, one port)\n"
     "  table verify FILE -p P               compares the receiver's table with FILE,\n"
     "                                       writing nothing: exit 0 'ok, same', or 1\n"
     "                                       naming the first key that differs\n"
     "  table check FILE                     the check 'table write' makes, without a\n"
     "                                       port: exit 0, or 2 naming the first bad line\n"},
    {"firmware",
     "  firmware FILE -p P [--model M] [--force]\n"
     "                                       checks the Intel HEX image, then updates the\n"
     "                                       receiver's firmware through its boot loader;\n"
     "                                       the image is for the model M (IR, KQ24, 920D,\n"
     "                                       ENOC; this build's " VSL_MODEL_CODE " without\n"
     "                                       --model): a receiver of another model is\n"
     "                                       refused before anything is sent; --force\n"
     "                                       sends an image that fails the check, or to\n"
     "                                       another model; a line rate changed for the\n"
     "                                       update (-b 9600) is set back afterwards\n"
     "  firmware --check FILE                checks the image only (no port, nothing\n"
     "                                       sent): its address range and the pages to\n"
     "                                       erase, or its first bad line (exit 2)\n"},
    {"watch",
     "  watch [--match PATTERN]... [--again] [--json] -- COMMAND ...\n"
     "                                       a station: runs the job COMMAND (version,\n"
     "                                       table write FILE --verify, firmware FILE,\n"
     "                                       table read 'FILE-{id}.Csv', ...) on each\n"
     "                                       receiver as its port appears, each in a\n"
     "                                       process of its own, and prints a line per\n"
     "                                       receiver (PORT RECEIVER ID RESULT TIME;\n"
     "                                       --json: a JSON object per line). Ports\n"
     "                                       there at the start are served too. PATTERN\n"
     "                                       (a glob: ttyUSB*, usb:0403:6001:*,\n"
     "                                       '/tmp/station/*') picks ports by path, name,\n"
     "                                       by-id name or adapter identity; one with a\n"
     "                                       folder outside /dev also watches that folder\n"
     "                                       (links to terminals, as vserlnk-sim --link\n"
     "                                       makes). A receiver served once (same\n"
     "                                       adapter, same own device id) is not served\n"
     "                                       again unless --again; one that reports no id\n"
     "                                       (IR, ENOC) is served whenever it appears,\n"
     "                                       and one plugged in again during its own job\n"
     "                                       is served again. Ctrl-C ends the watch once\n"
     "                                       the running jobs are done (a second Ctrl-C\n"
     "                                       interrupts them, each puts its receiver\n"
     "                                       back); the totals go to standard error and\n"
     "                                       the status is the worst job's (0: every job\n"
     "                                       succeeded)\n"},
    {"journal",
     "  journal [--receiver ID] [--since DATE] [--json | --csv]\n"
     "                                       the journal of changes: every table write,\n"
     "                                       firmware update, line change and setup\n"
     "                                       action of this tool and the window tool,\n"
     "                                       oldest first, in local time (JSON and CSV:\n"
     "                                       UTC); --receiver: of one receiver (its\n"
     "                                       device id); --since: at or after DATE, a\n"
     "                                       local date or time (2026-12-15,\n"
     "                                       '2026-12-15 09:30'; UTC when it ends in Z,\n"
     "                                       another zone with +hh:mm); --csv: CSV with a\n"
     "                                       header\n"},
};

const char* const kUsageHead = "Usage: vserlnk COMMAND [OPTIONS] [--] [ARGUMENTS]\n\nCommands:\n";

const char* const kUsageOptions =
    "\n"
    "Options (also as --option=value; -- ends the options):\n"
    "  -p, --port P      a port: a path, a name under /dev (ttyUSB0, pts/1), a\n"
    "                    /dev/serial/by-id name, or COMn; may be given many times, each\n"
    "                    port is then served at the same time; without it, the port in\n"
    "                    VSERLNK_PORT, else the only receiver that answers a probe\n"
    "  -j, --json        machine-readable results on standard output: one object\n"
    "                    for one port, an array for several (see the manual page)\n"
    "  -b, --baud N, --parity NONE|ODD|EVEN, --stop-bits 1|2\n"
    "                    line settings instead of those of the window tool's settings file\n"
    "  --quiet-ms N      (send) how long to wait for more replies; 500 by default\n"
    "  --timeout S       (send) fail (status 1) when the receiver is not quiet after\n"
    "                    S seconds in all; without it, send waits as long as replies\n"
    "                    keep coming (Ctrl-C stops it)\n"
    "  --progress MODE   on standard error: lines (one per port and stage), json (one\n"
    "                    object per line: port, stage, done, total) or none; by default\n"
    "                    a bar with the share done and the time left on a terminal for\n"
    "                    one port, else lines\n"
    "  -q, --quiet       errors and the exit status only: no progress, no summary, no\n"
    "                    notes (what the command is for still goes to standard output:\n"
    "                    a version, replies, a table to -, JSON)\n"
    "  -v, --verbose     traces every line sent (>) and received (<) on standard\n"
    "                    error, with the seconds since the start and the port\n"
    "  -h, --help        this text; COMMAND --help: that command's part of it\n"
    "  -V, --version     the program's name and version\n"
    "\n"
    "Exit status: 0 all succeeded, 1 a receiver failed, refused or did not answer,\n"
    "2 wrong usage or a file that cannot be read (or an image for another model),\n"
    "3 a port could not be opened or vanished (cable pulled), 130 (SIGINT, Ctrl-C),\n"
    "143 (SIGTERM) or 141 (SIGPIPE, the reader of the output gone): stopped; only\n"
    "the lines that put the receiver back were sent after it, and the message says\n"
    "where it was left.\n";

// The whole help, or one command's part of it (an unknown command: the whole).
QByteArray usageText(const QString& command = {}) {
    QByteArray text = kUsageHead;
    bool one = false;
    for (const CommandHelp& h : kCommandHelp) {
        if (command == QLatin1String(h.command)) {
            text = QByteArray("Usage: vserlnk ") + h.command + " ...\n\n";
            text += h.text;
            one = true;
        }
    }
    if (!one)
        for (const CommandHelp& h : kCommandHelp) text += h.text;
    return text + kUsageOptions;
}

// The commands, and the one a mistyped word was likely meant to be: the
// nearest by edit distance, when it is near enough (two edits at most).
const QStringList kCommands = {"ports", "version", "send", "table", "firmware", "watch", "journal"};
QString nearest(const QString& word, const QStringList& candidates) {
    const auto distance = [](const QString& a, const QString& b) {
        std::vector<qsizetype> row(size_t(b.size()) + 1);
        for (qsizetype j = 0; j <= b.size(); ++j) row[size_t(j)] = j;
        for (qsizetype i = 1; i <= a.size(); ++i) {
            qsizetype diagonal = row[0];
            row[0] = i;
            for (qsizetype j = 1; j <= b.size(); ++j) {
                const qsizetype above = row[size_t(j)];
                row[size_t(j)] = std::min({row[size_t(j)] + 1, row[size_t(j - 1)] + 1,
                                           diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row.back();
    };
    QString best;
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

// Text from outside (a USB adapter's maker and serial strings, a link's
// name, a process's name, a receiver's reply) as a terminal may show it: a
// control character (C0, DEL, C1) becomes a blank, two hex digits and "h",
// as received lines show them, so that no escape sequence reaches the
// terminal; a blank parts it from the text after it.
QString Printable(const QString& text) {
    const auto control = [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
    if (std::none_of(text.cbegin(), text.cend(), [&](QChar c) { return control(c.unicode()); }))
        return text;
    QString out;
    bool afterControl = false;
    for (const QChar c : text) {
        if (control(c.unicode())) {
            out += QLatin1Char(' ') +
                   QStringLiteral("%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0')).toUpper() +
                   QLatin1Char('h');
            afterControl = true;
        } else {
            if (afterControl) out += QLatin1Char(' ');
            afterControl = false;
            out += c;
        }
    }
    return out;
}

void err(const QString& line) {
    std::fprintf(stderr, "vserlnk: %s\n", qPrintable(Printable(line)));
}

// A note for the operator on standard error (which port was found, what a
// watch watches, its totals): left out with --quiet.
bool g_quiet = false;
void note(const QString& line) {
    if (!g_quiet) err(line);
}
// Standard output that never holds the program up. A reader that does not
// read (a pager, a full pipe) must not keep the job from hearing the
// receiver, a signal or its own time-outs: what the reader has not taken
// waits here and goes out as the reader takes it, served by the event
// loop. A job that keeps producing (replies without end) holds reception
// back while much is waiting, so memory stays bounded. A reader that has
// gone (SIGPIPE, EPIPE) ends the run as a signal does.
class Output {
  public:
    // More than this waiting holds reception back; it goes on below half.
    static constexpr qsizetype kHoldAt = 256 * 1024;

    void add(const QByteArray& bytes) {
        if (gone_ || bytes.isEmpty()) return;
        pending_ += bytes;
        writeWhatGoes();
    }
    qsizetype pending() const { return pending_.size(); }
    // At the end: serves events until everything went (or the reader went,
    // or the run is being stopped).
    void finish() {
        if (pending_.isEmpty() || gone_) return;
        ServeEventsUntil([this] { return pending_.isEmpty() || gone_; },
                         QDeadlineTimer(QDeadlineTimer::Forever));
    }

  private:
    void writeWhatGoes() {
        while (!pending_.isEmpty()) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) break;
            // A pipe takes a write of up to PIPE_BUF bytes whole once it has
            // room: no write here waits.
            const ssize_t n = ::write(STDOUT_FILENO, pending_.constData(),
                                      size_t(std::min<qsizetype>(pending_.size(), PIPE_BUF)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                // The reader is gone: what waits can go nowhere.
                gone_ = true;
                pending_.clear();
                HoldReception(false);
                if (!QuitRequested()) RequestQuit();
                return;
            }
            pending_.remove(0, n);
        }
        if (!notifier_ && !pending_.isEmpty()) {
            notifier_ = std::make_unique<QSocketNotifier>(STDOUT_FILENO, QSocketNotifier::Write);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                             [this] { writeWhatGoes(); });
            // A reader that closes its end makes the pipe report an error,
            // which not every event dispatcher hands to a write notifier:
            // while something waits, the pipe is also looked at now and then.
            recheck_ = std::make_unique<QTimer>();
            recheck_->setInterval(200);
            QObject::connect(recheck_.get(), &QTimer::timeout, [this] { writeWhatGoes(); });
        }
        if (notifier_) notifier_->setEnabled(!pending_.isEmpty());
        if (recheck_) {
            if (pending_.isEmpty())
                recheck_->stop();
            else if (!recheck_->isActive())
                recheck_->start();
        }
        if (pending_.size() > kHoldAt)
            HoldReception(true);
        else if (pending_.size() < kHoldAt / 2)
            HoldReception(false);
    }

    QByteArray pending_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> recheck_;
    bool gone_ = false;
};
Output g_out;

void out(const QByteArray& bytes) {
    g_out.add(bytes);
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
    bool child = false;              // one port of a batch: one JSON line, nothing else
    QByteArray knownId;              // a watch's job: the receiver's own id, as the watch learnt it
    bool check = false;              // firmware: check the image only
    bool verbose = false;            // trace every line on the link
    bool quiet = false;              // errors and the exit status only
    bool csv = false;                // journal: CSV
    QString receiver;                // journal: the rows of this receiver id
    std::optional<QDateTime> since;  // journal: rows at or after
    QString progress;                // "lines", "json", "none"; empty: chosen by where stderr goes
    bool help = false;
    bool version = false;
    bool portsGiven = false;  // --port on the command line (not VSERLNK_PORT)
    QStringList match;        // watch: the ports to serve
    bool again = false;       // watch: serve a receiver served before
    QStringList jobWords;     // watch: the job, after "--"
    int quietMs = 500;
    int timeoutS = 0;
    LineOverrides line;
    QByteArray model;  // firmware: the model the image is for; empty: this build's
    QString claims;    // the run's list of the files its jobs write (a job of a batch)
    bool fromStdin = false;  // FILE is the copy of a table read from standard input
};

// The receiver model this build serves, which an image is for unless
// --model says otherwise.
const QByteArray kBuildModel = QByteArrayLiteral(VSL_MODEL_CODE);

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

// How progress is shown: a bar on a terminal for one port; one line per
// stage where a bar would garble (several ports, a pipe or a file); what was
// asked for with --progress. A batch's child shows what its parent chose.
QString progressMode(const Options& o) {
    if (o.quiet) return QStringLiteral("none");
    if (!o.progress.isEmpty()) return o.progress;
    if (o.child) return QStringLiteral("none");
    if (o.ports.size() <= 1 && !o.json && ::isatty(STDERR_FILENO)) return QStringLiteral("bar");
    return QStringLiteral("lines");
}

// The index of the first port in `ports` that is the same device as
// ports[i]: by name, or by the device a link leads to (a by-id name and the
// ttyUSB name of one adapter), so that one device is not served twice.
qsizetype firstSamePort(const QByteArrayList& ports, qsizetype i) {
    const auto device = [](const QByteArray& port) {
        return QFileInfo(SerialDevice::devicePath(port)).canonicalFilePath();
    };
    const QString mine = device(ports[i]);
    for (qsizetype j = 0; j < i; ++j)
        if (ports[j] == ports[i] || (!mine.isEmpty() && device(ports[j]) == mine)) return j;
    return i;
}

// Parses the arguments; on a usage error says why (one line) and returns
// nothing. `--` ends the options: what follows are lines or files, even when
// they begin with "-".
std::optional<Options> parse(const QStringList& args) {
    QCommandLineParser parser;
    // "-jp PORT" is -j and -p; a long option always takes two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"V", "version"});
    const QCommandLineOption verbose(QStringList{"v", "verbose"});
    const QCommandLineOption quiet(QStringList{"q", "quiet"});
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
    parser.addOptions({help, version, port, baud, json, parity, stopBits, quietMs, timeout, verify,
                       force, probe, child, knownId});
    parser.addOptions(
        {verbose, quiet, progress, check, match, again, csv, receiver, since, model, claims, fromStdin});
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
    o.knownId = QByteArray::fromHex(parser.value(knownId).toLatin1());
    o.claims = parser.value(claims);
    o.fromStdin = parser.isSet(fromStdin);
    o.check = parser.isSet(check);
    o.csv = parser.isSet(csv);
    o.receiver = parser.value(receiver).trimmed();
    if (parser.isSet(since)) {
        o.since = Journal::parseTime(parser.value(since));
        if (!o.since) {
            err(QStringLiteral("--since takes a date or a time (2026-12-15, '2026-12-15 09:30', "
                               "2026-12-15T09:30:00Z), not '%1'")
                    .arg(parser.value(since)));
            return std::nullopt;
        }
    }
    if (parser.isSet(receiver) && o.receiver.isEmpty()) {
        err(QStringLiteral("--receiver needs a device id"));
        return std::nullopt;
    }
    o.verbose = parser.isSet(verbose);
    o.quiet = parser.isSet(quiet);
    if (o.quiet && o.verbose) {
        err(QStringLiteral("--quiet or --verbose, not both"));
        return std::nullopt;
    }
    o.again = parser.isSet(again);
    o.match = parser.values(match);
    o.portsGiven = parser.isSet(port);
    if (parser.isSet(progress)) {
        o.progress = parser.value(progress);
        if (!QStringList{"lines", "json", "none"}.contains(o.progress)) {
            err(QStringLiteral("--progress is lines, json or none"));
            return std::nullopt;
        }
    }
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
    if (parser.isSet(model)) {
        o.model = parser.value(model).toUpper().toLatin1();
        if (!QByteArrayList{"IR", "KQ24", "920D", "ENOC"}.contains(o.model)) {
            err(QStringLiteral("--model is IR, KQ24, 920D or ENOC"));
            return std::nullopt;
        }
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
    // A watch's job is everything after its "--", options included; they
    // are the job's, read when the watch starts.
    if (o.command == QLatin1String("watch")) {
        const qsizetype end = args.indexOf(QStringLiteral("--"));
        if (end >= 0) {
            o.jobWords = args.mid(end + 1);
            o.positional.resize(std::max<qsizetype>(0, o.positional.size() - o.jobWords.size()));
        }
    } else if (!o.match.isEmpty() || o.again) {
        err(QStringLiteral("--match and --again belong to 'watch'"));
        return std::nullopt;
    }
    return o;
}

// The arguments that give a batch's child the same job on one port. Lines
// and files go after "--", so one that begins with "-" stays what it is.
QStringList childArguments(const Options& o, const QByteArray& port) {
    QStringList a{QStringLiteral("--child"), QStringLiteral("--port"), QFile::decodeName(port)};
    if (o.verify) a << QStringLiteral("--verify");
    if (o.force) a << QStringLiteral("--force");
    if (!o.model.isEmpty()) a << QStringLiteral("--model") << QString::fromLatin1(o.model);
    if (o.line.baudRate) a << QStringLiteral("--baud") << QString::number(*o.line.baudRate);
    if (o.line.parity) a << QStringLiteral("--parity") << QString::fromLatin1(*o.line.parity);
    if (o.line.stopBits) a << QStringLiteral("--stop-bits") << QString::number(*o.line.stopBits);
    a << QStringLiteral("--quiet-ms") << QString::number(o.quietMs);
    if (o.timeoutS) a << QStringLiteral("--timeout") << QString::number(o.timeoutS);
    if (!o.claims.isEmpty()) a << QStringLiteral("--claims") << o.claims;
    if (o.fromStdin) a << QStringLiteral("--from-stdin");
    a << QStringLiteral("--progress=") + progressMode(o);
    if (o.verbose) a << QStringLiteral("--verbose");
    if (o.quiet) a << QStringLiteral("--quiet");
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
    job.knownId = o.knownId;
    job.model = o.model.isEmpty() ? kBuildModel : o.model;
    job.claims = o.claims;
    job.fromStandardInput = o.fromStdin;
    const QStringList& p = o.positional;
    if (o.command == QLatin1String("version") && p.isEmpty()) {
        job.command = QStringLiteral("version");
    } else if (o.command == QLatin1String("send") && !p.isEmpty()) {
        job.command = QStringLiteral("send");
        for (const QString& line : p) job.lines << TextCodec::fromUnicode(line);
    } else if (o.command == QLatin1String("table") && p.size() == 2 &&
               (p[0] == QLatin1String("write") || p[0] == QLatin1String("read") ||
                p[0] == QLatin1String("verify"))) {
        job.command = QStringLiteral("table-") + p[0];
        job.file = p[1];
    } else if (o.command == QLatin1String("firmware") && p.size() == 1) {
        job.command = QStringLiteral("firmware");
        job.file = p[0];
    } else if (o.command == QLatin1String("identify") && p.isEmpty() && o.child) {
        job.command = QStringLiteral("identify");  // a watch's first look at a receiver
    } else if (o.command.isEmpty()) {
        err(QStringLiteral("no command given (see vserlnk --help)"));
        return std::nullopt;
    } else if (!kCommands.contains(o.command) && o.command != QLatin1String("identify")) {
        const QString meant = nearest(o.command, kCommands);
        err(QStringLiteral("unknown command '%1'%2 (see vserlnk --help)")
                .arg(o.command, meant.isEmpty()
                                    ? QString()
                                    : QStringLiteral(" (did you mean '%1'?)").arg(meant)));
        return std::nullopt;
    } else if (o.command == QLatin1String("table") && !p.isEmpty() &&
               !QStringList{"write", "read", "verify", "check"}.contains(p[0])) {
        const QString meant = nearest(p[0], {"write", "read", "verify", "check"});
        err(QStringLiteral("unknown table command '%1'%2 (see vserlnk table --help)")
                .arg(p[0], meant.isEmpty() ? QString()
                                           : QStringLiteral(" (did you mean '%1'?)").arg(meant)));
        return std::nullopt;
    } else {
        err(QStringLiteral("wrong use of '%1' (see vserlnk %1 --help)").arg(o.command));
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
    if (!o.model.isEmpty() && job.command != QLatin1String("firmware")) {
        err(QStringLiteral("--model belongs to 'firmware'"));
        return std::nullopt;
    }
    if (o.check && job.command != QLatin1String("firmware")) {
        err(QStringLiteral("--check belongs to 'firmware'"));
        return std::nullopt;
    }
    // Without a port, the run looks for the only receiver (onlyReceiver).
    for (qsizetype i = 1; i < o.ports.size(); ++i) {
        if (const qsizetype j = firstSamePort(o.ports, i); j < i) {
            err(o.ports[j] == o.ports[i]
                    ? QStringLiteral("port %1 is given twice").arg(QFile::decodeName(o.ports[i]))
                    : QStringLiteral("ports %1 and %2 are the same device")
                          .arg(QFile::decodeName(o.ports[j]), QFile::decodeName(o.ports[i])));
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
        const QByteArray text =
            label_ + ProgressBarText(done, total) +
            ProgressShareText(done, total, EstimateRemainingMs(done, total, clock_.elapsed()));
        // Blanks pad a shorter text over what the last one left.
        std::fprintf(stderr, "\r%-*s", drawn_, text.constData());
        std::fflush(stderr);
        drawn_ = std::max(drawn_, int(text.size()));
    }
    // Each stage has a bar of its own, and its own time left.
    void stage(const QString& name) override {
        label_ = name.toUtf8() + ' ';
        clock_.start();
    }
    ~Bar() override {
        if (drawn_ > 0) std::fprintf(stderr, "\r%*s\r", drawn_, "");
    }

  private:
    int drawn_ = 0;  // the widest text drawn, to be blanked at the end
    QByteArray label_;
    QElapsedTimer clock_;
};

// One line per port and stage on standard error: "ttyUSB0: writing 70 keys".
class StageLines : public JobProgress {
  public:
    explicit StageLines(QByteArray port) : port_(std::move(port)) {}
    void step(qint64, qint64) override {}
    void stage(const QString& name) override {
        // One write per line, so that the lines of a batch's children do
        // not mix.
        const QByteArray line = port_ + ": " + name.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }

  private:
    QByteArray port_;
};

// Progress events for a program: one JSON object per line on standard
// error, {"port", "stage", "done", "total"}, at each stage and at each
// whole per cent of a stage's work (and its end).
class JsonEvents : public JobProgress {
  public:
    explicit JsonEvents(QByteArray port) : port_(std::move(port)) {}
    void step(qint64 done, qint64 total) override {
        const int percent = total > 0 ? int(std::clamp<qint64>(done, 0, total) * 100 / total) : 0;
        if (done == done_ && total == total_) return;
        const bool news = percent != percent_ || done == total || total != total_;
        done_ = done;
        total_ = total;
        percent_ = percent;
        if (news) print();
    }
    void stage(const QString& name) override {
        stage_ = name;
        print();
    }

  private:
    void print() {
        const QJsonObject event{{"port", QFile::decodeName(port_)},
                                {"stage", stage_},
                                {"done", double(done_)},
                                {"total", double(total_)}};
        const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
    QByteArray port_;
    QString stage_;
    qint64 done_ = 0, total_ = 0;
    int percent_ = -1;
};

// -v: every line on the link, with the seconds since the start, on
// standard error: "0.012 ttyUSB0 > Ver", "0.031 ttyUSB0 < V-SERLNK-...".
void traceLines() {
    static QElapsedTimer clock;
    clock.start();
    SetLineTrace([](char direction, const QByteArray& line) {
        // Sent lines are shown as received ones are: control bytes as hex.
        const QByteArray text =
            direction == '>' ? RenderLine(line.constData(), int(line.size())) : line;
        const QByteArray entry = QByteArray::number(clock.elapsed() / 1000.0, 'f', 3) + ' ' +
                                 ComSettings.PortName + ' ' + direction + ' ' +
                                 shown(text).toUtf8() + '\n';
        std::fwrite(entry.constData(), 1, size_t(entry.size()), stderr);
    });
}

// A cell of a table on standard output: one line, "-" for nothing, what
// comes from outside made printable.
QByteArray tableCell(const QString& text) {
    if (text.isEmpty()) return "-";
    QString cell = text;
    for (QChar& c : cell)
        if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
    return Printable(cell).toUtf8();
}

void printSummary(const std::vector<PortResult>& results) {
    QByteArray text = "PORT\tRECEIVER\tRESULT\tTIME\n";
    for (const PortResult& r : results)
        text += tableCell(QFile::decodeName(r.port)) + '\t' + tableCell(shown(r.receiver)) + '\t' +
                tableCell(r.result) + '\t' + QByteArray::number(r.seconds, 'f', 1) + " s\n";
    out(text);
}

int worst(const std::vector<PortResult>& results) {
    int status = kExitOk;
    for (const PortResult& r : results) status = std::max(status, r.status);
    return status;
}

// How long children that were passed a signal may take to put their
// receivers back.
constexpr int kPutBackMs = 20000;

// Passes a signal on to the children of a running batch, so that each puts
// its receiver back (the terminal's Ctrl-C reaches them by itself, a SIGTERM
// to this process alone does not).
std::function<void(int)> g_passSignalOn;

// A job on one port in a process of its own (a batch's or a watch's child):
// it reports its result as one line of JSON on standard output, its
// progress on our standard error. A watch's children are in a process group
// of their own, so that the terminal's first Ctrl-C, which only ends the
// watch, does not reach them; the watch passes a second one on itself.
std::unique_ptr<QProcess> startChild(const QStringList& args, bool ownGroup) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (ownGroup)
        process->setChildProcessModifier([] {
            ::setpgid(0, 0);
            // A watch that dies leaves no job without a parent: the job puts
            // its receiver back and ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
    process->start(QCoreApplication::applicationFilePath(), args);
    return process;
}

// The result of a child that has ended (one still running is killed).
PortResult childResult(QProcess& process, const QByteArray& port) {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    std::optional<PortResult> r = ResultFromJson(process.readAllStandardOutput().trimmed());
    if (!r) {
        r = PortResult{};
        r->port = port;
        // One that a signal ended before it opened its port (or that
        // did not end in time after it) says nothing itself.
        r->status = QuitRequested() ? InterruptedStatus() : kExitReceiverFailed;
        r->result = QuitRequested() ? QStringLiteral("interrupted")
                                    : QStringLiteral("the job ended without a result");
    }
    return *r;
}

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
    };
    // The files the children write are kept apart through one list.
    Options each = o;
    if (each.command == QLatin1String("table")) each.claims = OutputClaims::create();
    const auto removeClaims = qScopeGuard([&each] {
        if (!each.claims.isEmpty()) QFile::remove(each.claims);
    });
    for (const QByteArray& port : o.ports)
        children.push_back(Child{port, startChild(childArguments(each, port), false)});
    // Each child ends by its own time-outs; this bound only guards against
    // one that cannot (a machine that stopped scheduling it). Once a signal
    // has been passed on, the children only put their receivers back.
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
    for (Child& c : children) results.push_back(childResult(*c.process, c.port));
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

// The USB details of a port for `ports`: JSON fields (empty where unknown)
// and the last three table columns.
void addUsbDetails(QJsonObject& entry, const PortInfo& port) {
    entry.insert(QStringLiteral("vendorId"), port.vendorId);
    entry.insert(QStringLiteral("productId"), port.productId);
    entry.insert(QStringLiteral("serial"), port.serial);
    entry.insert(QStringLiteral("byId"), port.byId);
}
QByteArray usbColumns(const PortInfo& port) {
    const auto column = [](const QString& text) { return '\t' + tableCell(text); };
    const QString id = port.vendorId.isEmpty() && port.productId.isEmpty()
                           ? QString()
                           : port.vendorId + ':' + port.productId;
    return column(id) + column(port.serial) + column(port.byId);
}

int ports(const Options& o) {
    // The ports given, or every port of the machine; each named by its path
    // (/dev/ttyUSB0), as --port takes it.
    QList<PortInfo> list;
    if (o.portsGiven) {
        const QList<PortInfo> known = CurrentPortCatalogue().ports();
        for (const QByteArray& p : o.ports) {
            const QString path = SerialDevice::devicePath(p);
            PortInfo info{QFile::encodeName(path), path, QString()};
            for (const PortInfo& k : known)
                if (k.path == path ||
                    QFileInfo(k.path).canonicalFilePath() == QFileInfo(path).canonicalFilePath())
                    info = k;
            info.name = QFile::encodeName(path);
            list << info;
        }
    } else {
        list = CurrentPortCatalogue().ports();
        for (PortInfo& p : list)
            if (!p.path.isEmpty()) p.name = QFile::encodeName(p.path);
    }
    QJsonArray json;
    QByteArray text = o.probe ? "PORT\tADAPTER\tRECEIVER" : "PORT\tADAPTER";
    text += "\tUSB ID\tSERIAL\tBY-ID\n";
    for (const PortInfo& port : list) {
        QByteArray receiver;
        QString why;  // no receiver heard: why, where it can be told
        if (o.probe) {
            PortJob job;
            job.command = QStringLiteral("probe");
            job.port = port.path.isEmpty() ? port.name : QFile::encodeName(port.path);
            job.line = o.line;
            const PortResult r = RunPortJob(job);
            receiver = r.receiver;
            if (receiver.isEmpty()) why = whyNoReceiver(job.port, r.status);
        }
        QJsonObject entry{{"port", QFile::decodeName(port.name)}, {"adapter", port.description}};
        if (o.probe) entry.insert(QStringLiteral("receiver"), shown(receiver));
        if (!why.isEmpty()) entry.insert(QStringLiteral("problem"), why);
        addUsbDetails(entry, port);
        json.append(entry);
        text += tableCell(QFile::decodeName(port.name)) + '\t' + tableCell(port.description);
        if (o.probe)
            text += '\t' + (!receiver.isEmpty() ? tableCell(shown(receiver))
                            : why.isEmpty()     ? QByteArray("-")
                                                : "(" + tableCell(why) + ")");
        text += usbColumns(port) + '\n';
    }
    out(o.json ? QJsonDocument(json).toJson() : text);
    return kExitOk;
}

// Ctrl-C or a stop from outside: every wait ends, nothing new is sent, and
// each receiver is put back (out of setup mode, its line rate restored)
// before its port closes.
void stopCleanlyOnSignals() {
    HandleTerminationSignals(
        QCoreApplication::instance(),
        [] {
            RequestQuit();
            if (g_passSignalOn) g_passSignalOn(LastTerminationSignal());
        },
        true);
}

std::unique_ptr<JobProgress> makeProgress(const Options& o, const QByteArray& port) {
    const QString mode = progressMode(o);
    if (mode == QLatin1String("bar")) return std::make_unique<Bar>();
    if (mode == QLatin1String("lines")) return std::make_unique<StageLines>(port);
    if (mode == QLatin1String("json")) return std::make_unique<JsonEvents>(port);
    return nullptr;
}

// The port of a run that names none: the one receiver that answers a probe
// of this machine's ports. None or several: says what was found, and there
// is no port.
std::optional<QByteArray> onlyReceiver(const Options& o) {
    QStringList probed, answered;
    QByteArray found;
    for (const PortInfo& port : CurrentPortCatalogue().ports()) {
        PortJob job;
        job.command = QStringLiteral("probe");
        job.port = port.path.isEmpty() ? port.name : QFile::encodeName(port.path);
        job.line = o.line;
        const PortResult r = RunPortJob(job);
        probed << QFile::decodeName(job.port);
        if (r.receiver.isEmpty()) continue;
        found = job.port;
        answered << QStringLiteral("%1 (%2)").arg(QFile::decodeName(job.port), shown(r.receiver));
    }
    if (answered.size() == 1) {
        note(QStringLiteral("using %1, the only receiver that answered").arg(answered.first()));
        return found;
    }
    const QString why = probed.isEmpty() ? QStringLiteral("no serial port found")
                        : answered.isEmpty()
                            ? QStringLiteral("no receiver answered on %1").arg(probed.join(", "))
                            : QStringLiteral("%1 receivers answered: %2; name one with --port")
                                  .arg(answered.size())
                                  .arg(answered.join(", "));
    err(QStringLiteral("no --port given, and VSERLNK_PORT is not set; ") + why);
    return std::nullopt;
}

// The lowest and the highest address an image writes, through the same
// record model that the check, the scan and the sender read.
std::optional<std::pair<uint32_t, uint32_t>> imageRange(const QByteArray& image) {
    std::optional<std::pair<uint32_t, uint32_t>> range;
    ImageRecords records(image);
    ImageLine line;
    while (records.next(&line)) {
        if (!line.record || line.record->type != kHexData || line.record->count <= 0) continue;
        const uint32_t first = records.addressing().address(*line.record, 0);
        const uint32_t last = records.addressing().address(*line.record, line.record->count - 1);
        if (!range) range = std::pair{first, last};
        range->first = std::min({range->first, first, last});
        range->second = std::max({range->second, first, last});
    }
    return range;
}

// firmware --check: whether the image is fit to go, where it lands and how
// much flash the boot loader would erase; nothing is sent.
int checkImage(const Options& o, const QString& file) {
    QString why;
    QJsonObject json{{"file", file}};
    const std::optional<QByteArray> image = ReadImageFile(QFile::encodeName(file), &why);
    const std::optional<HexProblem> problem = image ? CheckHexImage(*image) : std::nullopt;
    if (!image || problem) {
        const QString text = !image ? QStringLiteral("cannot read %1: %2").arg(file, why)
                                    : file + QStringLiteral(": ") + ProblemText(*problem);
        err(text);
        json.insert(QStringLiteral("status"), int(kExitUsage));
        json.insert(QStringLiteral("result"), text);
        if (o.json) out(QJsonDocument(json).toJson());
        return kExitUsage;
    }
    const auto range = imageRange(*image);
    const int pages = ScanHexImage(*image).erasePages;
    const auto hex = [](uint32_t a) {
        return QStringLiteral("0x") + QString::number(a, 16).toUpper().rightJustified(5, u'0');
    };
    const QString where = range ? QStringLiteral("%1-%2").arg(hex(range->first), hex(range->second))
                                : QStringLiteral("no data");
    json.insert(QStringLiteral("status"), int(kExitOk));
    json.insert(QStringLiteral("result"), QStringLiteral("ok"));
    json.insert(QStringLiteral("first"), range ? double(range->first) : QJsonValue());
    json.insert(QStringLiteral("last"), range ? double(range->second) : QJsonValue());
    json.insert(QStringLiteral("erasePages"), pages);
    out(o.json ? QJsonDocument(json).toJson()
               : QStringLiteral("%1: ok, fit to go; addresses %2, %3 pages of %4 bytes to erase\n")
                     .arg(file, where)
                     .arg(pages)
                     .arg(kFlashPageSize)
                     .toUtf8());
    return kExitOk;
}

// A row the journal did not take is said once, whichever process of a
// batch or a watch found it.
bool g_journalTold = false;
void tellJournalFailure(const QString& text) {
    if (g_journalTold) return;
    g_journalTold = true;
    err(text);  // the journal's own words: "journal not written: ...", "journal damaged: ..."
}

// A table file that goes to several receivers, checked once before any
// port is opened: what is wrong with it, or how many keys have a code.
// kExitOk when it may be sent.
int checkTableOnce(const Options& o, const QString& file, bool force, const QString& shown,
                   QList<KeyCodeRow>* rows = nullptr) {
    const TableFileCheck table = CheckTableFile(file, force, shown);
    if (rows) *rows = table.rows;
    if (table.status != kExitOk) {
        err(table.message);
        return table.status;
    }
    if (!table.message.isEmpty())
        err(table.message + QStringLiteral("; sending it all the same (--force)"));
    if (!o.json && !o.quiet)
        out(QStringLiteral("%1: %2 keys, %3 with a code\n")
                .arg(shown)
                .arg(kKeyCount)
                .arg(table.codes)
                .toUtf8());
    return kExitOk;
}

// ---- vserlnk watch: a station that serves each receiver as it is plugged in ----

// Where a watch finds ports: the machine's /dev, or the made-up tree of a test.
QString devRoot() {
    return qEnvironmentVariable("VSERLNK_DEV_DIR", QStringLiteral("/dev"));
}
QString sysRoot() {
    return qEnvironmentVariable("VSERLNK_SYS_DIR", QStringLiteral("/sys/class/tty"));
}

// The folder a --match pattern names before its first wildcard
// ("/tmp/station/rx*" -> "/tmp/station"); empty for a bare pattern.
QString patternFolder(const QString& pattern) {
    if (!pattern.contains(u'/')) return {};
    QString folder = pattern;
    while (folder.contains(QRegularExpression(QStringLiteral("[*?\\[]"))))
        folder = QFileInfo(folder).path();
    return folder == pattern ? QFileInfo(pattern).path() : folder;
}

bool patternHasWildcard(const QString& pattern) {
    return pattern.contains(QRegularExpression(QStringLiteral("[*?\\[]")));
}

class Station {
  public:
    Station(const Options& watch, Options job)
        : watch_(watch), job_(std::move(job)), watcher_(devRoot(), sysRoot()) {
        for (const QString& pattern : watch_.match)
            patterns_ << QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                pattern, QRegularExpression::DefaultWildcardConversion));
        // A pattern with a folder outside the device tree: that folder (or
        // that one path) is followed too.
        const QString dev = QDir::cleanPath(QFileInfo(devRoot()).absoluteFilePath());
        for (const QString& pattern : watch_.match) {
            const QString folder = patternFolder(pattern);
            if (folder.isEmpty()) continue;
            const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
            if (clean == dev || clean.startsWith(dev + u'/')) continue;
            if (patternHasWildcard(pattern))
                watcher_.watchFolder(clean);
            else
                watcher_.watchPath(pattern);
        }
        QObject::connect(&watcher_, &PortWatcher::portAdded,
                         [this](const PortInfo& port) { appeared(port); });
    }

    int run() {
        HandleTerminationSignals(QCoreApplication::instance(), [this] { signalled(); });
        QStringList what = watch_.match;
        note(QStringLiteral("watching %1 for receivers (%2); Ctrl-C ends the watch")
                 .arg(what.isEmpty() ? QStringLiteral("every serial port") : what.join(", "),
                      watcher_.mechanism()));
        // Receivers plugged in before the watch began are served first.
        for (const PortInfo& port : watcher_.ports()) appeared(port);
        ServeEventsUntil(
            [this] {
                if (putBack_ && putBack_->hasExpired()) return true;
                return stopping_ && children_.empty();
            },
            QDeadlineTimer(QDeadlineTimer::Forever), WaitKind::Housekeeping);
        for (auto& [path, child] : children_)
            report(childResult(*child.process, child.port.name), child);
        // What the watch did, and whether all of it went well: 0 when every
        // job succeeded, else the worst job's status (as a batch's).
        note(QStringLiteral("served %1 receiver(s): %2 ok, %3 failed; %4 already served")
                 .arg(ok_ + failed_)
                 .arg(ok_)
                 .arg(failed_)
                 .arg(skipped_));
        return worstStatus_;
    }

  private:
    struct Child {
        PortInfo port;
        QString identity;
        bool identifying = true;  // first which receiver it is, then the job
        std::unique_ptr<QProcess> process;
        PortResult identified;
        // The port came back while this child ran (a receiver plugged in
        // again during its job): once the job has ended, it is looked at anew.
        bool replugged = false;
    };

    // The device a port leads to, so that two links to one port (a by-id
    // name and a folder's link) are one receiver.
    static QString deviceOf(const PortInfo& port) {
        const QString device = QFileInfo(port.path).canonicalFilePath();
        return device.isEmpty() ? port.path : device;
    }
    const Child* servingDevice(const QString& device) const {
        for (const auto& [path, child] : children_)
            if (deviceOf(child.port) == device) return &child;
        return nullptr;
    }

    bool matches(const PortInfo& port) const {
        if (patterns_.isEmpty()) return true;
        const QStringList names{port.path, QFile::decodeName(port.name), port.byId,
                                QFileInfo(port.byId).fileName(), PortIdentity(port)};
        for (const QRegularExpression& re : patterns_)
            for (const QString& name : names)
                if (!name.isEmpty() && re.match(name).hasMatch()) return true;
        return false;
    }

    QByteArray portArg(const PortInfo& port) const { return QFile::encodeName(port.path); }

    void appeared(const PortInfo& port) {
        if (stopping_ || !matches(port)) return;
        // One being served is not started twice: if it went and came back
        // meanwhile, it is looked at again once its job has ended.
        if (auto it = children_.find(port.path); it != children_.end()) {
            it->second.replugged = true;
            return;
        }
        // A second link to a port that a job serves: the same receiver.
        if (servingDevice(deviceOf(port))) return;
        // A name that does not survive the way to the job (bytes that are
        // not text of the file system) cannot be opened there: said, once.
        if (QFile::encodeName(port.path) != port.name && !port.name.contains('/') &&
            QFile::encodeName(QFileInfo(port.path).fileName()) != port.name) {
            if (!unnamed_.contains(port.path)) {
                unnamed_.insert(port.path);
                err(QStringLiteral("%1: the port's name is not text of the file system; it is "
                                   "not served (rename the link)")
                        .arg(Printable(port.path)));
            }
            return;
        }
        Options identify = job_;
        identify.command = QStringLiteral("identify");
        identify.positional.clear();
        identify.verify = identify.force = false;
        identify.progress = QStringLiteral("none");
        Child c{port, PortIdentity(port), true, nullptr, {}};
        c.process = startChild(childArguments(identify, portArg(port)), true);
        connectFinished(c);
        children_.emplace(port.path, std::move(c));
    }

    void connectFinished(Child& c) {
        const QString path = c.port.path;
        QObject::connect(c.process.get(), &QProcess::finished, [this, path] {
            // After the process's own signal handling has ended.
            QTimer::singleShot(0, [this, path] { finished(path); });
        });
    }

    // A receiver plugged in again during its own job: the job failed on the
    // hang-up and did not serve it, so the port, back now, is served anew.
    void lookAgain(const Child& c) {
        if (!c.replugged || stopping_) return;
        for (const PortInfo& port : watcher_.ports())
            if (port.path == c.port.path) return appeared(port);
    }

    void finished(const QString& path) {
        auto it = children_.find(path);
        if (it == children_.end() || it->second.process->state() != QProcess::NotRunning) return;
        Child c = std::move(it->second);
        children_.erase(it);
        PortResult r = childResult(*c.process, portArg(c.port));
        if (c.identifying) {
            if (r.status != kExitOk) {
                report(r, c);
                return lookAgain(c);
            }
            const QString key = c.identity + u'\n' + QString::fromLatin1(r.id.toHex());
            if (!r.id.isEmpty() && served_.contains(key) && !watch_.again) {
                r.output.clear();
                r.result = QStringLiteral("already served (--again serves it again)");
                return report(r, c, true);
            }
            if (stopping_) return;  // the watch is ending: no new job
            c.identifying = false;
            c.identified = r;
            // The job's row in the journal names the receiver the watch found.
            QStringList args = childArguments(job_, portArg(c.port));
            if (!r.id.isEmpty())
                args.insert(args.indexOf(QStringLiteral("--")),
                            QStringLiteral("--known-id=") + QString::fromLatin1(r.id.toHex()));
            c.process = startChild(args, true);
            connectFinished(c);
            children_.emplace(path, std::move(c));
            return;
        }
        if (r.id.isEmpty()) r.id = c.identified.id;
        if (r.receiver.isEmpty()) r.receiver = c.identified.receiver;
        if (r.status == kExitOk && !r.id.isEmpty())
            served_.insert(c.identity + u'\n' + QString::fromLatin1(r.id.toHex()));
        report(r, c);
        if (r.status != kExitOk) lookAgain(c);
    }

    // One line per receiver: the batch summary's columns with the
    // receiver's own id, or the batch's JSON object with the adapter's
    // identity, a line each.
    void report(const PortResult& r, const Child& c, bool skipped = false) {
        if (!r.journal.isEmpty()) tellJournalFailure(r.journal);
        if (skipped)
            ++skipped_;
        else if (r.status == kExitOk)
            ++ok_;
        else
            ++failed_;
        if (!skipped) worstStatus_ = std::max(worstStatus_, r.status);
        if (r.status != kExitOk) err(QFile::decodeName(r.port) + QStringLiteral(": ") + r.result);
        if (watch_.json) {
            QJsonObject o = QJsonDocument::fromJson(ResultToJson(r)).object();
            o.insert(QStringLiteral("identity"), c.identity);
            if (skipped) o.insert(QStringLiteral("skipped"), true);
            out(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
            return;
        }
        QByteArray text;
        if (!headed_) text = "PORT\tRECEIVER\tID\tRESULT\tTIME\n";
        headed_ = true;
        text += tableCell(QFile::decodeName(r.port)) + '\t' + tableCell(shown(r.receiver)) + '\t' +
                tableCell(shown(r.id)) + '\t' + tableCell(r.result) + '\t' +
                QByteArray::number(r.seconds + (c.identifying ? 0 : c.identified.seconds), 'f', 1) +
                " s\n";
        out(text);
    }

    // Ctrl-C: no new receiver is taken, the running jobs end as they would;
    // a second one (or SIGTERM, SIGHUP) passes the signal to the jobs, which
    // put their receivers back.
    void signalled() {
        const int sig = LastTerminationSignal();
        if (!stopping_ && sig == SIGINT) {
            stopping_ = true;
            if (!children_.empty())
                note(QStringLiteral("waiting for %1 running job(s); Ctrl-C again to interrupt them")
                         .arg(children_.size()));
        } else {
            stopping_ = true;
            RequestQuit();
            if (!putBack_) putBack_ = QDeadlineTimer(kPutBackMs);
            for (const auto& [path, child] : children_)
                if (child.process->processId() > 0) ::kill(pid_t(child.process->processId()), sig);
        }
    }

    const Options& watch_;
    Options job_;
    PortWatcher watcher_;
    QList<QRegularExpression> patterns_;
    std::map<QString, Child> children_;  // by port path
    QSet<QString> served_;               // adapter identity and receiver id
    bool stopping_ = false;
    bool headed_ = false;
    std::optional<QDeadlineTimer> putBack_;
    QSet<QString> unnamed_;  // ports whose names cannot be passed on, said once
    int ok_ = 0, failed_ = 0, skipped_ = 0;
    int worstStatus_ = kExitOk;
};

int watch(const Options& o) {
    const auto usage = [](const QString& why) {
        err(why + QStringLiteral(" (see vserlnk --help)"));
        return int(kExitUsage);
    };
    if (o.jobWords.isEmpty())
        return usage(QStringLiteral("watch needs its job after --: vserlnk watch -- COMMAND ..."));
    if (!o.positional.isEmpty())
        return usage(QStringLiteral("watch: '%1' before --; the job goes after --")
                         .arg(o.positional.first()));
    if (o.portsGiven) return usage(QStringLiteral("watch finds its ports itself: no --port"));
    if (o.verify || o.force || o.check || o.probe || o.line.baudRate || o.line.parity ||
        o.line.stopBits)
        return usage(QStringLiteral("watch: the job's options go after its COMMAND, after --"));
    std::optional<Options> job =
        parse(QStringList{QCoreApplication::applicationFilePath()} + o.jobWords);
    if (!job) return kExitUsage;
    if (job->portsGiven) return usage(QStringLiteral("watch gives each job its port: no --port"));
    if (job->command == QLatin1String("watch") || job->command == QLatin1String("ports") ||
        job->check || job->help || job->version)
        return usage(QStringLiteral("watch runs a receiver job: version, send, table or firmware"));
    job->ports.clear();
    job->json = false;
    job->verbose = job->verbose || o.verbose;
    if (job->progress.isEmpty())
        job->progress = o.progress.isEmpty() ? QStringLiteral("lines") : o.progress;
    const std::optional<PortJob> portJob = jobOf(*job);
    if (!portJob) return kExitUsage;
    if (portJob->file == QLatin1String("-"))
        return usage(
            QStringLiteral("watch: FILE - (standard input) serves one receiver, not a watch"));
    // One port serves receiver after receiver: only the receiver's own id
    // keeps one's table from replacing the last one's.
    if (portJob->command == QLatin1String("table-read") &&
        !portJob->file.contains(QLatin1String("{id}")))
        return usage(QStringLiteral("watch: FILE names each receiver's file by {id}"));
    // The file goes to every receiver: it is checked once, before any is served.
    if (portJob->command == QLatin1String("table-write") ||
        portJob->command == QLatin1String("table-verify")) {
        if (const int status = checkTableOnce(o, portJob->file, portJob->force, portJob->file))
            return status;
    } else if (portJob->command == QLatin1String("firmware") && !portJob->force) {
        PortJob check = *portJob;
        check.command = QStringLiteral("check-image");
        const PortResult r = RunPortJob(check);
        if (r.status != kExitOk) {
            err(r.result);
            return r.status;
        }
    }
    // A table read's files are kept apart across the whole watch.
    if (portJob->command == QLatin1String("table-read")) job->claims = OutputClaims::create();
    const auto removeClaims = qScopeGuard([&job] {
        if (!job->claims.isEmpty()) QFile::remove(job->claims);
    });
    Station station(o, *job);
    return station.run();
}

// ---- vserlnk journal --------------------------------------------------------------------------

// A field of a CSV record: quoted when it holds a comma, a quote or a line
// break, a quote doubled inside (RFC 4180). A field that a spreadsheet
// would take for a formula (beginning with "=", "+", "-", "@", a tab or a
// carriage return) gets a "'" before it, as such files usually do.
QByteArray csvField(const QString& text) {
    QByteArray field = text.toUtf8();
    if (!field.isEmpty() && QByteArray("=+-@\t\r").contains(field[0])) field.prepend('\'');
    if (!field.contains(',') && !field.contains('"') && !field.contains('\r') &&
        !field.contains('\n'))
        return field;
    field.replace('"', "\"\"");
    return '"' + field + '"';
}

// vserlnk journal: the rows of the journal of changes, oldest first.
int journal(const Options& o) {
    const Journal::Filter filter{o.receiver, o.since};
    QString why;
    const QString file = Journal::path();
    const std::optional<QList<JournalRow>> rows = Journal::read(filter, &why, file);
    if (!rows) {
        err(QStringLiteral("cannot read the journal: %1 (%2)").arg(why, file));
        return kExitUsage;
    }
    // A person at a terminal reads local time; JSON, CSV and a table that
    // goes to a program keep the rows' UTC.
    const bool local = !o.json && !o.csv && ::isatty(STDOUT_FILENO);
    const auto fields = [local](const JournalRow& r) {
        return QStringList{local ? Journal::localTimeText(r.time) : Journal::timeText(r.time),
                           r.program,
                           r.port,
                           r.adapter,
                           r.receiver,
                           r.receiverId,
                           r.operation,
                           r.file,
                           r.sha256,
                           r.result};
    };
    QByteArray text;
    if (o.json) {
        static const QStringList keys{"time",       "program",   "port", "adapter", "receiver",
                                      "receiverId", "operation", "file", "sha256",  "result"};
        QJsonArray all;
        for (const JournalRow& r : *rows) {
            const QStringList values = fields(r);
            QJsonObject entry;
            for (qsizetype i = 0; i < keys.size(); ++i) entry.insert(keys[i], values[i]);
            all.append(entry);
        }
        text = QJsonDocument(all).toJson();
    } else if (o.csv) {
        text = "time,program,port,adapter,receiver,receiver_id,operation,file,sha256,result\r\n";
        for (const JournalRow& r : *rows) {
            QByteArrayList record;
            for (const QString& f : fields(r)) record << csvField(f);
            text += record.join(',') + "\r\n";
        }
    } else {
        text = "TIME\tPROGRAM\tPORT\tADAPTER\tRECEIVER\tID\tOPERATION\tFILE\tSHA-256\tRESULT\n";
        for (const JournalRow& r : *rows) {
            QByteArrayList cells;
            for (const QString& f : fields(r)) cells << tableCell(f);
            text += cells.join('\t') + '\n';
        }
    }
    out(text);
    return kExitOk;
}

// The journal's options go with 'journal' only, and it takes nothing else.
bool journalOptionsFit(const Options& o) {
    const bool isJournal = o.command == QLatin1String("journal");
    if (!isJournal) {
        const char* stray = o.csv                   ? "--csv"
                            : !o.receiver.isEmpty() ? "--receiver"
                            : o.since               ? "--since"
                                                    : nullptr;
        if (stray) err(QStringLiteral("%1 belongs to 'journal'").arg(QLatin1String(stray)));
        return !stray;
    }
    if (!o.positional.isEmpty()) {
        err(QStringLiteral("wrong use of 'journal' (see vserlnk --help)"));
        return false;
    }
    if (o.json && o.csv) {
        err(QStringLiteral("--json or --csv, not both"));
        return false;
    }
    if (!o.ports.isEmpty()) {
        err(QStringLiteral("'journal' takes no --port: it lists every port's changes"));
        return false;
    }
    return true;
}

// vserlnk table check FILE: the check a table write makes, without a port.
int checkTable(const Options& o, const QString& file) {
    const bool fromStdin = file == QLatin1String("-");
    QTemporaryFile copy;
    QString path = file;
    if (fromStdin) {
        if (!copyStandardInput(copy)) {
            err(QStringLiteral("cannot read the table from standard input"));
            return kExitUsage;
        }
        path = copy.fileName();
    }
    Options noted = o;
    noted.quiet = false;  // the line it prints is what the command is for
    return checkTableOnce(noted, path, false, fromStdin ? QStringLiteral("standard input") : file);
}

int run(Options o) {
    g_quiet = o.quiet;
    if (o.help) {
        out(usageText(o.command));
        return kExitOk;
    }
    if (o.version) {
        out(QByteArrayLiteral("vserlnk " VSL_VERSION "\n"));
        return kExitOk;
    }
    if (!journalOptionsFit(o)) return kExitUsage;
    if (o.command == QLatin1String("journal")) return journal(o);
    if (o.command == QLatin1String("table") && o.positional.value(0) == QLatin1String("check")) {
        if (o.positional.size() != 2 || o.portsGiven) {
            err(QStringLiteral("wrong use of 'table check': vserlnk table check FILE (no port)"));
            return kExitUsage;
        }
        return checkTable(o, o.positional[1]);
    }
    if (o.command == QLatin1String("ports")) {
        stopCleanlyOnSignals();
        return ports(o);
    }
    // A row the journal did not take is said once, on standard error; a
    // batch's child hands it to its parent, which says it once for all.
    QString journalFailure;
    Journal::setNotice([&](const QString& text) {
        if (o.child)
            journalFailure = text;
        else
            tellJournalFailure(text);
    });
    if (o.command == QLatin1String("watch")) return watch(o);
    std::optional<PortJob> job = jobOf(o);
    if (!job) return kExitUsage;
    if (o.check) return checkImage(o, job->file);
    const bool tableFile = job->command == QLatin1String("table-write") ||
                           job->command == QLatin1String("table-verify");
    QTemporaryFile stdinCopy;
    QString shownFile = job->file;
    if (tableFile && job->file == QLatin1String("-") && !o.child) {
        shownFile = QStringLiteral("standard input");
        if (!copyStandardInput(stdinCopy)) {
            err(QStringLiteral("cannot read the table from standard input"));
            return kExitUsage;
        }
        // Every port's job reads the copy.
        job->file = o.positional[1] = stdinCopy.fileName();
        job->fromStandardInput = o.fromStdin = true;
    }
    // Until the table has been read from standard input, Ctrl-C ends the
    // program at once: nothing is open, nothing was sent.
    stopCleanlyOnSignals();
    if (tableFile && !o.child) {
        // Once for every port, before any is opened; one port's job sends
        // the very rows checked (a batch's children each read the file once).
        QList<KeyCodeRow> rows;
        if (const int status = checkTableOnce(o, job->file, job->force, shownFile, &rows))
            return status;
        job->rows = rows;
    }

    if (o.ports.isEmpty()) {
        // A damaged image is refused before any port is probed.
        if (job->command == QLatin1String("firmware") && !job->force) {
            PortJob check = *job;
            check.command = QStringLiteral("check-image");
            const PortResult r = RunPortJob(check);
            if (r.status != kExitOk) {
                err(r.result);
                return r.status;
            }
        }
        const std::optional<QByteArray> port = onlyReceiver(o);
        if (QuitRequested()) return InterruptedStatus();  // nothing but "Ver" went out
        if (!port) return kExitUsage;
        o.ports << *port;
    }

    std::vector<PortResult> results;
    if (o.ports.size() > 1 && !o.child) {
        results = runBatch(o);
    } else {
        PortJob one = *job;
        one.port = o.ports.first();
        const std::unique_ptr<JobProgress> progress = makeProgress(o, one.port);
        // One port's replies go out as they come: a receiver may not stop.
        if (!o.child && !o.json)
            one.reply = [](const QByteArray& line) { out(shown(line).toUtf8() + '\n'); };
        results.push_back(RunPortJob(one, progress.get()));
        results.back().journal = journalFailure;
    }
    for (const PortResult& r : results)
        if (!r.journal.isEmpty() && !o.child) tellJournalFailure(r.journal);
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
        if (!o.quiet && (results.size() > 1 || job->command.startsWith(QLatin1String("table")) ||
                         job->command == QLatin1String("firmware")))
            printSummary(results);
    }
    return worst(results);
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file-size limit fails with EFBIG and is reported, instead of ending the tool.
    signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    // The window tool's settings are this tool's too.
    QCoreApplication::setOrganizationName(QStringLiteral("vserlnk"));
    QCoreApplication::setApplicationName(QStringLiteral("vserlnk-tool"));
    ProgramFiles::setProgramName(QStringLiteral("vserlnk-tool"));
    Journal::setProgram(QStringLiteral("vserlnk"));
    const std::optional<Options> options = parse(QCoreApplication::arguments());
    // Tests list the ports of a made-up tree in place of /dev and /sys.
    if (!qEnvironmentVariableIsEmpty("VSERLNK_DEV_DIR"))
        SetPortCatalogue(std::make_unique<SystemPortCatalogue>(
            qEnvironmentVariable("VSERLNK_DEV_DIR"),
            qEnvironmentVariable("VSERLNK_SYS_DIR", QStringLiteral("/sys/class/tty"))));
    if (options && options->verbose) traceLines();
    int status = options ? run(*options) : int(kExitUsage);
    Journal::setNotice(nullptr);  // it refers to the run's own state
    ClosePort();
    g_out.finish();
    // A reader that went away ends the run as SIGPIPE would have.
    if (QuitRequested() && LastTerminationSignal() == SIGPIPE && status == kExitOk)
        status = InterruptedStatus();
    return status;
}
