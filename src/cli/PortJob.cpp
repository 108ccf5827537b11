/*
 * Runs a job through the session that fits its kind, and carries the result across a process
 * boundary as JSON. RunPortJob makes a session for one run and drops it before returning, which
 * closes the port and unhooks the link's handlers. Writing and reading both go through
 * resultFields, which calls methods of the same names on either a JsonWriter or a JsonReader, so
 * the keys of the two directions cannot drift apart. A PortResult member travels only if it is
 * listed there; `table` is not.
 */
#include "cli/PortJob.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/PortSession.h"
#include "platform/TextCodec.h"

namespace {

// Where nobody watches a job's progress.
class NoProgress final : public JobProgress {
  public:
    void stage(const QString&) override {}
    void step(qint64, qint64) override {}
    void notice(const QString&) override {}
};

std::unique_ptr<PortSession> sessionFor(const PortJob& job) {
    switch (job.kind) {
        case JobKind::Version:
        case JobKind::Probe:
        case JobKind::Identify:
            return NewVersionSession(job);
        case JobKind::Send:
            return NewSendSession(job);
        case JobKind::TableWrite:
        case JobKind::TableRead:
        case JobKind::TableVerify:
            return NewTableSession(job);
        case JobKind::Firmware:
        case JobKind::CheckImage:
            return NewFirmwareSession(job);
    }
    // A new JobKind needs a case above: RunPortJob calls run() on the session without testing it
    // for null.
    return nullptr;
}

// A member of a result that is empty: in the object all the same, or left
// out of it.
enum class WhenEmpty { Written, LeftOut };

// Each member of a result's JSON object, once, for the writer and the
// reader alike (`f` is a JsonWriter or a JsonReader). The receiver's text
// is code page 932, a port's name the file system's encoding.
template <class Fields, class Result>
void resultFields(Fields& f, Result& r) {
    f.fileName("port", r.port);
    f.receiverText("receiver", r.receiver);
    // The last argument is what the reader falls back on; the writer ignores it. The cast makes it
    // the same type as r.status, because JsonWriter::number deduces a single type from both.
    f.number("status", r.status, int(kExitReceiverFailed));
    f.text("result", r.result);
    f.number("seconds", r.seconds);
    f.receiverLines("output", r.output);
    f.number("dropped", r.dropped);
    f.receiverText("id", r.id, WhenEmpty::LeftOut);
    f.text("journal", r.journal, WhenEmpty::LeftOut);
}

struct JsonWriter {
    QJsonObject object;

    void fileName(const char* key, const QByteArray& name) {
        put(key, QString::fromLocal8Bit(name));
    }
    void receiverText(const char* key, const QByteArray& text,
                      WhenEmpty empty = WhenEmpty::Written) {
        if (!text.isEmpty() || empty == WhenEmpty::Written) put(key, TextCodec::toUnicode(text));
    }
    void text(const char* key, const QString& text, WhenEmpty empty = WhenEmpty::Written) {
        if (!text.isEmpty() || empty == WhenEmpty::Written) put(key, text);
    }
    template <class Number>
    void number(const char* key, Number n, Number = {}) {
        put(key, n);
    }
    void receiverLines(const char* key, const QByteArrayList& lines) {
        QJsonArray array;
        for (const QByteArray& line : lines) array.append(TextCodec::toUnicode(line));
        put(key, array);
    }
    void put(const char* key, const QJsonValue& value) { object.insert(QLatin1String(key), value); }
};

// What is missing is empty, zero, or (the status) a failure.
struct JsonReader {
    QJsonObject object;

    void fileName(const char* key, QByteArray& name) const {
        name = get(key).toString().toLocal8Bit();
    }
    void receiverText(const char* key, QByteArray& text, WhenEmpty = {}) const {
        text = TextCodec::fromUnicode(get(key).toString());
    }
    void text(const char* key, QString& text, WhenEmpty = {}) const { text = get(key).toString(); }
    // The member's type picks the overload. An int has to name its fallback, since int& binds to
    // neither double& nor qint64&.
    void number(const char* key, int& n, int missing) const { n = get(key).toInt(missing); }
    void number(const char* key, double& n) const { n = get(key).toDouble(); }
    void number(const char* key, qint64& n) const { n = get(key).toInteger(); }
    void receiverLines(const char* key, QByteArrayList& lines) const {
        for (const QJsonValue& v : get(key).toArray())
            lines << TextCodec::fromUnicode(v.toString());
    }
    QJsonValue get(const char* key) const { return object.value(QLatin1String(key)); }
};

}  // namespace

PortResult RunPortJob(const PortJob& job, JobProgress* progress) {
    NoProgress none;
    // The session is a temporary that lives to the end of this statement, so `none`, declared
    // before it, outlasts every call made on it.
    return sessionFor(job)->run(progress ? *progress : none);
}

QJsonObject ResultToJson(const PortResult& r) {
    JsonWriter writer;
    resultFields(writer, r);
    return writer.object;
}

std::optional<PortResult> ResultFromJson(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // Text that does not parse gives a null document, which is refused here together with arrays.
    // A bare {} passes, and its status becomes kExitReceiverFailed although a fresh PortResult
    // starts at kExitOk.
    if (!doc.isObject()) return std::nullopt;
    const JsonReader reader{doc.object()};
    PortResult r;
    resultFields(reader, r);
    return r;
}
