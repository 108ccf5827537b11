// vserlnk version: the receiver's version reply. And identify, which only a
// watch gives its jobs: the version and a radio receiver's own device id.
#include "cli/Batch.h"
#include "cli/Commands.h"

namespace {

const char* const kUsage = "  version -p P                         the receiver's version reply\n";

std::optional<JobRequest> versionJob(const CommandLine& line) {
    if (!line.positional.isEmpty()) return WrongUse(line.command);
    JobRequest r = NewJobRequest(line, JobKind::Version, {});
    if (!JobOptionsFit(line, r)) return std::nullopt;
    return r;
}

// A watch's first look at a receiver, in a process of its own.
std::optional<JobRequest> identifyJob(const CommandLine& line) {
    if (!line.positional.isEmpty() || !line.common.child) return WrongUse(line.command);
    JobRequest r = NewJobRequest(line, JobKind::Identify, {});
    if (!JobOptionsFit(line, r)) return std::nullopt;
    return r;
}

int runJob(std::optional<JobRequest> request) {
    if (!request) return kExitUsage;
    StopCleanlyOnSignals();
    return RunJobOnPorts(*request);
}

int runVersion(const CommandLine& line) {
    return runJob(versionJob(line));
}
int runIdentify(const CommandLine& line) {
    return runJob(identifyJob(line));
}

}  // namespace

const Command kVersionCommand{"version", kUsage, &runVersion, &versionJob};
const Command kIdentifyCommand{"identify", nullptr, &runIdentify, &identifyJob};
