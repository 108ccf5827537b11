#pragma once
// The bytes on the line both ways, as they went and came, and when: for a
// session log, and for the time stamps and hex view of the monitors. SendLine
// and reception tell it; whoever records them listens. Everything here runs
// on the user-interface thread, inside reception for what came.
#include <QByteArray>
#include <QByteArrayView>
#include <QMetaType>
#include <QObject>

// When bytes went or came: the time of day (for a stamp) and the steady
// clock (for the time between two lines, which a change of the system's
// clock does not bend).
struct LinkTime {
    qint64 wallMs = 0;    // milliseconds since the epoch, UTC
    qint64 steadyNs = 0;  // std::chrono::steady_clock, in nanoseconds
    static LinkTime now();
};
Q_DECLARE_METATYPE(LinkTime)

class LinkTraffic : public QObject {
    Q_OBJECT
  public:
    // What SendLine and reception call: the signals below, their bytes
    // copied only when someone listens.
    void tellSent(QByteArrayView bytes, const LinkTime& at);
    void tellHeard(QByteArrayView bytes, const LinkTime& at);

  signals:
    // A line SendLine writes, framed as it goes to the device (whether the
    // driver takes it at once or it waits behind earlier lines).
    void sent(const QByteArray& bytes, const LinkTime& at);
    // Bytes that came: a received line with the delimiter that ended it, or
    // an acknowledgement (the ACK byte; "." with its CR LF).
    void heard(const QByteArray& bytes, const LinkTime& at);
};
// The one tap of the link.
LinkTraffic& Traffic();

// The received line whose listeners the router is telling now: its text as
// rendered, the bytes that came and when they came.
struct RoutedLine {
    QByteArray text;
    QByteArrayView bytes;
    LinkTime at;
};
// The line being routed, or nullptr outside the router's call.
const RoutedLine* LineBeingRouted();
