/*
 * Brings given port names into one form and refuses a list that names a device twice.
 * PortsDistinct compares each port with those before it through firstSamePort, by name and then by
 * canonical path, and stops at the first pair it reports.
 */
#include "cli/PortSelection.h"

#include <QFile>
#include <QFileInfo>

#include "cli/Output.h"
#include "platform/SerialDevice.h"

namespace {

// The index of the first port in `ports` that is the same device as
// ports[i].
qsizetype firstSamePort(const QByteArrayList& ports, qsizetype i) {
    const auto device = [](const QByteArray& port) {
        return QFileInfo(SerialDevice::devicePath(port)).canonicalFilePath();
    };
    // Empty when the device does not exist; two absent ports with different names must not match
    // through their empty paths.
    const QString mine = device(ports[i]);
    for (qsizetype j = 0; j < i; ++j)
        if (ports[j] == ports[i] || (!mine.isEmpty() && device(ports[j]) == mine)) return j;
    return i;
}

}  // namespace

QByteArray PortName(const QString& given) {
    const QByteArray name = QFile::encodeName(given);
    return name.contains('/') ? QFile::encodeName(SerialDevice::devicePath(name)) : name;
}

bool PortsDistinct(const QByteArrayList& ports) {
    for (qsizetype i = 1; i < ports.size(); ++i) {
        // An index below i means an earlier equal; i itself means none.
        if (const qsizetype j = firstSamePort(ports, i); j < i) {
            PrintError(
                ports[j] == ports[i]
                    ? QStringLiteral("port %1 is given twice").arg(QFile::decodeName(ports[i]))
                    : QStringLiteral("ports %1 and %2 are the same device")
                          .arg(QFile::decodeName(ports[j]), QFile::decodeName(ports[i])));
            return false;
        }
    }
    return true;
}
