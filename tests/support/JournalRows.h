#pragma once
// The rows of the journal of changes that a test's program wrote, once every
// row recorded in the background has gone in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Ways of making the journal at `path` impossible to write, which every
// program that records changes must survive.
struct SpoiledJournal {
    const char* name;
    void (*spoil)(const QString& path);
};
inline const SpoiledJournal kSpoiledJournals[] = {
    {"a folder where the file should be", [](const QString& path) { QDir().mkpath(path); }},
    // (A file that is no database at all is moved aside and a new journal
    // begun; one that begins as a database is left for repair.)
    {"a damaged database",
     [](const QString& path) {
         QDir().mkpath(QFileInfo(path).path());
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray("SQLite format 3", 16) + QByteArray(8176, 'x'));
     }},
};
