#include "windows/AdapterReturn.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "platform/PortWatcher.h"
#include "platform/SerialDevice.h"

bool NamesPort(const QByteArray& portName, const PortInfo& port) {
    if (portName.isEmpty()) return false;
    if (port.name == portName) return true;
    const QString device = SerialDevice::devicePath(portName);
    if (device == port.path || (!port.byId.isEmpty() && device == port.byId)) return true;
    // The same node reached another way (a link to it); a node that has gone
    // has no canonical path and is matched by its names only.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(port.path).canonicalFilePath();
}

AdapterReturn::AdapterReturn(PortWatcher& watcher, QObject* parent)
    : QObject(parent), watcher_(watcher) {
    connect(&watcher_, &PortWatcher::portAdded, this, &AdapterReturn::added);
    connect(&watcher_, &PortWatcher::portRemoved, this, &AdapterReturn::removed);
}

void AdapterReturn::remember(const QByteArray& portName) {
    if (portName.startsWith('/')) {
        const QString path = QFile::decodeName(portName);
        if (!followed_.contains(path)) {
            followed_.insert(path);
            watcher_.watchPath(path);
        }
    }
    for (const PortInfo& port : watcher_.ports()) {
        if (!NamesPort(portName, port)) continue;
        rememberedName_ = portName;
        rememberedIdentity_ = PortIdentity(port);
        unheededRemoval_ = false;
        return;
    }
}

QString AdapterReturn::identityOf(const QByteArray& portName) const {
    for (const PortInfo& port : watcher_.ports())
        if (NamesPort(portName, port)) return PortIdentity(port);
    if (portName == rememberedName_ && !rememberedIdentity_.isEmpty()) return rememberedIdentity_;
    const QString device = SerialDevice::devicePath(portName);
    return PortIdentity(PortInfo{portName, device, QString()});
}

bool AdapterReturn::wait(const QByteArray& portName) {
    waiting_ = false;
    if (SerialDevice::namesPseudoTerminal(portName)) return false;
    const bool goneBefore = unheededRemoval_ && portName == rememberedName_;
    unheededRemoval_ = false;
    remember(portName);
    portName_ = portName;
    identity_ = identityOf(portName);
    waiting_ = true;
    // The watcher may not have heard of the removal yet; then the return
    // counts only after it has. Or it has heard of the removal and of the
    // return too, while a failure's notice kept the vanished message back:
    // then the adapter is back already.
    gone_ = goneBefore || !listed();
    if (goneBefore) {
        QTimer::singleShot(0, this, [this] {
            if (!waiting_ || !gone_) return;
            for (const PortInfo& port : watcher_.ports())
                if (isWanted(port)) return added(port);
        });
    }
    return true;
}

void AdapterReturn::cancel() {
    waiting_ = false;
}

bool AdapterReturn::isWanted(const PortInfo& port) const {
    return (!identity_.isEmpty() && PortIdentity(port) == identity_) || NamesPort(portName_, port);
}

bool AdapterReturn::listed() const {
    for (const PortInfo& port : watcher_.ports())
        if (isWanted(port)) return true;
    return false;
}

void AdapterReturn::removed(const PortInfo& port) {
    if (waiting_) {
        if (isWanted(port)) gone_ = true;
        return;
    }
    // The port in use went before anyone waited for it (the vanished message
    // is shown once whatever runs has ended).
    if (NamesPort(rememberedName_, port) ||
        (!rememberedIdentity_.isEmpty() && PortIdentity(port) == rememberedIdentity_))
        unheededRemoval_ = true;
}

void AdapterReturn::added(const PortInfo& port) {
    if (!waiting_ || !gone_ || !isWanted(port)) return;
    waiting_ = false;
    // The name waited for, as long as it leads to the adapter again (a
    // stable by-id name, a link that came back, the same node); otherwise
    // the node the adapter has now, whatever took its old one meanwhile.
    emit returned(NamesPort(portName_, port) ? portName_ : port.name);
}
