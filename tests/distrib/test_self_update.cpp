// The upgrade's files on the user's machine: the private folder, the download's place
// and the replacer that is written out and started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/error.h"
#include "distrib/file_lib_fixture.h"
#include "distrib/replacer_resource.h"
#include "distrib/self_update.h"
#include "distrib/signing_fixture.h"

using namespace tessavo;
using namespace tessavo::distrib;
using tessavo::filelibtest::eventually;
using tessavo::signingtest::readBytes;
using tessavo::signingtest::writeBytes;

namespace {

// Sets or removes an environment variable for the lifetime of the object.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::optional<QString>& value)
        : m_name(name),
          m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

const QByteArray kReplacer = "#!/bin/sh\n# the replacer as this build carries it\n";

class SelfUpdateFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("own/"));
        ASSERT_TRUE(QDir().mkpath(folder));
        replacerPath = folder + QString::fromLatin1(kReplacerFileName);
    }
    QTemporaryDir dir;
    QString folder;
    QString replacerPath;
};

}  // namespace

TEST(UpgradeFolder, IsAPrivateFolderInTempElseTmpElseTheSystemsOne)
{
    QTemporaryDir temp, tmp;
    const QString own = QStringLiteral("Tessavo-%1/").arg(::geteuid());
    struct Case {
        std::optional<QString> temp, tmp;
        QString expectedBase;
    } cases[] = {
        {temp.path(), tmp.path(), temp.path()},
        {std::nullopt, tmp.path(), tmp.path()},
        {QString(), tmp.path(), tmp.path()},
        {std::nullopt, std::nullopt, QDir::tempPath()},
    };
    for (const Case& c : cases) {
        EnvGuard t1("TEMP", c.temp), t2("TMP", c.tmp);
        const QString folder = upgradeFolder();
        EXPECT_EQ(folder, QDir(c.expectedBase).filePath(own));
        const QFileInfo info(folder);
        EXPECT_TRUE(info.isDir() && !info.isSymLink());
        EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::Permissions());
    }
}

TEST_F(SelfUpdateFiles, TheDownloadGoesUnderTheExecutablesNameAndNothingThereIsFollowed)
{
    const QString victim = dir.filePath(QStringLiteral("victim"));
    writeBytes(victim, "keep me");
    const QString exe = QStringLiteral("/opt/some where/tessavo");
    // A link planted under the name: removed, its target untouched.
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("tessavo")));
    EXPECT_EQ(prepareDownloadPath(folder, exe), folder + QStringLiteral("tessavo"));
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("tessavo")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("tessavo")));
    EXPECT_EQ(readBytes(victim), QByteArray("keep me"));
    // An earlier download is removed as well.
    writeBytes(folder + QStringLiteral("tessavo"), "old download");
    prepareDownloadPath(folder, exe);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("tessavo")));
}

// Whatever is found under the replacer's name, what runs holds exactly the embedded bytes.
TEST_F(SelfUpdateFiles, TheReplacerHoldsExactlyTheEmbeddedBytes)
{
    const QString victim = dir.filePath(QStringLiteral("victim"));
    struct Case {
        const char* name;
        std::function<void(const QString&)> plant;
        bool reused;
    } cases[] = {
        {"nothing there", [](const QString&) {}, false},
        {"other bytes", [](const QString& p) { writeBytes(p, "#!/bin/sh\necho planted\n"); },
         false},
        {"longer file with the same start",
         [](const QString& p) { writeBytes(p, kReplacer + "echo planted\n"); }, false},
        {"the same bytes", [](const QString& p) { writeBytes(p, kReplacer); }, true},
        {"link to a file with the same bytes",
         [&victim](const QString& p) {
             writeBytes(victim, kReplacer);
             ASSERT_TRUE(QFile::link(victim, p));
         },
         false},
        {"link to another file",
         [&victim](const QString& p) {
             writeBytes(victim, "keep me");
             ASSERT_TRUE(QFile::link(victim, p));
         },
         false},
        {"dangling link",
         [this](const QString& p) { ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), p)); }, false},
        {"folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p + "/inner")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(victim);
        c.plant(replacerPath);
        const ino_t before = inodeOf(replacerPath);
        // Held open, so that a new file cannot get the planted one's inode.
        const int held = ::open(QFile::encodeName(replacerPath).constData(), O_PATH | O_NOFOLLOW);
        const QByteArray victimBefore = readBytes(victim);

        EXPECT_EQ(writeReplacer(folder, kReplacer), replacerPath);

        const QFileInfo info(replacerPath);
        EXPECT_TRUE(info.isFile() && !info.isSymLink());
        EXPECT_EQ(readBytes(replacerPath), kReplacer);
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        EXPECT_EQ(info.permissions() & others, QFile::Permissions());
        EXPECT_TRUE(
            info.permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        EXPECT_EQ(inodeOf(replacerPath) == before, c.reused);
        EXPECT_EQ(readBytes(victim), victimBefore);  // a link's target is never written
        if (held >= 0)
            ::close(held);
        ASSERT_TRUE(QFile::remove(replacerPath));
    }
}

TEST_F(SelfUpdateFiles, WithoutEmbeddedBytesNothingIsWritten)
{
    EXPECT_THROW(writeReplacer(folder, QByteArray()), Error);
    EXPECT_FALSE(QFileInfo::exists(replacerPath));
}

// The replacer gets exactly two arguments, each one argument even with blanks, and no
// terminal: its standard streams are not the program's.
TEST_F(SelfUpdateFiles, TheReplacerIsStartedWithExactlyTheTwoPaths)
{
    const QString record = dir.filePath(QStringLiteral("record"));
    const QByteArray script =
        "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; "
        "[ -t 0 ] || [ -t 1 ] && echo terminal; pwd; ps -o sid= -p $$ | tr -d ' '; } > \"" +
        QFile::encodeName(record) + ".tmp\"\nmv \"" + QFile::encodeName(record) + ".tmp\" \"" +
        QFile::encodeName(record) + "\"\n";
    const QString downloaded = folder + QStringLiteral("tes savo");
    const QString exe = dir.filePath(QStringLiteral("my programs/tes savo"));
    writeBytes(downloaded, "new build");
    RunReplacer(downloaded, exe, script);
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(record); }));
    const QStringList lines = QString::fromUtf8(readBytes(record)).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6) << lines.join('|').toStdString();
    EXPECT_EQ(lines.mid(0, 4),
              (QStringList{QStringLiteral("2"), downloaded, exe, QDir(folder).canonicalPath()}));
    // A session of its own, apart from the program's (and its terminal's).
    EXPECT_GT(lines[4].toLongLong(), 0);
    EXPECT_NE(lines[4].toLongLong(), static_cast<long long>(::getsid(0)));
    EXPECT_EQ(lines[5], QString());
}

TEST_F(SelfUpdateFiles, AReplacerThatCannotStartIsAnError)
{
    // Not a program: the system refuses it, and the caller learns it.
    EXPECT_THROW(startReplacer(dir.filePath(QStringLiteral("missing")), QStringLiteral("a"),
                               QStringLiteral("b")),
                 Error);
}

TEST(EmbeddedReplacer, IsThereToBeWrittenOut)
{
    EXPECT_GT(embeddedReplacer().size(), 1000);
}
