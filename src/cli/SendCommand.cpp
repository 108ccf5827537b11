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

// The other jobs let --quiet-ms be; --timeout is a send's alone.
const Option kQuietMs{
    .name = "quiet-ms",
    .value = "N",
    .check = &PositiveNumber,
    .help = "  --quiet-ms N      (send) how long to wait for more replies; 500 by default\n",
};
const Option kTimeout{
    .name = "timeout",
    .value = "S",
    .check = &PositiveNumber,
    .elsewhere = Elsewhere::RefusedByJobs,
    .kinds = {JobKind::Send},
    .help =
        "  --timeout S       (send) fail (status 1) when the receiver is not quiet after\n"
        "                    S seconds in all; without it, send waits as long as replies\n"
        "                    keep coming (Ctrl-C stops it)\n",
};

struct SendOptions {
    QStringList lines;  // as typed
    int quietMs;        // how long a receiver is quiet when it has said all
    int timeoutS = 0;   // the limit for the whole send; 0: none

    explicit SendOptions(const CommandLine& line)
        : lines(line.positional),
          quietMs(line.number(kQuietMs, PortJob().quietMs)),
          timeoutS(line.number(kTimeout, 0)) {}
};

std::optional<JobRequest> sendJob(const CommandLine& line) {
    const SendOptions o(line);
    if (o.lines.isEmpty()) return WrongUse(line.command);
    JobRequest r = NewJobRequest(line, JobKind::Send, o.lines);
    for (const QString& text : o.lines) r.job.lines << TextCodec::fromUnicode(text);
    r.job.quietMs = o.quietMs;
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

const Command kSendCommand{"send", kUsage, &runSend, &sendJob, {&kQuietMs, &kTimeout}};
