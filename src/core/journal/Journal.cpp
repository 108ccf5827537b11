#include "core/journal/Journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/journal/Forwarding.h"
#include "core/journal/JournalRowOf.h"
#include "core/journal/JournalThread.h"
#include "core/link/IniFile.h"
#include "core/link/ProgramFiles.h"
#include "core/link/Settings.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/PortCatalogue.h"
#include "platform/PortWatcher.h"
#include "platform/SerialDevice.h"
#include "platform/SmallFile.h"

namespace {

QMutex g_mutex;  // guards the program name and the notice
QString g_program;
QString g_station;
std::atomic<int> g_recorded{0};
Journal::Notice g_notice;
std::atomic<bool> g_told{false};
std::atomic<bool> g_background{false};
std::atomic<bool> g_writerUsed{false};  // a row or a task went to the journal thread

QThreadPool& writer() {
    // One thread: rows go in the order they were recorded.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// Rows on their way to the writing thread, with the file each goes to. They
// are handed over under a lock of our own rather than inside the pool's task,
// so that the hand-off is plain to see, for a reader and for the thread
// checker alike (the pool's own queue is out of its sight).
struct Pending {
    JournalRow row;
    QString file;
};
struct PendingRows {
    std::mutex mutex;
    std::deque<Pending> rows;
};
// Never destroyed, like the pool: the writing thread may still be taking a
// row while the program's statics go.
PendingRows& pending() {
    static auto* rows = new PendingRows;
    return *rows;
}

bool nothingPending() {
    PendingRows& p = pending();
    std::lock_guard lock(p.mutex);
    return p.rows.empty();
}

std::optional<Pending> takePending() {
    PendingRows& p = pending();
    std::lock_guard lock(p.mutex);
    if (p.rows.empty()) return std::nullopt;
    Pending next = std::move(p.rows.front());
    p.rows.pop_front();
    return next;
}

QString errorText(const QSqlError& error) {
    const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// Runs one statement; on failure says why.
bool exec(QSqlQuery& q, const QString& sql, QString* why) {
    if (q.exec(sql)) return true;
    *why = errorText(q.lastError());
    return false;
}

const char* const kColumns =
    "time, program, port, adapter, receiver, receiver_id, operation, file, sha256, result, "
    "uid, station, id";

// A version 4 UUID made by SQLite, for the rows of a journal that had none.
const char* const kSqlUuid =
    "lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || "
    "substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) || "
    "substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))";

// The table in its newest form, from nothing (version 0) or from an older
// version, by whichever writer comes first; a later writer finds the
// version set and leaves it. Rows of an older journal get a uid and this
// station's name, and wait for the journal server like new ones.
bool migrate(QSqlDatabase& db, QSqlQuery& q, int from, QString* why) {
    const auto run = [&](const QString& sql) { return exec(q, sql, why); };
    if (from < 1 &&
        !(run(QStringLiteral("CREATE TABLE IF NOT EXISTS changes ("
                             "id INTEGER PRIMARY KEY,"
                             "time TEXT NOT NULL,"
                             "program TEXT NOT NULL,"
                             "port TEXT NOT NULL,"
                             "adapter TEXT NOT NULL,"
                             "receiver TEXT NOT NULL,"
                             "receiver_id TEXT NOT NULL,"
                             "operation TEXT NOT NULL,"
                             "file TEXT NOT NULL,"
                             "sha256 TEXT NOT NULL,"
                             "result TEXT NOT NULL)")) &&
          run(QStringLiteral("CREATE INDEX IF NOT EXISTS changes_time ON changes(time)")) &&
          run(QStringLiteral(
              "CREATE INDEX IF NOT EXISTS changes_receiver ON changes(receiver_id)"))))
        return false;
    if (from < 2) {
        if (!(run(QStringLiteral("ALTER TABLE changes ADD COLUMN uid TEXT NOT NULL DEFAULT ''")) &&
              run(QStringLiteral(
                  "ALTER TABLE changes ADD COLUMN station TEXT NOT NULL DEFAULT ''")) &&
              run(QStringLiteral(
                  "ALTER TABLE changes ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0")) &&
              run(QStringLiteral("UPDATE changes SET uid = %1 WHERE uid = ''")
                      .arg(QLatin1String(kSqlUuid)))))
            return false;
        QSqlQuery named(db);
        named.prepare(QStringLiteral("UPDATE changes SET station = ? WHERE station = ''"));
        named.addBindValue(Journal::station());
        if (!named.exec()) {
            *why = errorText(named.lastError());
            return false;
        }
        if (!(run(QStringLiteral(
                  "CREATE UNIQUE INDEX IF NOT EXISTS changes_uid ON changes(uid)")) &&
              run(QStringLiteral("CREATE INDEX IF NOT EXISTS changes_unsent ON changes(id) "
                                 "WHERE forwarded = 0"))))
            return false;
    }
    return run(QStringLiteral("PRAGMA user_version = %1").arg(Journal::kSchemaVersion));
}

bool prepare(QSqlDatabase& db, QString* why) {
    QSqlQuery q(db);
    // The log mode stays with the file; asking again costs nothing. A
    // commit appends the row to the log and syncs the log before it
    // returns (synchronous=FULL): a row the journal took stays through a
    // power cut, as the row of a job's start must (the job changes a
    // receiver after it). Only the row being written then may be lost, and
    // the file stays whole. Writers at once wait for each other only for
    // the moment of a commit; the log goes into the database now and then,
    // as it fills, and when the last connection to it closes.
    if (!exec(q, QStringLiteral("PRAGMA journal_mode=WAL"), why) ||
        !exec(q, QStringLiteral("PRAGMA synchronous=FULL"), why))
        return false;
    const auto version = [&]() -> std::optional<int> {
        if (!exec(q, QStringLiteral("PRAGMA user_version"), why) || !q.next()) {
            if (why->isEmpty()) *why = QStringLiteral("cannot read the schema version");
            return std::nullopt;
        }
        return q.value(0).toInt();
    };
    const std::optional<int> seen = version();
    if (!seen) return false;
    if (*seen >= Journal::kSchemaVersion) return true;
    if (!exec(q, QStringLiteral("BEGIN IMMEDIATE"), why)) return false;
    const std::optional<int> now = version();
    const bool made = now && (*now >= Journal::kSchemaVersion || migrate(db, q, *now, why));
    if (made && exec(q, QStringLiteral("COMMIT"), why)) return true;
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return false;
}

// Where a path leads: the file it names, not its name.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> idOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The journals that connections of this process hold open, one entry per
// connection. SQLite holds a POSIX lock on such a file for as long as its
// connection lives, and POSIX drops every lock a process has on a file as
// soon as the process closes any descriptor of it: another program's SQLite
// would then take this one for gone, copy the log into the database and
// delete the log and its index from under it. So a journal held here is
// never opened (and closed) by hand.
struct HeldJournals {
    std::mutex mutex;
    std::vector<FileId> files;
};
HeldJournals& held() {
    static auto* h = new HeldJournals;  // never destroyed: threads may end after the statics
    return *h;
}
void hold(const FileId& id) {
    HeldJournals& h = held();
    std::lock_guard lock(h.mutex);
    h.files.push_back(id);
}
void release(const FileId& id) {
    HeldJournals& h = held();
    std::lock_guard lock(h.mutex);
    if (const auto at = std::find(h.files.begin(), h.files.end(), id); at != h.files.end())
        h.files.erase(at);
}
bool isHeld(const FileId& id) {
    HeldJournals& h = held();
    std::lock_guard lock(h.mutex);
    return std::find(h.files.begin(), h.files.end(), id) != h.files.end();
}

sqlite3* handleOf(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// This thread's connection to the journal it used last, kept open from one
// row to the next (the window's journal thread, a vserlnk run): a WAL
// database opened and closed for every row costs several times the row, as
// the last close copies the log into the database, syncing both, and
// deletes the log and its index. Before each use the path is looked at: a
// journal moved aside, replaced or deleted since is let go, and the one now
// at the path opened.
class KeptJournal {
  public:
    ~KeptJournal() { close(); }

    // The connection to `file`, opened (and the schema brought up to date)
    // if need be; nothing when it cannot be, and `why` says why.
    std::optional<QSqlDatabase> open(const QString& file, QString* why) {
        if (!name_.isEmpty()) {
            if (file == file_ && idOf(file) == id_) return QSqlDatabase::database(name_, false);
            close();
        }
        // The file at the path may change while SQLite opens it (moved aside
        // by another writer): then it is not known which one was opened,
        // and the connection goes again.
        for (int attempt = 0;; ++attempt) {
            const std::optional<FileId> before = idOf(file);
            name_ = QStringLiteral("vserlnk-journal-%1")
                        .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
            file_ = file;
            id_ = before.value_or(FileId{});
            hold(id_);
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
            if (!db.isValid()) {
                *why = QStringLiteral("Qt's SQLite driver is missing (package libqt6sql6-sqlite)");
            } else {
                db.setDatabaseName(file);
                db.setConnectOptions(
                    QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Journal::kBusyTimeoutMs));
                if (!db.open())
                    *why = errorText(db.lastError());
                else
                    prepare(db, why);
            }
            const std::optional<FileId> after = idOf(file);
            if (why->isEmpty() && after && (!before || before == after)) {
                release(id_);
                id_ = *after;
                hold(id_);
                closeAtTheEnd();
                return db;
            }
            db = QSqlDatabase();
            close();
            if (!why->isEmpty() || attempt == 2) {
                if (why->isEmpty())
                    *why = QStringLiteral("the journal changed while it was opened");
                return std::nullopt;
            }
        }
    }

    // Lets go of the connection. Once the path leads elsewhere, or the file
    // is to be moved aside as damaged (`asItIs`), SQLite's last close must
    // not copy the log into the database and delete the log and its index
    // by their names: those names may be a new journal's now, and the file
    // left is no business of this journal's any more (one moved aside stays
    // as it was found).
    void close(bool asItIs = false) {
        statement_.reset();
        if (name_.isEmpty()) return;
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            if (db.isOpen()) {
                if (sqlite3* h = handleOf(db); h && (asItIs || idOf(file_) != id_))
                    sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name_);
        name_.clear();
        release(id_);
    }

    // Whether this connection holds the file `id`.
    bool holds(const FileId& id) const { return !name_.isEmpty() && id == id_; }

    // Whether the file this connection holds still begins as an SQLite
    // database, read through SQLite's own descriptor of it: it may have
    // been written over in place.
    bool stillADatabase() const {
        sqlite3* h = handleOf(QSqlDatabase::database(name_, false));
        sqlite3_file* f = nullptr;
        if (!h || sqlite3_file_control(h, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK ||
            !f || !f->pMethods)
            return true;  // nothing to go by: SQLite itself will say
        sqlite3_int64 size = 0;
        if (f->pMethods->xFileSize(f, &size) != SQLITE_OK || size == 0) return true;
        char header[16] = {};
        return f->pMethods->xRead(f, header, sizeof header, 0) == SQLITE_OK &&
               std::memcmp(header, "SQLite format 3", sizeof header) == 0;
    }

    // The statement `sql` prepared on this connection, kept with it: the
    // insert of every row.
    QSqlQuery& statement(const QSqlDatabase& db, const QString& sql) {
        if (!statement_ || statementSql_ != sql) {
            statement_ = std::make_unique<QSqlQuery>(db);
            statement_->prepare(sql);
            statementSql_ = sql;
        }
        return *statement_;
    }

  private:
    // The main thread's connection goes with the application object, while
    // Qt's SQL layer is still whole; other threads' go as they end.
    static void closeAtTheEnd();

    QString file_;
    QString name_;  // Qt's name of the open connection; empty while none is
    FileId id_;
    std::unique_ptr<QSqlQuery> statement_;
    QString statementSql_;
};

KeptJournal& keptJournal() {
    thread_local KeptJournal kept;
    return kept;
}

bool insert(QSqlDatabase& db, const JournalRow& row, QString* why) {
    QSqlQuery q(db);
    // Taking the write lock at the start: a writer that has to wait waits
    // in the busy handler, never fails half-way through.
    if (!exec(q, QStringLiteral("BEGIN IMMEDIATE"), why)) return false;
    // A row written again with its uid is the end of a job that wrote its
    // start: it takes the result (a row with one already stays as it is).
    QSqlQuery& statement = keptJournal().statement(
        db, QStringLiteral("INSERT INTO changes (time, program, port, adapter, receiver, "
                           "receiver_id, operation, file, sha256, result, uid, station) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (uid) DO UPDATE SET time = excluded.time, "
                           "receiver = excluded.receiver, receiver_id = excluded.receiver_id, "
                           "result = excluded.result, forwarded = 0 "
                           "WHERE changes.result = '%1'")
                .arg(Journal::kStartedResult));
    int at = 0;
    for (const QString& value :
         {Journal::timeText(row.time), row.program, row.port, row.adapter, row.receiver,
          row.receiverId, row.operation, row.file, row.sha256, row.result, row.uid, row.station})
        statement.bindValue(at++, value.isNull() ? QStringLiteral("") : value);
    if (statement.exec() && exec(q, QStringLiteral("COMMIT"), why)) return true;
    if (why->isEmpty()) *why = errorText(statement.lastError());
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return false;
}

std::atomic<bool> g_closeAtTheEnd{false};

void closeMainThreadJournal() {
    g_closeAtTheEnd = false;
    keptJournal().close();
}

void KeptJournal::closeAtTheEnd() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread() && !g_closeAtTheEnd.exchange(true))
        qAddPostRoutine(closeMainThreadJournal);
}

// Runs `work` on this thread's connection to `file`; returns why it failed.
// After a failure the connection goes: the next try begins afresh.
template <typename Work>
QString withDatabase(const QString& file, Work work) {
    KeptJournal& kept = keptJournal();
    QString why;
    std::optional<QSqlDatabase> db = kept.open(file, &why);
    if (!db) return why;
    work(*db, &why);
    if (!why.isEmpty()) {
        db.reset();
        kept.close();
    }
    return why;
}

// SQLite's own words for a damaged database, and for a failed write.
bool saysDamaged(const QString& why) {
    return why.contains(QLatin1String("file is not a database")) ||
           why.contains(QLatin1String("database disk image is malformed"));
}
bool saysWriteFailed(const QString& why) {
    return why.contains(QLatin1String("disk I/O error")) ||
           why.contains(QLatin1String("database or disk is full"));
}

qint64 sizeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

// Room that a row needs at most: the shared-memory index (32 KiB) and a few
// pages of the log.
constexpr qint64 kRowRoom = 64 * 1024;

// What went wrong, in the operator's words. SQLite says only "disk I/O
// error" for a full disk (its index file cannot grow) and for a write past
// the process's file-size limit; the file system and the limit tell which.
QString describe(const QString& why, const QString& file) {
    if (saysDamaged(why))
        return QStringLiteral(
                   "the file is damaged (%1); left as it is: move it aside to begin a "
                   "new journal")
            .arg(why);
    if (!saysWriteFailed(why)) return why;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        std::max(sizeOf(file), sizeOf(file + QStringLiteral("-wal"))) + kRowRoom >=
            qint64(limit.rlim_cur))
        return QStringLiteral("%1 (the file-size limit, ulimit -f)")
            .arg(QString::fromLocal8Bit(std::strerror(EFBIG)));
    const QStorageInfo storage(QFileInfo(file).absolutePath());
    if (storage.isValid() && storage.bytesAvailable() < kRowRoom)
        return QStringLiteral("no space left on the device");
    return why;
}

// A new journal is made as the tool's other files are (0600 in its own
// folder), not with SQLite's 0644: an empty file is an empty database to it.
void createIfMissing(const QString& file) {
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          Folders::newFileMode(QFileInfo(file).absolutePath()));
    if (fd >= 0) ::close(fd);
}

bool renameNew(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the flag: the name was free a moment ago.
    return (errno == EINVAL || errno == ENOSYS) && !QFileInfo::exists(QFile::decodeName(to)) &&
           ::rename(from.constData(), to.constData()) == 0;
}

// Moves a journal that is no SQLite database at all (a file that is not
// empty and does not begin with SQLite's header) aside, whole and with its
// log, so that the rows that follow go into a new one; the damaged one is
// kept for whoever can rescue it. A damaged file that does begin as a
// database may still be in use by other writers, or be repaired with
// SQLite's own tools, and is left as it is. Several writers may find the
// damage at once: each holds a lock on the file it opened while it looks, and
// moves it only if that file is still the one at the path, so the first
// moves it and the others then find the new one. Returns where it went.
std::optional<QString> moveAside(const QString& file) {
    // A journal a connection of this process holds is looked at through
    // that connection, if it is this thread's, and then let go of as it is
    // before the file is opened here; one that another thread holds is that
    // thread's to look at.
    if (const std::optional<FileId> id = idOf(file); id && isHeld(*id)) {
        KeptJournal& kept = keptJournal();
        if (!kept.holds(*id) || kept.stillADatabase()) return std::nullopt;
        kept.close(true);
    }
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ::flock(fd, LOCK_EX);
    struct stat held {};
    struct stat now {};
    char header[16] = {};
    const bool damaged = ::fstat(fd, &held) == 0 && ::stat(path.constData(), &now) == 0 &&
                         held.st_dev == now.st_dev && held.st_ino == now.st_ino &&
                         S_ISREG(held.st_mode) && held.st_size > 0 &&
                         (::pread(fd, header, sizeof header, 0) != sizeof header ||
                          std::memcmp(header, "SQLite format 3", sizeof header) != 0);
    std::optional<QString> movedTo;
    if (damaged) {
        const QString stamp =
            file + QStringLiteral(".damaged-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        QString to = stamp;
        for (int n = 2; n < 100 && (QFileInfo::exists(to) || QFileInfo::exists(to + "-wal") ||
                                    QFileInfo::exists(to + "-shm"));
             ++n)
            to = stamp + QLatin1Char('-') + QString::number(n);
        // The log first: a new journal must never take up the old one's log.
        bool ok = true;
        for (const char* part : {"-wal", "-shm"}) {
            const QByteArray from = path + part;
            if (ok && QFileInfo::exists(QFile::decodeName(from)))
                ok = renameNew(from, QFile::encodeName(to) + part);
        }
        if (ok && renameNew(path, QFile::encodeName(to))) movedTo = to;
    }
    ::close(fd);
    return movedTo;
}

// Runs `f` on the program's main thread (at once when this is it).
void onMainThread(std::function<void()> f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

// Gives `text` to the notice on the program's main thread.
void tell(const QString& text) {
    onMainThread([text] {
        Journal::Notice notice;
        {
            QMutexLocker lock(&g_mutex);
            notice = g_notice;
        }
        if (notice) notice(text);
    });
}

}  // namespace

JournalRow JournalRowForPort(const QByteArray& port) {
    JournalRow row;
    row.port = QFile::decodeName(port);
    const QString device = SerialDevice::devicePath(port);
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const auto same = [&](const QString& path) {
        return !path.isEmpty() &&
               (path == device ||
                (!canonical.isEmpty() && QFileInfo(path).canonicalFilePath() == canonical));
    };
    PortInfo found{port, device, QString()};
    for (const PortInfo& p : CurrentPortCatalogue().ports()) {
        if (p.name == port || same(p.path) || same(p.byId)) {
            found = p;
            break;
        }
    }
    row.adapter = PortIdentity(found);
    return row;
}

QString Sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString FileSha256Hex(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) return QString();
    return QString::fromLatin1(hash.result().toHex());
}

namespace Journal {

namespace detail {
void onJournalThread(std::function<void()> task) {
    g_writerUsed = true;
    writer().start(std::move(task));
}
void tell(const QString& text) {
    ::tell(text);
}
}  // namespace detail

QString path() {
    return ProgramFiles::stateFolder() + QStringLiteral("/journal.sqlite");
}

void setStation(const QString& name) {
    QMutexLocker lock(&g_mutex);
    g_station = name;
}

QString station() {
    QMutexLocker lock(&g_mutex);
    if (g_station.isEmpty()) {
        g_station = qEnvironmentVariable("VSERLNK_STATION").trimmed();
        if (g_station.isEmpty()) {
            const SmallFile settings = ReadSmallFile(SettingsFilePath(), 1 << 20);
            if (const std::optional<QByteArray> name =
                    IniDocument::parse(settings.bytes).value("Journal", "Station"))
                g_station = QString::fromUtf8(*name).trimmed();
        }
        if (g_station.isEmpty()) g_station = QSysInfo::machineHostName();
        if (g_station.isEmpty()) g_station = QStringLiteral("unnamed");
    }
    return g_station;
}

void setProgram(const QString& name) {
    QMutexLocker lock(&g_mutex);
    g_program = name;
}

QString program() {
    QMutexLocker lock(&g_mutex);
    if (!g_program.isEmpty()) return g_program;
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

namespace {

// Rows that met the journal locked past its wait (another program holding
// it: a backup, a viewer with a transaction open) wait in a folder beside
// it, a file each, and go in with the next row written there.
QString waitingFolder(const QString& file) {
    return file + QStringLiteral(".waiting");
}

QByteArray rowFileText(const JournalRow& r) {
    QJsonObject o;
    o.insert(QStringLiteral("time"), Journal::timeText(r.time));
    const std::pair<const char*, const QString*> fields[] = {{"program", &r.program},
                                                             {"port", &r.port},
                                                             {"adapter", &r.adapter},
                                                             {"receiver", &r.receiver},
                                                             {"receiverId", &r.receiverId},
                                                             {"operation", &r.operation},
                                                             {"file", &r.file},
                                                             {"sha256", &r.sha256},
                                                             {"result", &r.result},
                                                             {"uid", &r.uid},
                                                             {"station", &r.station}};
    for (const auto& [name, value] : fields) o.insert(QLatin1String(name), *value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<JournalRow> rowOfFileText(const QByteArray& text) {
    const QJsonObject o = QJsonDocument::fromJson(text).object();
    if (o.value(QStringLiteral("uid")).toString().isEmpty()) return std::nullopt;
    JournalRow r;
    r.time = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    const std::pair<const char*, QString*> fields[] = {{"program", &r.program},
                                                       {"port", &r.port},
                                                       {"adapter", &r.adapter},
                                                       {"receiver", &r.receiver},
                                                       {"receiverId", &r.receiverId},
                                                       {"operation", &r.operation},
                                                       {"file", &r.file},
                                                       {"sha256", &r.sha256},
                                                       {"result", &r.result},
                                                       {"uid", &r.uid},
                                                       {"station", &r.station}};
    for (const auto& [name, value] : fields) *value = o.value(QLatin1String(name)).toString();
    return r;
}

// Keeps `row` until the journal takes it; false when even that failed.
bool keepWaiting(const JournalRow& row, const QString& file, QString* why) {
    const QString folder = waitingFolder(file);
    if (!Folders::makePrivate(folder, why)) return false;
    // A row written again (a job's end after its start) replaces the one
    // that waits: the uid is the file's name.
    return AtomicFile::write(folder + QLatin1Char('/') + row.uid + QStringLiteral(".row"),
                             rowFileText(row), why);
}

// The rows that wait, into the journal; each file goes once its row is in.
void takeWaiting(QSqlDatabase& db, const QString& file) {
    const QDir folder(waitingFolder(file));
    if (!folder.exists()) return;
    for (const QString& name :
         folder.entryList({QStringLiteral("*.row")}, QDir::Files, QDir::Time | QDir::Reversed)) {
        const SmallFile text = ReadSmallFile(folder.filePath(name), 64 * 1024);
        const std::optional<JournalRow> row = text.ok() ? rowOfFileText(text.bytes) : std::nullopt;
        QString why;
        if (row && !insert(db, *row, &why)) return;  // locked again: next time
        QFile::remove(folder.filePath(name));
    }
    folder.rmdir(folder.absolutePath());
}

}  // namespace

QString write(JournalRow row, const QString& file) {
    if (!row.time.isValid()) row.time = QDateTime::currentDateTimeUtc();
    if (row.program.isEmpty()) row.program = program();
    if (row.uid.isEmpty()) row.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (row.station.isEmpty()) row.station = station();
    QString why;
    // One user's record of their work: made for that user alone, as the base
    // directory rules ask of the folders under ~/.local/state.
    if (!Folders::makePrivate(QFileInfo(file).absolutePath(), &why)) return why;
    // Looked at before SQLite opens it: SQLite would take up and then delete
    // the log of a file it cannot read.
    if (const std::optional<QString> to = moveAside(file))
        tell(QStringLiteral("journal damaged: %1 is not an SQLite database; moved aside to %2 "
                            "and a new one begun")
                 .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(*to)));
    createIfMissing(file);
    // SQLite's busy wait does not cover every moment another writer holds
    // the file: one that is making it, or turning on its log, is answered
    // "locked" at once. Such a row is tried again, within the same busy
    // time; nothing of it went in (its transaction was rolled back).
    const QDeadlineTimer deadline(kBusyTimeoutMs);
    for (;;) {
        why = withDatabase(file, [&row, &file](QSqlDatabase& db, QString* why) {
            if (insert(db, row, why)) takeWaiting(db, file);
        });
        if (why.isEmpty()) return why;
        if (!why.contains(QLatin1String("is locked")) || deadline.hasExpired()) break;
        QThread::msleep(5 + QRandomGenerator::global()->bounded(20u));
    }
    // Locked past the wait: the row is not lost, it waits for the next one.
    QString kept;
    if (why.contains(QLatin1String("is locked")) && keepWaiting(row, file, &kept))
        return QStringLiteral(
                   "%1 for more than %2 s; the row waits in %3 and goes in with the "
                   "next one written")
            .arg(why)
            .arg(kBusyTimeoutMs / 1000)
            .arg(QDir::toNativeSeparators(waitingFolder(file)));
    return describe(why, file);
}

void record(JournalRow row) {
    ++g_recorded;
    // The time of the result, not of the write.
    if (!row.time.isValid()) row.time = QDateTime::currentDateTimeUtc();
    if (row.program.isEmpty()) row.program = program();
    Pending p{std::move(row), path()};
    const auto finish = [](Pending& p) {
        if (p.row.makeSent) p.row.sent = std::exchange(p.row.makeSent, nullptr)();
        if (p.row.sha256.isEmpty() && !p.row.sent.isNull()) p.row.sha256 = Sha256Hex(p.row.sent);
        const QString why = write(p.row, p.file);
        if (!why.isEmpty()) reportFailure(why, p.file);
    };
    if (!g_background) return finish(p);
    {
        PendingRows& rows = pending();
        std::lock_guard lock(rows.mutex);
        rows.rows.push_back(std::move(p));
    }
    // One task per row, each taking the oldest row that waits; the rows
    // then go on to the journal server, if there is one.
    g_writerUsed = true;
    writer().start([finish] {
        if (std::optional<Pending> next = takePending()) finish(*next);
        // After the last of a burst of rows: they go together.
        if (nothingPending()) forwardIfDue();
    });
}

void setWriteInBackground(bool background) {
    g_background = background;
}

void waitForWrites() {
    // The journal thread lets go of the journal once it has written the
    // rows: the program is ending, or a test looks at the file.
    if (g_writerUsed) writer().start([] { keptJournal().close(); });
    writer().waitForDone();
}

void closeConnection() {
    keptJournal().close();
}

void setNotice(Notice notice) {
    QMutexLocker lock(&g_mutex);
    g_notice = std::move(notice);
}

void reportFailure(const QString& reason, const QString& file) {
    if (g_told.exchange(true)) return;
    tell(
        QStringLiteral("journal not written: %1 (%2)").arg(reason, QDir::toNativeSeparators(file)));
}

std::optional<QList<JournalRow>> read(const Filter& filter, QString* why, const QString& file) {
    QList<JournalRow> rows;
    if (!QFileInfo::exists(file)) return rows;
    const QString failure = withDatabase(file, [&](QSqlDatabase& db, QString* failed) {
        // (An older journal was brought up to date as it was opened: it
        // has the columns read below.)
        QSqlQuery q(db);
        q.setForwardOnly(true);  // read once, in order
        QString sql = QStringLiteral("SELECT %1 FROM changes WHERE 1").arg(QLatin1String(kColumns));
        if (!filter.receiverId.isEmpty())
            sql += QStringLiteral(" AND receiver_id = ? COLLATE NOCASE");
        if (filter.since) sql += QStringLiteral(" AND time >= ?");
        sql += QStringLiteral(" ORDER BY time, id");
        q.prepare(sql);
        if (!filter.receiverId.isEmpty()) q.addBindValue(filter.receiverId);
        if (filter.since) q.addBindValue(timeText(*filter.since));
        if (!q.exec()) {
            *failed = errorText(q.lastError());
            return;
        }
        while (q.next()) rows << JournalRowOf(q);
    });
    if (!failure.isEmpty()) {
        if (why) *why = describe(failure, file);
        return std::nullopt;
    }
    return rows;
}

std::optional<Outbox> unsent(int limit, QString* why, const QString& file) {
    Outbox box;
    if (!QFileInfo::exists(file)) return box;
    const QString failure = withDatabase(file, [&](QSqlDatabase& db, QString* failed) {
        QSqlQuery q(db);
        q.setForwardOnly(true);  // read once, in order
        // A job's start waits for its end, unless that never came.
        const QString due = QStringLiteral(
                                "forwarded = 0 AND (result != '%1' OR time < strftime("
                                "'%Y-%m-%dT%H:%M:%fZ', 'now', '-%2 minutes'))")
                                .arg(Journal::kStartedResult)
                                .arg(Journal::kStartedRowHeldMinutes);
        if (!exec(q, QStringLiteral("SELECT count(*) FROM changes WHERE forwarded = 0"), failed) ||
            !q.next())
            return;
        box.waiting = q.value(0).toLongLong();
        q.prepare(QStringLiteral("SELECT %1 FROM changes WHERE %2 ORDER BY id LIMIT ?")
                      .arg(QLatin1String(kColumns), due));
        q.addBindValue(limit);
        if (!q.exec()) {
            *failed = errorText(q.lastError());
            return;
        }
        while (q.next()) box.rows << JournalRowOf(q);
    });
    if (!failure.isEmpty()) {
        if (why) *why = describe(failure, file);
        return std::nullopt;
    }
    return box;
}

QString markSent(const QList<qint64>& localIds, const QString& file) {
    if (localIds.isEmpty()) return QString();
    const QDeadlineTimer deadline(kBusyTimeoutMs);
    for (;;) {
        const QString why = withDatabase(file, [&](QSqlDatabase& db, QString* failed) {
            QSqlQuery q(db);
            // A mark need not outlive a power cut, as a row must: a row
            // whose mark was lost goes again, and the server keeps it once.
            // Not synced, it costs no wait for the disk (the next row's
            // commit takes it there).
            if (!exec(q, QStringLiteral("PRAGMA synchronous=NORMAL"), failed)) return;
            const auto synced = qScopeGuard(
                [&db] { QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=FULL")); });
            if (!exec(q, QStringLiteral("BEGIN IMMEDIATE"), failed)) return;
            QStringList marks(localIds.size(), QStringLiteral("?"));
            q.prepare(QStringLiteral("UPDATE changes SET forwarded = 1 WHERE id IN (%1)")
                          .arg(marks.join(QLatin1Char(','))));
            for (const qint64 id : localIds) q.addBindValue(id);
            if (q.exec() && exec(q, QStringLiteral("COMMIT"), failed)) return;
            if (failed->isEmpty()) *failed = errorText(q.lastError());
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        });
        if (why.isEmpty() || !why.contains(QLatin1String("is locked")) || deadline.hasExpired())
            return why.isEmpty() ? why : describe(why, file);
        QThread::msleep(5 + QRandomGenerator::global()->bounded(20u));
    }
}

int recordedCount() {
    return g_recorded;
}

QString timeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> parseTime(const QString& given) {
    QString text = given.trimmed();
    static const QRegularExpression shape(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?)?(Z|[+-]\d{2}:?\d{2})?$)"));
    if (!shape.match(text).hasMatch()) return std::nullopt;
    text.replace(QLatin1Char(' '), QLatin1Char('T'));
    // A date alone is the start of its day.
    if (text.size() == 10 || (text.size() > 10 && text[10] != u'T'))
        text.insert(10, QStringLiteral("T00:00"));
    // Without a zone ISO 8601 means local time, and so does Qt.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time.toUTC();
}

QString localTimeText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void resetForTests() {
    waitForWrites();
    closeConnection();
    QCoreApplication::sendPostedEvents();
    g_told = false;
    g_background = false;
    setNotice(nullptr);
    setProgram(QString());
    setStation(QString());
    setServer(std::nullopt);
    g_recorded = 0;
}

}  // namespace Journal
