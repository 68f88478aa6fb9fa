// The real program, started as a user starts it (offscreen, against the test server).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "app/single_instance.h"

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
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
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
};

const QRegularExpression endOfRunLine(QStringLiteral(
    "^\\*?\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] <<<程序结束运行 (.+)$"));

}  // namespace

TEST_F(ProgramTest, ARunCreatesItsFoldersAndEndsWithOneLogLineAndTheColumnOrder)
{
    runOnce(programPath());
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QStringLiteral("dblib/mysql"))).isDir());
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
    QString user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    const tessavo::SingleInstance probe(
        tessavo::SingleInstance::identityFor(QFileInfo(programPath()).fileName()), user);
    const QString lock = probe.lockFilePath();
    for (int i = 0; i < 300 && !QFile::exists(lock); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(lock)) << "the first copy did not start serving";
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
