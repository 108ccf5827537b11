#include "cli/JobCommand.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <vector>

#include "cli/Batch.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/PortSearch.h"
#include "cli/PortSelection.h"
#include "core/journal/Forwarding.h"
#include "core/journal/Journal.h"
#include "core/journal/JournalServer.h"
#include "core/link/Link.h"
#include "platform/TextCodec.h"

namespace {

void printSummary(const std::vector<PortResult>& results) {
    QByteArray text = "PORT\tRECEIVER\tRESULT\tTIME\n";
    for (const PortResult& r : results)
        text += TableCell(QFile::decodeName(r.port)) + '\t' + TableCell(Shown(r.receiver)) + '\t' +
                TableCell(r.result) + '\t' + QByteArray::number(r.seconds, 'f', 1) + " s\n";
    WriteOutput(text);
}

int worst(const std::vector<PortResult>& results) {
    int status = kExitOk;
    for (const PortResult& r : results) status = std::max(status, r.status);
    return status;
}

bool g_journalTold = false;

}  // namespace

std::optional<JobRequest> JobOfCommandLine(const CommandLine& line) {
    const Command* command = FindCommand(line.command);
    if (!command) {
        SayNoSuchCommand(line.command);
        return std::nullopt;
    }
    if (!command->job) return WrongUse(line.command);
    return command->job(line);
}

JobRequest NewJobRequest(const CommandLine& line, JobKind kind, QStringList arguments) {
    JobRequest r;
    r.job.kind = kind;
    r.job.line = line.common.line;
    r.job.knownId = line.common.knownId;
    r.job.claims = line.common.claims;
    r.job.fromStandardInput = line.common.fromStdin;
    r.arguments = std::move(arguments);
    r.options = line.common;
    r.passedOnCommon = line.passedOn(CommandLine::Declared::ForEveryCommand);
    r.passedOnOwn = line.passedOn(CommandLine::Declared::ByTheCommand);
    return r;
}

std::nullopt_t WrongUse(const QString& command) {
    PrintError(QStringLiteral("wrong use of '%1' (see vserlnk %1 --help)").arg(command));
    return std::nullopt;
}

bool JobOptionsFit(const CommandLine& line, const JobRequest& request) {
    const QList<DeclaredOption> declared = DeclaredOptions();
    for (const DeclaredOption& d : declared) {
        const Option& option = *d.option;
        if (option.elsewhere != Elsewhere::RefusedByJobs || !line.isSet(option)) continue;
        // The jobs that take it, of every command that declares it.
        QStringList owners;
        bool taken = false;
        for (const DeclaredOption& e : declared) {
            if (qstrcmp(e.option->name, option.name) != 0) continue;
            for (const JobKind kind : e.option->kinds) {
                taken = taken || kind == request.job.kind;
                owners << JobName(kind);
            }
        }
        if (taken) continue;
        owners.sort();
        PrintError(BelongsTo({option.spelling()}, owners));
        return false;
    }
    // Without a port, the run looks for the only receiver (FindOnlyReceiver).
    return PortsDistinct(request.options.ports);
}

void TellJournalFailure(const QString& text, JobProgress* job) {
    if (g_journalTold) return;
    g_journalTold = true;
    // The journal's own words: "journal not written: ...", "journal damaged: ..."
    if (job)
        job->notice(text);
    else
        PrintError(text);
}

int RunJobOnPorts(JobRequest& request, const JobOutput& output) {
    CommonOptions& o = request.options;
    if (o.ports.isEmpty()) {
        if (output.beforeSearch)
            if (const int status = output.beforeSearch()) return status;
        const std::optional<QByteArray> port = FindOnlyReceiver(request.job.line);
        if (QuitRequested()) return InterruptedStatus();  // nothing but "Ver" went out
        if (!port) return kExitUsage;
        o.ports << *port;
    }

    std::vector<PortResult> results;
    if (o.ports.size() > 1 && !o.child) {
        results = RunBatch(request);
    } else {
        PortJob one = request.job;
        one.port = o.ports.first();
        ProgressRenderer progress(ShownProgress(o), one.port);
        // A row the journal did not take is said once, on standard error; a
        // batch's child hands it to its parent, which says it once for all.
        QString journalFailure;
        Journal::setNotice([&](const QString& text) {
            if (o.child)
                journalFailure = text;
            else
                TellJournalFailure(text, &progress);
        });
        const auto noNotice = qScopeGuard([] { Journal::setNotice(nullptr); });
        // One port's replies go out as they come: a receiver may not stop.
        if (!o.child && !o.json)
            one.reply = [](const QByteArray& line) { WriteOutput(Shown(line).toUtf8() + '\n'); };
        results.push_back(RunPortJob(one, &progress));
        results.back().journal = journalFailure;
    }
    for (const PortResult& r : results)
        if (!r.journal.isEmpty() && !o.child) TellJournalFailure(r.journal);
    // One line on standard error per failure, said once: a batch's parent
    // says it for its children.
    for (const PortResult& r : results)
        if (r.status != kExitOk && !o.child)
            PrintError(QFile::decodeName(r.port) + QStringLiteral(": ") + r.result);

    if (o.child) {
        WriteOutput(QJsonDocument(ResultToJson(results.front())).toJson(QJsonDocument::Compact) +
                    '\n');
    } else if (o.json) {
        // One object for one port, an array of them for several (stable: see
        // the manual page).
        QJsonArray all;
        for (const PortResult& r : results) all.append(ResultToJson(r));
        WriteOutput(o.ports.size() == 1 ? QJsonDocument(all.first().toObject()).toJson()
                                        : QJsonDocument(all).toJson());
    } else if (output.table) {
        WriteOutput(results.front().table);  // the file's own bytes; nothing when the read failed
    } else {
        if (results.size() == 1)
            for (const QByteArray& line : results.front().output)
                WriteOutput(Shown(line).toUtf8() + '\n');
        if (!o.quiet && (results.size() > 1 || output.summary)) printSummary(results);
    }
    if (!o.child) ForwardJournal(o);
    return worst(results);
}

void ForwardJournal(const CommonOptions& o) {
    QString why;
    const std::optional<JournalServer::Config> server =
        JournalServer::configured(o.journalServer, &why);
    if (!server) {
        if (!why.isEmpty()) PrintError(QStringLiteral("journal server not used: ") + why);
        return;
    }
    // The jobs are over and said: what waits here is the program's end, by
    // a few seconds at most (a server that does not answer).
    const Journal::Forwarded round =
        Journal::forward(*server, Journal::path(), QDeadlineTimer(kForwardAfterJobMs));
    if (!round.why.isEmpty()) PrintError(Journal::notReachedText(round, *server));
}
