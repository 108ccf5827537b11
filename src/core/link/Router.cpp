#include "core/link/Router.h"

#include <cstring>

#include "core/commands/Commands.h"
#include "core/commands/KeyCodes.h"
#include "core/link/Link.h"

namespace {

NoReplyHandlers g_noHandlers;
ReplyHandlers* g_handlers = nullptr;

// Marker tests on the rendered text (case-sensitive). memmem is several times
// faster than QByteArray::contains on lines this short.
bool has(const QByteArray& text, const QByteArray& marker) {
    return memmem(text.constData(), text.size(), marker.constData(), marker.size()) != nullptr;
}
bool begins(const QByteArray& text, const QByteArray& marker) {
    return text.startsWith(marker);
}

// Route A: a firmware update listens to the boot loader; the loader's lines
// drive the first steps of the download (the update answers them) and
// nothing reaches other handlers.
void routeToLoader(ReplyHandlers& h, const QByteArray& text) {
    if (Probing && has(text, Cmd::kVersionWord)) ReplyFlag.raise({Cmd::Answer::Version});
    if (has(text, Cmd::kLoaderStarted)) {
        h.OnLoaderAnnounced(text);
    } else if (has(text, Cmd::kLoaderErasing)) {
        h.ShowLoaderProgress(text);
    } else if (has(text, Cmd::kLoaderRequest)) {
        h.OnLoaderRequest();
    } else if (has(text, Cmd::kLoaderError)) {
        LoaderError.raise();
    }
    h.OnLoaderLine(text);
}

// Route B: the first matching test decides. A version reply, an identity
// report and a key-code reply answer the line they belong to once their
// handler has taken them (Cmd::Answers says which line that is).
void routeToWindows(ReplyHandlers& h, const QByteArray& text) {
    const auto identity = [&] {
        h.OnIdentityReply(text);
        ReplyFlag.raise({Cmd::Answer::Identity});
    };
    if (begins(text, Cmd::kSystemReset)) return h.OnSystemReset();
    if (has(text, Cmd::kDeviceRecord)) return h.OnDeviceReply(text);
    if (begins(text, Cmd::kRadioReport)) return identity();
    if (begins(text, Cmd::kVersionReply)) {
        h.OnVersionReply(text);
        ReplyFlag.raise({Cmd::Answer::Version});
        return;
    }
    if (has(text, Cmd::kIrCustom)) return identity();
    if (has(text, Cmd::kIrId)) return identity();
    if (has(text, Cmd::kDeviceId)) return h.OnDeviceReply(text);
    if (begins(text, Cmd::kKeyCodeReply)) {
        h.OnKeyCodeReply(text);
        ReplyFlag.raise({Cmd::Answer::KeyCode, KeyNumberOfLine(text, 0)});
    }
    h.OnOtherLine(text);
}

}  // namespace

void AddBoundedLine(MonitorSink& monitor, const QByteArray& text, int limit) {
    if (monitor.lineCount() > limit) monitor.clear();
    monitor.appendLine(text);
}

ReplyHandlers& CurrentReplyHandlers() {
    return g_handlers ? *g_handlers : g_noHandlers;
}
void SetReplyHandlers(ReplyHandlers* handlers) {
    g_handlers = handlers;
}

QByteArray RenderLine(const char* data, int length) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Most lines hold no control byte: copy them whole.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    int firstControl = 0;
    while (firstControl < length && bytes[firstControl] >= 0x20 && bytes[firstControl] != 0x7F)
        ++firstControl;
    if (firstControl == length) return QByteArray(data, length);

    QByteArray out;
    out.reserve(length + 16);
    out.append(data, firstControl);
    bool afterControl = false;
    for (int i = firstControl; i < length; ++i) {
        const unsigned char b = bytes[i];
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
    TraceLine('<', text);
    ReplyHandlers& h = CurrentReplyHandlers();
    if (h.listeningToLoader())
        routeToLoader(h, text);
    else
        routeToWindows(h, text);
}
