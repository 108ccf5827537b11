// The folders the tool makes: the tool's own under ~/.config and
// ~/.local/state for their user alone whatever the umask, folders made in a
// private folder private too, and anywhere else as the umask says.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/Folders.h"

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

TEST(Folders, EachFolderMadeGetsTheModeItsPlaceCallsFor) {
    const mode_t saved = ::umask(0);
    const struct {
        const char* name;
        bool makePrivate;
        mode_t parentMode;
        mode_t expected;  // of each folder made
    } cases[] = {
        {"the tool's own folder, in a home others may enter", true, 0755, 0700},
        {"a folder in a private one (Dat in ~/.config/...)", false, 0700, 0700},
        {"a folder elsewhere (Dat beside a copy of the tool)", false, 0755, 0777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString parent = dir.filePath("home");
        ASSERT_TRUE(QDir().mkdir(parent));
        ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), c.parentMode), 0);
        const QString path = parent + "/.config/vserlnk/vserlnk-tool";
        QString why;
        ASSERT_TRUE(c.makePrivate ? Folders::makePrivate(path, &why) : Folders::make(path, &why))
            << why.toStdString();
        EXPECT_EQ(modeOf(parent), c.parentMode);  // what was there stays as it was
        for (const QString& made : {parent + "/.config", parent + "/.config/vserlnk", path})
            EXPECT_EQ(modeOf(made), c.expected)
                << made.toStdString() << " " << std::oct << modeOf(made);
        // Made already: nothing changes, and it is no failure.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0750), 0);
        EXPECT_TRUE(Folders::makePrivate(path));
        EXPECT_EQ(modeOf(path), mode_t(0750));
    }
    ::umask(saved);
}

}  // namespace
