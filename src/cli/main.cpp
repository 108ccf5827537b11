// vserlnk: the receiver jobs of the window tool from a script. Each port is
// served by a process of its own, so a batch of receivers is served at the
// same time; a summary (or JSON) ends the run. Each command lives in a file
// of its own (Commands.h); this one reads the command word and hands the
// run to its command.
#include <signal.h>

#include <QCoreApplication>
#include <memory>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitStatus.h"
#include "cli/Output.h"
#include "core/journal/Journal.h"
#include "core/link/Link.h"
#include "core/link/ProgramFiles.h"
#include "platform/PortCatalogue.h"
#include "platform/TerminationSignals.h"

namespace {

int run(const CommandLine& line) {
    SetQuiet(line.common.quiet);
    if (line.common.help) {
        WriteOutput(UsageText(line.command));
        return kExitOk;
    }
    if (line.common.version) {
        WriteOutput(QByteArrayLiteral("vserlnk " VSL_VERSION "\n"));
        return kExitOk;
    }
    if (!OwnOptionsFit(line)) return kExitUsage;
    const Command* command = FindCommand(line.command);
    if (!command) {
        SayNoSuchCommand(line.command);  // with the command it was likely meant to be
        return kExitUsage;
    }
    return command->run(line);
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file-size limit fails with EFBIG and is reported, instead of ending the tool.
    signal(SIGXFSZ, SIG_IGN);
    CheckStandardOutput();
    QCoreApplication app(argc, argv);
    // The window tool's settings are this tool's too.
    QCoreApplication::setOrganizationName(QStringLiteral("vserlnk"));
    QCoreApplication::setApplicationName(QStringLiteral("vserlnk-tool"));
    ProgramFiles::setProgramName(QStringLiteral("vserlnk-tool"));
    Journal::setProgram(QStringLiteral("vserlnk"));
    const std::optional<CommandLine> line = CommandLine::parse(QCoreApplication::arguments());
    // Tests list the ports of a made-up tree in place of /dev and /sys.
    if (!qEnvironmentVariableIsEmpty("VSERLNK_DEV_DIR"))
        SetPortCatalogue(std::make_unique<SystemPortCatalogue>(
            qEnvironmentVariable("VSERLNK_DEV_DIR"),
            qEnvironmentVariable("VSERLNK_SYS_DIR", QStringLiteral("/sys/class/tty"))));
    if (line && line->common.verbose) TraceLinkLines();
    int status = line ? run(*line) : int(kExitUsage);
    Journal::setNotice(nullptr);  // it refers to the run's own state
    ClosePort();
    FinishOutput();
    // A reader that went away ends the run as SIGPIPE would have.
    if (QuitRequested() && LastTerminationSignal() == SIGPIPE && status == kExitOk)
        status = InterruptedStatus();
    // Output that could not be written is no success: a table read to a
    // full disk is lost.
    if (const QString why = OutputFailure(); !why.isEmpty()) {
        PrintError(QStringLiteral("the output was not written whole: %1").arg(why));
        if (status == kExitOk) status = kExitOutputFailed;
    }
    return status;
}
