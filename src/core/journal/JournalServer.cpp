#include "core/journal/JournalServer.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cstdio>

#include "core/journal/JournalRowOf.h"
#include "core/link/IniFile.h"
#include "core/link/Settings.h"
#include "platform/SmallFile.h"

namespace JournalServer {

namespace {

const QString kPasswordRefused = QStringLiteral(
    "the connection string holds a password: keep it in ~/.pgpass (or the file PGPASSFILE "
    "names, or PGPASSWORD) instead");

// The Session constructor writes keywords into the connect options unquoted, while values go
// through quoted(). An empty keyword, "Host" or "ssl-mode" is refused.
bool isKeyword(const QString& word) {
    static const QRegularExpression shape(QStringLiteral("^[a-z_]+$"));
    return shape.match(word).hasMatch();
}

// "postgresql://user@host:port/dbname?key=value&..."
std::optional<Config> parseUri(const QString& text, QString* why) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        *why = QStringLiteral("not a connection string: %1").arg(url.errorString());
        return std::nullopt;
    }
    // Covers only the user:password@ form; "?password=..." ends up among the params below, where
    // parse() refuses it.
    if (!url.password().isEmpty()) {
        *why = kPasswordRefused;
        return std::nullopt;
    }
    Config c;
    if (!url.host().isEmpty()) c.params.append({QStringLiteral("host"), url.host()});
    if (url.port() != -1) c.params.append({QStringLiteral("port"), QString::number(url.port())});
    // The path begins with the slash after the host: "/journal" becomes "journal", and a bare "/"
    // leaves nothing, so no dbname is set.
    const QString db = url.path(QUrl::FullyDecoded).mid(1);
    if (!db.isEmpty()) c.params.append({QStringLiteral("dbname"), db});
    if (!url.userName().isEmpty())
        c.params.append({QStringLiteral("user"), url.userName(QUrl::FullyDecoded)});
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        c.params.append({key, value});
    return c;
}

// "host=db.example dbname='the journal' sslmode=verify-full", as libpq reads it:
// a value in single quotes may hold blanks; a backslash keeps the next character.
std::optional<Config> parseKeywords(const QString& text, QString* why) {
    Config c;
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto skipBlanks = [&] {
        while (i < n && text[i].isSpace()) ++i;
    };
    for (;;) {
        skipBlanks();
        if (i >= n) break;
        // May stay empty, as for "=x"; parse() then refuses it as no keyword.
        QString keyword;
        while (i < n && text[i] != u'=' && !text[i].isSpace()) keyword += text[i++];
        skipBlanks();
        // Blanks around the '=' are allowed, so "host = db" passes. In "host port=5" the next
        // character after the blank is 'p', and 'host' is reported as having no value.
        if (i >= n || text[i] != u'=') {
            *why = QStringLiteral("not a connection string: '%1' has no value").arg(keyword);
            return std::nullopt;
        }
        ++i;
        skipBlanks();
        QString value;
        // The closing quote ends the value by itself: "dbname='a'user=b" gives two pairs. As
        // blanks after '=' are skipped, an empty value ahead of another pair has to be written as
        // ''.
        if (i < n && text[i] == u'\'') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == u'\\' && i + 1 < n) {
                    value += text[i + 1];
                    i += 2;
                } else if (text[i] == u'\'') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += text[i++];
                }
            }
            // Running out of text also ends the loop above; only the flag tells that from a proper
            // closing quote.
            if (!closed) {
                *why = QStringLiteral("not a connection string: a quote of '%1' is not closed")
                           .arg(keyword);
                return std::nullopt;
            }
        } else {
            while (i < n && !text[i].isSpace()) {
                if (text[i] == u'\\' && i + 1 < n) ++i;
                value += text[i++];
            }
        }
        c.params.append({keyword, value});
    }
    return c;
}

// The server's columns of a row, as the station sends them.
const char* const kColumns =
    "uid, station, local_id, time, program, port, adapter, receiver, receiver_id, operation, "
    "file, sha256, result";

// `text` as a JSON string, in UTF-8.
void appendJsonString(QByteArray& out, const QString& text) {
    out += '"';
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// The longest any statement may take on the server.
constexpr qint64 kStatementMs = 30000;

// Never returns an empty string, because an empty why_ stands for success. The server's own
// message is preferred to the driver's.
QString errorText(const QSqlError& error) {
    QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    if (text.isEmpty()) text = error.driverText();
    // libpq's messages run over several lines; a notice is one.
    text = text.simplified();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// On success *why is left alone; on failure it is written without a null check, so it must point
// to a string.
bool exec(QSqlQuery& q, const QString& sql, QString* why) {
    if (q.exec(sql)) return true;
    *why = errorText(q.lastError());
    return false;
}

// A value for the driver's connect options: Qt passes them on to libpq as
// they stand, save that it reads ';' as a separator.
QString quoted(QString value) {
    // Backslashes go first: "it's" becomes "it\'s". In the other order the backslash added before
    // the quote would itself be doubled, and the quote would end the value early.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// The tables, forward from `from` to each next version.
const QStringList kMigrations[] = {
    // 0 -> 1
    {QStringLiteral("CREATE TABLE vserlnk_changes ("
                    "uid uuid PRIMARY KEY,"
                    "station text NOT NULL,"
                    "local_id bigint NOT NULL,"
                    "time timestamptz NOT NULL,"
                    "program text NOT NULL,"
                    "port text NOT NULL,"
                    "adapter text NOT NULL,"
                    "receiver text NOT NULL,"
                    "receiver_id text NOT NULL,"
                    "operation text NOT NULL,"
                    "file text NOT NULL,"
                    "sha256 text NOT NULL,"
                    "result text NOT NULL,"
                    "received timestamptz NOT NULL DEFAULT now())"),
     // "What has this receiver been through?", "which receivers got this
     // image?", one station's work, and a time span of the whole fleet.
     QStringLiteral("CREATE INDEX vserlnk_changes_receiver ON vserlnk_changes "
                    "(lower(receiver_id), time)"),
     QStringLiteral("CREATE INDEX vserlnk_changes_sha256 ON vserlnk_changes (sha256, time)"),
     QStringLiteral("CREATE INDEX vserlnk_changes_station ON vserlnk_changes (station, time)"),
     QStringLiteral("CREATE INDEX vserlnk_changes_time ON vserlnk_changes (time)")},
};
// Element v holds the statements that lead from version v to v + 1, so a new version needs both a
// new list and a higher number. This version counts the server's tables and is separate from
// Journal::kSchemaVersion, that of the local file.
static_assert(std::size(kMigrations) == kSchemaVersion);

// The version of the server's tables; 0 when there are none.
std::optional<int> versionOf(QSqlQuery& q, QString* why) {
    if (!exec(q, QStringLiteral("SELECT to_regclass('vserlnk_journal_version') IS NOT NULL"),
              why) ||
        !q.next())
        return std::nullopt;
    if (!q.value(0).toBool()) return 0;
    if (!exec(q, QStringLiteral("SELECT coalesce(max(version), 0) FROM vserlnk_journal_version"),
              why) ||
        !q.next())
        return std::nullopt;
    return q.value(0).toInt();
}

QString newerText(int version) {
    return QStringLiteral(
               "the server's journal is newer than this tool (version %1; this tool knows up "
               "to %2): update the tool on this station")
        .arg(version)
        .arg(kSchemaVersion);
}

// Brings the server's tables to this tool's version. Stations that start at
// once take turns (an advisory lock for the time of the transaction); the
// first makes the tables and the others find them made.
bool ensureTables(QSqlDatabase& db, QString* why) {
    QSqlQuery q(db);
    const std::optional<int> seen = versionOf(q, why);
    if (!seen) return false;
    if (*seen == kSchemaVersion) return true;
    if (*seen > kSchemaVersion) {
        *why = newerText(*seen);
        return false;
    }
    if (!exec(q, QStringLiteral("BEGIN"), why)) return false;
    std::optional<int> now;
    const bool made = [&] {
        if (!exec(q, QStringLiteral("SELECT pg_advisory_xact_lock(5376212881)"), why) ||
            !exec(q,
                  QStringLiteral("CREATE TABLE IF NOT EXISTS vserlnk_journal_version ("
                                 "version integer PRIMARY KEY,"
                                 "made timestamptz NOT NULL DEFAULT now())"),
                  why))
            return false;
        now = versionOf(q, why);
        if (!now) return false;
        if (*now > kSchemaVersion) {
            *why = newerText(*now);
            return false;
        }
        for (int v = *now; v < kSchemaVersion; ++v) {
            for (const QString& sql : kMigrations[v])
                if (!exec(q, sql, why)) return false;
            if (!exec(q,
                      QStringLiteral("INSERT INTO vserlnk_journal_version (version) VALUES (%1)")
                          .arg(v + 1),
                      why))
                return false;
        }
        return exec(q, QStringLiteral("COMMIT"), why);
    }();
    if (!made) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        if (why->contains(QLatin1String("permission denied")))
            *why = QStringLiteral(
                       "cannot make the journal's tables on the server (%1): run "
                       "'vserlnk journal sync' once as their owner")
                       .arg(*why);
    }
    return made;
}

}  // namespace

// A null result means the keyword was not given, an empty one that it was given without a value.
// "connect_timeout=" at the end of a string is stored as a null QString, hence the conversion;
// otherwise the Session would put its default in place of it.
QString Config::value(const QString& keyword) const {
    for (const auto& [k, v] : params)
        if (k == keyword) return v.isNull() ? QStringLiteral("") : v;
    return QString();
}

// Lists only where the connection leads and as whom, in this fixed order: "sslmode=require
// host=db" is shown as "host=db".
QString Config::shown() const {
    QStringList parts;
    for (const char* keyword : {"host", "hostaddr", "port", "dbname", "user"}) {
        const QString v = value(QLatin1String(keyword));
        if (!v.isNull()) parts << QLatin1String(keyword) + QLatin1Char('=') + v;
    }
    return parts.isEmpty() ? QStringLiteral("libpq's defaults") : parts.join(QLatin1Char(' '));
}

std::optional<Config> parse(const QString& given, QString* why) {
    const QString text = given.trimmed();
    if (text.isEmpty()) {
        *why = QStringLiteral("the connection string is empty");
        return std::nullopt;
    }
    const bool uri = text.startsWith(QLatin1String("postgresql://")) ||
                     text.startsWith(QLatin1String("postgres://"));
    std::optional<Config> c = uri ? parseUri(text, why) : parseKeywords(text, why);
    if (!c) return c;
    // These checks apply to both forms, so a password given as a keyword or in a URI's query is
    // caught here.
    for (const auto& [keyword, value] : c->params) {
        if (keyword == u"password") {
            *why = kPasswordRefused;
            return std::nullopt;
        }
        if (!isKeyword(keyword)) {
            *why = QStringLiteral("not a connection string: '%1' is no keyword").arg(keyword);
            return std::nullopt;
        }
        // host, dbname and user are exempt because the Session hands them to the driver through
        // setters of their own, not in the options string that Qt splits at ';'.
        if (value.contains(QLatin1Char(';')) && keyword != u"host" && keyword != u"dbname" &&
            keyword != u"user") {
            *why = QStringLiteral("the value of %1 holds a ';', which Qt's driver cannot pass on")
                       .arg(keyword);
            return std::nullopt;
        }
    }
    return c;
}

// Nothing is returned in two cases: with *why untouched, no server is configured; with *why set,
// one is, but its string is wrong. Callers have to look at *why to tell them apart.
std::optional<Config> configured(const QString& option, QString* why) {
    QString text = option;
    QString from = QStringLiteral("--journal-server");
    if (text.isEmpty()) {
        text = qEnvironmentVariable("VSERLNK_JOURNAL_SERVER");
        from = QStringLiteral("VSERLNK_JOURNAL_SERVER");
    }
    if (text.trimmed().isEmpty()) {
        const SmallFile settings = ReadSmallFile(SettingsFilePath(), 1 << 20);
        if (const std::optional<QByteArray> value =
                IniDocument::parse(settings.bytes).value("Journal", "Server"))
            text = QString::fromUtf8(*value);
        from = QStringLiteral("[Journal] Server= in %1").arg(SettingsFilePath());
    }
    if (text.trimmed().isEmpty()) return std::nullopt;
    QString wrong;
    std::optional<Config> c = parse(text, &wrong);
    // Names the source that the string came from, as in "--journal-server: not a connection
    // string: 'host' has no value".
    if (!c) *why = QStringLiteral("%1: %2").arg(from, wrong);
    return c;
}

// A connection of this thread's own, for the session's time. libpq's own
// defaults and environment (PGHOST, PGPASSWORD, ~/.pgpass, PGSSLROOTCERT)
// fill in whatever the connection string leaves out. A server that does
// not answer is given up after a few seconds, a statement after half a
// minute: forwarding waits, a job never does.
Session::Session(const Config& config)
    : name_(QStringLiteral("vserlnk-journal-server-%1")
                .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()))) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
    if (!db.isValid()) {
        why_ = QStringLiteral("Qt's PostgreSQL driver is missing (package libqt6sql6-psql)");
        return;
    }
    QStringList options;
    for (const auto& [keyword, value] : config.params) {
        if (keyword == u"host")
            db.setHostName(value);
        else if (keyword == u"dbname")
            db.setDatabaseName(value);
        else if (keyword == u"user")
            db.setUserName(value);
        else
            options << keyword + QLatin1Char('=') + quoted(value);
    }
    const auto byDefault = [&](const char* keyword, const QString& value) {
        if (config.value(QLatin1String(keyword)).isNull())
            options << QLatin1String(keyword) + QLatin1Char('=') + quoted(value);
    };
    byDefault("connect_timeout", QStringLiteral("3"));
    byDefault("application_name", Journal::program());
    byDefault("options", QStringLiteral("-c statement_timeout=%1").arg(kStatementMs));
    db.setConnectOptions(options.join(QLatin1Char(' ')));
    if (!db.open()) why_ = errorText(db.lastError());
}

Session::~Session() {
    insert_.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QString Session::makeTables() {
    // Once the tables are ready, later batches of the same session skip the version query.
    if (!why_.isEmpty() || tablesReady_) return why_;
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    tablesReady_ = ensureTables(db, &why_);
    return why_;
}

QString Session::send(const QList<JournalRow>& rows, QDeadlineTimer deadline) {
    if (!why_.isEmpty() || rows.isEmpty()) return why_;
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    // The deadline holds for the statements too, not only between them: a
    // slow server (a table locked by someone else) is cut off when the
    // forward's time is up, not at the server's own time-out.
    if (!deadline.isForever()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0) return QStringLiteral("out of time");
        QSqlQuery limit(db);
        if (!exec(limit,
                  QStringLiteral("SET statement_timeout = %1")
                      .arg(std::min<qint64>(left, kStatementMs)),
                  &why_))
            return why_;
    }
    if (!makeTables().isEmpty()) return why_;
    // The rows go as one JSON array, the statement's one parameter: the
    // driver writes its bound values into the text of the statement, and
    // one value a batch is parsed at a fraction of the cost of thirteen a
    // row. The statement is prepared once for the session.
    if (!insert_) {
        insert_ = std::make_unique<QSqlQuery>(db);
        // A statement the server refused to prepare (cancelled at its
        // time-out) says why here; the driver's later EXECUTE of it would
        // only report a syntax error of its own making.
        if (!insert_->prepare(
                QStringLiteral(
                    "INSERT INTO vserlnk_changes (%1) SELECT %1 FROM json_to_recordset(CAST(? AS "
                    "json)) AS r (uid uuid, station text, local_id bigint, time timestamptz, "
                    "program text, port text, adapter text, receiver text, receiver_id text, "
                    "operation text, file text, sha256 text, result text) "
                    "ON CONFLICT (uid) DO NOTHING")
                    .arg(QLatin1String(kColumns)))) {
            why_ = errorText(insert_->lastError());
            insert_.reset();
            return why_;
        }
    }
    QByteArray batch;
    batch.reserve(rows.size() * 512);
    batch += '[';
    for (const JournalRow& r : rows) {
        if (batch.size() > 1) batch += ',';
        const std::pair<const char*, QString> fields[] = {{"uid", r.uid},
                                                          {"station", r.station},
                                                          {"local_id", QString::number(r.localId)},
                                                          {"time", Journal::timeText(r.time)},
                                                          {"program", r.program},
                                                          {"port", r.port},
                                                          {"adapter", r.adapter},
                                                          {"receiver", r.receiver},
                                                          {"receiver_id", r.receiverId},
                                                          {"operation", r.operation},
                                                          {"file", r.file},
                                                          {"sha256", r.sha256},
                                                          {"result", r.result}};
        batch += '{';
        for (const auto& [name, value] : fields) {
            if (batch.back() != '{') batch += ',';
            batch += '"';
            batch += name;
            batch += "\":";
            appendJsonString(batch, value);
        }
        batch += '}';
    }
    batch += ']';
    // One statement: all the rows or none. A row the server has (sent
    // before by a station that stopped before it noted so) stays once.
    insert_->bindValue(0, QString::fromUtf8(batch));
    if (insert_->exec()) return QString();
    // The connection may be gone with the statement: none goes on it.
    why_ = errorText(insert_->lastError());
    return why_;
}

// Here `why` may be null. Failures of the queries below are not kept in why_, so the session can
// still be used after them.
std::optional<QList<JournalRow>> Session::read(const Filter& filter, QString* why) {
    if (!why_.isEmpty()) {
        if (why) *why = why_;
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    QList<JournalRow> rows;
    QString failed;
    QSqlQuery q(db);
    const std::optional<int> version = versionOf(q, &failed);
    if (version && *version == 0) return rows;  // no journal there yet: no rows
    if (version && *version > kSchemaVersion) failed = newerText(*version);
    if (!failed.isEmpty()) {
        if (why) *why = failed;
        return std::nullopt;
    }
    // JournalRowOf reads these columns by index, so their order is fixed. The time is turned into
    // UTC text such as "2026-12-15T19:40:00.123Z", which it parses as ISO with milliseconds.
    // "WHERE true" lets each filter below simply add its own AND.
    QString sql = QStringLiteral(
        "SELECT to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
        "program, port, adapter, receiver, receiver_id, operation, file, sha256, result, "
        "CAST(uid AS text), station, local_id FROM vserlnk_changes WHERE true");
    QVariantList bound;
    if (!filter.local.receiverId.isEmpty()) {
        // Ignores case, and uses the same expression as the vserlnk_changes_receiver index so that
        // the index can serve it.
        sql += QStringLiteral(" AND lower(receiver_id) = lower(?)");
        bound << filter.local.receiverId;
    }
    if (filter.local.since) {
        sql += QStringLiteral(" AND time >= CAST(? AS timestamptz)");
        bound << Journal::timeText(*filter.local.since);
    }
    if (!filter.station.isEmpty()) {
        sql += QStringLiteral(" AND station = ?");
        bound << filter.station;
    }
    if (!filter.sha256.isEmpty()) {
        sql += QStringLiteral(" AND sha256 = ?");
        // Only the filter's side is lowered: Sha256Hex already gives lower case, and a bare column
        // can use the sha256 index.
        bound << filter.sha256.toLower();
    }
    // Rows of one station with the same millisecond keep the order in which its own journal
    // numbered them.
    sql += QStringLiteral(" ORDER BY time, station, local_id");
    q.prepare(sql);
    // `bound` grew in step with the conditions, so each value meets its own placeholder whichever
    // filters are set.
    for (const QVariant& v : bound) q.addBindValue(v);
    if (!q.exec()) {
        if (why) *why = errorText(q.lastError());
        return std::nullopt;
    }
    while (q.next()) rows << JournalRowOf(q);
    return rows;
}

QString send(const Config& config, const QList<JournalRow>& rows) {
    // Returns before a Session is made, so having nothing to send costs no connection.
    if (rows.isEmpty()) return QString();
    return Session(config).send(rows);
}

std::optional<QList<JournalRow>> read(const Config& config, const Filter& filter, QString* why) {
    // The temporary Session closes its connection when this statement ends. A failure to connect
    // also arrives through `why`, since Session::read passes why_ on.
    return Session(config).read(filter, why);
}

}  // namespace JournalServer
