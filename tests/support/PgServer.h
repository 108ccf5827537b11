#pragma once
// A throw-away PostgreSQL server of a test's own: a new cluster in a
// temporary folder, on a free port of 127.0.0.1 and a socket in that folder,
// with password logins (scram-sha-256) for the role "admin". Started by
// Debian's initdb and pg_ctl (package postgresql); as root they run as the
// user "postgres", since the server refuses to run as root. Stopped and
// removed with the object.
#include <QString>
#include <functional>
#include <optional>

class QSqlDatabase;

class PgServer {
  public:
    static constexpr const char* kAdminPassword = "admin-secret";

    // Starts the server; `why()` says what failed when it did not.
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool running() const { return running_; }
    const QString& why() const { return why_; }
    int port() const { return port_; }
    // "host=127.0.0.1 port=N dbname=DB user=USER"
    QString conninfo(const QString& user = QStringLiteral("admin"),
                     const QString& dbname = QStringLiteral("postgres")) const;

    // Stops the server as a crash would (immediate), or in order; starts it
    // again on the same port and data.
    bool stop(bool immediate = false);
    bool start();

    // Runs SQL as admin (a statement or several); nothing and `why` on failure.
    bool exec(const QString& sql, QString* why = nullptr,
              const QString& dbname = QStringLiteral("postgres"));
    // The first column of the first row of a query as admin, as text.
    std::optional<QString> value(const QString& sql,
                                 const QString& dbname = QStringLiteral("postgres"));

  private:
    void withAdmin(const QString& dbname, const std::function<void(QSqlDatabase&)>& work);
    bool run(const QStringList& argv, QString* output = nullptr);
    QString serverLog() const;  // the end of the server's log, as one line

    QString bin_;
    QString dir_;
    int port_ = 0;
    bool running_ = false;
    QString why_;
};
