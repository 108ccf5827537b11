#pragma once
// What the receiver job commands share (version, send, table write, read
// and verify, firmware, and the hidden identify): the job as its command
// line gives it, the checks each makes of it, and its run on one port or
// many, with the result on standard output.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "cli/CommandLine.h"
#include "cli/PortJob.h"

// A receiver job as its command line gives it.
struct JobRequest {
    PortJob job;  // the job on each port (its port set for each)
    // The words after the kind's own ones, as typed: a send's lines, a FILE.
    // With JobWords(kind) before them and the options given that are passed
    // on, they give a process of its own the same job (Batch.h).
    QStringList arguments;
    CommonOptions options;
    // Those options, as arguments: of the ones every command takes (the
    // line), and the command's own (--verify, --model=IR).
    QStringList passedOnCommon, passedOnOwn;
};

// The job that a command line names (a watch's job), through its command;
// says why not when the words name none.
std::optional<JobRequest> JobOfCommandLine(const CommandLine& line);

// A request of `kind`, with the options every job takes from the line.
JobRequest NewJobRequest(const CommandLine& line, JobKind kind, QStringList arguments);
// Says that the command's words are wrong; nothing.
std::nullopt_t WrongUse(const QString& command);
// The checks of every job once its words are read: no option that belongs
// to a job of another kind (Elsewhere::RefusedByJobs), no port given twice.
// Says what is wrong.
bool JobOptionsFit(const CommandLine& line, const JobRequest& request);

// How a job command's run ends on standard output.
struct JobOutput {
    // A summary table (PORT RECEIVER RESULT TIME) for one port too.
    bool summary = false;
    // The result's table is the output: a table read to "-".
    bool table = false;
    // Before the ports are probed for the only receiver, when none is
    // given: kExitOk, or the status that ends the run (it said why).
    std::function<int()> beforeSearch;
};
// Runs the job on the ports given (or on the only receiver that answers),
// several at once in processes of their own, and writes the result; the
// worst job's status. Ctrl-C is to be handled already (StopCleanlyOnSignals).
int RunJobOnPorts(JobRequest& request, const JobOutput& output = {});

// A row the journal did not take is said once, whichever process of a
// batch or a watch found it; `job`: through the progress of the job
// running here.
void TellJournalFailure(const QString& text, JobProgress* job = nullptr);

// After a run's jobs: the journal's rows the journal server lacks go to it,
// if one is configured; a server that cannot be reached is said on standard
// error (the rows wait for the next run). Never changes the run's status.
inline constexpr int kForwardAfterJobMs = 5000;
void ForwardJournal(const CommonOptions& o);
