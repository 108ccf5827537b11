// vserlnk: the receiver jobs of the window tool from a script. Each port is
// served by a process of its own, so a batch of receivers is served at the
// same time; a summary (or JSON) ends the run.
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/PortJob.h"
#include "core/commands/Numbers.h"
#include "core/link/Link.h"
#include "core/link/ProgramFiles.h"
#include "platform/PortCatalogue.h"
#include "platform/TerminationSignals.h"
#include "platform/TextCodec.h"

namespace {

const char* const kUsage =
    "Usage: vserlnk COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  ports [--probe] [--port P]...        the serial ports (maker and product of USB\n"
    "                                       adapters); --probe asks each for its version\n"
    "  version --port P                     the receiver's version reply\n"
    "  send --port P LINE...                sends raw lines, prints the replies until\n"
    "                                       none has come for --quiet-ms\n"
    "  table write FILE --port P [--verify] writes a key-code table file (.Csv/.Txt);\n"
    "                                       --verify reads it back and compares\n"
    "  table read FILE --port P             reads the receiver's table into FILE\n"
    "  firmware FILE --port P [--force]     checks the Intel HEX image, then updates the\n"
    "                                       receiver's firmware through its boot loader;\n"
    "                                       --force sends an image that fails the check\n"
    "\n"
    "Options:\n"
    "  --port P          a port: a path, a name under /dev, or COMn; may be given many\n"
    "                    times, each port is then served at the same time\n"
    "  --json            machine-readable results on standard output\n"
    "  --baud N, --parity NONE|ODD|EVEN, --stop-bits 1|2\n"
    "                    line settings instead of those of the window tool's settings file\n"
    "  --quiet-ms N      (send) how long to wait for more replies; 500 by default\n"
    "  -h, --help        this text; COMMAND --help: the same\n"
    "\n"
    "Exit status: 0 all succeeded, 1 a receiver failed or did not answer, 2 wrong usage\n"
    "or a file that cannot be read, 3 a port could not be opened.\n";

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
    int quietMs = 500;
    LineOverrides line;
};

// Parses the arguments; on a usage error says why and returns nothing.
std::optional<Options> parse(const QStringList& args) {
    Options o;
    auto number = [](const QString& option, const QString& text) -> std::optional<int> {
        const std::optional<int> n = ParseWholeNumber(text.toLatin1());
        if (!n || *n <= 0)
            err(QStringLiteral("%1 needs a positive number, not '%2'").arg(option, text));
        return n && *n > 0 ? n : std::nullopt;
    };
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size()) {
                err(QStringLiteral("%1 needs a value").arg(a));
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--verify")) {
            o.verify = true;
        } else if (a == QLatin1String("--force")) {
            o.force = true;
        } else if (a == QLatin1String("--probe")) {
            o.probe = true;
        } else if (a == QLatin1String("--child")) {
            o.child = true;
        } else if (a == QLatin1String("--port")) {
            const auto v = value();
            if (!v || v->isEmpty()) return std::nullopt;
            o.ports << QFile::encodeName(*v);
        } else if (a == QLatin1String("--baud") || a == QLatin1String("--stop-bits") ||
                   a == QLatin1String("--quiet-ms")) {
            const auto v = value();
            if (!v) return std::nullopt;
            const auto n = number(a, *v);
            if (!n) return std::nullopt;
            if (a == QLatin1String("--baud")) o.line.baudRate = *n;
            if (a == QLatin1String("--stop-bits")) {
                if (*n != 1 && *n != 2) {
                    err(QStringLiteral("--stop-bits is 1 or 2"));
                    return std::nullopt;
                }
                o.line.stopBits = *n;
            }
            if (a == QLatin1String("--quiet-ms")) o.quietMs = *n;
        } else if (a == QLatin1String("--parity")) {
            const auto v = value();
            if (!v) return std::nullopt;
            const QString p = v->toUpper();
            if (p != QLatin1String("NONE") && p != QLatin1String("ODD") &&
                p != QLatin1String("EVEN")) {
                err(QStringLiteral("--parity is NONE, ODD or EVEN"));
                return std::nullopt;
            }
            o.line.parity = p.toLatin1();
        } else if (a.startsWith(QLatin1String("--")) && o.command != QLatin1String("send")) {
            err(QStringLiteral("unknown option %1 (see vserlnk --help)").arg(a));
            return std::nullopt;
        } else if (o.command.isEmpty()) {
            o.command = a;
        } else {
            o.positional << a;
        }
    }
    return o;
}

// Turns the command line into the job of one port, or says what is wrong.
std::optional<PortJob> jobOf(const Options& o) {
    PortJob job;
    job.quietMs = o.quietMs;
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
    if (job.force && job.command != QLatin1String("firmware")) {
        err(QStringLiteral("--force belongs to 'firmware'"));
        return std::nullopt;
    }
    if (o.ports.isEmpty()) {
        err(QStringLiteral("no --port given"));
        return std::nullopt;
    }
    return job;
}

// A bar on standard error while a transfer runs, when that is a terminal.
class Bar : public JobProgress {
  public:
    void step(int done, int total) override {
        const int width = 40;
        const int filled = total > 0 ? done * width / total : 0;
        std::fprintf(stderr, "\r[%s%s] %d/%d", QByteArray(filled, '#').constData(),
                     QByteArray(width - filled, ' ').constData(), done, total);
        std::fflush(stderr);
        drawn_ = true;
    }
    ~Bar() override {
        if (drawn_) std::fprintf(stderr, "\r%*s\r", 60, "");
    }

  private:
    bool drawn_ = false;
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

// Serves every port by a process of its own and collects their results.
std::vector<PortResult> runBatch(const Options& o) {
    struct Child {
        QByteArray port;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Child> children;
    QStringList common = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < common.size(); ++i)
        if (common[i] == QLatin1String("--port")) common.remove(i--, 2);
    common.removeAll(QStringLiteral("--json"));
    for (const QByteArray& port : o.ports) {
        Child c{port, std::make_unique<QProcess>()};
        c.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(c.process.get(), &QProcess::finished, [] { WakeWaits(); });
        c.process->start(QCoreApplication::applicationFilePath(),
                         common + QStringList{"--port", QFile::decodeName(port), "--child"});
        children.push_back(std::move(c));
    }
    // Each child ends by its own time-outs; this bound only guards against
    // one that cannot (a machine that stopped scheduling it).
    const QDeadlineTimer deadline(30 * 60 * 1000);
    ServeEventsUntil(
        [&] {
            for (const Child& c : children)
                if (c.process->state() != QProcess::NotRunning) return false;
            return true;
        },
        deadline, WaitKind::Housekeeping);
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
            r->status = kExitReceiverFailed;
            r->result = QStringLiteral("the job ended without a result");
        }
        results.push_back(*r);
    }
    return results;
}

int ports(const Options& o) {
    QList<PortInfo> list = CurrentPortCatalogue().ports();
    for (const QByteArray& p : o.ports) list << PortInfo{p, QString(), QString()};
    QJsonArray json;
    QByteArray text = o.probe ? "PORT\tADAPTER\tRECEIVER\n" : "PORT\tADAPTER\n";
    for (const PortInfo& port : list) {
        QByteArray receiver;
        if (o.probe) {
            PortJob job;
            job.command = QStringLiteral("probe");
            job.port = port.name;
            job.line = o.line;
            receiver = RunPortJob(job).receiver;
        }
        QJsonObject entry{{"port", QFile::decodeName(port.name)}, {"adapter", port.description}};
        if (o.probe) entry.insert(QStringLiteral("receiver"), shown(receiver));
        json.append(entry);
        text += port.name + '\t' + (port.description.isEmpty() ? "-" : port.description.toUtf8());
        if (o.probe)
            text += '\t' + (receiver.isEmpty() ? QByteArray("-") : shown(receiver).toUtf8());
        text += '\n';
    }
    out(o.json ? QJsonDocument(json).toJson() : text);
    return kExitOk;
}

int run(const Options& o) {
    if (o.help) {
        out(kUsage);
        return kExitOk;
    }
    if (o.command == QLatin1String("ports")) return ports(o);
    const std::optional<PortJob> job = jobOf(o);
    if (!job) return kExitUsage;

    std::vector<PortResult> results;
    if (o.ports.size() > 1 && !o.child) {
        results = runBatch(o);
    } else {
        PortJob one = *job;
        one.port = o.ports.first();
        std::unique_ptr<Bar> bar;
        if (!o.child && !o.json && ::isatty(STDERR_FILENO)) bar = std::make_unique<Bar>();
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
        QJsonArray all;
        for (const PortResult& r : results)
            all.append(QJsonDocument::fromJson(ResultToJson(r)).object());
        out(QJsonDocument(all).toJson());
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
    // Ctrl-C or a stop from outside: every wait ends, and a receiver in setup
    // mode is taken out of it before the port closes.
    HandleTerminationSignals(&app, [] { RequestQuit(); });

    const std::optional<Options> options = parse(QCoreApplication::arguments());
    const int status = options ? run(*options) : int(kExitUsage);
    ClosePort();
    return status;
}
