/*
 * Builds a private PostgreSQL cluster, starts and stops it with pg_ctl, and runs SQL on it through
 * Qt. The constructor works in a fixed order: find the binaries, make the folder, write the
 * password file, hand both to postgres when root, initdb, then start on a free port. A check that
 * fails puts its reason in why_ and leaves running_ false. The server tools go through run(), and
 * exec() and value() share the login in withAdmin().
 */
#include "support/PgServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <vector>

extern char** environ;

namespace {

QString newestBinFolder() {
    const QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, newest first: as text "9" would beat "16". A name that is no whole
    // number, such as "9.6", counts as 0 and goes to the end.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions)
        if (QFile::exists(lib.filePath(v + QStringLiteral("/bin/initdb"))))
            return lib.filePath(v + QStringLiteral("/bin"));
    return QString();
}

// Binds to port 0, so that the kernel picks a free port, and reads the choice back. The socket is
// closed before the return, so nothing reserves the port; 0 means that none was found.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

PgServer::PgServer() {
    bin_ = newestBinFolder();
    if (bin_.isEmpty()) {
        why_ = QStringLiteral("no PostgreSQL server in /usr/lib/postgresql (package postgresql)");
        return;
    }
    // mkdtemp writes the real name over the six X, so it needs a writable buffer, which is then
    // read back as dir_.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/vsl-pg-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        why_ = QStringLiteral("no temporary folder");
        return;
    }
    dir_ = QString::fromLocal8Bit(pattern);
    QFile pw(dir_ + QStringLiteral("/pw"));
    pw.open(QIODevice::WriteOnly);
    pw.write(kAdminPassword);
    pw.close();
    if (::geteuid() == 0) {
        const passwd* pg = ::getpwnam("postgres");
        if (!pg) {
            why_ =
                QStringLiteral("running as root, and there is no user postgres to run the server");
            return;
        }
        // mkdtemp gives the folder to its creator alone (mode 0700), so postgres could neither
        // enter it nor read the password file without this.
        for (const QString& p : {dir_, dir_ + QStringLiteral("/pw")})
            if (::chown(QFile::encodeName(p).constData(), pg->pw_uid, pg->pw_gid) != 0) {
                why_ = QStringLiteral("cannot give %1 to postgres").arg(p);
                return;
            }
    }
    QString out;
    // The role and password set here are the ones withAdmin() logs in with. Without the sync and
    // with the C locale, the cluster is made faster and sorts text the same on every machine.
    if (!run(
            {bin_ + QStringLiteral("/initdb"), QStringLiteral("-D"), dir_ + QStringLiteral("/data"),
             QStringLiteral("-U"), QStringLiteral("admin"), QStringLiteral("--auth=scram-sha-256"),
             QStringLiteral("--pwfile=") + dir_ + QStringLiteral("/pw"), QStringLiteral("-E"),
             QStringLiteral("UTF8"), QStringLiteral("--no-sync"), QStringLiteral("--no-locale")},
            &out)) {
        why_ = QStringLiteral("initdb failed: ") + out;
        return;
    }
    // The port was free a moment ago; another program's server or connection
    // may have taken it since (many run at once here): then another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Only a log that tells of a failed bind leads to another port; success or a different
        // error ends the loop.
        port_ = freePort();
        if (start() || !serverLog().contains(QLatin1String("could not bind"))) break;
    }
}

QString PgServer::serverLog() const {
    QFile f(dir_ + QStringLiteral("/log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Cut to the last 2000 bytes, then line breaks become single spaces.
    const QByteArray text = f.readAll();
    return QString::fromLocal8Bit(text.right(2000)).simplified();
}

PgServer::~PgServer() {
    // The server must be down before its folder goes. The data is thrown away, so no orderly
    // shutdown is needed.
    if (running_) stop(true);
    if (!dir_.isEmpty()) QDir(dir_).removeRecursively();
}

QString PgServer::conninfo(const QString& user, const QString& dbname) const {
    // The last two values go in with one call, so a "%3" inside dbname is not taken for a place to
    // fill.
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3").arg(port_).arg(dbname, user);
}

bool PgServer::run(const QStringList& argv, QString* output) {
    std::vector<QByteArray> args;
    if (::geteuid() == 0) {
        // As root the command becomes "runuser -u postgres -- initdb ..."; the "--" keeps runuser
        // from taking the options that follow as its own.
        args.push_back("runuser");
        args.push_back("-u");
        args.push_back("postgres");
        args.push_back("--");
    }
    for (const QString& a : argv) args.push_back(QFile::encodeName(a));
    std::vector<char*> cargs;
    // These pointers lead into the buffers of args, which must not change or go away until the
    // spawn is done.
    for (QByteArray& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    // With a file instead of a pipe, the child can write any amount while waitpid blocks here.
    // Each call has its own name.
    const QString log = dir_ + QStringLiteral("/run-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray logPath = QFile::encodeName(log);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0666);
    // Must follow the opening of descriptor 1: it makes stderr share that file, so messages of
    // both kinds reach `output`.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // pid is only valid when the spawn returned 0, hence the order. A child ended by a signal
    // counts as failed, like a nonzero exit status.
    const bool ok = failed == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
    if (output) {
        QFile f(log);
        if (f.open(QIODevice::ReadOnly)) *output = QString::fromLocal8Bit(f.readAll()).simplified();
    }
    QFile::remove(log);
    return ok;
}

bool PgServer::start() {
    QString out;
    // With -w, pg_ctl returns once the server accepts connections, or fails after 60 seconds, so
    // true means that SQL can be run at once.
    running_ =
        run({bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dir_ + QStringLiteral("/data"),
             QStringLiteral("-l"), dir_ + QStringLiteral("/log"), QStringLiteral("-w"),
             QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
             QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                 .arg(port_)
                 .arg(dir_),
             QStringLiteral("start")},
            &out);
    // A success leaves why_ as it was, so its text counts only while running() is false.
    if (!running_)
        why_ = QStringLiteral("pg_ctl start failed: ") + out +
               QStringLiteral("; the server's log: ") + serverLog();
    return running_;
}

bool PgServer::stop(bool immediate) {
    // "immediate" skips the shutdown checkpoint, so the next start() goes through crash recovery;
    // "fast" disconnects the clients and shuts down in order.
    const bool stopped =
        run({bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dir_ + QStringLiteral("/data"),
             QStringLiteral("-m"), immediate ? QStringLiteral("immediate") : QStringLiteral("fast"),
             QStringLiteral("-w"), QStringLiteral("stop")});
    // After a failed stop running_ stays true, and the destructor tries again.
    if (stopped) running_ = false;
    return stopped;
}

void PgServer::withAdmin(const QString& dbname, const std::function<void(QSqlDatabase&)>& work) {
    const QString name = QStringLiteral("pg-server-test-admin");
    {
        // The inner block ends the life of db before removeDatabase(), which needs the connection
        // to be unused; `work` must not keep a copy or a query either. The name is fixed, so calls
        // must not be nested.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port_);
        db.setDatabaseName(dbname);
        db.setUserName(QStringLiteral("admin"));
        db.setPassword(QLatin1String(kAdminPassword));
        db.open();
        // Called even when the login failed: `work` has to check isOpen() itself.
        work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool PgServer::exec(const QString& sql, QString* why, const QString& dbname) {
    bool ok = false;
    withAdmin(dbname, [&](QSqlDatabase& db) {
        if (!db.isOpen()) {
            if (why) *why = db.lastError().text();
            return;
        }
        QSqlQuery q(db);
        ok = q.exec(sql);
        if (!ok && why) *why = q.lastError().text();
    });
    return ok;
}

std::optional<QString> PgServer::value(const QString& sql, const QString& dbname) {
    std::optional<QString> result;
    withAdmin(dbname, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        // A failed login, a failed query and a result without rows all give nullopt; an SQL NULL
        // gives an empty string instead.
        if (db.isOpen() && q.exec(sql) && q.next()) result = q.value(0).toString();
    });
    return result;
}
