// A writer of the journal of changes for the tests of many writers at once:
//
//   journal_writer FILE NAME COUNT
//       says "ready", waits for a line on standard input (so that every
//       writer starts together), then writes COUNT rows with the program NAME
//       and the operations "row 1" to "row COUNT", each in a transaction of
//       its own. Exit 0 when every row went in; otherwise the first reason on
//       standard error and exit 1.
//   journal_writer FILE NAME COUNT --acknowledge
//       the same, saying "row N" on standard output as each row's write
//       returns: the rows the journal has taken, for a test that kills the
//       writer in the middle.
//   journal_writer FILE NAME COUNT --read
//       the same, then says "rows N": how many rows it finds in the journal.
//   journal_writer FOLDER NAME COUNT --forward
//       a station: the same rows recorded as the window records them (in the
//       background, into FOLDER/journal.sqlite, with NAME as the station),
//       forwarded as they go to the server that VSERLNK_JOURNAL_SERVER
//       names; at the end one more round for rows a failed round left. Says
//       "sent N waiting M" and exits 0 when none wait.
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <string>

#include "core/journal/Forwarding.h"
#include "core/journal/Journal.h"
#include "core/link/ProgramFiles.h"

namespace {

JournalRow rowNumber(int i, const QString& program) {
    JournalRow row;
    row.program = program;
    row.port = QStringLiteral("/dev/pts/%1").arg(i % 4);
    row.adapter = row.port;
    row.receiverId = QStringLiteral("1A2B-%1").arg(i % 10, 4, 10, QLatin1Char('0'));
    row.operation = QStringLiteral("row %1").arg(i);
    row.result = QStringLiteral("ok");
    return row;
}

int station(const QString& folder, const QString& name, int count) {
    ProgramFiles::setFolderForTests(folder, QStringLiteral("tool"));
    Journal::setStation(name);
    QString why;
    const std::optional<JournalServer::Config> server = JournalServer::configured({}, &why);
    if (!server) {
        std::fprintf(stderr, "no server: %s\n", qPrintable(why));
        return 2;
    }
    Journal::setNotice([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    Journal::setWriteInBackground(true);
    Journal::setServer(server);
    for (int i = 1; i <= count; ++i) Journal::record(rowNumber(i, name));
    Journal::waitForWrites();
    const Journal::Forwarded last = Journal::forward(*server);
    std::printf("sent %lld waiting %lld\n", static_cast<long long>(last.sent),
                static_cast<long long>(last.waiting));
    if (!last.why.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(last.why));
    return last.waiting == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 &&
        !(args.size() == 5 &&
          (args[4] == u"--forward" || args[4] == u"--acknowledge" || args[4] == u"--read"))) {
        std::fprintf(
            stderr, "usage: journal_writer FILE NAME COUNT [--forward | --acknowledge | --read]\n");
        return 2;
    }
    const QString file = args[1];
    const int count = args[3].toInt();
    std::printf("ready\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin)) return 2;
    if (args.size() == 5 && args[4] == u"--forward") return station(file, args[2], count);
    const bool acknowledge = args.size() == 5 && args[4] == u"--acknowledge";
    for (int i = 1; i <= count; ++i) {
        const QString why = Journal::write(rowNumber(i, args[2]), file);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "row %d: %s\n", i, qPrintable(why));
            return 1;
        }
        if (acknowledge) {
            std::printf("row %d\n", i);
            std::fflush(stdout);
        }
    }
    if (args.size() == 5 && args[4] == u"--read") {
        QString why;
        const auto rows = Journal::read({}, &why, file);
        if (!rows) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        std::printf("rows %lld\n", static_cast<long long>(rows->size()));
    }
    return 0;
}
