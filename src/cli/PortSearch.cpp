/*
 * Probes the catalogue's ports one after another and settles on a port only if exactly one
 * receiver answers. Each probe is a complete RunPortJob, so one port is closed before the next is
 * opened, and silent ports add their waiting time to the search.
 */
#include "cli/PortSearch.h"

#include <QFile>
#include <QStringList>

#include "cli/Output.h"
#include "platform/PortCatalogue.h"

std::optional<QByteArray> FindOnlyReceiver(const LineOverrides& line) {
    QStringList probed, answered;
    QByteArray found;
    for (const PortInfo& port : CurrentPortCatalogue().ports()) {
        PortJob job;
        job.kind = JobKind::Probe;
        job.port = port.path.isEmpty() ? port.name : QFile::encodeName(port.path);
        job.line = line;
        const PortResult r = RunPortJob(job);
        probed << QFile::decodeName(job.port);
        // A port that failed to open or stayed silent has no receiver text; it remains in `probed`
        // for the message.
        if (r.receiver.isEmpty()) continue;
        // Later answers overwrite this, which does no harm: it is returned only when there was
        // one.
        found = job.port;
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
    PrintError(QStringLiteral("no --port given, and VSERLNK_PORT is not set; ") + why);
    return std::nullopt;
}
