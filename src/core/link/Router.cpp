#include "core/link/Router.h"

#include <QScopeGuard>
#include <cstring>
#include <utility>

#include "core/commands/Commands.h"
#include "core/commands/KeyCodes.h"
#include "core/link/Link.h"

namespace {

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
// nothing reaches other listeners.
void routeToLoader(Replies& r, const QByteArray& text) {
    if (Probing && has(text, Cmd::kVersionWord)) ReplyFlag.raise({Cmd::Answer::Version});
    if (has(text, Cmd::kLoaderStarted)) {
        emit r.loaderAnnounced(text);
    } else if (has(text, Cmd::kLoaderErasing)) {
        emit r.loaderProgress(text);
    } else if (has(text, Cmd::kLoaderRequest)) {
        emit r.loaderRequest();
    } else if (has(text, Cmd::kLoaderError)) {
        LoaderError.raise();
    }
    emit r.loaderLine(text);
}

// Route B: the first matching test decides. A version reply, an identity
// report and a key-code reply answer the line they belong to once their
// listeners have taken them (Cmd::Answers says which line that is).
void routeToWindows(Replies& r, const QByteArray& text) {
    const auto identity = [&] {
        emit r.identityReply(text);
        ReplyFlag.raise({Cmd::Answer::Identity});
    };
    if (begins(text, Cmd::kSystemReset)) return emit r.systemReset();
    if (has(text, Cmd::kDeviceRecord)) return emit r.deviceReply(text);
    if (begins(text, Cmd::kRadioReport)) return identity();
    if (begins(text, Cmd::kVersionReply)) {
        emit r.versionReply(text);
        ReplyFlag.raise({Cmd::Answer::Version});
        return;
    }
    if (has(text, Cmd::kIrCustom)) return identity();
    if (has(text, Cmd::kIrId)) return identity();
    if (has(text, Cmd::kDeviceId)) return emit r.deviceReply(text);
    if (begins(text, Cmd::kKeyCodeReply)) {
        emit r.keyCodeReply(text);
        ReplyFlag.raise({Cmd::Answer::KeyCode, KeyNumberOfLine(text, 0)});
    }
    emit r.otherLine(text);
}

}  // namespace

void AddBoundedLine(MonitorSink& monitor, const QByteArray& text, int limit) {
    if (monitor.lineCount() > limit) monitor.clear();
    monitor.appendLine(text);
}

Replies& LinkReplies() {
    static Replies replies;
    return replies;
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

namespace {
const RoutedLine* g_routed = nullptr;
}

const RoutedLine* LineBeingRouted() {
    return g_routed;
}

void RouteReply(const char* data, int length, QByteArrayView wire, const LinkTime& at) {
    Traffic().tellHeard(wire, at);
    const RoutedLine line{RenderLine(data, length), wire, at};
    TraceLine('<', line.text);
    // Lines are routed one at a time: a listener never waits, so no other
    // line can come while this one is told.
    const RoutedLine* const outer = std::exchange(g_routed, &line);
    const auto restore = qScopeGuard([outer] { g_routed = outer; });
    Replies& r = LinkReplies();
    if (r.listeningToLoader && r.listeningToLoader())
        routeToLoader(r, line.text);
    else
        routeToWindows(r, line.text);
}

void RouteReply(const char* data, int length) {
    RouteReply(data, length, QByteArrayView(data, length), LinkTime::now());
}
