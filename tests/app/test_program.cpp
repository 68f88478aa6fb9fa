// The real program, started as a user starts it (offscreen, against the test server).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "app/single_instance.h"
#include "support/silent_server.h"

namespace {

QString programPath()
{
    return QStringLiteral(TESSAVO_PROGRAM_PATH);
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        folder = home.filePath(QStringLiteral("Quenlor/Tessavo"));
        // A run-time folder of the test's own: copies of the program that run elsewhere
        // (a demo) do not meet the copies started here.
        runtime = home.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The lock file whose existence shows that the copy started here serves.
    QString lockFile() const
    {
        return tessavo::SingleInstance(
                   tessavo::SingleInstance::identityFor(QFileInfo(programPath()).fileName()),
                   QDir(runtime).filePath(QStringLiteral("tessavo")))
            .lockFilePath();
    }

    bool waitForServing(QProcess& p) const
    {
        for (int i = 0; i < 300 && !QFile::exists(lockFile()); ++i) {
            if (p.state() != QProcess::Running)
                return false;
            QThread::msleep(50);
        }
        return QFile::exists(lockFile());
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("TESSAVO_SCREENSHOT"));
        return env;
    }

    // Runs the program until its window has been prepared and closed again.
    void runOnce(const QString& program, const QStringList& args = {})
    {
        QProcess p;
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("TESSAVO_SCREENSHOT"), home.filePath(QStringLiteral("shot.png")));
        p.setProcessEnvironment(env);
        p.start(program, args);
        ASSERT_TRUE(p.waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    std::unique_ptr<QProcess> startRunning(const QString& program)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->start(program);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    QString read(const QString& name) const
    {
        QFile f(QDir(folder).filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir home;
    QString folder;
    QString runtime;
};

const QRegularExpression endOfRunLine(QStringLiteral(
    "^\\*?\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] <<<程序结束运行 (.+)$"));

}  // namespace

TEST_F(ProgramTest, ARunCreatesItsFoldersAndEndsWithOneLogLineAndTheColumnOrder)
{
    runOnce(programPath());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("dblib"))));
    const QString log = read(QStringLiteral("tessavo.log"));
    const auto m = endOfRunLine.match(log);
    ASSERT_TRUE(m.hasMatch()) << log.toStdString();
    EXPECT_EQ(m.captured(1), QFileInfo(programPath()).absoluteFilePath());
    EXPECT_FALSE(log.startsWith(QLatin1Char('*')));
    EXPECT_FALSE(log.contains(QStringLiteral("DATABASE >")));
    EXPECT_FALSE(log.contains(QStringLiteral("START TRANSACTION")));
    EXPECT_TRUE(read(QStringLiteral("Tessavo.cfg"))
                    .contains(QStringLiteral("断线记录表列顺序=0,1,2,3,4,5,6,7,8\r\n")));

    runOnce(programPath(), {QStringLiteral("--upgrade")});
    const QStringList lines = read(QStringLiteral("tessavo.log")).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QLatin1Char('*'))) << lines[1].toStdString();
    EXPECT_TRUE(endOfRunLine.match(lines[1]).hasMatch());
}

TEST_F(ProgramTest, ASecondCopyEndsSilentlyAndACopyUnderAnotherNameRuns)
{
    auto first = startRunning(programPath());
    // Serving starts when the copy holds its lock file.
    ASSERT_TRUE(waitForServing(*first)) << "the first copy did not start serving";
    ASSERT_EQ(first->state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(programPath());
    ASSERT_TRUE(second.waitForFinished(15000)) << "the second copy did not end";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(read(QStringLiteral("tessavo.log")), QString());  // the second copy logged nothing

    const QString renamed = home.filePath(QStringLiteral("tessavo-copy"));
    ASSERT_TRUE(QFile::copy(programPath(), renamed));
    QFile::setPermissions(renamed, QFile::permissions(programPath()));
    auto other = startRunning(renamed);
    QThread::msleep(2500);
    EXPECT_EQ(other->state(), QProcess::Running) << "a copy under another file name must run";

    for (auto* p : {first.get(), other.get()}) {
        p->kill();
        p->waitForFinished();
    }
}

TEST_F(ProgramTest, TheRunningProgramKeepsNoPasswordInItsEnvironment)
{
    const QByteArray password = qgetenv("TESSAVO_ERPDB_PASSWORD");
    ASSERT_FALSE(password.isEmpty()) << "run through scripts/test";
    auto p = startRunning(programPath());
    ASSERT_TRUE(waitForServing(*p));
    // What a program started from it (browser, spreadsheet) would inherit, and also the
    // block it was started with.
    QFile environment(QStringLiteral("/proc/%1/environ").arg(p->processId()));
    ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
    const QByteArray seen = environment.readAll();
    EXPECT_TRUE(seen.contains("TESSAVO_ERPDB_HOST="));
    EXPECT_FALSE(seen.contains(password));
    p->kill();
    p->waitForFinished();
}

TEST_F(ProgramTest, AnUnreadableConfigurationFileIsNamedAndNothingCrashes)
{
    // A folder where the configuration file should be: it cannot be read.
    const QString cfg = QDir(folder).filePath(QStringLiteral("Tessavo.cfg"));
    ASSERT_TRUE(QDir().mkpath(cfg));
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setReadChannel(QProcess::StandardError);
    p.start(programPath());
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray err;
    while (!err.contains('\n') && p.waitForReadyRead(30000))
        err += p.readAllStandardError();
    err += p.readAllStandardError();
    EXPECT_TRUE(QString::fromLocal8Bit(err).contains(cfg)) << err.toStdString();
    // The message box is up now (it waits for the user), or the program has ended with
    // a failure code; it has not been aborted.
    if (p.state() == QProcess::Running) {
        EXPECT_FALSE(QFile::exists(lockFile())) << "started although the file was unreadable";
        p.kill();
        p.waitForFinished();
    } else {
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
    }
}

// The caption that reaches the window system (X11 under Xvfb), not only windowTitle()
// (a build that trusts a development key says so at its end):
// the toolkit must not add anything to it.
TEST_F(ProgramTest, TheWindowSystemReceivesTheCaptionAsItStands)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    ASSERT_FALSE(xvfb.isEmpty() || xprop.isEmpty() || xwininfo.isEmpty())
        << "Xvfb and x11-utils are installed by scripts/test";
    QProcess server;
    server.start(xvfb,
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    ASSERT_TRUE(server.waitForReadyRead(30000));
    const QString display = QStringLiteral(":") + QString::fromLatin1(server.readLine().trimmed());

    QProcess program;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    program.setProcessEnvironment(env);
    program.start(programPath());
    ASSERT_TRUE(program.waitForStarted(10000));

    auto run = [&display](const QString& tool, QStringList args) {
        args << QStringLiteral("-display") << display;
        QProcess p;
        QProcessEnvironment toolEnv = QProcessEnvironment::systemEnvironment();
        toolEnv.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));  // names as UTF-8
        p.setProcessEnvironment(toolEnv);
        p.start(tool, args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // The top-level windows, then the one whose name is the program's.
    const QRegularExpression windowId(QStringLiteral("^\\s+(0x[0-9a-f]+)"),
                                      QRegularExpression::MultilineOption);
    QString name;
    for (int i = 0; i < 300 && name.isEmpty() && program.state() == QProcess::Running; ++i) {
        auto ids = windowId.globalMatch(
            run(xwininfo, {QStringLiteral("-root"), QStringLiteral("-children")}));
        while (ids.hasNext()) {
            const QString id = ids.next().captured(1);
            const QString out =
                run(xprop, {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")});
            if (out.contains(QStringLiteral("Tessavo")))
                name = out.trimmed();
        }
        if (name.isEmpty())
            QThread::msleep(100);
    }
    program.kill();
    program.waitForFinished();
    server.kill();
    server.waitForFinished();
    const QRegularExpression caption(
        QStringLiteral("^_NET_WM_NAME\\(UTF8_STRING\\) = \"Tessavo【版本：\\d{4}-\\d\\d-\\d\\d "
                       "\\d\\d:\\d\\d:\\d\\d】(（开发版）)?\"$"));
    EXPECT_TRUE(caption.match(name).hasMatch()) << name.toStdString();
}

// The window closes while a comparison waits on a robot database that accepts the
// connection and never answers: the process ends at once, not after the connect's
// time-out, so that the next start is not handed to an invisible copy.
TEST_F(ProgramTest, ClosingWhileAComparisonWaitsOnASilentServerEndsTheProcessAtOnce)
{
    tessavo::testsupport::SilentServer robots;
    QProcess p;
    QProcessEnvironment env = environment();
    const QString shot = home.filePath(QStringLiteral("shot.png"));
    env.insert(QStringLiteral("TESSAVO_SCREENSHOT"), shot);
    env.insert(QStringLiteral("TESSAVO_SCREENSHOT_WAIT_MS"), QStringLiteral("1500"));
    env.insert(QStringLiteral("TESSAVO_START_PAGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("TESSAVO_ROBOTDB_HOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("TESSAVO_ROBOTDB_PORT"), QString::number(robots.port()));
    p.setProcessEnvironment(env);
    p.start(programPath());
    ASSERT_TRUE(p.waitForStarted(10000));
    // The picture is taken while the comparison still connects; the window closes.
    for (int i = 0; i < 600 && !QFile::exists(shot) && p.state() == QProcess::Running; ++i)
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(shot)) << p.readAllStandardError().toStdString();
    QElapsedTimer ending;
    ending.start();
    ASSERT_TRUE(p.waitForFinished(30000)) << "the closed program is still running";
    EXPECT_LT(ending.elapsed(), 2000 + 500);  // the close itself follows the picture
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(endOfRunLine.match(read(QStringLiteral("tessavo.log"))).hasMatch());
}

// Another user who can read the executable holds it exclusively: the program still
// starts (and says so in its log) instead of waiting for ever before any window.
TEST_F(ProgramTest, AnExclusiveLockOnTheExecutableDoesNotKeepTheProgramFromStarting)
{
    const int other = ::open(QFile::encodeName(programPath()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    runOnce(programPath());
    ::close(other);
    EXPECT_TRUE(read(QStringLiteral("tessavo.log")).contains(QStringLiteral("无法加共享锁")));
}

// Start-up fails after the file library's manager and its handlers are set up (here the
// run-time folder cannot be made): the message is shown and the program ends cleanly.
TEST_F(ProgramTest, AStartThatFailsLateShowsWhyWithoutCrashing)
{
    QFile blocker(runtime + QStringLiteral("/tessavo"));  // a file where the folder goes
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // On a real display the box takes the focus, which runs the handlers set up before
    // the failure (offscreen, nothing changes the focus).
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    QProcessEnvironment env = environment();
    if (!xvfbRun.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] { ::setsid(); });  // one group: xvfb-run, Xvfb, program
    if (xvfbRun.isEmpty())
        p.start(programPath());
    else
        p.start(xvfbRun, {QStringLiteral("-a"), programPath()});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The box is up (it waits for a click) or the program has ended; it has not crashed.
    p.waitForFinished(6000);
    const QString said = QString::fromLocal8Bit(p.readAllStandardError());
    if (p.state() == QProcess::Running) {
        ::kill(-static_cast<pid_t>(p.processId()), SIGKILL);  // xvfb-run's group
        p.kill();
        p.waitForFinished(5000);
    } else {
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "the program crashed";
        EXPECT_EQ(p.exitCode(), 1);
    }
    EXPECT_TRUE(said.contains(runtime + QStringLiteral("/tessavo"))) << said.toStdString();
}
