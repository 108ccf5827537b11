#include "PortWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#ifdef VSL_HAVE_UDEV
#include <libudev.h>
#endif

QString PortIdentity(const PortInfo& port) {
    if (!port.serial.isEmpty())
        return QStringLiteral("usb:%1:%2:%3").arg(port.vendorId, port.productId, port.serial);
    if (!port.byId.isEmpty()) return QFileInfo(port.byId).fileName();
    return port.path.isEmpty() ? QFile::decodeName(port.name) : port.path;
}

namespace {

// Path and identity: a port that keeps its path but turns out to be another
// adapter (its by-id link or serial number changed) left and came.
QString portKey(const PortInfo& port) { return port.path + u'\n' + PortIdentity(port); }

PortInfo pathPort(const QString& path) {
    PortInfo port{QFile::encodeName(path), path, QString()};
    return port;
}

// A link whose target is gone (a substitute that hung up, a pty that was
// closed) is no port.
bool leadsSomewhere(const QString& path) { return QFileInfo::exists(path); }

// The nearest folder at or above `dir` that exists, so that a folder made
// later (the substitute's link folder, /dev/serial) is noticed.
QString nearestExisting(QString dir) {
    for (int level = 0; level < 64 && !dir.isEmpty(); ++level) {
        if (QFileInfo(dir).isDir()) return dir;
        const QString up = QFileInfo(dir).path();
        if (up == dir) break;
        dir = up;
    }
    return {};
}

}  // namespace

PortWatcher::PortWatcher(QString devRoot, QString sysRoot, QObject* parent)
    : QObject(parent),
      // Absolute, so that a followed path and the same port listed from the
      // device folder are known as one.
      devRoot_(QDir::cleanPath(QFileInfo(devRoot).absoluteFilePath())),
      sysRoot_(std::move(sysRoot)) {
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(200);
    connect(settle_, &QTimer::timeout, this, &PortWatcher::rescan);
    // udev tells about the machine's /dev only; a moved root (a test's tree,
    // VSERLNK_DEV_DIR) and a machine without a udev daemon (a container)
    // are followed through inotify.
    if (devRoot_ == QStringLiteral("/dev") && QFileInfo::exists(QStringLiteral("/run/udev/control")))
        startUdev();
    if (!monitor_) startInotify();
    ports_ = list();
}

PortWatcher::~PortWatcher() {
    delete notifier_;  // each before its descriptor goes
    delete udevNotifier_;
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
#ifdef VSL_HAVE_UDEV
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
#endif
}

QList<PortInfo> PortWatcher::ports() const { return ports_; }

QString PortWatcher::mechanism() const {
    return monitor_ ? QStringLiteral("udev") : QStringLiteral("inotify");
}

void PortWatcher::setSettleTime(int ms) { settle_->setInterval(std::max(0, ms)); }

void PortWatcher::watchPath(const QString& path) {
    // A bare name ("ttyUSB0") is a device in the device folder.
    const QString full = path.contains(u'/') ? path : devRoot_ + u'/' + path;
    const QString clean = QDir::cleanPath(QFileInfo(full).absoluteFilePath());
    if (paths_.contains(clean)) return;
    paths_.append(clean);
    startInotify();  // with udev too: a link to a pty is no udev event
    updateWatches();
    adoptNewPaths();
}

void PortWatcher::watchFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (folders_.contains(clean)) return;
    folders_.append(clean);
    startInotify();
    updateWatches();
    adoptNewPaths();
}

// What a newly followed path or folder holds already is a port from now on,
// without a signal: the signals tell what changes after the call.
void PortWatcher::adoptNewPaths() {
    QSet<QString> known;
    for (const PortInfo& p : ports_) known.insert(p.path);
    for (const PortInfo& p : list())
        if (!known.contains(p.path)) ports_.append(p);
}

void PortWatcher::startUdev() {
#ifdef VSL_HAVE_UDEV
    udev_ = udev_new();
    if (!udev_) return;
    // "udev": events after the rules ran, so the node has its permissions
    // and its by-id link when we hear of it.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor_) >= 0) {
        const int fd = udev_monitor_get_fd(monitor_);
        if (fd >= 0) {
            udevNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(udevNotifier_, &QSocketNotifier::activated, this, &PortWatcher::readUdev);
            return;
        }
    }
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    udev_unref(udev_);
    udev_ = nullptr;
#endif
}

void PortWatcher::readUdev() {
#ifdef VSL_HAVE_UDEV
    // Drain what is queued; what changed is judged by listing again.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        if (action && node && std::strcmp(action, "remove") == 0)
            gone_.insert(QFile::decodeName(node));
        udev_device_unref(device);
    }
    if (!settle_->isActive()) settle_->start();
#endif
}

void PortWatcher::startInotify() {
    if (inotifyFd_ >= 0) return;
    inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd_ < 0) return;  // no port events then; ports() stays as listed
    notifier_ = new QSocketNotifier(inotifyFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PortWatcher::readInotify);
    updateWatches();
}

// The folders whose entries make or take ports: the device folder with its
// by-id folder (unless udev tells), the folders of followed paths and the
// followed folders. One that does not exist yet is waited for at the
// nearest folder above it that does.
void PortWatcher::updateWatches() {
    if (inotifyFd_ < 0) return;
    QSet<QString> wanted;
    QStringList folders = folders_;
    if (!monitor_)
        folders << devRoot_ << devRoot_ + QStringLiteral("/serial")
                << devRoot_ + QStringLiteral("/serial/by-id");
    for (const QString& path : paths_) folders << QFileInfo(path).path();
    for (const QString& folder : folders) {
        const QString existing = nearestExisting(folder);
        if (!existing.isEmpty()) wanted.insert(existing);
    }
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (!wanted.contains(it.value())) {
            inotify_rm_watch(inotifyFd_, it.key());
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
    const QList<QString> have = watches_.values();
    for (const QString& folder : wanted) {
        if (have.contains(folder)) continue;
        const int wd = inotify_add_watch(inotifyFd_, QFile::encodeName(folder).constData(),
                                         IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                             IN_ATTRIB | IN_ONLYDIR);
        if (wd >= 0) watches_.insert(wd, folder);
    }
}

void PortWatcher::readInotify() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;  // EAGAIN: drained
        }
        any = true;
        for (const char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->mask & IN_IGNORED) watches_.remove(event->wd);  // its folder went
            if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && event->len > 0 &&
                watches_.contains(event->wd))
                gone_.insert(watches_.value(event->wd) + u'/' + QString::fromLocal8Bit(event->name));
            p += sizeof(inotify_event) + event->len;
        }
    }
    if (!any) return;
    // A folder that appeared (/dev/serial, then by-id) is watched at once,
    // before the listing, so nothing made inside it in between goes unseen.
    updateWatches();
    if (!settle_->isActive()) settle_->start();
}

QList<PortInfo> PortWatcher::list() const {
    QList<PortInfo> result;
    QSet<QString> seen;
    for (const PortInfo& port : SystemPortCatalogue(devRoot_, sysRoot_).ports()) {
        if (!leadsSomewhere(port.path)) continue;
        seen.insert(port.path);
        result.append(port);
    }
    for (const QString& folder : folders_) {
        const QDir dir(folder);
        // Hidden entries are skipped: a link is made under a hidden name and
        // renamed into place.
        for (const QString& name :
             dir.entryList(QDir::System | QDir::Files, QDir::Name)) {
            const QString path = dir.filePath(name);
            if (seen.contains(path) || !leadsSomewhere(path)) continue;
            seen.insert(path);
            result.append(pathPort(path));
        }
    }
    for (const QString& path : paths_) {
        if (seen.contains(path) || !leadsSomewhere(path)) continue;
        seen.insert(path);
        result.append(pathPort(path));
    }
    return result;
}

void PortWatcher::rescan() {
    settle_->stop();
    updateWatches();
    const QList<PortInfo> now = list();
    // A port that went and came back within one batch (a quick re-plug)
    // still left: it is a new connection, whoever held the old one must
    // hear both.
    const QSet<QString> gone = std::exchange(gone_, {});
    const auto went = [&gone](const PortInfo& p) {
        return gone.contains(p.path) || (!p.byId.isEmpty() && gone.contains(p.byId));
    };
    QSet<QString> before, after;
    for (const PortInfo& p : ports_)
        if (!went(p)) before.insert(portKey(p));
    for (const PortInfo& p : now) after.insert(portKey(p));
    for (const PortInfo& p : ports_)
        if (went(p)) after.remove(portKey(p));
    const QList<PortInfo> old = std::exchange(ports_, now);
    for (const PortInfo& p : old)
        if (!after.contains(portKey(p))) emit portRemoved(p);
    for (const PortInfo& p : now)
        if (!before.contains(portKey(p))) emit portAdded(p);
}
