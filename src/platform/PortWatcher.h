#pragma once
// Serial ports coming and going, as they happen: the window follows a
// re-plugged adapter with it, and `vserlnk watch` serves each receiver that
// is plugged in. Event-driven only: while nothing changes it never wakes.
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/PortCatalogue.h"

class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

// Identity of an adapter that survives re-plugging: the USB serial number
// with vendor:product ("usb:0403:6001:A1B2C3") where known, else the
// /dev/serial/by-id name, else the path (else the name). The journal of
// changes names adapters by it too.
QString PortIdentity(const PortInfo& port);

class PortWatcher : public QObject {
    Q_OBJECT
  public:
    // devRoot/sysRoot as SystemPortCatalogue takes them (tests and vserlnk's
    // VSERLNK_DEV_DIR move them).
    explicit PortWatcher(QString devRoot = QStringLiteral("/dev"),
                         QString sysRoot = QStringLiteral("/sys/class/tty"),
                         QObject* parent = nullptr);
    ~PortWatcher() override;

    QList<PortInfo> ports() const;  // as of the last event
    // Also follow one path (e.g. a symlink to a pty a test or the substitute
    // keeps, or a pty itself: /dev/pts tells of its terminals too); it
    // appears as a PortInfo with name = path while it leads to something. A
    // bare name ("ttyUSB0") is taken in devRoot. What is there already joins
    // ports() without a signal.
    void watchPath(const QString& path);
    // Also follow every entry of a folder (a folder of substitutes' links):
    // each entry that leads to something appears as a PortInfo with
    // name = its path.
    void watchFolder(const QString& folder);
    QString mechanism() const;  // "udev" or "inotify"

    // Time between the first event of a batch and the re-listing: a node
    // that udev announces gets its permissions and by-id link a moment later.
    void setSettleTime(int ms);

  signals:
    void portAdded(const PortInfo& port);
    void portRemoved(const PortInfo& port);

  private:
    void startUdev();
    void startInotify();
    void readUdev();
    void readInotify();
    void updateWatches();
    void rescan();
    void adoptNewPaths();
    QList<PortInfo> list() const;

    QString devRoot_, sysRoot_;
    QList<PortInfo> ports_;
    QStringList paths_, folders_;
    QSet<QString> gone_;  // entries removed since the last listing
    QTimer* settle_ = nullptr;
    // udev
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* udevNotifier_ = nullptr;
    // inotify
    int inotifyFd_ = -1;
    QHash<int, QString> watches_;  // watch descriptor -> folder
    QSocketNotifier* notifier_ = nullptr;
};
