// vserlnk watch: a station that serves each receiver as it is plugged in,
// each in a process of its own.
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "cli/Batch.h"
#include "cli/Commands.h"
#include "cli/FirmwareCommand.h"
#include "cli/Output.h"
#include "cli/TableCommand.h"
#include "cli/TableFile.h"
#include "core/journal/Forwarding.h"
#include "core/journal/Journal.h"
#include "core/journal/JournalServer.h"
#include "core/link/Link.h"
#include "platform/PortCatalogue.h"
#include "platform/PortWatcher.h"
#include "platform/TerminationSignals.h"

namespace {

const char* const kUsage =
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
    "                                       succeeded)\n";

// No other command line may hold these, not even a watch's job.
const Option kMatch{
    .name = "match", .value = "PATTERN", .many = true, .elsewhere = Elsewhere::RefusedAtOnce};
const Option kAgain{.name = "again", .elsewhere = Elsewhere::RefusedAtOnce};

struct WatchOptions {
    QStringList match;   // the ports to serve (globs); none: every port
    bool again = false;  // serve a receiver served before
    bool json = false;   // a JSON object per receiver
    bool quiet = false;
    bool verbose = false;
    std::optional<ProgressMode> progress;  // the jobs'
    QStringList jobWords;                  // the job, everything after its "--"
    QStringList before;                    // the words before it (none is right)

    explicit WatchOptions(const CommandLine& line)
        : match(line.values(kMatch)),
          again(line.isSet(kAgain)),
          json(line.common.json),
          quiet(line.common.quiet),
          verbose(line.common.verbose),
          progress(line.common.progress),
          // The job's options are the job's, read when the watch starts.
          jobWords(line.afterDashes),
          before(line.positional.mid(
              0, std::max<qsizetype>(0, line.positional.size() - line.afterDashes.size()))) {}
};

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
    Station(const WatchOptions& watch, JobRequest job)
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
        PrintNote(QStringLiteral("watching %1 for receivers (%2); Ctrl-C ends the watch")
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
            report(ChildResult(*child.process, child.port.name), child);
        // What the watch did, and whether all of it went well: 0 when every
        // job succeeded, else the worst job's status (as a batch's).
        PrintNote(QStringLiteral("served %1 receiver(s): %2 ok, %3 failed; %4 already served")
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
                PrintError(
                    QStringLiteral("%1: the port's name is not text of the file system; it is "
                                   "not served (rename the link)")
                        .arg(Printable(port.path)));
            }
            return;
        }
        // The options of the job proper are not identify's: it is given
        // the line and the run's options only.
        JobRequest identify = job_;
        identify.job.kind = JobKind::Identify;
        identify.arguments.clear();
        identify.passedOnOwn.clear();
        identify.options.progress = ProgressMode::None;
        Child c{port, PortIdentity(port), true, nullptr, {}};
        c.process = StartChild(ChildArguments(identify, portArg(port)), true);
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
        PortResult r = ChildResult(*c.process, portArg(c.port));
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
            QStringList args = ChildArguments(job_, portArg(c.port));
            if (!r.id.isEmpty())
                args.insert(args.indexOf(QStringLiteral("--")),
                            QStringLiteral("--known-id=") + QString::fromLatin1(r.id.toHex()));
            c.process = StartChild(args, true);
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
        if (!r.journal.isEmpty()) TellJournalFailure(r.journal);
        Journal::forwardSoon();  // the job's row
        if (skipped)
            ++skipped_;
        else if (r.status == kExitOk)
            ++ok_;
        else
            ++failed_;
        if (!skipped) worstStatus_ = std::max(worstStatus_, r.status);
        if (r.status != kExitOk)
            PrintError(QFile::decodeName(r.port) + QStringLiteral(": ") + r.result);
        if (watch_.json) {
            QJsonObject o = ResultToJson(r);
            o.insert(QStringLiteral("identity"), c.identity);
            if (skipped) o.insert(QStringLiteral("skipped"), true);
            WriteOutput(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
            return;
        }
        QByteArray text;
        if (!headed_) text = "PORT\tRECEIVER\tID\tRESULT\tTIME\n";
        headed_ = true;
        text += TableCell(QFile::decodeName(r.port)) + '\t' + TableCell(Shown(r.receiver)) + '\t' +
                TableCell(Shown(r.id)) + '\t' + TableCell(r.result) + '\t' +
                QByteArray::number(r.seconds + (c.identifying ? 0 : c.identified.seconds), 'f', 1) +
                " s\n";
        WriteOutput(text);
    }

    // Ctrl-C: no new receiver is taken, the running jobs end as they would;
    // a second one (or SIGTERM, SIGHUP) passes the signal to the jobs, which
    // put their receivers back.
    void signalled() {
        const int sig = LastTerminationSignal();
        if (!stopping_ && sig == SIGINT) {
            stopping_ = true;
            if (!children_.empty())
                PrintNote(
                    QStringLiteral("waiting for %1 running job(s); Ctrl-C again to interrupt them")
                        .arg(children_.size()));
        } else {
            stopping_ = true;
            RequestQuit();
            if (!putBack_) putBack_ = QDeadlineTimer(kPutBackMs);
            for (const auto& [path, child] : children_)
                if (child.process->processId() > 0) ::kill(pid_t(child.process->processId()), sig);
        }
    }

    const WatchOptions& watch_;
    JobRequest job_;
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

// The job a watch runs on each receiver, from the words after its "--";
// says why when it cannot be a watch's.
std::optional<JobRequest> watchJob(const CommandLine& line, const WatchOptions& o) {
    const auto usage = [](const QString& why) {
        PrintError(why + QStringLiteral(" (see vserlnk --help)"));
        return std::nullopt;
    };
    if (o.jobWords.isEmpty())
        return usage(QStringLiteral("watch needs its job after --: vserlnk watch -- COMMAND ..."));
    if (!o.before.isEmpty())
        return usage(
            QStringLiteral("watch: '%1' before --; the job goes after --").arg(o.before.first()));
    if (line.common.portsGiven)
        return usage(QStringLiteral("watch finds its ports itself: no --port"));
    const LineOverrides& l = line.common.line;
    if (line.isSet(QStringLiteral("verify")) || line.isSet(QStringLiteral("force")) ||
        line.isSet(QStringLiteral("check")) || line.isSet(QStringLiteral("probe")) || l.baudRate ||
        l.parity || l.stopBits)
        return usage(QStringLiteral("watch: the job's options go after its COMMAND, after --"));
    std::optional<CommandLine> job =
        CommandLine::parse(QStringList{QCoreApplication::applicationFilePath()} + o.jobWords);
    if (!job) return std::nullopt;
    if (job->common.portsGiven)
        return usage(QStringLiteral("watch gives each job its port: no --port"));
    if (job->command == QLatin1String("watch") || job->command == QLatin1String("ports") ||
        job->isSet(QStringLiteral("check")) || job->common.help || job->common.version)
        return usage(QStringLiteral("watch runs a receiver job: version, send, table or firmware"));
    job->common.ports.clear();
    job->common.json = false;
    job->common.verbose = job->common.verbose || o.verbose;
    if (!job->common.progress) job->common.progress = o.progress.value_or(ProgressMode::Lines);
    std::optional<JobRequest> request = JobOfCommandLine(*job);
    if (!request) return std::nullopt;
    const PortJob& portJob = request->job;
    if (portJob.file == QLatin1String("-"))
        return usage(
            QStringLiteral("watch: FILE - (standard input) serves one receiver, not a watch"));
    // One port serves receiver after receiver: only the receiver's own id
    // keeps one's table from replacing the last one's.
    if (portJob.kind == JobKind::TableRead && !portJob.file.contains(QLatin1String("{id}")))
        return usage(QStringLiteral("watch: FILE names each receiver's file by {id}"));
    return request;
}

int runWatch(const CommandLine& line) {
    Journal::setNotice([](const QString& text) {
        // The forwarding says each outage of the server once itself.
        if (text.startsWith(QLatin1String("journal server")))
            PrintError(text);
        else
            TellJournalFailure(text);
    });
    const WatchOptions o(line);
    std::optional<JobRequest> request = watchJob(line, o);
    if (!request) return kExitUsage;
    PortJob& job = request->job;
    // The file goes to every receiver: it is checked once, before any is served.
    if (job.kind == JobKind::TableWrite || job.kind == JobKind::TableVerify) {
        if (const int status = CheckTableOnce(job.file, job.force, job.file, !o.json && !o.quiet))
            return status;
    } else if (job.kind == JobKind::Firmware && !job.force) {
        if (const int status = CheckImageBeforeSending(job)) return status;
    }
    // A table read's files are kept apart across the whole watch.
    if (job.kind == JobKind::TableRead) job.claims = OutputClaims::create();
    const auto removeClaims = qScopeGuard([&job] {
        if (!job.claims.isEmpty()) OutputClaims::release(job.claims);
    });
    // The jobs' rows go on to the journal server as they come, and those
    // left from before at once.
    QString why;
    Journal::setServer(JournalServer::configured(line.common.journalServer, &why));
    if (!why.isEmpty()) PrintError(QStringLiteral("journal server not used: ") + why);
    Journal::forwardSoon();
    const auto stopForwarding = qScopeGuard([] {
        Journal::stopForwarding();
        Journal::waitForWrites();
    });
    Station station(o, *request);
    return station.run();
}

}  // namespace

const Command kWatchCommand{"watch", kUsage, &runWatch, nullptr, {&kMatch, &kAgain}};
