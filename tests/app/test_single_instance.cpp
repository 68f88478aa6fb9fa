#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "app/single_instance.h"
#include "core/private_dir.h"

using tessavo::SingleInstance;

namespace {

QString probePath()
{
    return QStringLiteral(TESSAVO_PROBE_PATH);
}

// Starts a probe and waits for its first line.
std::unique_ptr<QProcess> startProbe(const QString& program, const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    p->start(program, args);
    EXPECT_TRUE(p->waitForStarted(5000));
    return p;
}

QString firstLine(QProcess& p)
{
    if (!p.canReadLine())
        p.waitForReadyRead(10000);
    return QString::fromUtf8(p.readLine()).trimmed();
}

QString uniqueName()
{
    return QStringLiteral("probe_%1").arg(QCoreApplication::applicationPid());
}

}  // namespace

TEST(SingleInstance, IdentityKeepsOnlyLettersDigitsAndUnderscores)
{
    EXPECT_EQ(SingleInstance::identityFor(QStringLiteral("Tessavo.exe")),
              QStringLiteral("Tessavo_exe"));
    EXPECT_EQ(SingleInstance::identityFor(QStringLiteral("tessavo 2 (copy)-x_y")),
              QStringLiteral("tessavo_2__copy__x_y"));
    EXPECT_EQ(SingleInstance::identityFor(QStringLiteral("断线.exe")), QStringLiteral("___exe"));
}

TEST(SingleInstance, SecondCopyHandsOverItsArgumentsAndEnds)
{
    const QString name = uniqueName() + QStringLiteral("_a");
    auto first = startProbe(probePath(), {name});
    ASSERT_EQ(firstLine(*first), QStringLiteral("serving"));

    QProcess second;
    second.start(probePath(), {name, QStringLiteral("--admin"), QStringLiteral("x")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()).trimmed(),
              QStringLiteral("handed over"));
    EXPECT_EQ(firstLine(*first), QStringLiteral("received --admin x"));
    first->kill();
    first->waitForFinished();
}

TEST(SingleInstance, AStaleServerLeftByACrashDoesNotBlockTheNextStart)
{
    const QString name = uniqueName() + QStringLiteral("_b");
    auto crashed = startProbe(probePath(), {name});
    ASSERT_EQ(firstLine(*crashed), QStringLiteral("serving"));
#ifdef _WIN32
    crashed->kill();  // TerminateProcess: no clean-up at all
#else
    ::kill(static_cast<pid_t>(crashed->processId()), SIGKILL);  // no clean-up at all
#endif
    crashed->waitForFinished();

    auto next = startProbe(probePath(), {name});
    EXPECT_EQ(firstLine(*next), QStringLiteral("serving"));
    next->kill();
    next->waitForFinished();
}

TEST(SingleInstance, AnotherExecutableNameRunsIndependently)
{
    const QString name = uniqueName() + QStringLiteral("_c");
    auto first = startProbe(probePath(), {name});
    ASSERT_EQ(firstLine(*first), QStringLiteral("serving"));
    auto other = startProbe(probePath(), {name + QStringLiteral("_renamed")});
    EXPECT_EQ(firstLine(*other), QStringLiteral("serving"));
    for (auto* p : {first.get(), other.get()}) {
        p->kill();
        p->waitForFinished();
    }
}

#ifndef _WIN32  // on Windows the server is a named pipe, named after the user
TEST(SingleInstance, LockAndSocketLieInTheUsersPrivateFolder)
{
    const QString folder = tessavo::privateRuntimeFolder();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    const QString name = uniqueName() + QStringLiteral("_d");
    SingleInstance mine(name, folder);
    EXPECT_EQ(mine.lockFilePath(), folder + QStringLiteral("/") + name + QStringLiteral(".lock"));
    EXPECT_EQ(mine.serverName(), folder + QStringLiteral("/") + name + QStringLiteral(".sock"));
    ASSERT_TRUE(mine.tryServe({}));
    EXPECT_TRUE(QFileInfo::exists(mine.lockFilePath()));
    EXPECT_TRUE(QFileInfo::exists(mine.serverName()));

    // Another user's copy has a private folder of its own and serves as well.
    QTemporaryDir otherUsersFolder;
    SingleInstance theirs(name, otherUsersFolder.path());
    EXPECT_TRUE(theirs.tryServe({}));
    // A second copy of the same user does not.
    SingleInstance second(name, folder);
    EXPECT_FALSE(second.tryServe({}));
}
#endif
