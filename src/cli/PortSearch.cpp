/*
 * Probes the catalogue's ports one after another and accepts a port only if exactly one receiver
 * answered. The loop does not stop at the first answer, because a second one makes the choice
 * ambiguous. What it gathers on the way becomes the note or the error.
 */
#include "cli/PortSearch.h"

#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <cerrno>

#include "cli/Output.h"
#include "platform/PortCatalogue.h"

std::optional<QByteArray> FindOnlyReceiver(const LineOverrides& line) {
    QStringList probed, answered, forbidden;
    // Overwritten by each port that answers, so it means something only when `answered` holds one
    // entry.
    QByteArray found;
    for (const PortInfo& port : CurrentPortCatalogue().ports()) {
        PortJob job;
        job.kind = JobKind::Probe;
        job.port = port.path.isEmpty() ? port.name : QFile::encodeName(port.path);
        job.line = line;
        // Returns with the port closed again, so probes never overlap.
        const PortResult r = RunPortJob(job);
        probed << QFile::decodeName(job.port);
        // A port this user may not open says nothing of a receiver behind it.
        if (r.receiver.isEmpty() && ::access(job.port.constData(), R_OK | W_OK) != 0 &&
            (errno == EACCES || errno == EPERM))
            forbidden << QFile::decodeName(job.port);
        if (r.receiver.isEmpty()) continue;
        found = job.port;
        // Both texts go in with one arg() call, so a "%1" inside a port's name is not taken for a
        // placeholder.
        answered << QStringLiteral("%1 (%2)").arg(QFile::decodeName(job.port), Shown(r.receiver));
    }
    if (answered.size() == 1) {
        PrintNote(
            QStringLiteral("using %1, the only receiver that answered").arg(answered.first()));
        return found;
    }
    const QString why = probed.isEmpty() ? QStringLiteral("no serial port found")
                        : answered.isEmpty()
                            ? QStringLiteral("no receiver answered on %1").arg(probed.join(", "))
                            : QStringLiteral("%1 receivers answered: %2; name one with --port")
                                  .arg(answered.size())
                                  .arg(answered.join(", "));
    QString hint;
    // Permissions are mentioned only when nobody answered; with two answers, say, the operator has
    // to choose a port, not gain access.
    if (answered.isEmpty() && !forbidden.isEmpty())
        hint = QStringLiteral(
                   "; this user may not open %1: serial ports are open to members of "
                   "the \"dialout\" group: add the user to it (sudo usermod -aG "
                   "dialout $USER), then log out and log in again")
                   .arg(forbidden.join(", "));
    PrintError(QStringLiteral("no --port given, and VSERLNK_PORT is not set; ") + why + hint);
    return std::nullopt;
}
