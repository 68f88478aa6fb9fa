// Files written into a shared temporary folder: the user's own folder and files that
// are created anew, never through a link or over a file that someone placed there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/error.h"
#include "core/private_temp.h"

using namespace tessavo;

namespace {

// A file that cannot be opened gives a marker instead of empty bytes, so a missing file cannot
// pass for an empty one and the marker shows up in the failed comparison.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// lstat looks at the entry itself, so for a link this is not the mode of its target. The mask
// keeps the nine permission bits: a folder's 040700 becomes 0700. If lstat fails, the zeroed
// struct makes the result 0.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 0777;
}

}  // namespace

TEST(PrivateTemp, FolderIsCreatedClosedToOthersAndReused)
{
    QTemporaryDir temp;
    const QString folder = privateTempFolder(temp.path());
    EXPECT_TRUE(folder.startsWith(temp.path() + QLatin1Char('/')));
    EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // absolutePath() drops the trailing slash, with which lstat would follow a link of that name.
    EXPECT_EQ(modeOf(QDir(folder).absolutePath()), mode_t(0700));
    // The second call meets the folder made by the first and must accept it.
    EXPECT_EQ(privateTempFolder(temp.path()), folder);
}

TEST(PrivateTemp, AFolderOthersCouldReachIsRefused)
{
    struct Case {
        const char* why;
        std::function<void(const QString& path, const QString& elsewhere)> plant;
    };
    const Case cases[] = {
        {"a link to a folder elsewhere",
         [](const QString& path, const QString& elsewhere) {
             ASSERT_TRUE(QFile::link(elsewhere, path));
         }},
        {"a folder open to everyone",
         [](const QString& path, const QString&) {
             ASSERT_TRUE(QDir().mkdir(path));
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
         }},
        {"a plain file", [](const QString& path, const QString&) { writeFile(path, "x"); }},
        {"a folder of another user",
         [](const QString& path, const QString&) {
             ASSERT_TRUE(QDir().mkdir(path));
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
             // The group stays as it is (-1). GTEST_SKIP returns from this lambda alone, so the
             // loop has to ask IsSkipped() before it checks anything.
             if (::chown(QFile::encodeName(path).constData(), ::geteuid() + 4242, -1) != 0)
                 GTEST_SKIP() << "only root can give a folder away";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir temp, elsewhere;
        ASSERT_TRUE(QDir().mkpath(elsewhere.path()));
        // The obstacle must sit at the very path that privateTempFolder will choose, e.g.
        // Tessavo-1000 for user id 1000; under another name it would not be in the way and nothing
        // would be thrown.
        const QString path =
            QDir(temp.path()).filePath(QStringLiteral("Tessavo-%1").arg(::geteuid()));
        c.plant(path, elsewhere.path());
        if (::testing::Test::IsSkipped())
            continue;
        EXPECT_THROW(privateTempFolder(temp.path()), Error);
        // For the link row: the refusal has to come before anything is written through the link.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    }
}

TEST(PrivateTemp, NewFileIsNeverWrittenThroughALinkOrOverAFile)
{
    QTemporaryDir temp;
    const QString dir = temp.path() + QLatin1Char('/');
    const QString target = dir + QStringLiteral("target");

    // A dangling link: its target is not created.
    ASSERT_TRUE(QFile::link(target, dir + QStringLiteral("link")));
    EXPECT_FALSE(createNewFile(dir + QStringLiteral("link"), "page"));
    EXPECT_FALSE(QFileInfo::exists(target));

    // A file of another content stays as it was.
    writeFile(dir + QStringLiteral("planted"), "planted");
    EXPECT_FALSE(createNewFile(dir + QStringLiteral("planted"), "page"));
    EXPECT_EQ(readAll(dir + QStringLiteral("planted")), QByteArray("planted"));

    // A free name gets exactly the bytes, for the user alone.
    EXPECT_TRUE(createNewFile(dir + QStringLiteral("new.html"), "page"));
    EXPECT_EQ(readAll(dir + QStringLiteral("new.html")), QByteArray("page"));
    EXPECT_EQ(modeOf(dir + QStringLiteral("new.html")), mode_t(0600));

    // False means that the name is taken; a parent folder that does not exist is a failure of
    // another kind and throws.
    EXPECT_THROW(createNewFile(dir + QStringLiteral("no/such/folder/x"), "page"), Error);
}
