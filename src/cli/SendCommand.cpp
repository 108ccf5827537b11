// vserlnk send: raw lines to the receiver, and its replies as they come.
#include "cli/Batch.h"
#include "cli/Commands.h"
#include "platform/TextCodec.h"

namespace {

const char* const kUsage =
    "  send -p P [--] LINE...               sends raw lines, prints the replies as they\n"
    "                                       come until none has come for --quiet-ms; a\n"
    "                                       refused line (ERR) fails and ends the send;\n"
    "                                       --json keeps the last 1000 replies (1 MiB at\n"
    "                                       most), \"dropped\" counts those left out\n";

struct SendOptions {
    QStringList lines;  // as typed
    int timeoutS = 0;   // the limit for the whole send; 0: none
    // --quiet-ms, which every job takes (NewJobRequest), is what a send waits for.

    explicit SendOptions(const CommandLine& line)
        : lines(line.positional), timeoutS(line.number(QStringLiteral("timeout"), 0)) {}
};

std::optional<JobRequest> sendJob(const CommandLine& line) {
    const SendOptions o(line);
    if (o.lines.isEmpty()) return WrongUse(line.command);
    JobRequest r = NewJobRequest(line, JobKind::Send, o.lines);
    for (const QString& text : o.lines) r.job.lines << TextCodec::fromUnicode(text);
    r.job.timeoutS = o.timeoutS;
    if (!JobOptionsFit(line, r)) return std::nullopt;
    return r;
}

int runSend(const CommandLine& line) {
    std::optional<JobRequest> request = sendJob(line);
    if (!request) return kExitUsage;
    StopCleanlyOnSignals();
    return RunJobOnPorts(*request);
}

}  // namespace

const Command kSendCommand{"send", kUsage, &runSend, &sendJob};
