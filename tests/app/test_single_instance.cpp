#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "app/single_instance.h"
#include "core/error.h"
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
    // A process's start under wine on a busy machine can take more than 10 s.
    if (!p.canReadLine())
        p.waitForReadyRead(30000);
    return QString::fromUtf8(p.readLine()).trimmed();
}

// Unique to this run, not only to this process: the lock files of probes that a test killed
// stay in the runtime folder, and wine gives a new run the same process ids as the last one.
QString uniqueName()
{
    static const QString name =
        QStringLiteral("probe_%1_%2")
            .arg(QCoreApplication::applicationPid())
            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    return name;
}

}  // namespace

TEST(SingleInstance, IdentityKeepsAsciiNamesAndTellsOtherCharactersApart)
{
    EXPECT_EQ(SingleInstance::identityFor(QStringLiteral("Tessavo.exe")),
              QStringLiteral("Tessavo_exe"));
    EXPECT_EQ(SingleInstance::identityFor(QStringLiteral("tessavo 2 (copy)-x_y")),
              QStringLiteral("tessavo_2__copy__x_y"));
    EXPECT_EQ(SingleInstance::identityFor(QStringLiteral("断线.exe")),
              QStringLiteral("~e696ad~e7babf_exe"));
}

// Two accounts on one PC whose names differ only in Chinese characters get two servers
// (on Windows the names are global; the key is the account's SID there).
TEST(SingleInstance, AccountsWhoseNamesDifferOnlyInChineseCharactersGetTwoServers)
{
    const QString identity = SingleInstance::identityFor(QStringLiteral("Tessavo.exe"));
    const QString first = SingleInstance::pipeNameFor(QStringLiteral("质检一班"), identity);
    const QString second = SingleInstance::pipeNameFor(QStringLiteral("质检二班"), identity);
    EXPECT_NE(first, second);
    EXPECT_EQ(SingleInstance::pipeNameFor(QStringLiteral("S-1-5-21-1004"), identity),
              QStringLiteral("tessavo-S_1_5_21_1004-Tessavo_exe"));
    // The key of this process names its account whatever the account is called.
    const QString key = tessavo::currentUserKey();
#ifdef _WIN32
    EXPECT_TRUE(key.startsWith(QStringLiteral("S-1-"))) << key.toStdString();
#else
    EXPECT_EQ(key, QString::number(::geteuid()));
#endif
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
    // A second copy of the same user does not: it hands over to the serving copy, which
    // answers from its event loop (a probe's; this test has none).
    mine.stopServing();
    auto serving = startProbe(probePath(), {name});
    ASSERT_EQ(firstLine(*serving), QStringLiteral("serving"));
    SingleInstance second(name, folder);
    EXPECT_FALSE(second.tryServe({}));
    serving->kill();
    serving->waitForFinished();
}
#endif

// A copy that is ending takes no start: the next copy serves as soon as it has let go.
TEST(SingleInstance, AStartWhileTheServingCopyEndsServesItself)
{
    const QString name = uniqueName() + QStringLiteral("_e");
    auto first = startProbe(probePath(), {name});
    ASSERT_EQ(firstLine(*first), QStringLiteral("serving"));
    QProcess ender;
    ender.start(probePath(), {name, QStringLiteral("--end")});
    ASSERT_TRUE(ender.waitForFinished(10000));
    EXPECT_EQ(firstLine(*first), QStringLiteral("received --end"));
    EXPECT_EQ(firstLine(*first), QStringLiteral("ending"));
    ASSERT_EQ(first->state(), QProcess::Running);  // still shutting down

    auto next = startProbe(probePath(), {name});
    EXPECT_EQ(firstLine(*next), QStringLiteral("serving"));
    for (auto* p : {first.get(), next.get()}) {
        p->kill();
        p->waitForFinished();
    }
}

#ifndef _WIN32  // kills the serving copy with a signal
// Starts handed to a copy that then ends before it served them are not lost: they are
// started again and serve once the copy has let go.
TEST(SingleInstance, StartsThatAnEndingCopyDidNotServeAreStartedAgain)
{
    const QString name = uniqueName() + QStringLiteral("_f");
    auto deaf = startProbe(probePath(), {name, QStringLiteral("--deaf")});
    ASSERT_EQ(firstLine(*deaf), QStringLiteral("serving"));
    QProcess second;
    second.start(probePath(), {name, QStringLiteral("again")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()).trimmed(),
              QStringLiteral("handed over"));
    EXPECT_EQ(firstLine(*deaf), QStringLiteral("ending"));

    // The start again is the serving copy now: its process holds the lock.
    SingleInstance probe(name, tessavo::privateRuntimeFolder());
    qint64 pid = 0;
    QString host, application;
    for (int i = 0;
         i < 100 && !(QLockFile(probe.lockFilePath()).getLockInfo(&pid, &host, &application) &&
                      pid != deaf->processId());
         ++i)
        QThread::msleep(50);
    ASSERT_NE(pid, 0) << "nobody serves";
    EXPECT_NE(pid, deaf->processId());
    EXPECT_FALSE(probe.tryServe({}));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    deaf->kill();
    deaf->waitForFinished();
}
#endif

// A start while the serving copy's event loop stands still (busy; or busy, then ending
// without running it again) has been written into the copy's socket but not read. It
// waits for the copy's answer instead of ending on the mere write: it reaches the copy,
// which acts on it, or, when the copy ends without reading it, serves by itself. Never
// is it lost.
TEST(SingleInstance, AStartThatABusyOrEndingCopyHasNotReadIsNeverLost)
{
    struct Case {
        const char* what;
        QStringList after;  // the busy copy's command after the block
        bool reachesTheCopy;
    };
    const Case cases[] = {
        {"busy for a while", {}, true},
        {"busy, then ending", {QStringLiteral("--end")}, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = uniqueName() + QStringLiteral("_i%1").arg(++number);
        QTemporaryDir dir;
        const QString release = dir.filePath(QStringLiteral("release"));
        auto first = startProbe(probePath(), {name});
        ASSERT_EQ(firstLine(*first), QStringLiteral("serving"));
        const QStringList block = QStringList{QStringLiteral("--block"), release} + c.after;
        QProcess blocker;
        blocker.start(probePath(), QStringList{name} + block);
        ASSERT_TRUE(blocker.waitForFinished(10000));
        EXPECT_EQ(firstLine(*first), QStringLiteral("received ") + block.join(QLatin1Char(' ')));
        ASSERT_EQ(firstLine(*first), QStringLiteral("blocked"));

        auto second = startProbe(probePath(), {name, QStringLiteral("again")});
        // The copy cannot answer while its event loop stands still.
        EXPECT_FALSE(second->waitForFinished(1000))
            << "the start ended without an answer: "
            << second->readAllStandardOutput().toStdString();
        QFile released(release);
        ASSERT_TRUE(released.open(QIODevice::WriteOnly));
        released.close();
        if (c.reachesTheCopy) {
            EXPECT_EQ(firstLine(*first), QStringLiteral("received again"));
            EXPECT_TRUE(second->state() == QProcess::NotRunning || second->waitForFinished(10000));
            EXPECT_EQ(second->exitCode(), 0);
            EXPECT_EQ(firstLine(*second), QStringLiteral("handed over"));
        } else {
            EXPECT_EQ(firstLine(*first), QStringLiteral("ending"));
            EXPECT_EQ(firstLine(*second), QStringLiteral("serving"));
        }
        for (auto* p : {first.get(), second.get()}) {
            p->kill();
            p->waitForFinished();
        }
    }
}

// A lock file that names this very process was left by an earlier process with the same
// id (wine gives ids again at once): it is taken over, the start is not silently ended.
TEST(SingleInstance, ALockNamingThisProcessIsALeftOver)
{
    QTemporaryDir folder;
    const QString name = uniqueName() + QStringLiteral("_g");
    SingleInstance mine(name, folder.path());
    QFile lock(mine.lockFilePath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QStringLiteral("%1\n%2\n%3\n")
                   .arg(QCoreApplication::applicationPid())
                   .arg(QCoreApplication::applicationName(), QSysInfo::machineHostName())
                   .toUtf8());
    lock.close();
    EXPECT_TRUE(mine.tryServe({}));
}

#ifndef _WIN32  // a POSIX sleep holds the lock
// A live process holds the lock and nobody answers: the start says so instead of ending
// without a word.
TEST(SingleInstance, ALockWhoseHolderNeverAnswersIsReported)
{
    QTemporaryDir folder;
    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    SingleInstance mine(uniqueName() + QStringLiteral("_h"), folder.path());
    QFile lock(mine.lockFilePath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QStringLiteral("%1\nsleep\n%2\n")
                   .arg(holder.processId())
                   .arg(QSysInfo::machineHostName())
                   .toUtf8());
    lock.close();
    mine.setAnswerWaitMs(500);
    try {
        mine.tryServe({});
        ADD_FAILURE() << "the start neither served nor reached a copy, and said nothing";
    } catch (const tessavo::Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("没有响应"))) << e.message().toStdString();
    }
    holder.kill();
    holder.waitForFinished();
}
#endif

namespace {

// A probe of the build STAMP, started with ARGS after NAME; its whole output once it ended.
QString runProbeOfBuild(const QString& name, const QString& stamp, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSAVO_PROBE_STAMP"), stamp);
    p.setProcessEnvironment(env);
    p.start(probePath(), QStringList{name} + args);
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

// A copy ends for an upgrade. Starts of the old build meanwhile (the user clicks the icon
// again) neither serve nor hold the old executable: they are kept, and the program that
// ends the upgrade (the new build, or the old one told that the upgrade failed) receives
// them. Once the announcement has run out, an old start serves as usual.
TEST(SingleInstance, StartsDuringAnUpgradeAreKeptForTheProgramThatEndsIt)
{
    struct Case {
        const char* what;
        const char* endingStamp;  // the start that ends the upgrade
        QStringList endingArgs;
        int announcedMs;
        bool kept;  // the old starts are kept (the announcement has not run out)
    };
    const Case cases[] = {
        {"the new build starts", "new", {}, 20000, true},
        {"the old build is told that the upgrade failed", "old", {"--upgrade-failed"}, 20000, true},
        {"the announcement runs out", "old", {}, 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = uniqueName() + QStringLiteral("_u%1").arg(n++);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSAVO_PROBE_STAMP"), QStringLiteral("old"));
        QProcess ending;
        ending.setProcessEnvironment(env);
        ending.start(probePath(), {name});
        ASSERT_EQ(firstLine(ending), QStringLiteral("serving"));
        EXPECT_EQ(runProbeOfBuild(name, QStringLiteral("old"),
                                  {QStringLiteral("--upgrade"), QStringLiteral("new"),
                                   QString::number(c.announcedMs)}),
                  QStringLiteral("handed over"));
        EXPECT_EQ(firstLine(ending),
                  QStringLiteral("received --upgrade new %1").arg(c.announcedMs));
        EXPECT_EQ(firstLine(ending), QStringLiteral("ending"));
        ASSERT_TRUE(ending.waitForFinished(10000));

        if (!c.kept) {
            // Too late for the upgrade: the old start serves by itself.
            auto late = startProbe(probePath(), {name});
            EXPECT_EQ(firstLine(*late), QStringLiteral("serving"));
            late->kill();
            late->waitForFinished();
            continue;
        }
        // Two clicks on the old program while the replacer works.
        for (const char* click : {"click1", "click2"})
            EXPECT_EQ(runProbeOfBuild(name, QStringLiteral("old"), {QString::fromLatin1(click)}),
                      QStringLiteral("deferred"));
        QProcess next;
        QProcessEnvironment nextEnv = QProcessEnvironment::systemEnvironment();
        nextEnv.insert(QStringLiteral("TESSAVO_PROBE_STAMP"), QString::fromLatin1(c.endingStamp));
        next.setProcessEnvironment(nextEnv);
        next.start(probePath(), QStringList{name} + c.endingArgs);
        EXPECT_EQ(firstLine(next), QStringLiteral("serving"));
        EXPECT_EQ(firstLine(next), QStringLiteral("received click1"));
        EXPECT_EQ(firstLine(next), QStringLiteral("received click2"));
        // The upgrade is over: the next old start reaches the serving copy.
        EXPECT_EQ(runProbeOfBuild(name, QStringLiteral("old"), {QStringLiteral("later")}),
                  QStringLiteral("handed over"));
        EXPECT_EQ(firstLine(next), QStringLiteral("received later"));
        next.kill();
        next.waitForFinished();
    }
}
