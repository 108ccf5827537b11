// Peak memory of vserlnk against a receiver that floods the line, beside a
// reference run of `vserlnk version` on a quiet receiver, interleaved round
// by round in the same run; and the time from Ctrl-C (SIGINT) to the end of
// a send under a flood.
//
// Each run is a copy of the tool in a folder of its own (default settings)
// against a substitute receiver in this process; its peak resident size is
// the ru_maxrss that wait4 reports for that one child. Standard output goes
// to /dev/null (a send prints every reply as it comes).
//
//   flood:lines    send Ver, then 10 MB of short reply lines, then quiet
//   flood:line     send Ver, then one line of 10 MB with no end, then quiet
//   flood:nul      send Ver, then 10 MB of NUL bytes, then quiet
//   json:lines     send --json Ver against the 10 MB of lines (the kept tail)
//   timeout:line   send --timeout 3 Ver against an endless line
//   loader:lines   firmware: 10 MB of boot-loader reports while the tool waits
//                  for the loader to ask for the image; Ctrl-C once all is out
//   sigint:lines   send Ver against endless reply lines, Ctrl-C after 2 s
//
// The bound: no run's peak above the reference's by more than kBoundMiB.
//
// Run: <build>/bench/cli_memory_bench [rounds, 3] [vserlnk, the built one]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Substitute.h"

#ifndef VSL_CLI_PATH
#error "VSL_CLI_PATH names the built command-line tool"
#endif

extern char** environ;

namespace {

constexpr uint64_t kBurst = 10'000'000;
constexpr long kBoundMiB = 16;

struct Case {
    const char* name;
    QStringList args;  // after the port
    sim::Flood::Kind kind = sim::Flood::None;
    uint64_t after = 1;
    uint64_t bytes = kBurst;
    int sigintAfterMs = -1;  // -1: never; 0: once the substitute has sent its flood
};

struct Run {
    long maxRssKiB = 0;
    int status = -1;
    double seconds = 0;
    double sigintToExitMs = -1;
};

std::vector<char*> argv(const std::vector<std::string>& args) {
    std::vector<char*> v;
    for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

Run runOnce(const QString& program, const QString& image, const Case& c) {
    sim::Options options;
    options.faults.flood.kind = c.kind;
    options.faults.flood.after = c.after;
    options.faults.flood.bytes = c.bytes;
    sim::Substitute receiver(options);
    std::string error;
    if (!receiver.start(&error)) {
        std::fprintf(stderr, "substitute: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<std::string> args{program.toStdString()};
    QStringList given = c.args;
    given.replaceInStrings(QStringLiteral("IMAGE"), image);
    for (const QString& a : given) args.push_back(a.toStdString());
    args.push_back("--port");
    args.push_back(receiver.slavePath());

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    std::vector<char*> av = argv(args);
    if (posix_spawn(&pid, av[0], &files, nullptr, av.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&files);

    Run run;
    QElapsedTimer sinceSigint;
    if (c.sigintAfterMs >= 0) {
        if (c.sigintAfterMs == 0)
            receiver.waitQuiet(c.after, std::chrono::minutes(5));
        else
            QThread::msleep(c.sigintAfterMs);
        ::kill(pid, SIGINT);
        sinceSigint.start();
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (sinceSigint.isValid()) run.sigintToExitMs = sinceSigint.nsecsElapsed() / 1e6;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.maxRssKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    receiver.stop();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString built = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(VSL_CLI_PATH);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("vserlnk"));
    if (!dir.isValid() || !QFile::copy(built, program)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(built));
        return 1;
    }
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    const QString image = QStringLiteral(VSL_SAMPLE_HEX);

    const Case reference{"reference", {"version"}};
    const std::vector<Case> cases{
        {"flood:lines", {"send", "Ver"}, sim::Flood::Lines},
        {"flood:line", {"send", "Ver"}, sim::Flood::Line},
        {"flood:nul", {"send", "Ver"}, sim::Flood::Nul},
        {"json:lines", {"send", "--json", "Ver"}, sim::Flood::Lines},
        {"timeout:line", {"send", "--timeout", "3", "Ver"}, sim::Flood::Line, 1, 0},
        // Line 5 is the Reset that starts the boot loader.
        {"loader:lines", {"firmware", "IMAGE"}, sim::Flood::Loader, 5, kBurst, 0},
        {"sigint:lines", {"send", "Ver"}, sim::Flood::Lines, 1, 0, 2000},
    };

    std::printf("vserlnk: %s\npeak RSS (ru_maxrss of the one child), %d round(s); bound: a run's "
                "peak at most %ld MiB above the reference's\n\n",
                qPrintable(built), rounds, kBoundMiB);
    std::printf("%-14s %5s %10s %10s %8s %6s %12s\n", "case", "round", "peak KiB", "ref KiB",
                "time s", "status", "SIGINT->exit");
    std::map<std::string, long> worst;
    long worstRef = 0;
    for (int round = 1; round <= rounds; ++round) {
        for (const Case& c : cases) {
            const Run ref = runOnce(program, image, reference);
            const Run r = runOnce(program, image, c);
            worstRef = std::max(worstRef, ref.maxRssKiB);
            worst[c.name] = std::max(worst[c.name], r.maxRssKiB - ref.maxRssKiB);
            char interrupt[32] = "-";
            if (r.sigintToExitMs >= 0)
                std::snprintf(interrupt, sizeof interrupt, "%.0f ms", r.sigintToExitMs);
            std::printf("%-14s %5d %10ld %10ld %8.2f %6d %12s\n", c.name, round, r.maxRssKiB,
                        ref.maxRssKiB, r.seconds, r.status, interrupt);
            std::fflush(stdout);
        }
    }
    std::printf("\nlargest peak above the reference (reference at most %ld KiB):\n", worstRef);
    bool within = true;
    for (const auto& [name, above] : worst) {
        std::printf("  %-14s %+8ld KiB\n", name.c_str(), above);
        within &= above <= kBoundMiB * 1024;
    }
    std::printf("%s the bound of %ld MiB\n", within ? "within" : "ABOVE", kBoundMiB);
    return 0;
}
