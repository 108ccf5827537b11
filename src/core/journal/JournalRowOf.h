#pragma once
// One journal row from a query of the local journal or of the journal
// server. Both select the same columns in the same order: the time as ISO
// text with milliseconds, program, port, adapter, receiver, receiver id,
// operation, file, SHA-256, result, uid, station and the station's own row
// number.
#include <QSqlQuery>
#include <QVariant>

#include "core/journal/Journal.h"

inline JournalRow JournalRowOf(const QSqlQuery& q) {
    JournalRow r;
    r.time = QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
    r.program = q.value(1).toString();
    r.port = q.value(2).toString();
    r.adapter = q.value(3).toString();
    r.receiver = q.value(4).toString();
    r.receiverId = q.value(5).toString();
    r.operation = q.value(6).toString();
    r.file = q.value(7).toString();
    r.sha256 = q.value(8).toString();
    r.result = q.value(9).toString();
    r.uid = q.value(10).toString();
    r.station = q.value(11).toString();
    r.localId = q.value(12).toLongLong();
    return r;
}
