#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "core/error.h"
#include "core/private_dir.h"

using namespace tessavo;

namespace {

struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Sets an environment variable for its lifetime (and puts the old value back).
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (m_old.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_old);
    }

private:
    const char* m_name;
    QByteArray m_old;
};

}  // namespace

TEST(PrivateFolder, IsMadeOrCheckedSoThatOnlyTheUserReachesIt)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        std::function<void(const QString&)> prepare;
        bool accepted;
    } cases[] = {
        {"missing: created", [](const QString&) {}, true},
        {"open to others: tightened",
         [](const QString& p) {
             QDir().mkpath(p);
             ::chmod(QFile::encodeName(p).constData(), 0777);
         },
         true},
        {"a file of that name", [](const QString& p) { QFile(p).open(QIODevice::WriteOnly); },
         false},
        {"a link to a private folder",
         [&dir](const QString& p) {
             QDir().mkpath(dir.filePath(QStringLiteral("target")));
             QFile::link(dir.filePath(QStringLiteral("target")), p);
         },
         false},
        // Only root can give a folder away; as another user the row checks nothing new.
        {"a folder of another user",
         [](const QString& p) {
             QDir().mkpath(p);
             if (::geteuid() == 0) {
                 EXPECT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
             }
         },
         ::geteuid() != 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("p%1").arg(++n));
        c.prepare(path);
        if (c.accepted) {
            EXPECT_NO_THROW(ensurePrivateFolder(path));
            const struct stat st = statOf(path);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
        } else {
            try {
                ensurePrivateFolder(path);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(path)))
                    << e.message().toStdString();
            }
        }
    }
}

TEST(PrivateFolder, RuntimeFolderBelongsToTheSystemsUserNotToUSER)
{
    QTemporaryDir runtime;  // created 0700: the user's own
    ASSERT_TRUE(runtime.isValid());
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    {
        EnvGuard user("USER", "somebody-else");
        EnvGuard xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        EXPECT_EQ(systemUserName(), QString::fromLocal8Bit(entry->pw_name));
        EXPECT_EQ(privateRuntimeFolder(), runtime.filePath(QStringLiteral("tessavo")));
    }
    {
        // Without a usable XDG_RUNTIME_DIR (missing, or open to others): a folder in the
        // user's own data folder, private all the same, never in the shared temporary
        // folder, where another user could take its name first.
        QTemporaryDir open;
        ::chmod(QFile::encodeName(open.path()).constData(), 0755);
        const QString fallback =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            QStringLiteral("/Quenlor/Tessavo/run");
        const QString sharedName =
            QDir::tempPath() + QStringLiteral("/tessavo-%1").arg(::geteuid());
        if (::geteuid() == 0 && !QFileInfo::exists(sharedName)) {
            // What another user would do: take the old name in the shared folder first.
            ASSERT_TRUE(QDir().mkdir(sharedName));
            ASSERT_EQ(::chown(QFile::encodeName(sharedName).constData(), 65534, 65534), 0);
        }
        for (const QByteArray& value : {QByteArray(), QFile::encodeName(open.path())}) {
            EnvGuard user("USER", QByteArray());
            EnvGuard xdg("XDG_RUNTIME_DIR", value);
            const QString folder = privateRuntimeFolder();
            EXPECT_EQ(folder, fallback);
            const struct stat st = statOf(folder);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
        }
        if (::geteuid() == 0 && statOf(sharedName).st_uid == 65534)
            QDir().rmdir(sharedName);
    }
}

// A private folder protects nothing inside a folder where others may rename things: each
// folder above must belong to root or the user and be closed to others unless sticky.
TEST(PrivateFolder, AFolderAboveThatOthersCanChangeIsRefused)
{
    const std::pair<mode_t, bool> cases[] = {
        {0755, true}, {01777, true}, {0777, false}, {0775, false}, {0757, false}};
    for (const auto& [mode, accepted] : cases) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        const QString above = dir.filePath(QStringLiteral("above"));
        ASSERT_TRUE(QDir().mkpath(above + QStringLiteral("/middle")));
        ASSERT_EQ(::chmod(QFile::encodeName(above).constData(), mode), 0);
        const QString folder = above + QStringLiteral("/middle/own");
        QString message;
        try {
            ensurePrivateFolder(folder);
        } catch (const Error& e) {
            message = e.message();
        }
        if (accepted) {
            EXPECT_EQ(message, QString());
            EXPECT_EQ(statOf(folder).st_mode & 0777, 0700u);
        } else {
            EXPECT_EQ(message, QStringLiteral("文件夹 %1 不是当前用户的私有文件夹：上级文件夹 %2 "
                                              "可被其他用户写入")
                                   .arg(folder, above));
            EXPECT_FALSE(QFileInfo::exists(folder));  // nothing was made there
        }
        ::chmod(QFile::encodeName(above).constData(), 0700);
    }
}
