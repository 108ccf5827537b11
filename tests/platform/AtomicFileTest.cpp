// Replacing a file: through links, and after a save that was killed half way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/AtomicFile.h"

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}
QStringList entries(const QTemporaryDir& dir) {
    return QDir(dir.path())
        .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(AtomicFile, ALinkToAFileNotYetThereCreatesItWhereTheLinkPoints) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("data"));
    const QString target = dir.filePath("data/table.Csv");
    const QString link = dir.filePath("table.Csv");
    // A relative link, followed from the folder it stands in.
    ASSERT_EQ(::symlink("data/table.Csv", QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(AtomicFile::write(link, "first"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(target), "first");
    ASSERT_TRUE(AtomicFile::write(link, "second"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(target), "second");
}

TEST(AtomicFile, TemporariesOfAKilledSaveGoWithTheNextSaveButNotThoseInUse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("tool.Csv");
    auto make = [&](const char* name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half a table");
    };
    make(".tool.Csv.a1B2c3");   // left by a killed save
    make(".tool.Csv.keep");     // not our pattern
    make(".other.Csv.Zz9Yy8");  // another file's
    make(".tool.Csv.busy42");   // a save still writing holds its lock
    const int busy =
        ::open(QFile::encodeName(dir.filePath(".tool.Csv.busy42")).constData(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    ASSERT_TRUE(AtomicFile::write(path, "table"));
    ::close(busy);
    EXPECT_EQ(entries(dir),
              (QStringList{".other.Csv.Zz9Yy8", ".tool.Csv.busy42", ".tool.Csv.keep", "tool.Csv"}));
    EXPECT_EQ(readAll(path), "table");
}

}  // namespace
