/*
 * Finds the processes that have a given character device open by comparing device numbers, not
 * names. OtherPortHolders resolves the path and takes its device number, then walks the
 * /proc/PID/fd entries of the processes found in /proc, leaving out its own. A process counts when
 * one of its descriptors is the device and none is the master of that pseudo-terminal. HolderList
 * turns the outcome into text for messages.
 */
#include "cli/PortHolders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QList<qint64> processes() {
    QList<qint64> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* e = ::readdir(proc)) {
        bool ok = false;
        // Names such as "self" or "meminfo" fail the conversion and are passed over.
        const qint64 pid = QByteArray(e->d_name).toLongLong(&ok);
        if (ok && pid > 0) pids << pid;
    }
    ::closedir(proc);
    return pids;
}

// Whether `pid` holds the master of pseudo-terminal `ptsIndex` (its fdinfo
// names the terminal's index).
bool holdsMaster(qint64 pid, const QByteArray& fd, int ptsIndex) {
    QFile info(QStringLiteral("/proc/%1/fdinfo/").arg(pid) + QString::fromLatin1(fd));
    if (!info.open(QIODevice::ReadOnly)) return false;
    // Small files; bounded all the same.
    for (const QByteArray& line : info.read(4096).split('\n'))
        if (line.startsWith("tty-index:")) return line.mid(10).trimmed().toInt() == ptsIndex;
    return false;
}

}  // namespace

QList<PortHolder> OtherPortHolders(const QString& devicePath) {
    QList<PortHolder> holders;
    struct stat device {};
    // A port given by a link (a by-id name, a folder's link to a
    // terminal) is the device it leads to.
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    const QByteArray path = QFile::encodeName(canonical.isEmpty() ? devicePath : canonical);
    // A path that is missing or no character device gives the same empty list as a port nobody
    // else holds.
    if (::stat(path.constData(), &device) != 0 || !S_ISCHR(device.st_mode)) return holders;
    // A pseudo-terminal's slave: /dev/pts/N.
    int ptsIndex = -1;
    // "/dev/pts/3" gives 3; "/dev/pts/ptmx" fails the conversion and leaves -1, which turns the
    // master check off.
    if (path.startsWith("/dev/pts/")) {
        bool ok = false;
        const int n = path.mid(9).toInt(&ok);
        if (ok) ptsIndex = n;
    }
    const qint64 self = ::getpid();
    for (const qint64 pid : processes()) {
        if (pid == self) continue;
        const QByteArray fdDir = QStringLiteral("/proc/%1/fd").arg(pid).toLatin1();
        DIR* fds = ::opendir(fdDir.constData());
        if (!fds) continue;  // not ours to see, or gone
        bool holds = false, owner = false;
        while (const dirent* e = ::readdir(fds)) {
            if (e->d_name[0] == '.') continue;
            struct stat target {};
            // stat follows the link to the open file, so a device opened under another name still
            // matches by its number.
            if (::stat((fdDir + '/' + e->d_name).constData(), &target) != 0) continue;
            if (!S_ISCHR(target.st_mode)) continue;
            if (target.st_rdev == device.st_rdev)
                holds = true;
            else if (ptsIndex >= 0 && holdsMaster(pid, e->d_name, ptsIndex))
                owner = true;
        }
        ::closedir(fds);
        // Decided only after the last descriptor, as a process may hold both ends.
        if (!holds || owner) continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromLocal8Bit(comm.read(64)).trimmed()
                                 : QStringLiteral("?");
        holders << PortHolder{pid, name};
    }
    return holders;
}

QString HolderList(const QList<PortHolder>& holders) {
    QStringList parts;
    for (const PortHolder& h : holders)
        parts << QStringLiteral("%1 (pid %2)").arg(h.name).arg(h.pid);
    return parts.join(QStringLiteral(", "));
}
