#include "PortCatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <iterator>

namespace {

// Number after `prefix` in a device name ("ttyUSB12" -> 12), -1 when the rest
// is not a plain number (which also drops lock files and the like).
long long unitNumber(const QString& name, const QString& prefix) {
    if (!name.startsWith(prefix) || name.size() == prefix.size()) return -1;
    const QStringView digits = QStringView(name).mid(prefix.size());
    if (digits.size() > 9) return -1;
    for (QChar c : digits)
        if (c < u'0' || c > u'9') return -1;
    return digits.toLongLong();
}

QByteArray firstLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readLine(4096).trimmed();
}

// A ttyS node exists for every slot the 8250 driver reserves, UART or not.
// The "type" attribute of the port says what the driver found there: 0 is
// PORT_UNKNOWN, a slot without hardware. Reading it needs neither the right
// to open the port nor an open, which would raise DTR and RTS on a real
// UART and could reset whatever is attached. A driver that does not publish
// the attribute has a device behind the node, so the port is real.
// The type, -1 where the driver publishes none.
int uartType(const QString& sysDir) {
    bool ok = false;
    const int type = firstLine(sysDir + QStringLiteral("/type")).toInt(&ok);
    return ok ? type : -1;
}
bool hasUart(const QString& sysDir) {
    return QFileInfo::exists(sysDir + QStringLiteral("/device")) && uartType(sysDir) != 0;
}

// What the driver found, in the words the kernel's serial drivers use
// (<linux/serial.h> numbers the classic types; later ones are the drivers'
// own, shown by number).
QString uartDescription(int type) {
    static const char* const kClassic[] = {nullptr, "8250",    "16450",   "16550",  "16550A",
                                           "Cirrus", "16650",  "16650V2", "16750",  "Startech",
                                           "16C950", "16654",  "16850",   "RSA",    "NS16550A"};
    if (type < 0) return {};
    if (type < int(std::size(kClassic)) && kClassic[type])
        return QString::fromLatin1(kClassic[type]) + QStringLiteral(" UART");
    return QStringLiteral("UART type %1").arg(type);
}

// The USB device of a port: the first directory above the port's device
// (the interface, or the usb-serial port under it) that has an idVendor
// file. Stopping there keeps a device without name strings from taking the
// names of its hub. Empty when the port is no USB device.
QString usbDeviceDir(const QString& sysDir) {
    QString dir = QFileInfo(sysDir + QStringLiteral("/device")).canonicalFilePath();
    for (int level = 0; level < 8 && !dir.isEmpty() && dir != QStringLiteral("/"); ++level) {
        if (QFileInfo::exists(dir + QStringLiteral("/idVendor"))) return dir;
        dir = QFileInfo(dir).path();
    }
    return {};
}

QString attribute(const QString& dir, const char* file) {
    return QString::fromUtf8(firstLine(dir + QLatin1String(file))).simplified();
}

// USB maker and product, ids and serial number of the port's USB device.
void addUsbDetails(PortInfo& port, const QString& sysDir) {
    const QString dir = usbDeviceDir(sysDir);
    if (dir.isEmpty()) return;
    QStringList parts;
    for (const char* file : {"/manufacturer", "/product"}) {
        const QString text = attribute(dir, file);
        if (!text.isEmpty()) parts.append(text);
    }
    port.description = parts.join(QLatin1Char(' '));
    port.vendorId = attribute(dir, "/idVendor");
    port.productId = attribute(dir, "/idProduct");
    port.serial = attribute(dir, "/serial");
}

// The links under <dev>/serial/by-id, by the device each leads to. An
// adapter with several interfaces has a link for each; the first in name
// order names the port.
QHash<QString, QString> byIdLinks(const QString& devRoot) {
    QHash<QString, QString> links;
    const QDir dir(devRoot + QStringLiteral("/serial/by-id"));
    for (const QString& name : dir.entryList(QDir::System | QDir::Files, QDir::Name)) {
        const QString link = dir.filePath(name);
        const QString target = QFileInfo(link).canonicalFilePath();
        if (!target.isEmpty() && !links.contains(target)) links.insert(target, link);
    }
    return links;
}

std::unique_ptr<PortCatalogue>& currentCatalogue() {
    static std::unique_ptr<PortCatalogue> catalogue;
    return catalogue;
}

}  // namespace

SystemPortCatalogue::SystemPortCatalogue(QString devRoot, QString sysRoot)
    : devRoot_(std::move(devRoot)), sysRoot_(std::move(sysRoot)) {}

QList<PortInfo> SystemPortCatalogue::ports() const {
    // Device nodes are "system" entries to QDir; the test trees use plain files.
    const QStringList names =
        QDir(devRoot_).entryList({QStringLiteral("tty*")}, QDir::System | QDir::Files);
    const QHash<QString, QString> links = byIdLinks(devRoot_);
    QList<PortInfo> result;
    for (const QString& prefix :
         {QStringLiteral("ttyUSB"), QStringLiteral("ttyACM"), QStringLiteral("ttyS")}) {
        QList<std::pair<long long, QString>> group;
        for (const QString& name : names) {
            const long long n = unitNumber(name, prefix);
            if (n < 0) continue;
            if (prefix == QStringLiteral("ttyS") && !hasUart(sysRoot_ + u'/' + name)) continue;
            group.append({n, name});
        }
        std::sort(group.begin(), group.end());
        for (const auto& [n, name] : group) {
            PortInfo port{name.toLatin1(), devRoot_ + u'/' + name, QString()};
            if (prefix != QStringLiteral("ttyS"))
                addUsbDetails(port, sysRoot_ + u'/' + name);
            else
                port.description = uartDescription(uartType(sysRoot_ + u'/' + name));
            port.byId = links.value(QFileInfo(port.path).canonicalFilePath());
            result.append(port);
        }
    }
    return result;
}

PortCatalogue& CurrentPortCatalogue() {
    auto& catalogue = currentCatalogue();
    if (!catalogue) catalogue = std::make_unique<SystemPortCatalogue>();
    return *catalogue;
}

void SetPortCatalogue(std::unique_ptr<PortCatalogue> catalogue) {
    currentCatalogue() = std::move(catalogue);  // null: the next use makes the system one
}
