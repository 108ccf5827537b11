#include "core/link/Router.h"

#include "core/commands/Commands.h"
#include "core/link/Link.h"

extern int ErasePages;

namespace {

class DiscardMonitor : public MonitorSink {
public:
    int lineCount() const override { return 0; }
    void clear() override {}
    void appendLine(const QByteArray&) override {}
};

class NoHandlers : public ReplyHandlers {
public:
    bool downloadWindowVisible() const override { return false; }
    MonitorSink& mainMonitor() override { return monitor_; }
    MonitorSink& downloadMonitor() override { return monitor_; }
    void OnSystemReset() override {}
    void OnVersionReply(const QByteArray&) override {}
    void OnIdentityReply(const QByteArray&) override {}
    void OnKeyCodeReply(const QByteArray&) override {}
    void OnDeviceReply(const QByteArray&) override {}
    void OnLoaderRequest() override {}
    void OnLoaderAnnounced(const QByteArray&) override {}
    void ShowLoaderProgress(const QByteArray&) override {}

private:
    DiscardMonitor monitor_;
};

NoHandlers g_noHandlers;
ReplyHandlers* g_handlers = nullptr;

// Route A: the download window is shown; the boot loader's lines drive the
// first steps of the firmware download and nothing reaches other handlers.
void routeToLoader(ReplyHandlers& h, const QByteArray& text) {
    if (Probing && text.contains(Cmd::kVersionWord)) ReplyFlag.raise();
    if (text.contains(Cmd::kLoaderStarted)) {
        SendLine(Cmd::ErasePage(ErasePages));
        h.OnLoaderAnnounced(text);
        SendLine(Cmd::kDownloadReady);
    } else if (text.contains(Cmd::kLoaderErasing)) {
        h.ShowLoaderProgress(text);
    } else if (text.contains(Cmd::kLoaderRequest)) {
        h.OnLoaderRequest();
    } else if (text.contains(Cmd::kLoaderError)) {
        LoaderError.raise();
    }
    AddBoundedLine(h.downloadMonitor(), text, kDownloadMonitorLimit);
}

// Route B: the first matching test decides.
void routeToWindows(ReplyHandlers& h, const QByteArray& text) {
    if (text.startsWith(Cmd::kSystemReset)) return h.OnSystemReset();
    if (text.contains(Cmd::kDeviceRecord)) return h.OnDeviceReply(text);
    if (text.startsWith(Cmd::kRadioReport)) return h.OnIdentityReply(text);
    if (text.startsWith(Cmd::kVersionReply)) return h.OnVersionReply(text);
    if (text.contains(Cmd::kIrCustom)) return h.OnIdentityReply(text);
    if (text.contains(Cmd::kIrId)) return h.OnIdentityReply(text);
    if (text.contains(Cmd::kDeviceId)) return h.OnDeviceReply(text);
    if (text.startsWith(Cmd::kKeyCodeReply)) h.OnKeyCodeReply(text);
    AddBoundedLine(h.mainMonitor(), text, kMainMonitorLimit);
}

}  // namespace

void AddBoundedLine(MonitorSink& monitor, const QByteArray& text, int limit) {
    if (monitor.lineCount() > limit) monitor.clear();
    monitor.appendLine(text);
}

ReplyHandlers& CurrentReplyHandlers() { return g_handlers ? *g_handlers : g_noHandlers; }
void SetReplyHandlers(ReplyHandlers* handlers) { g_handlers = handlers; }

QByteArray RenderLine(const char* data, int length) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(length + 8);
    bool afterControl = false;
    for (int i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (b < 0x20 || b == 0x7F) {
            const char group[4] = {' ', kHex[b >> 4], kHex[b & 0x0F], 'h'};
            out.append(group, 4);
            afterControl = true;
        } else {
            if (afterControl) out.append(' ');
            afterControl = false;
            out.append(static_cast<char>(b));
        }
    }
    return out;
}

void RouteReply(const char* data, int length) {
    const QByteArray text = RenderLine(data, length);
    ReplyHandlers& h = CurrentReplyHandlers();
    if (h.downloadWindowVisible())
        routeToLoader(h, text);
    else
        routeToWindows(h, text);
}
