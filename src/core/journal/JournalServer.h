#pragma once
// The journal server: a PostgreSQL database that many stations forward
// their journal rows to, so that a fleet can be asked as one ("which
// receivers got this image?", "what has this receiver been through?").
// Reached through Qt's own driver (QPSQL, Debian's libqt6sql6-psql).
//
// The server keeps each row once, by its uid: a row forwarded twice (a
// station stopped between the server's commit and its own note that the
// row went) is stored once. The tool makes the tables on first use and
// keeps their version in a table of their own; migrations only go forward,
// and a server whose tables are newer than this tool knows is left alone.
// Once the tables are there, a station needs only the rights to insert
// into vserlnk_changes and to read it and vserlnk_journal_version.
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "core/journal/Journal.h"

class QSqlQuery;

namespace JournalServer {

inline constexpr int kSchemaVersion = 1;

// A libpq connection string, in either of its forms: "postgresql://..." or
// "host=... dbname=...". The password is never part of it: libpq finds it
// in ~/.pgpass, the file PGPASSFILE names, or PGPASSWORD.
struct Config {
    QList<std::pair<QString, QString>> params;  // keyword, value
    QString value(const QString& keyword) const;
    // The server in a message: "host=db.example port=5432 dbname=journal
    // user=station" (whatever of these was given).
    QString shown() const;
};

// Reads a connection string. Nothing, and `why` says why, when it is none
// or when it holds a password.
std::optional<Config> parse(const QString& text, QString* why);

// The server this program forwards to: `option` (vserlnk --journal-server)
// if given, else $VSERLNK_JOURNAL_SERVER, else the settings file's
// [Journal] Server=. Nothing configured: nothing, and `why` left empty; a
// configuration that cannot be used: nothing, and `why` says why.
std::optional<Config> configured(const QString& option, QString* why);

// The server's rows, oldest first, with the local listing's filters and
// those of a fleet.
struct Filter {
    Journal::Filter local;
    QString station;  // of this station (exact)
    QString sha256;   // that sent the file with this SHA-256 (any case)
};

// One connection to the server, on the thread that makes the session, for
// as long as it lives. A failure ends it: what follows says the same.
class Session {
  public:
    explicit Session(const Config& config);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Why the server cannot be used (not reached, refused, a failed
    // statement); empty while it can.
    const QString& why() const { return why_; }
    // Makes the tables or brings them up to date, if need be (send does so
    // itself). Returns why it could not, or an empty string.
    QString makeTables();
    // Stores the rows, all or none, each once: a row the server has already
    // is left as it is (the tables are made or brought up to date first).
    // Returns why it could not, or an empty string.
    // No statement runs past `deadline`: the server cancels what would (its
    // statement time-out is what is left of it, 30 s at most).
    QString send(const QList<JournalRow>& rows,
                 QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    std::optional<QList<JournalRow>> read(const Filter& filter, QString* why);

  private:
    QString name_;
    QString why_;
    bool tablesReady_ = false;
    std::unique_ptr<QSqlQuery> insert_;  // the rows' statement, prepared once
};

// A session for one call.
QString send(const Config& config, const QList<JournalRow>& rows);
std::optional<QList<JournalRow>> read(const Config& config, const Filter& filter, QString* why);

}  // namespace JournalServer
