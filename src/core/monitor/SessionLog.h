#pragma once
// The session log: the link's traffic both ways, each line with its time, in
// a file the operator names. The window starts and stops it; vserlnk can
// write the same.
//
// An entry a line, in the order the lines went and came:
//
//   # 2026-05-04T12:34:56.789+09:00 log begins: port /dev/ttyUSB0, 115200 bit/s 8N1, ...
//   2026-05-04 12:34:56.790 > Ver
//   2026-05-04 12:34:56.801 < V-SERLNK-KQ24 Ver.1.00
//   2026-05-04 12:34:57.120 < ERR<NAK>
//   # 2026-05-04T12:40:01.002+09:00 log ends
//
// After the local time and the direction (">" sent, "<" came) stand the
// bytes as they went or came: code page 932 and control bytes (STX, ETX,
// ACK, NAK) as they are. The CR LF that ends a line on the wire is the
// entry's own line end; any other end (a CR, an ETX, a NAK, a check sum,
// none) stays in front of it. An acknowledgement is an entry of its own. A
// file that is there is added to, never emptied.
//
// Size: the file is rotated. Once it would grow past the size given to
// start(), it is renamed "<name>.1" (replacing the one before) and a new file
// of the name goes on. The log so keeps the newest traffic, on at most twice
// that size of disk: a monitor left running to catch a fault that shows once
// a night still holds the night's end, where the fault is.
//
// Writing never waits: start() opens the file, and from then on the entries
// go through a bounded queue to a thread of the log's own. Whatever keeps
// them from the file (a full disk, a file-size limit, the file or its folder
// removed, a disk so slow that the queue fills) ends the log with the reason
// (ended); reception goes on as before.
#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <memory>
#include <thread>

#include "core/link/Traffic.h"

struct RS232C;

class SessionLog : public QObject {
    Q_OBJECT
  public:
    static constexpr qint64 kRotateBytes = qint64(32) << 20;
    // Entries that wait for the writer beyond this end the log: the file
    // takes them more slowly than the line brings them.
    static constexpr qint64 kQueueLimit = qint64(8) << 20;
    // How long the end of a log is waited for when the log goes away with
    // its owner (the program ends).
    static constexpr int kEndWaitMs = 3000;

    explicit SessionLog(QObject* parent = nullptr);
    ~SessionLog() override;

    // Begins a log in the file at `path` (the file system's bytes) and
    // records the link's traffic (Traffic.h) into it. `about` is what its
    // first line says of the session. False, with the reason in `why`, when
    // it cannot begin (a folder or a device or a named pipe, a folder that is
    // missing or cannot be written, a read-only file, a log already running);
    // nothing is written then.
    bool start(const QByteArray& path, const QByteArray& about, QString* why,
               qint64 rotateBytes = kRotateBytes);
    // Ends the log: what waits and a last line go in, and the file is
    // closed; ended() tells when. Returns at once.
    void stop();
    bool running() const { return running_; }
    // The file of the log running, or of the last one.
    QByteArray path() const { return path_; }
    // Waits up to `ms`, serving nothing, until the writer of the last log
    // has closed its file; true when it has (or there is none).
    bool waitClosed(int ms);

    // One entry: '>' a line sent, '<' bytes that came. Never waits; nothing
    // happens when no log runs.
    void write(char direction, const QByteArray& bytes, const LinkTime& at);

  signals:
    // The log has ended: `why` is empty when everything written went into
    // the file and the file was closed, otherwise it says what stopped it.
    // Emitted from the event loop, never from inside write() or stop().
    void ended(const QString& why);

  private:
    struct Shared;
    void writerFinished(const std::shared_ptr<Shared>& shared);
    // Lets the last log's writer go: joined when it has finished, left to
    // finish by itself otherwise; it tells nobody any more.
    void releaseWriter();
    void giveUp(const QString& why);
    void listen(bool on);
    void say(const QString& why);

    std::shared_ptr<Shared> shared_;
    std::thread writer_;
    QByteArray path_;
    bool running_ = false;
    bool said_ = false;  // ended() has been emitted (or queued) for this log
};

// One entry of the log, with its line end.
QByteArray SessionLogEntry(char direction, QByteArrayView bytes, qint64 wallMs);
// What the first line says of a session on the port of `settings`: the
// port, its line settings and the framing both ways.
QByteArray SessionAbout(const RS232C& settings);
