// Reading a small file whole: the limit holds for files that tell their size
// and for those that never end, and a failure says the system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "platform/SmallFile.h"

namespace {

constexpr qint64 kLimit = 100;

struct SmallFileCase {
    const char* name;
    QByteArray content;  // written to a file in a fresh folder
    SmallFile::Status status;
};
// Named in test listings by its name, not its bytes.
void PrintTo(const SmallFileCase& c, std::ostream* os) {
    *os << c.name;
}

class SmallFileRead : public ::testing::TestWithParam<SmallFileCase> {};

TEST_P(SmallFileRead, TakesUpToTheLimitAndNoMore) {
    const SmallFileCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("file");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.content);
    f.close();
    const SmallFile read = ReadSmallFile(path, kLimit);
    EXPECT_EQ(read.status, c.status);
    if (read.ok()) {
        EXPECT_EQ(read.bytes, c.content);
    }
    EXPECT_TRUE(read.why.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallFileRead,
                         ::testing::Values(SmallFileCase{"Empty", {}, SmallFile::Status::Read},
                                           SmallFileCase{"AtTheLimit", QByteArray(kLimit, 'x'),
                                                         SmallFile::Status::Read},
                                           SmallFileCase{"OneByteOver", QByteArray(kLimit + 1, 'x'),
                                                         SmallFile::Status::TooLarge}),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard input that never ends (a device that tells no size) stops one
// byte past the limit.
TEST(SmallFileEndless, StopsOneBytePastTheLimit) {
    QFile zero(QStringLiteral("/dev/zero"));
    ASSERT_TRUE(zero.open(QIODevice::ReadOnly));
    const SmallFile read = ReadSmallFile(zero, kLimit);
    EXPECT_EQ(read.status, SmallFile::Status::TooLarge);
    EXPECT_EQ(read.bytes.size(), kLimit + 1);
}

// A path that leads to something other than a file is refused at once,
// with what it is: a named pipe nobody writes to would hold the program in
// open() for good, where no signal ends it.
TEST(SmallFileKinds, OnlyARegularFileIsReadByItsPath) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("table.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        QString path;
        QString why;
    } cases[] = {
        {fifo, QStringLiteral("a named pipe, not a file")},
        {QStringLiteral("/dev/zero"), QStringLiteral("a device, not a file")},
        {dir.path(), QString::fromLocal8Bit(std::strerror(EISDIR))},
        {dir.filePath(QStringLiteral("missing")), QString::fromLocal8Bit(std::strerror(ENOENT))},
    };
    for (const auto& c : cases) {
        const SmallFile read = ReadSmallFile(c.path, kLimit);
        EXPECT_EQ(read.status, SmallFile::Status::Failed) << c.path.toStdString();
        EXPECT_EQ(read.why, c.why) << c.path.toStdString();
    }
}

// A pipe read to its end, from the other end's writes.
TEST(SmallFilePipe, IsReadToItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "KC:01\r\n", 7), 7);
    ::close(fds[1]);
    QFile in;
    ASSERT_TRUE(in.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const SmallFile read = ReadSmallFile(in, kLimit);
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.bytes, QByteArray("KC:01\r\n"));
}

TEST(SmallFileFailure, SaysTheSystemsReason) {
    QTemporaryDir dir;
    const SmallFile missing = ReadSmallFile(dir.filePath("none"), kLimit);
    EXPECT_EQ(missing.status, SmallFile::Status::Failed);
    EXPECT_EQ(missing.why, QStringLiteral("No such file or directory"));
    const SmallFile folder = ReadSmallFile(dir.path(), kLimit);
    EXPECT_EQ(folder.status, SmallFile::Status::Failed);
    EXPECT_EQ(folder.why, QStringLiteral("Is a directory"));
}

}  // namespace
