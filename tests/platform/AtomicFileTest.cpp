// Replacing a file: through links (and not through another user's link in a
// shared folder), the permissions of what it makes, what it says before and
// after a failure, and after a save that was killed half way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/AtomicFile.h"
#include "support/FileBytes.h"

namespace {

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}
QStringList entries(const QTemporaryDir& dir) {
    return entries(dir.path());
}
void put(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}
bool setOwner(const QString& path, uid_t uid) {
    return ::lchown(QFile::encodeName(path).constData(), uid, gid_t(-1)) == 0;
}

// Sets the umask for the life of the object.
class Umask {
  public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

constexpr uid_t kOtherUser = 65534;  // "nobody"

const char kRefused[] =
    "x.Csv is a symbolic link owned by another user in a shared folder; not followed";

// A link to another user's file, planted in a shared folder such as /tmp:
// followed only where the kernel's protected_symlinks rule would follow it,
// whatever the system's own setting. Whether the file it leads to is there
// or not, a refused save neither replaces nor creates it.
TEST(AtomicFile, ALinkInASharedFolderIsFollowedOnlyWhereTheSystemsRuleWould) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user can be made by root only";
    const uid_t me = ::geteuid();
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in a shared folder", 01777, me, kOtherUser, false},
        {"one's own link in a shared folder", 01777, me, me, true},
        {"the shared folder's owner's link", 01777, kOtherUser, kOtherUser, true},
        {"another user's link in a sticky folder only its owner writes", 01755, me, kOtherUser,
         true},
        {"another user's link in a world-writable folder that is not sticky", 0777, me, kOtherUser,
         true},
    };
    for (const auto& c : cases) {
        for (const bool targetThere : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (targetThere ? ", to a file" : ", to no file"));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString shared = dir.filePath("shared");
            const QString elsewhere = dir.filePath("elsewhere");
            ASSERT_TRUE(QDir().mkdir(shared) && QDir().mkdir(elsewhere));
            const QString target = elsewhere + "/victim.Csv";
            if (targetThere) put(target, "theirs");
            const QString link = shared + "/x.Csv";
            ASSERT_TRUE(QFile::link(target, link));
            ASSERT_TRUE(setOwner(link, c.linkOwner));
            ASSERT_TRUE(setOwner(shared, c.folderOwner));
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), c.folderMode), 0);

            QString checkWhy, writeWhy;
            EXPECT_EQ(AtomicFile::checkWritable(link, &checkWhy), c.followed);
            EXPECT_EQ(AtomicFile::write(link, "ours", &writeWhy), c.followed);
            EXPECT_TRUE(QFileInfo(link).isSymLink());
            if (c.followed) {
                EXPECT_EQ(FileBytes(target), "ours");
            } else {
                EXPECT_EQ(checkWhy, kRefused);
                EXPECT_EQ(writeWhy, kRefused);
                EXPECT_EQ(FileBytes(target), targetThere ? "theirs" : kNoFile);
                EXPECT_EQ(entries(elsewhere),
                          targetThere ? QStringList{"victim.Csv"} : QStringList{});
                EXPECT_EQ(entries(shared), QStringList{"x.Csv"});
            }
        }
    }
}

// The rule holds at every link of a chain: one's own link that leads to
// another user's link in a shared folder is refused there.
TEST(AtomicFile, TheRuleHoldsAtEveryLinkOfAChain) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user can be made by root only";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    put(dir.filePath("victim.Csv"), "theirs");
    ASSERT_TRUE(QFile::link(dir.filePath("victim.Csv"), shared + "/x.Csv"));
    ASSERT_TRUE(setOwner(shared + "/x.Csv", kOtherUser));
    ASSERT_TRUE(QFile::link(shared + "/x.Csv", dir.filePath("mine.Csv")));

    QString why;
    EXPECT_FALSE(AtomicFile::write(dir.filePath("mine.Csv"), "ours", &why));
    EXPECT_EQ(why, kRefused);
    EXPECT_EQ(FileBytes(dir.filePath("victim.Csv")), "theirs");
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
    EXPECT_EQ(FileBytes(target), "first");
    ASSERT_TRUE(AtomicFile::write(link, "second"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(FileBytes(target), "second");
}

void temporariesGo(const QString& fileName);

TEST(AtomicFile, TemporariesOfAKilledSaveGoWithTheNextSaveButNotThoseInUse) {
    for (const char* name : {"tool.Csv", "tool[1].Csv"}) {
        SCOPED_TRACE(name);
        temporariesGo(name);
    }
}

// A file name is no pattern: "[1]" in it is a part of the name.
void temporariesGo(const QString& fileName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(fileName);
    auto make = [&](const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half a table");
    };
    const QString dot = '.' + fileName;
    make(dot + ".a1B2c3");      // left by a killed save
    make(dot + ".keep");        // not our pattern
    make(".other.Csv.Zz9Yy8");  // another file's
    make(dot + ".busy42");      // a save still writing holds its lock
    const int busy = ::open(QFile::encodeName(dir.filePath(dot + ".busy42")).constData(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    ASSERT_TRUE(AtomicFile::write(path, "table"));
    ::close(busy);
    QStringList want{".other.Csv.Zz9Yy8", dot + ".busy42", dot + ".keep", fileName};
    want.sort();
    EXPECT_EQ(entries(dir), want);
    EXPECT_EQ(FileBytes(path), "table");
}

// What a save says before it begins (a table read asks before it reads 70
// keys) and when it fails, in words that follow "cannot write <name>: ".
TEST(AtomicFile, CheckAndWriteSayWhyAFileCannotBeWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    put(dir.filePath("ok.Csv"), "old");
    put(dir.filePath("ro.Csv"), "old");
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("ro.Csv"), QFile::ReadOwner));
    put(dir.filePath("plain"), "a file, not a folder");
    ASSERT_TRUE(QDir().mkdir(dir.filePath("folder.Csv")));
    const struct {
        const char* path;
        QString why;  // empty: writable
    } cases[] = {
        {"new.Csv", {}},
        {"ok.Csv", {}},
        {"ro.Csv", "the file is read-only"},
        {"folder.Csv", "it is a folder"},
        {"missing/new.Csv", "the folder " + dir.filePath("missing") + " does not exist"},
        {"plain/new.Csv", dir.filePath("plain") + " is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = dir.filePath(c.path);
        const QByteArray before = FileBytes(path);
        QString checkWhy, writeWhy;
        EXPECT_EQ(AtomicFile::checkWritable(path, &checkWhy), c.why.isEmpty());
        EXPECT_EQ(checkWhy, c.why);
        if (c.why.isEmpty()) continue;
        EXPECT_FALSE(AtomicFile::write(path, "new", &writeWhy));
        EXPECT_EQ(writeWhy, c.why);
        EXPECT_EQ(FileBytes(path), before);
    }
    EXPECT_EQ(entries(dir), (QStringList{"ok.Csv", "plain", "ro.Csv"}));  // no temporary left
}

// Under any umask a new file is never writable by others; in a folder only
// its owner may enter (as the tool makes its own folders) it is the
// owner's alone; a replaced file keeps the mode it had.
TEST(AtomicFile, PermissionsOfNewAndReplacedFiles) {
    const struct {
        const char* name;
        mode_t umask;
        mode_t folderMode;
        int oldMode;  // -1: no file yet
        mode_t expected;
    } cases[] = {
        {"new, umask 000", 000, 0755, -1, 0644},
        {"new, umask 022", 022, 0755, -1, 0644},
        {"new, umask 077", 077, 0755, -1, 0600},
        {"new in a private folder, umask 000", 000, 0700, -1, 0600},
        {"replaced, umask 000", 000, 0755, 0640, 0640},
        {"replaced, writable by all as its owner chose", 022, 0755, 0666, 0666},
        {"replaced in a private folder", 000, 0700, 0644, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.filePath("f");
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        const QString path = folder + "/table.Csv";
        if (c.oldMode >= 0) {
            put(path, "old");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.oldMode)), 0);
        }
        {
            Umask mask(c.umask);
            ASSERT_TRUE(AtomicFile::write(path, "new"));
        }
        EXPECT_EQ(modeOf(path), c.expected) << std::oct << modeOf(path);
        EXPECT_EQ(FileBytes(path), "new");
    }
}

}  // namespace
