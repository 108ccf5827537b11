#include "core/monitor/MonitorLine.h"

#include <QDateTime>
#include <algorithm>

namespace Monitor {

TimeStamps TimeStampsOf(int stored) {
    switch (stored) {
        case int(TimeStamps::Clock):
            return TimeStamps::Clock;
        case int(TimeStamps::SincePrevious):
            return TimeStamps::SincePrevious;
        default:
            return TimeStamps::Off;
    }
}

QByteArray ClockStamp(qint64 wallMs) {
    return QDateTime::fromMSecsSinceEpoch(wallMs)
        .toString(QStringLiteral("HH:mm:ss.zzz "))
        .toLatin1();
}

QByteArray IntervalStamp(qint64 ms) {
    return '+' + QByteArray::number(ms).rightJustified(7, ' ') + " ms ";
}

QByteArray HexBytes(QByteArrayView bytes) {
    return bytes.toByteArray().toHex(' ').toUpper();
}

Line LineToShow(const QByteArray& text) {
    if (const RoutedLine* routed = LineBeingRouted(); routed && routed->text == text)
        return {text, routed->bytes.toByteArray(), routed->at};
    return {text, {}, LinkTime::now()};
}

QByteArray LineFormatter::format(const Line& line) {
    // A received line carries the time its bytes were read, a line of the
    // tool's own the time it is shown; a handler that shows one of its own
    // before the line it answers would make the interval negative.
    const qint64 sinceNs = previousNs_ ? std::max<qint64>(line.at.steadyNs - *previousNs_, 0) : 0;
    previousNs_ = line.at.steadyNs;
    QByteArray out;
    switch (look_.times) {
        case TimeStamps::Off:
            break;
        case TimeStamps::Clock:
            out = ClockStamp(line.at.wallMs);
            break;
        case TimeStamps::SincePrevious:
            out = IntervalStamp(sinceNs / 1'000'000);
            break;
    }
    out += line.text;
    if (look_.hex && !line.bytes.isEmpty()) out += "  | " + HexBytes(line.bytes);
    return out;
}

}  // namespace Monitor
