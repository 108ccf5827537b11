#pragma once
// The rows of the journal of changes that a test's program wrote, once every
// row recorded in the background has gone in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include "core/journal/Journal.h"

inline QList<JournalRow> JournalRows(const QString& file = Journal::path()) {
    Journal::waitForWrites();
    QString why;
    const std::optional<QList<JournalRow>> rows = Journal::read({}, &why, file);
    EXPECT_TRUE(rows) << why.toStdString();
    return rows.value_or(QList<JournalRow>());
}

// "operation | result" of each row, for a compact comparison.
inline QStringList JournalSummary(const QString& file = Journal::path()) {
    QStringList out;
    for (const JournalRow& r : JournalRows(file)) out << r.operation + " | " + r.result;
    return out;
}
