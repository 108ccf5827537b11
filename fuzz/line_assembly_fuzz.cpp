// Received bytes, cut into lines, rendered and routed: the same lines and the
// same handler calls whether the bytes come whole, one by one or in any other
// chunking, in every receive-delimiter mode; and the same as a plain
// byte-by-byte reading of the rules below.
//
// Input: mode (byte 0, taken mod 5), flags (byte 1: download window shown,
// search running), chunk seed (byte 2), largest chunk (byte 3), then the
// bytes as they arrive on the line.
#include <QByteArray>
#include <QList>
#include <string>

#include "FuzzCheck.h"
#include "core/link/LineAssembler.h"
#include "core/link/Link.h"
#include "core/link/Router.h"
#include "support/ReplyListener.h"

namespace {

struct Event {
    std::string what;
    QByteArray text;
    bool operator==(const Event&) const = default;
};
using Events = QList<Event>;

class Recorder : public LineAssembler::Sink {
  public:
    Events events;
    void acknowledged() override { events.append(Event{"ack", {}}); }
    void lineReceived(const char* data, int length) override {
        FUZZ_CHECK(length > 0);
        FUZZ_CHECK(length <= LineAssembler::kMaxLine + 1);
        events.append(Event{"line", QByteArray(data, length)});
    }
};

Events assemble(LineAssembler::Mode mode, const QByteArray& bytes, uint8_t seed, size_t maxChunk) {
    Recorder r;
    LineAssembler a(mode);
    Chunker chunks(seed);
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = qMin<qsizetype>(chunks.next(maxChunk), bytes.size() - at);
        a.feed(bytes.constData() + at, n, r);
        at += n;
    }
    a.flush(r);
    return r.events;
}

// The rules, one byte at a time, written out plainly.
Events referenceAssemble(int mode, const QByteArray& bytes) {
    Events out;
    QByteArray line;
    for (const char c : bytes) {
        line.append(c);
        bool complete = line.size() > 4096;
        if (c == 0x06) {
            out.append(Event{"ack", {}});
            line.chop(1);
        }
        if (c == 0x15) complete = true;
        if ((mode == 1 && c == 0x03) || (mode == 2 && c == 0x0D) || (mode == 3 && c == 0x0A))
            complete = true;
        if (mode == 4 && c == 0x0A && line.size() > 1 && line.at(line.size() - 2) == 0x0D) {
            if (line.size() == 2) {
                line = " ";
                complete = true;
            } else if (line == ".\r\n") {
                out.append(Event{"ack", {}});
                line.clear();
            } else {
                line.chop(2);
                complete = true;
            }
        }
        if (complete && !line.isEmpty()) {
            out.append(Event{"line", line});
            line.clear();
        }
    }
    if (!line.isEmpty()) out.append(Event{"line", line});
    return out;
}

QByteArray referenceRender(const QByteArray& line) {
    QByteArray out;
    bool afterControl = false;
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += ' ' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper() + 'h';
            afterControl = true;
        } else {
            if (afterControl) out += ' ';
            afterControl = false;
            out += c;
        }
    }
    return out;
}

// Where a rendered line should go.
Events referenceRoute(const QByteArray& t, bool download, bool probing) {
    if (download) {
        Events e;
        if (probing && t.contains("Ver")) e.append(Event{"flag", {}});
        if (t.contains("-Loader"))
            e.append(Event{"announced", t});
        else if (t.contains("Erase Page No."))
            e.append(Event{"progress", t});
        else if (t.contains("Please send [.hex] file"))
            e.append(Event{"request", {}});
        else if (t.contains("error"))
            e.append(Event{"loaderError", {}});
        e.append(Event{"download", t});
        return e;
    }
    // The router itself raises the answer of a version reply, an identity
    // report and a key-code reply; with no line sent, any answer counts.
    if (t.startsWith("SystemReset")) return {{"reset", {}}};
    if (t.contains("Dev:")) return {{"device", t}};
    if (t.startsWith("RF:")) return {{"flag", {}}, {"identity", t}};
    if (t.startsWith("V-SERLNK-")) return {{"flag", {}}, {"version", t}};
    if (t.contains("CUSTOM:") || t.contains("MKID:")) return {{"flag", {}}, {"identity", t}};
    if (t.contains("DID:")) return {{"device", t}};
    if (t.startsWith("KC:")) return {{"flag", {}}, {"keycode", t}, {"main", t}};
    return {{"main", t}};
}

class RecordingHandlers : public ReplyListener {
  public:
    explicit RecordingHandlers(bool download) : download_(download) {}
    Events events;
    bool listeningToLoader() const override { return download_; }
    void OnOtherLine(const QByteArray& t) override { events.append(Event{"main", t}); }
    void OnLoaderLine(const QByteArray& t) override { events.append(Event{"download", t}); }
    void OnSystemReset() override { events.append(Event{"reset", {}}); }
    void OnVersionReply(const QByteArray& t) override { events.append(Event{"version", t}); }
    void OnIdentityReply(const QByteArray& t) override { events.append(Event{"identity", t}); }
    void OnKeyCodeReply(const QByteArray& t) override { events.append(Event{"keycode", t}); }
    void OnDeviceReply(const QByteArray& t) override { events.append(Event{"device", t}); }
    void OnLoaderRequest() override { events.append(Event{"request", {}}); }
    void OnLoaderAnnounced(const QByteArray& t) override { events.append(Event{"announced", t}); }
    void ShowLoaderProgress(const QByteArray& t) override { events.append(Event{"progress", t}); }

  private:
    bool download_;
};

// Routes every line through the real router and notes the flags it raises.
Events route(const Events& assembled, bool download, bool probing) {
    RecordingHandlers h(download);
    Probing = probing;
    for (const Event& e : assembled) {
        if (e.what != "line") continue;
        ReplyFlag.clear();
        LoaderError.clear();
        const qsizetype before = h.events.size();
        RouteReply(e.text.constData(), int(e.text.size()));
        if (ReplyFlag.isSet()) h.events.insert(before, Event{"flag", {}});
        if (LoaderError.isSet()) {
            // The router raises it where the loader's error line is judged,
            // before the line is shown.
            h.events.insert(h.events.size() - 1, Event{"loaderError", {}});
        }
    }
    Probing = false;
    ReplyFlag.clear();
    LoaderError.clear();
    return h.events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int mode = data[0] % 5;
    const bool download = data[1] & 1;
    const bool probing = data[1] & 2;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 4, qsizetype(size - 4));

    const auto m = static_cast<LineAssembler::Mode>(mode);
    const Events whole = assemble(m, bytes, 0, qMax<size_t>(bytes.size(), 1));
    FUZZ_CHECK(assemble(m, bytes, 0, 1) == whole);
    FUZZ_CHECK(assemble(m, bytes, data[2], 1 + data[3]) == whole);
    FUZZ_CHECK(referenceAssemble(mode, bytes) == whole);

    Events expected;
    for (const Event& e : whole) {
        if (e.what != "line") continue;
        const QByteArray rendered = RenderLine(e.text.constData(), int(e.text.size()));
        FUZZ_CHECK(rendered == referenceRender(e.text));
        expected += referenceRoute(rendered, download, probing);
    }
    FUZZ_CHECK(route(whole, download, probing) == expected);
    return 0;
}
