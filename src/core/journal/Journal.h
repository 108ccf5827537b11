#pragma once
// The journal of changes: one row for every operation that changed (or set
// out to change) a receiver, from the window tool and from vserlnk alike, so
// that a technician can tell later what was written to which receiver.
//
// Kept in an SQLite file (journal.sqlite in ProgramFiles::stateFolder())
// that many programs write at once: write-ahead log, a busy timeout, and one
// row per transaction, through a connection of each writing thread's own,
// kept open from row to row. A row is on the disk when write() returns: a
// power cut takes at most the row being written.
//
// A journal that cannot be written never stops an operation: the row is
// written after the operation's result is known, a failure is told once per
// program (through the notice), and the operation's own result stands.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

struct JournalRow {
    QDateTime time;      // UTC; set when the row is recorded if left empty
    QString program;     // "vserlnk-tool", "vserlnk"; Journal::program() if left empty
    QString port;        // as the program opened it
    QString adapter;     // PortIdentity of the port's adapter
    QString receiver;    // the receiver's version line, as far as it was heard
    QString receiverId;  // the receiver's own device id, where known
    QString operation;   // "table write", "firmware", "line parameters ...", "pause", ...
    QString file;        // the file that was sent, if any
    QString sha256;      // its SHA-256 in hex, if a file was sent
    QString result;      // "ok", "failed: why", "interrupted ..."
    // The row's identity wherever it lands (a UUID, made when the row is
    // written), the station that wrote it (Journal::station() if left
    // empty) and its number in that station's own journal.
    QString uid;
    QString station;
    qint64 localId = 0;
    // The bytes of the file that were sent, when sha256 is left empty: they
    // are hashed where the row is written, off the caller's thread (an image
    // of a few hundred kilobytes takes milliseconds).
    QByteArray sent;
    // Or makes those bytes there, when even making them is work (a table
    // converted from the grid's texts). It must not touch what the caller's
    // thread may change meanwhile: it owns copies.
    std::function<QByteArray()> makeSent;
};

// A row for `port` with its port and adapter filled in (the adapter looked
// up in the current port catalogue by name, path or the device it leads to).
JournalRow JournalRowForPort(const QByteArray& port);

// The SHA-256 of `bytes` in lower-case hex; of a file's content (empty when
// it cannot be read).
QString Sha256Hex(const QByteArray& bytes);
QString FileSha256Hex(const QString& path);

namespace Journal {

// 2: each row has its uid and station, and whether the journal server has it.
inline constexpr int kSchemaVersion = 2;
inline constexpr int kBusyTimeoutMs = 5000;
// The result of a row written as its job begins to change a receiver; the
// job's end writes the row again (same uid) with its result. A row that
// keeps it belongs to a job still running, or to one that ended without a
// word (killed, a power cut).
inline const QString kStartedResult = QStringLiteral("started");
// A started row is not sent to the journal server while its job may still
// run: after this long it goes as it is.
inline constexpr int kStartedRowHeldMinutes = 60;

// ProgramFiles::stateFolder() + "/journal.sqlite".
QString path();

// The program that writes the rows ("vserlnk-tool", "vserlnk").
void setProgram(const QString& name);
QString program();

// The name of this station in the rows: $VSERLNK_STATION, else the settings
// file's [Journal] Station=, else the machine's host name. Decided on first
// use (or set).
void setStation(const QString& name);
QString station();

// Writes one row now, on the calling thread, into `file`: a missing file is
// made as the tool's other files are (see Folders), and missing folders above
// it 0700, as the state folder is one user's. Returns why it could not, or an
// empty string. A file that is not an SQLite database at all (it does not
// begin as one) is moved aside whole, to "<file>.damaged-<UTC time>", the
// notice is told where, and the row goes into a new journal; a damaged file
// that does begin as a database is left as it is, and the row fails.
QString write(JournalRow row, const QString& file = path());

// Records a row in the program's way: at once (the command-line tool, whose
// operation is over when it records), or on a worker thread when
// setWriteInBackground(true) was called (the window, whose event loop must
// not wait for a busy journal). A failure goes to reportFailure.
void record(JournalRow row);
void setWriteInBackground(bool background);
// Waits until every row recorded in the background is written (or failed),
// and the journal thread has let go of the journal.
void waitForWrites();
// Lets go of this thread's connection to the journal, which is kept open
// from one row (or reading) to the next. It goes by itself as the thread
// ends, and the main thread's with the application object; a test that
// unmounts the journal's folder lets it go first.
void closeConnection();

// What the operator is told about the journal, a whole line of text, on the
// program's main thread: that a row could not be written, once per program
// ("journal not written: <reason> (<path>)"), and each time a damaged
// journal was moved aside ("journal damaged: ...").
using Notice = std::function<void(const QString& text)>;
void setNotice(Notice notice);
void reportFailure(const QString& reason, const QString& file);

// The rows, oldest first: those of the receiver `receiverId` (any case) if
// given, and those at or after `since` if given. No file: no rows. Nothing
// when the journal cannot be read; `why` says why.
struct Filter {
    QString receiverId;
    std::optional<QDateTime> since;
};
std::optional<QList<JournalRow>> read(const Filter& filter, QString* why,
                                      const QString& file = path());

// A time as rows keep it: UTC, ISO 8601 with milliseconds, "...T19:40:00.123Z".
QString timeText(const QDateTime& time);
// A time given by the operator: "2026-12-15", "2026-12-15T19:40",
// "2026-12-15 19:40:00", with "Z" or an offset; without one it is the
// local time of this machine, as people type it (the result is UTC, as the
// rows are). Nothing when it is no such time.
std::optional<QDateTime> parseTime(const QString& text);
// A row's time as a person at this machine reads it: local time,
// "2026-12-15 19:40:00".
QString localTimeText(const QDateTime& time);

// The outbox: the oldest rows the journal server does not have yet (at most
// `limit`), and how many wait in all. No file: none.
struct Outbox {
    QList<JournalRow> rows;
    qint64 waiting = 0;
};
std::optional<Outbox> unsent(int limit, QString* why, const QString& file = path());
// Marks the rows with these local ids as on the server. Returns why it could not.
QString markSent(const QList<qint64>& localIds, const QString& file = path());
// How many rows were recorded by this program so far.
int recordedCount();

// Tests: the notice may be told again; background writes stop.
void resetForTests();

}  // namespace Journal
