// vserlnk-sim: a substitute receiver on a pseudo-terminal, for trying the tool
// without hardware. The first line of standard output is the path of the
// terminal to open; the program then runs until SIGINT, SIGTERM or SIGHUP,
// or with --control until its standard input ends. SIGUSR1 hangs up the
// terminal, as when a cable is pulled; with --replug-after the receiver comes
// back on a new terminal, whose path is printed as another line. With
// --socket it answers on a connection to a Unix socket instead (the serial
// port or USB adapter of a QEMU guest): a hang-up closes the connection, a
// replug connects again and prints the socket's path once more.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QStringList>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "Options.h"
#include "Substitute.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    int saved = errno;
    char c = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}

void reply(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// One control command from standard input; the answer goes to standard
// output. See kUsage.
void control(sim::Substitute& receiver, const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "state") {
        reply(sim::serialize(receiver.snapshot()));
    } else if (command == "faults") {
        sim::Options options;
        std::string arg, error;
        while (error.empty() && words >> arg) error = sim::applyOption(arg, options);
        if (error.empty()) receiver.setFaults(options.faults);
        reply(error.empty() ? "ok\n" : "error: " + error + "\n");
    } else if (command == "hangup") {
        receiver.hangUp();
        reply("ok\n");
    } else if (command == "quiet") {
        uint64_t lines = 0;
        long ms = 0;
        if (!(words >> lines >> ms)) {
            reply("error: quiet LINES MS\n");
            return;
        }
        bool ok = receiver.waitQuiet(lines, std::chrono::milliseconds(ms));
        reply(ok ? "ok\n" : "timeout\n");
    } else if (!command.empty()) {
        reply("error: unknown command " + command + "\n");
    }
}

int usageError(const std::string& line) {
    std::fprintf(stderr, "vserlnk-sim: %s (see vserlnk-sim --help)\n", line.c_str());
    return 2;
}

// Reads the command line into `options`; returns the exit status when the
// program ends here (help, version, a usage error).
std::optional<int> parseArguments(int argc, char** argv, sim::Options& options) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"V", "version"});
    parser.addOptions({help, version});
    for (const sim::OptionName& o : sim::kOptionNames) {
        QStringList names{QString::fromLatin1(o.name.data(), qsizetype(o.name.size()))};
        if (o.name == "verbose") names.prepend(QStringLiteral("v"));
        parser.addOption(QCommandLineOption(names, {}, o.takesValue ? "VALUE" : QString()));
    }
    if (!parser.parse(args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString& name = unknown.first();
            return usageError("unknown option " + std::string(name.size() == 1 ? "-" : "--") +
                              name.toStdString());
        }
        std::string why = parser.errorText().toStdString();  // a value left out
        if (!why.empty() && why.back() == '.') why.pop_back();
        if (!why.empty()) why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
        return usageError(why);
    }
    if (parser.isSet(help)) {
        std::fputs(sim::kUsage, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::fputs("vserlnk-sim " VSL_VERSION "\n", stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError("unexpected argument " +
                          parser.positionalArguments().first().toStdString());
    // The values themselves are judged where the control command "faults"
    // judges them too.
    for (const sim::OptionName& o : sim::kOptionNames) {
        const std::string name = "--" + std::string(o.name);
        const QString key = QString::fromStdString(std::string(o.name));
        std::vector<std::string> given;
        if (o.takesValue) {
            for (const QString& v : parser.values(key))
                given.push_back(name + "=" + v.toStdString());
        } else if (parser.isSet(key)) {
            given.push_back(name);
        }
        for (const std::string& arg : given) {
            const std::string error = sim::applyOption(arg, options);
            if (!error.empty()) return usageError(error);
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    sim::Options options;
    if (const std::optional<int> status = parseArguments(argc, argv, options)) return *status;

    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("vserlnk-sim: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim::Substitute receiver(options);
    // Each new terminal after a replug is announced as the first one was.
    receiver.setReplugSink([](const std::string& path) { reply(path + "\n"); });
    std::string error;
    if (!receiver.start(&error)) {
        std::fprintf(stderr, "vserlnk-sim: %s\n", error.c_str());
        return 1;
    }
    reply(receiver.slavePath() + "\n");
    if (!options.verbose) {
        std::fprintf(stderr, "vserlnk-sim: V-SERLNK-%s receiver on %s\n",
                     std::string(sim::modelName(options.model)).c_str(),
                     receiver.slavePath().c_str());
    }

    std::string input;
    bool running = true;
    while (running) {
        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(fds, options.control ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("vserlnk-sim: poll");
            break;
        }
        if (fds[0].revents & POLLIN) {
            char sig = 0;
            while (::read(signalPipe[0], &sig, 1) == 1) {
                if (sig == SIGUSR1)
                    receiver.hangUp();
                else
                    running = false;
            }
        }
        if (options.control && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[1024];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                running = false;  // the controlling side has gone
            } else {
                input.append(buf, static_cast<size_t>(n));
                for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
                    control(receiver, input.substr(0, nl));
                    input.erase(0, nl + 1);
                }
            }
        }
    }
    receiver.stop();
    return 0;
}
