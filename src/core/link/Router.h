#pragma once
// Where every received line goes: rendered for display, then told to the
// handlers as what it is (a version reply, a key-code reply, a boot loader's
// announcement, ...) or as a line that is nothing of that kind.
#include <QByteArray>
#include <QObject>
#include <functional>

#include "core/link/Traffic.h"

// A receive log that the router and the handlers write lines to.
class MonitorSink {
  public:
    virtual ~MonitorSink() = default;
    virtual int lineCount() const = 0;
    virtual void clear() = 0;
    virtual void appendLine(const QByteArray& text) = 0;  // 8-bit text, code page 932
};

inline constexpr int kMainMonitorLimit = 500;
inline constexpr int kDownloadMonitorLimit = 5000;
// Adds a line to a bounded monitor. A monitor is bounded by clearing, not by
// trimming: above `limit` lines it is emptied before the new line is added.
void AddBoundedLine(MonitorSink& monitor, const QByteArray& text, int limit);

// What the receiver said, for whoever listens: each window connects to the
// kinds of reply it shows (the setup window to identity reports and device
// records, the download window to the boot loader's lines), a job of the
// command-line tool to what it looks at; a kind nobody listens to is
// dropped. Each signal carries the rendered line. The router itself raises
// ReplyFlag for the replies that answer a line (a version reply, an identity
// report, a key-code reply) once their listeners have returned; listeners
// do not. Everything is emitted inside reception: a listener never waits.
class Replies : public QObject {
    Q_OBJECT
  public:
    // A firmware update is talking to the boot loader: every line is the
    // loader's and goes to its kinds alone. Whoever runs an update sets
    // it (and clears it again); unset: no update.
    std::function<bool()> listeningToLoader;

  signals:
    // A line for the main monitor: one that no kind below takes, and a
    // key-code reply after keyCodeReply.
    void otherLine(const QByteArray& text);
    // Every line heard while listening to the loader, after its kind's.
    void loaderLine(const QByteArray& text);

    void systemReset();
    void versionReply(const QByteArray& text);
    void identityReply(const QByteArray& text);
    void keyCodeReply(const QByteArray& text);
    void deviceReply(const QByteArray& text);
    void loaderRequest();
    // The boot loader has announced itself: the update answers it (the
    // erase request, FirmwareUpdate::answerLoader), the start dialog closes,
    // the line is shown.
    void loaderAnnounced(const QByteArray& text);
    // A boot-loader progress line for the download window's status bar.
    void loaderProgress(const QByteArray& text);
};

// The one set of reply signals of the link.
Replies& LinkReplies();

// Control bytes (0x00-0x1F, 0x7F) become a blank, two upper-case hex digits
// and "h"; the next printable byte after such a group gets a blank before it.
// Bytes 0x80-0xFF pass unchanged, so double-byte characters stay whole.
QByteArray RenderLine(const char* data, int length);

// Routes one received line (raw bytes, at least one). `wire` holds the bytes
// that came for it (the line and the delimiter that ended it), `at` when they
// came; both go to the link's traffic (Traffic.h) before the line is routed.
void RouteReply(const char* data, int length, QByteArrayView wire, const LinkTime& at);
// A line that came now, with no delimiter of its own (tests).
void RouteReply(const char* data, int length);
