#pragma once
// The i-th of many journal rows as jobs leave them: one adapter, seven
// receivers taking turns, each row's operation naming its number.
#include <QLatin1Char>
#include <QString>

#include "core/journal/Journal.h"

inline JournalRow SampleJournalRow(int i) {
    JournalRow r;
    r.program = QStringLiteral("test");
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.adapter = QStringLiteral("0403:6001:A1B2");
    r.receiver = QStringLiteral("V-SERLNK-KQ24 Ver.1.01");
    r.receiverId = QStringLiteral("1A2B-%1").arg(i % 7, 4, 10, QLatin1Char('0'));
    r.operation = QStringLiteral("row %1").arg(i);
    r.result = QStringLiteral("ok");
    return r;
}
