#include "core/monitor/SessionLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/link/Settings.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace {

// What an entry costs in the queue beyond its bytes, so that a flood of
// tiny ones is bounded too.
constexpr qint64 kEntryCost = 64;
// Entries are written in pieces of about this size.
constexpr qsizetype kWriteChunk = 64 * 1024;
// How long the writer gathers entries once one has come.
constexpr std::chrono::milliseconds kGather(20);

QString systemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray logTime(qint64 wallMs) {
    return QDateTime::fromMSecsSinceEpoch(wallMs)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        .toLatin1();
}

// "# 2026-05-04T12:34:56.789+09:00 " + what + CR LF: a line of the log's own.
QByteArray noteLine(const QByteArray& what) {
    const QDateTime now = QDateTime::currentDateTime();
    return "# " + now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1() +
           ' ' + what + "\r\n";
}

char framingLetter(const QByteArray& parity) {
    if (parity == "ODD") return 'O';
    if (parity == "EVEN") return 'E';
    return 'N';
}

}  // namespace

QByteArray SessionLogEntry(char direction, QByteArrayView bytes, qint64 wallMs) {
    if (bytes.endsWith("\r\n")) bytes.chop(2);
    QByteArray entry = logTime(wallMs);
    entry.reserve(entry.size() + bytes.size() + 5);
    entry += ' ';
    entry += direction;
    entry += ' ';
    entry += bytes;
    entry += "\r\n";
    return entry;
}

QByteArray SessionAbout(const RS232C& s) {
    return "port " + s.PortName + ", " + QByteArray::number(s.BaudRate) + " bit/s " +
           QByteArray::number(s.ByteSize == 8 ? 8 : 7) + framingLetter(s.Parity) +
           QByteArray::number(s.StopBits == 1 ? 1 : 2) + ", sent lines: head " + s.SendHead +
           ", delimiter " + s.SendDlmt + "; received lines: delimiter " + s.RecvDlmt;
}

// What the owner and the writer share; the writer's own part below.
struct SessionLog::Shared {
    struct Entry {
        char direction;  // 0: a line of the log's own, written as it is
        QByteArray bytes;
        qint64 wallMs;
    };
    std::mutex mu;
    std::condition_variable wake;    // for the writer: entries, or the end
    std::condition_variable closed;  // for waitClosed
    std::vector<Entry> queue;
    qint64 queued = 0;       // what the entries not yet written cost
    bool ending = false;     // stop(): the rest, a last line, the close
    bool abandoned = false;  // given up: the file is closed as it is
    bool finished = false;   // the file is closed
    bool idle = false;       // the writer sleeps until an entry comes
    QString failure;         // why the writer stopped, when it did
    SessionLog* owner;       // told when the writer has finished; cleared when it goes

    // The writer's alone once it runs.
    int fd = -1;
    QByteArray path;
    mode_t mode = 0644;
    qint64 size = 0;
    qint64 rotateBytes = 0;

    explicit Shared(SessionLog* o) : owner(o) {}

    // Writes all of `bytes`, rotating first when they would take the file
    // past its size; the reason when that fails.
    QString put(const QByteArray& bytes) {
        if (size > 0 && size + bytes.size() > rotateBytes) {
            if (QString why = rotate(); !why.isEmpty()) return why;
        }
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0 && errno == EINTR) continue;
            // Past a file-size limit the write fails with EFBIG (SIGXFSZ is
            // ignored by the programs); a write of nothing is a full disk.
            if (n <= 0) return systemText(n < 0 ? errno : ENOSPC);
            p += n;
            left -= n;
            size += n;
        }
        return {};
    }

    QString rotate() {
        const int old = std::exchange(fd, -1);
        if (::close(old) != 0) return systemText(errno);
        const QByteArray previous = path + ".1";
        if (::rename(path.constData(), previous.constData()) != 0)
            return QStringLiteral("cannot rename the file to %1: %2")
                .arg(QFile::decodeName(previous), systemText(errno));
        fd = ::open(path.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return QStringLiteral("cannot begin a new file: ") + systemText(errno);
        size = 0;
        return put(noteLine("log goes on; what came before is in " +
                            QFileInfo(QFile::decodeName(previous)).fileName().toUtf8()));
    }

    // Writes a batch, in pieces.
    QString putAll(const std::vector<Entry>& batch) {
        QByteArray piece;
        for (const Entry& e : batch) {
            const QByteArray text =
                e.direction ? SessionLogEntry(e.direction, e.bytes, e.wallMs) : e.bytes;
            if (!piece.isEmpty() && (piece.size() + text.size() > kWriteChunk ||
                                     size + piece.size() + text.size() > rotateBytes)) {
                if (QString why = put(piece); !why.isEmpty()) return why;
                piece.clear();
            }
            piece += text;
        }
        if (!piece.isEmpty()) return put(piece);
        return {};
    }

    // A file that was removed (or whose folder was) takes writes that no one
    // will ever read.
    QString stillThere() const {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return systemText(errno);
        if (st.st_nlink == 0) return QStringLiteral("the file was removed, or its folder");
        return {};
    }

    static void run(std::shared_ptr<Shared> s) {
        QString failure;
        bool ending = false;
        for (;;) {
            std::vector<Entry> batch;
            {
                std::unique_lock lock(s->mu);
                // Asleep until an entry comes; then the entries of a moment
                // more are gathered, so that a burst of lines costs a few
                // writes and wake-ups rather than one of each a line.
                s->idle = true;
                s->wake.wait(lock, [&] { return !s->queue.empty() || s->ending || s->abandoned; });
                s->idle = false;
                s->wake.wait_for(lock, kGather, [&] { return s->ending || s->abandoned; });
                if (s->abandoned) break;
                batch.swap(s->queue);
                ending = s->ending;
            }
            failure = s->putAll(batch);
            if (failure.isEmpty()) failure = s->stillThere();
            {
                std::lock_guard lock(s->mu);
                for (const Entry& e : batch) s->queued -= e.bytes.size() + kEntryCost;
            }
            if (!failure.isEmpty() || ending) break;
        }
        if (failure.isEmpty() && ending) {
            failure = s->put(noteLine("log ends"));
            if (failure.isEmpty() && ::fdatasync(s->fd) != 0 && errno != EINVAL)
                failure = systemText(errno);
        }
        if (s->fd >= 0 && ::close(s->fd) != 0 && failure.isEmpty()) failure = systemText(errno);
        s->fd = -1;
        std::lock_guard lock(s->mu);
        if (s->failure.isEmpty()) s->failure = failure;
        s->finished = true;
        s->closed.notify_all();
        if (SessionLog* owner = s->owner)
            QMetaObject::invokeMethod(
                owner, [owner, s] { owner->writerFinished(s); }, Qt::QueuedConnection);
    }
};

SessionLog::SessionLog(QObject* parent) : QObject(parent) {}

SessionLog::~SessionLog() {
    stop();
    if (!shared_) return;
    waitClosed(kEndWaitMs);
    releaseWriter();
}

void SessionLog::releaseWriter() {
    if (!writer_.joinable()) return;
    bool finished;
    {
        std::lock_guard lock(shared_->mu);
        shared_->owner = nullptr;
        finished = shared_->finished;
    }
    // A writer held up by its disk ends by itself once the disk lets it.
    finished ? writer_.join() : writer_.detach();
}

bool SessionLog::start(const QByteArray& path, const QByteArray& about, QString* why,
                       qint64 rotateBytes) {
    const auto refuse = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (running_)
        return refuse(QStringLiteral("a log is already written to ") + QFile::decodeName(path_));
    const QString name = QFile::decodeName(path);
    // The file a name leads to must be a regular file in a folder that may be
    // written (the rotation renames it there), as for every file the tool
    // writes; a device or a named pipe is refused before it is opened.
    QString problem;
    if (!AtomicFile::checkWritable(name, &problem)) return refuse(problem);
    const mode_t mode = Folders::newFileMode(QFileInfo(name).absolutePath());
    // Not blocking, should a named pipe have taken the file's place since.
    const int fd = ::open(path.constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return refuse(systemText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(QStringLiteral("not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    releaseWriter();  // the last log's
    shared_ = std::make_shared<Shared>(this);
    shared_->fd = fd;
    shared_->path = path;
    shared_->mode = mode;
    shared_->size = st.st_size;
    shared_->rotateBytes = std::max<qint64>(rotateBytes, 1);
    const QByteArray first = noteLine("log begins: " + about);
    shared_->queue.push_back({0, first, 0});
    shared_->queued = first.size() + kEntryCost;
    writer_ = std::thread(&Shared::run, shared_);
    path_ = path;
    running_ = true;
    said_ = false;
    listen(true);
    return true;
}

void SessionLog::listen(bool on) {
    LinkTraffic& traffic = Traffic();
    if (!on) {
        disconnect(&traffic, nullptr, this, nullptr);
        return;
    }
    connect(&traffic, &LinkTraffic::sent, this,
            [this](const QByteArray& bytes, const LinkTime& at) { write('>', bytes, at); });
    connect(&traffic, &LinkTraffic::heard, this,
            [this](const QByteArray& bytes, const LinkTime& at) { write('<', bytes, at); });
}

void SessionLog::stop() {
    if (!running_) return;
    running_ = false;
    listen(false);
    {
        std::lock_guard lock(shared_->mu);
        shared_->ending = true;
    }
    shared_->wake.notify_one();
}

bool SessionLog::waitClosed(int ms) {
    if (!shared_) return true;
    std::unique_lock lock(shared_->mu);
    return shared_->closed.wait_for(lock, std::chrono::milliseconds(ms),
                                    [this] { return shared_->finished; });
}

void SessionLog::write(char direction, const QByteArray& bytes, const LinkTime& at) {
    if (!running_) return;
    const qint64 cost = bytes.size() + kEntryCost;
    bool first = false;
    bool full = false;
    {
        std::lock_guard lock(shared_->mu);
        full = shared_->queued + cost > kQueueLimit;
        if (full) {
            shared_->abandoned = true;
        } else {
            shared_->queue.push_back({direction, bytes, at.wallMs});
            shared_->queued += cost;
        }
        // Only a writer asleep for want of entries is woken, once; while it
        // gathers or writes, it takes what comes meanwhile by itself.
        first = std::exchange(shared_->idle, false);
    }
    if (first || full) shared_->wake.notify_one();
    if (full)
        giveUp(QStringLiteral("the file takes the log more slowly than it comes: %1 MiB were "
                              "waiting for the disk")
                   .arg(kQueueLimit >> 20));
}

void SessionLog::giveUp(const QString& why) {
    running_ = false;
    listen(false);
    {
        std::lock_guard lock(shared_->mu);
        shared_->failure = why;
    }
    say(why);
}

void SessionLog::say(const QString& why) {
    if (std::exchange(said_, true)) return;
    QTimer::singleShot(0, this, [this, why] { emit ended(why); });
}

void SessionLog::writerFinished(const std::shared_ptr<Shared>& shared) {
    if (shared != shared_) return;  // a log before the one running now
    running_ = false;
    listen(false);
    if (writer_.joinable()) writer_.join();  // it has returned, or is returning
    QString why;
    {
        std::lock_guard lock(shared_->mu);
        why = shared_->failure;
    }
    say(why);
}
