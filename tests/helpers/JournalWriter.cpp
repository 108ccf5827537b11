// A writer of the journal of changes for the test of many writers at once:
// journal_writer FILE NAME COUNT says "ready", waits for a line on standard
// input (so that every writer starts together), then writes COUNT rows with
// the program NAME and the operations "row 1" to "row COUNT", each in a
// transaction of its own. Exit 0 when every row went in; otherwise the first
// reason on standard error and exit 1.
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <string>

#include "core/journal/Journal.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: journal_writer FILE NAME COUNT\n");
        return 2;
    }
    const QString file = args[1];
    const int count = args[3].toInt();
    std::printf("ready\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin)) return 2;
    for (int i = 1; i <= count; ++i) {
        JournalRow row;
        row.program = args[2];
        row.port = QStringLiteral("/dev/pts/%1").arg(i % 4);
        row.adapter = row.port;
        row.operation = QStringLiteral("row %1").arg(i);
        row.result = QStringLiteral("ok");
        const QString why = Journal::write(row, file);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "row %d: %s\n", i, qPrintable(why));
            return 1;
        }
    }
    return 0;
}
