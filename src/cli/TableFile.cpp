#include "cli/TableFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>

#include "core/files/KeyCodeFile.h"
#include "platform/SmallFile.h"

TableFileCheck CheckTableFile(const QString& path, bool force, const QString& shownAs) {
    const QString shown = shownAs.isEmpty() ? path : shownAs;
    TableFileCheck check;
    // Up to one byte beyond the largest table, whatever the file is (a pipe,
    // or a device such as /dev/zero that never ends, included).
    const SmallFile file = ReadSmallFile(path, kKeyCodeFileLimit);
    if (file.status == SmallFile::Status::Failed) {
        check.status = kExitUsage;
        check.message = QStringLiteral("cannot read %1: %2").arg(shown, file.why);
        return check;
    }
    if (file.status == SmallFile::Status::TooLarge) {
        // Not even --force sends this: it cannot be a table.
        check.status = kExitUsage;
        check.message = QStringLiteral("%1: %2").arg(shown, TooLargeForATable());
        return check;
    }
    const QByteArray& content = file.bytes;
    KeyCodeFileReader reader;
    reader.feed(content);
    reader.finish();
    if (const auto& problem = reader.problem()) {
        // Set before the force test, so a forced table comes back with kExitOk and a non-empty
        // message; callers tell an overridden problem by that.
        check.message = QStringLiteral("%1: %2").arg(shown, problem->text());
        if (!force) {
            check.status = kExitUsage;
            check.message += QStringLiteral(" (--force sends it all the same)");
            return check;
        }
    }
    check.rows = reader.rows();
    // Cleaned before counting, so that codes describes the rows as they are returned.
    CleanKeyCodeRows(check.rows);
    check.codes = int(std::count_if(check.rows.begin(), check.rows.end(),
                                    [](const KeyCodeRow& r) { return !r.txCode.isEmpty(); }));
    return check;
}

QString TableFileName(const QString& pattern, const QByteArray& port, const QByteArray& id) {
    // "/dev/pts/3" becomes "pts-3"; a port outside /dev such as "/tmp/station/rx1" first becomes
    // "-tmp-station-rx1", then loses its leading dash.
    QByteArray tag = port.startsWith("/dev/") ? port.mid(5) : port;
    tag.replace('/', '-');
    if (tag.startsWith('-')) tag.remove(0, 1);
    QString name = pattern;
    name.replace(QLatin1String("{port}"), QFile::decodeName(tag));
    name.replace(QLatin1String("{id}"), IdForFileName(id));
    return name;
}

QString IdForFileName(const QByteArray& id) {
    static const char kHex[] = "0123456789ABCDEF";
    QString name;
    for (qsizetype i = 0; i < id.size(); ++i) {
        // Unsigned, so that the shift below stays within kHex: byte 0xE9 gives "%E9".
        const unsigned char c = static_cast<unsigned char>(id[i]);
        // "%" is not plain either: a blank gives "%20", while an id spelled "%20" gives "%2520".
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (plain) {
            name += QLatin1Char(char(c));
        } else {
            name += QLatin1Char('%');
            name += QLatin1Char(kHex[c >> 4]);
            name += QLatin1Char(kHex[c & 15]);
        }
    }
    return name;
}

namespace OutputClaims {
QString create() {
    // A file in memory, not in any folder: it goes with the last process
    // of the run that holds it, however the run ends (kill -9 included).
    // The run's jobs inherit the descriptor and reach the file through it.
    const int fd = ::memfd_create("vserlnk-run-claims", 0);
    if (fd < 0) return {};
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

void release(const QString& claims) {
    bool ok = false;
    const int fd = claims.section(QLatin1Char('/'), -1).toInt(&ok);
    if (ok && claims.startsWith(QLatin1String("/proc/self/fd/"))) ::close(fd);
}

bool claim(const QString& claims, const QString& target, const QByteArray& port,
           QByteArray* holder) {
    const int fd = ::open(QFile::encodeName(claims).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;  // no list: nothing to keep apart
    ::flock(fd, LOCK_EX);
    QFile list;
    bool free = true;
    // DontCloseHandle leaves the descriptor to this function, so closing the QFile does not drop
    // the lock early.
    if (list.open(fd, QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
        const QByteArray mine = QFile::encodeName(target);
        for (const QByteArray& line : list.readAll().split('\n')) {
            const qsizetype tab = line.indexOf('\t');
            // The piece after the last newline is empty and has no tab, so it is skipped.
            if (tab < 0 || line.left(tab) != mine) continue;
            free = false;
            if (holder) *holder = line.mid(tab + 1);
            break;
        }
        if (free) {
            list.seek(list.size());
            list.write(mine + '\t' + port + '\n');
            list.flush();
        }
        list.close();
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return free;
}
}  // namespace OutputClaims
