#pragma once
// Jobs in processes of their own: a batch serves every port at the same
// time, a watch each receiver as it appears. The process serving a port is
// this program again, given the job by its command line (ChildArguments,
// with --child), and it reports its result as one line of JSON on standard
// output, its progress on our standard error.
#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <memory>
#include <vector>

#include "cli/JobCommand.h"

// How long children that were passed a signal may take to put their
// receivers back.
inline constexpr int kPutBackMs = 20000;

// The arguments that give a child the same job on one port: the options
// given that are passed on, and what the run decides for its jobs (how they
// report, the files they write). Lines and files go after "--", so one that
// begins with "-" stays what it is.
QStringList ChildArguments(const JobRequest& request, const QByteArray& port);
// A watch's children are in a process group of their own (`ownGroup`), so
// that the terminal's first Ctrl-C, which only ends the watch, does not
// reach them; the watch passes a second one on itself.
std::unique_ptr<QProcess> StartChild(const QStringList& args, bool ownGroup);
// The result of a child that has ended (one still running is killed).
PortResult ChildResult(QProcess& process, const QByteArray& port);

// Serves every port of the request by a process of its own and collects
// their results, in the order of the ports.
std::vector<PortResult> RunBatch(const JobRequest& request);

// Ctrl-C or a stop from outside: every wait ends, nothing new is sent, and
// each receiver is put back (out of setup mode, its line rate restored)
// before its port closes. A batch passes the signal on to its children.
void StopCleanlyOnSignals();
