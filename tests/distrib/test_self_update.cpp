// The upgrade's files on the user's machine: the private folder, the download's place
// and the replacer that is written out and started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <iostream>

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

// The download never lies in a folder that others share (TEMP may be one): it goes to
// "upgrade" in the configuration folder, closed to everyone else.
TEST(UpgradeFolder, IsAPrivateFolderInsideTheConfigurationFolder)
{
    QTemporaryDir home, temp;
    EnvGuard data("XDG_DATA_HOME", home.filePath(QStringLiteral("data")));
    EnvGuard t1("TEMP", temp.path()), t2("TMP", temp.path());
    const QString expected = home.filePath(QStringLiteral("data/Quenlor/Tessavo/upgrade/"));
    for (const auto mode : {0700, 0755, 0777}) {
        SCOPED_TRACE(mode);
        if (QFileInfo::exists(expected)) {
            ASSERT_EQ(::chmod(QFile::encodeName(expected).constData(), mode), 0);
        }
        EXPECT_EQ(upgradeFolder(), expected);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(expected).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

// A private folder inside a folder where others may rename things protects nothing: every
// folder above it must belong to root or the user and be closed to others' writes unless
// sticky, also behind a link.
TEST(UpgradeFolder, AnAncestorThatOthersCanChangeIsRefused)
{
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;  // of the folder above the configuration folder
        bool throughLink;
        QString refusal;  // empty: accepted
    };
    const uid_t me = ::geteuid();
    const Case cases[] = {
        {"closed", 0755, me, false, {}},
        {"sticky and open to all", 01777, me, false, {}},
        {"open to all", 0777, me, false, QStringLiteral("可被其他用户写入")},
        {"open to the group", 0775, me, false, QStringLiteral("可被其他用户写入")},
        {"open to all, behind a link", 0777, me, true, QStringLiteral("可被其他用户写入")},
        {"another user's", 0755, 65534, false, QStringLiteral("属于另一个用户")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != me && me != 0) {
            std::cout << "[  SKIPPED ] " << c.what << ": only root can give a folder away\n";
            continue;
        }
        QTemporaryDir root;
        const QString shared = root.filePath(QStringLiteral("shared"));
        ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/data")));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), c.mode), 0);
        if (c.owner != me) {
            ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), c.owner, c.owner), 0);
        }
        QString data = shared + QStringLiteral("/data");
        if (c.throughLink) {
            const QString link = root.filePath(QStringLiteral("link"));
            ASSERT_TRUE(QFile::link(data, link));
            data = link;
        }
        EnvGuard env("XDG_DATA_HOME", data);
        QString message;
        try {
            upgradeFolder();
        } catch (const Error& e) {
            message = e.message();
        }
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(message, QString());
        } else {
            EXPECT_TRUE(message.contains(c.refusal)) << message.toStdString();
            EXPECT_TRUE(message.contains(shared)) << message.toStdString();
        }
        ::chmod(QFile::encodeName(shared).constData(), 0700);
    }
}

// Another local user who creates the old shared download folder first (TEMP/Tessavo-<uid>)
// keeps nobody from upgrading any more. Needs root, to act as that other user.
TEST(UpgradeFolder, AnotherUsersFolderInTheTemporaryFolderDoesNotMatter)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
        GTEST_SKIP() << "needs root and runuser to act as a second user (nobody)";
    QTemporaryDir home, temp;
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 01777), 0);
    const QString planted = temp.filePath(QStringLiteral("Tessavo-%1").arg(::geteuid()));
    ASSERT_EQ(QProcess::execute(
                  QStringLiteral("runuser"),
                  {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                   QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("777"), planted}),
              0);
    ASSERT_EQ(QFileInfo(planted).ownerId(), 65534u);
    EnvGuard data("XDG_DATA_HOME", home.filePath(QStringLiteral("data")));
    EnvGuard t1("TEMP", temp.path()), t2("TMP", temp.path());
    QString folder;
    EXPECT_NO_THROW(folder = upgradeFolder());
    EXPECT_TRUE(folder.startsWith(home.path())) << folder.toStdString();
    EXPECT_TRUE(QDir(planted).isEmpty());
}

// The program closes for an upgrade only when the replacer can do its work there.
TEST(ReplaceableExecutable, AFolderThatTakesNoNewFileIsRefused)
{
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("tessavo"));
    writeBytes(exe, "the program");
    EXPECT_NO_THROW(checkReplaceable(exe, 100));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("tessavo")});  // the probe is gone again

    // Not even root can create a file in /proc; otherwise a folder without write access.
    QString refused = QStringLiteral("/proc/tessavo");
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
        refused = exe;
    }
    QString message;
    try {
        checkReplaceable(refused, 100);
    } catch (const Error& e) {
        message = e.message();
    }
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    EXPECT_TRUE(message.startsWith(
        QStringLiteral("无法在程序所在的文件夹“%1”中写入文件").arg(QFileInfo(refused).path())))
        << message.toStdString();

    // A disk without room for the new program.
    message.clear();
    try {
        checkReplaceable(exe, qint64(1) << 62);
    } catch (const Error& e) {
        message = e.message();
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("磁盘空间不足"))) << message.toStdString();
}

// The old program, started again after a failed replacement, says why from the log.
TEST(UpgradeFailure, TheReasonComesFromTheReplacersLog)
{
    QTemporaryDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"Failed to delete existing dest file.", "程序文件一直被占用"},
        {"Failed to copy source file to the dest.", "无法写入新程序"},
        {"The source file is not the verified download.", "下载的新程序在检查之后被改动过"},
        {"The specified source file is not found.", "下载的新程序不见了"},
    };
    const QString log = dir.filePath(QStringLiteral("copy_and_run.log"));
    EXPECT_EQ(upgradeFailureReason(dir.path()), QStringLiteral("升级程序没有留下记录"));
    for (const auto& [line, reason] : cases) {
        SCOPED_TRACE(line);
        writeBytes(log, QByteArray("Param 1: a\r\nParam 2: b\r\n") + line +
                            "\r\nStarting the old program again.\r\n");
        EXPECT_TRUE(upgradeFailureReason(dir.path()).startsWith(QString::fromUtf8(reason)));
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
TEST_F(SelfUpdateFiles, TheReplacerIsStartedWithTheTwoPathsAndTheVerifiedDigest)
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
    const QString digest = fileSha256(downloaded);
    // printf 'new build' | sha256sum
    EXPECT_EQ(digest,
              QStringLiteral("9893f46b04f2b89047dac4860978f401114b41f20aedf9abac1a7bb218496321"));
    RunReplacer(downloaded, exe, digest, script);
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(record); }));
    const QStringList lines = QString::fromUtf8(readBytes(record)).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7) << lines.join('|').toStdString();
    EXPECT_EQ(lines.mid(0, 5), (QStringList{QStringLiteral("3"), downloaded, exe, digest,
                                            QDir(folder).canonicalPath()}));
    // A session of its own, apart from the program's (and its terminal's).
    EXPECT_GT(lines[5].toLongLong(), 0);
    EXPECT_NE(lines[5].toLongLong(), static_cast<long long>(::getsid(0)));
    EXPECT_EQ(lines[6], QString());
}

TEST_F(SelfUpdateFiles, AReplacerThatCannotStartIsAnError)
{
    // Not a program: the system refuses it, and the caller learns it.
    EXPECT_THROW(startReplacer(dir.filePath(QStringLiteral("missing")), QStringLiteral("a"),
                               QStringLiteral("b"), QStringLiteral("c")),
                 Error);
}

TEST(EmbeddedReplacer, IsThereToBeWrittenOut)
{
    EXPECT_GT(embeddedReplacer().size(), 1000);
}
