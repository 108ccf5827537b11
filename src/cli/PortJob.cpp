/*
 * Runs a job through the session that fits its kind, and turns results into JSON and back.
 * RunPortJob creates a session for each call and hands it a progress receiver that does nothing
 * when the caller has none. ResultToJson and ResultFromJson share their keys and must change
 * together; receiver text passes through TextCodec in both directions, the port name through the
 * local 8-bit encoding.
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

// Each JobKind needs a case here, as RunPortJob uses the returned session unconditionally.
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
    return nullptr;
}

}  // namespace

PortResult RunPortJob(const PortJob& job, JobProgress* progress) {
    NoProgress none;
    // The session is a temporary: its destructor closes the port before this function returns.
    return sessionFor(job)->run(progress ? *progress : none);
}

// The bytes in `table` are not carried, so a result read back has them empty.
QByteArray ResultToJson(const PortResult& r) {
    QJsonObject o;
    o.insert(QStringLiteral("port"), QString::fromLocal8Bit(r.port));
    o.insert(QStringLiteral("receiver"), TextCodec::toUnicode(r.receiver));
    o.insert(QStringLiteral("status"), r.status);
    o.insert(QStringLiteral("result"), r.result);
    o.insert(QStringLiteral("seconds"), r.seconds);
    QJsonArray out;
    for (const QByteArray& line : r.output) out.append(TextCodec::toUnicode(line));
    o.insert(QStringLiteral("output"), out);
    o.insert(QStringLiteral("dropped"), r.dropped);
    // Left out when empty; a missing key reads back as an empty string, so the round trip agrees.
    if (!r.id.isEmpty()) o.insert(QStringLiteral("id"), TextCodec::toUnicode(r.id));
    if (!r.journal.isEmpty()) o.insert(QStringLiteral("journal"), r.journal);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<PortResult> ResultFromJson(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    PortResult r;
    r.port = o.value(QStringLiteral("port")).toString().toLocal8Bit();
    r.receiver = TextCodec::fromUnicode(o.value(QStringLiteral("receiver")).toString());
    // A status that is missing or no integer counts as a receiver failure, not as the struct's
    // default of kExitOk.
    r.status = o.value(QStringLiteral("status")).toInt(kExitReceiverFailed);
    r.result = o.value(QStringLiteral("result")).toString();
    r.seconds = o.value(QStringLiteral("seconds")).toDouble();
    for (const QJsonValue& v : o.value(QStringLiteral("output")).toArray())
        r.output << TextCodec::fromUnicode(v.toString());
    r.dropped = o.value(QStringLiteral("dropped")).toInteger();
    r.id = TextCodec::fromUnicode(o.value(QStringLiteral("id")).toString());
    r.journal = o.value(QStringLiteral("journal")).toString();
    return r;
}
