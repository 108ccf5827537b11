#pragma once
// Where every received line goes: rendered for display, then told to the
// handlers as what it is (a version reply, a key-code reply, a boot loader's
// announcement, ...) or as a line that is nothing of that kind.
#include <QByteArray>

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

// What the receiver said, for whoever listens: the windows, or a job of
// the command-line tool. Each handler gets the rendered line. The router
// itself raises ReplyFlag for the replies that answer a line (a version
// reply, an identity report, a key-code reply) once their handler has
// returned; handlers do not.
class ReplyHandlers {
  public:
    virtual ~ReplyHandlers() = default;
    // A firmware update is talking to the boot loader: every line is the
    // loader's and goes to the update alone.
    virtual bool listeningToLoader() const = 0;
    // A line of the receiver's that no handler below takes (shown in a log).
    virtual void OnOtherLine(const QByteArray& text) = 0;
    // Every line heard while listening to the loader, after its handler.
    virtual void OnLoaderLine(const QByteArray& text) = 0;

    virtual void OnSystemReset() = 0;
    virtual void OnVersionReply(const QByteArray& text) = 0;
    virtual void OnIdentityReply(const QByteArray& text) = 0;
    virtual void OnKeyCodeReply(const QByteArray& text) = 0;
    virtual void OnDeviceReply(const QByteArray& text) = 0;
    virtual void OnLoaderRequest() = 0;
    // The boot loader has announced itself: the update answers it (the
    // erase request, FirmwareUpdate::answerLoader), the start dialog closes,
    // the line is shown. Runs inside reception: nothing may wait here.
    virtual void OnLoaderAnnounced(const QByteArray& text) = 0;
    // A boot-loader progress line for the download window's status bar.
    virtual void ShowLoaderProgress(const QByteArray& text) = 0;
};

// Handlers that do nothing: every line is dropped quietly.
class NoReplyHandlers : public ReplyHandlers {
  public:
    bool listeningToLoader() const override { return false; }
    void OnOtherLine(const QByteArray&) override {}
    void OnLoaderLine(const QByteArray&) override {}
    void OnSystemReset() override {}
    void OnVersionReply(const QByteArray&) override {}
    void OnIdentityReply(const QByteArray&) override {}
    void OnKeyCodeReply(const QByteArray&) override {}
    void OnDeviceReply(const QByteArray&) override {}
    void OnLoaderRequest() override {}
    void OnLoaderAnnounced(const QByteArray&) override {}
    void ShowLoaderProgress(const QByteArray&) override {}
};

// The handlers in use; without windows, NoReplyHandlers.
ReplyHandlers& CurrentReplyHandlers();
void SetReplyHandlers(ReplyHandlers* handlers);  // nullptr: none

// Control bytes (0x00-0x1F, 0x7F) become a blank, two upper-case hex digits
// and "h"; the next printable byte after such a group gets a blank before it.
// Bytes 0x80-0xFF pass unchanged, so double-byte characters stay whole.
QByteArray RenderLine(const char* data, int length);

// Routes one received line (raw bytes, at least one).
void RouteReply(const char* data, int length);
