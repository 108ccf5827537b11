#include "cli/Batch.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <functional>
#include <optional>

#include "cli/TableFile.h"
#include "core/link/Link.h"
#include "platform/TerminationSignals.h"

namespace {

// Passes a signal on to the children of a running batch, so that each puts
// its receiver back (the terminal's Ctrl-C reaches them by itself, a SIGTERM
// to this process alone does not).
std::function<void(int)> g_passSignalOn;

bool isTable(JobKind kind) {
    return kind == JobKind::TableWrite || kind == JobKind::TableRead ||
           kind == JobKind::TableVerify;
}

}  // namespace

QStringList ChildArguments(const JobRequest& r, const QByteArray& port) {
    const PortJob& job = r.job;
    QStringList a{QStringLiteral("--child"), QStringLiteral("--port"), QFile::decodeName(port)};
    a << r.passedOnCommon << r.passedOnOwn;
    // What the run decides for each of its jobs.
    if (!job.claims.isEmpty()) a << QStringLiteral("--claims") << job.claims;
    if (job.fromStandardInput) a << QStringLiteral("--from-stdin");
    a << QStringLiteral("--progress=") + ProgressModeWord(ShownProgress(r.options));
    if (r.options.verbose) a << QStringLiteral("--verbose");
    if (r.options.quiet) a << QStringLiteral("--quiet");
    a << QStringLiteral("--") << JobWords(job.kind) << r.arguments;
    return a;
}

std::unique_ptr<QProcess> StartChild(const QStringList& args, bool ownGroup) {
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

PortResult ChildResult(QProcess& process, const QByteArray& port) {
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

std::vector<PortResult> RunBatch(const JobRequest& request) {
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
    JobRequest each = request;
    if (isTable(each.job.kind)) each.job.claims = OutputClaims::create();
    const auto removeClaims = qScopeGuard([&each] {
        if (!each.job.claims.isEmpty()) OutputClaims::release(each.job.claims);
    });
    for (const QByteArray& port : request.options.ports)
        children.push_back(Child{port, StartChild(ChildArguments(each, port), false)});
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
    for (Child& c : children) results.push_back(ChildResult(*c.process, c.port));
    return results;
}

void StopCleanlyOnSignals() {
    HandleTerminationSignals(
        QCoreApplication::instance(),
        [] {
            RequestQuit();
            if (g_passSignalOn) g_passSignalOn(LastTerminationSignal());
        },
        true);
}
