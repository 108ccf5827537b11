// vserlnk ports: the serial ports of this machine (or those given), with
// their USB details and, with --probe, who answers on each.
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>

#include "cli/Batch.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/PortHolders.h"
#include "platform/PortCatalogue.h"
#include "platform/SerialDevice.h"

namespace {

const char* const kUsage =
    "  ports [--probe] [-p P]...            the serial ports (maker and product, USB\n"
    "                                       vendor:product id, serial number and the\n"
    "                                       stable /dev/serial/by-id name of USB\n"
    "                                       adapters); -p: only these; --probe asks\n"
    "                                       each for its version (or says busy, no\n"
    "                                       permission, missing)\n";

// The other commands let it be.
const Option kProbe{.name = "probe"};

struct PortsOptions {
    QByteArrayList ports;  // only these (--port); empty: every port of the machine
    bool probe = false;
    bool json = false;
    LineOverrides line;  // for the probe

    explicit PortsOptions(const CommandLine& l)
        : ports(l.common.portsGiven ? l.common.ports : QByteArrayList()),
          probe(l.isSet(kProbe)),
          json(l.common.json),
          line(l.common.line) {}
};

// Why a probed port gave no version: "no permission", "busy" (locked or
// opened exclusively by another program, or open in one that /proc names),
// "missing"; empty when it opened and nobody answered.
QString whyNoReceiver(const QByteArray& port, int status) {
    const QString device = SerialDevice::devicePath(port);
    const QByteArray path = QFile::encodeName(device);
    if (status == kExitPortUnavailable) {
        if (!QFileInfo::exists(device)) return QStringLiteral("missing");
        if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES)
            return QStringLiteral("no permission");
        return QStringLiteral("busy");
    }
    const QList<PortHolder> holders = OtherPortHolders(device);
    return holders.isEmpty() ? QString() : QStringLiteral("busy: ") + HolderList(holders);
}

// The USB details of a port: JSON fields (empty where unknown) and the last
// three table columns.
void addUsbDetails(QJsonObject& entry, const PortInfo& port) {
    entry.insert(QStringLiteral("vendorId"), port.vendorId);
    entry.insert(QStringLiteral("productId"), port.productId);
    entry.insert(QStringLiteral("serial"), port.serial);
    entry.insert(QStringLiteral("byId"), port.byId);
}
QByteArray usbColumns(const PortInfo& port) {
    const auto column = [](const QString& text) { return '\t' + TableCell(text); };
    const QString id = port.vendorId.isEmpty() && port.productId.isEmpty()
                           ? QString()
                           : port.vendorId + ':' + port.productId;
    return column(id) + column(port.serial) + column(port.byId);
}

// The ports given, or every port of the machine; each named by its path
// (/dev/ttyUSB0), as --port takes it.
QList<PortInfo> portsToList(const PortsOptions& o) {
    QList<PortInfo> list;
    if (!o.ports.isEmpty()) {
        const QList<PortInfo> known = CurrentPortCatalogue().ports();
        for (const QByteArray& p : o.ports) {
            const QString path = SerialDevice::devicePath(p);
            PortInfo info{QFile::encodeName(path), path, QString()};
            for (const PortInfo& k : known)
                if (k.path == path ||
                    QFileInfo(k.path).canonicalFilePath() == QFileInfo(path).canonicalFilePath())
                    info = k;
            info.name = QFile::encodeName(path);
            list << info;
        }
    } else {
        list = CurrentPortCatalogue().ports();
        for (PortInfo& p : list)
            if (!p.path.isEmpty()) p.name = QFile::encodeName(p.path);
    }
    return list;
}

int runPorts(const CommandLine& line) {
    StopCleanlyOnSignals();
    const PortsOptions o(line);
    QJsonArray json;
    QByteArray text = o.probe ? "PORT\tADAPTER\tRECEIVER" : "PORT\tADAPTER";
    text += "\tUSB ID\tSERIAL\tBY-ID\n";
    for (const PortInfo& port : portsToList(o)) {
        QByteArray receiver;
        QString why;  // no receiver heard: why, where it can be told
        if (o.probe) {
            PortJob job;
            job.kind = JobKind::Probe;
            job.port = port.path.isEmpty() ? port.name : QFile::encodeName(port.path);
            job.line = o.line;
            const PortResult r = RunPortJob(job);
            receiver = r.receiver;
            if (receiver.isEmpty()) why = whyNoReceiver(job.port, r.status);
        }
        QJsonObject entry{{"port", QFile::decodeName(port.name)}, {"adapter", port.description}};
        if (o.probe) entry.insert(QStringLiteral("receiver"), Shown(receiver));
        if (!why.isEmpty()) entry.insert(QStringLiteral("problem"), why);
        addUsbDetails(entry, port);
        json.append(entry);
        text += TableCell(QFile::decodeName(port.name)) + '\t' + TableCell(port.description);
        if (o.probe)
            text += '\t' + (!receiver.isEmpty() ? TableCell(Shown(receiver))
                            : why.isEmpty()     ? QByteArray("-")
                                                : "(" + TableCell(why) + ")");
        text += usbColumns(port) + '\n';
    }
    WriteOutput(o.json ? QJsonDocument(json).toJson() : text);
    return kExitOk;
}

}  // namespace

const Command kPortsCommand{"ports", kUsage, &runPorts, nullptr, {&kProbe}};
