#include "core/link/Traffic.h"

#include <QDateTime>
#include <QMetaMethod>
#include <chrono>

LinkTime LinkTime::now() {
    return {QDateTime::currentMSecsSinceEpoch(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count()};
}

void LinkTraffic::tellSent(QByteArrayView bytes, const LinkTime& at) {
    static const QMetaMethod signal = QMetaMethod::fromSignal(&LinkTraffic::sent);
    if (isSignalConnected(signal)) emit sent(bytes.toByteArray(), at);
}

void LinkTraffic::tellHeard(QByteArrayView bytes, const LinkTime& at) {
    static const QMetaMethod signal = QMetaMethod::fromSignal(&LinkTraffic::heard);
    if (isSignalConnected(signal)) emit heard(bytes.toByteArray(), at);
}

LinkTraffic& Traffic() {
    static LinkTraffic traffic;
    return traffic;
}
