#pragma once
// A request to end the program from outside (SIGTERM from the session or a
// service manager, SIGINT from a terminal, SIGHUP when the terminal goes)
// taken like the operator closing the main window: the program stops what
// it is doing, saves and closes the port instead of dying half way.
#include <QObject>
#include <functional>

// From now on these signals run `onRequest` on the event loop of `context`'s
// thread (the signal handler itself only writes a byte to a pipe). A second
// signal while the first is being handled runs it again; the program decides
// what that means.
// With `brokenPipe`, SIGPIPE too (the reader of standard output went away):
// a program whose output is gone stops as on SIGINT, with its own status,
// instead of dying in the middle of a job.
void HandleTerminationSignals(QObject* context, std::function<void()> onRequest,
                              bool brokenPipe = false);
// The last of these signals received (SIGTERM, SIGINT, SIGHUP, SIGPIPE), 0 for none;
// a program that stops on it exits with 128 + its number, as the shell
// reports a program that the signal ended.
int LastTerminationSignal();
