// A whole upgrade as the user sees it, with real processes: a running copy of the program
// finds a later build in the file library, downloads and checks it, starts the replacer and
// ends; the replacer puts the later build in its place and starts it.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>
#include <vector>

#include "distrib/build_signature.h"
#include "distrib/file_lib_fixture.h"
#include "distrib/signing_fixture.h"

using namespace tessavo;
using namespace tessavo::distrib;
using tessavo::filelibtest::libraryLogin;
using tessavo::signingtest::readBytes;
using tessavo::signingtest::writeBytes;

namespace {

const QString kLaterStamp = QStringLiteral(TESSAVO_LATER_STAMP);

// Polls until the condition holds; the bound (90 s) only catches a broken upgrade.
bool eventuallyWithin90s(const std::function<bool()>& condition)
{
    for (int i = 0; i < 900; ++i) {
        if (condition())
            return true;
        QThread::msleep(100);
    }
    return condition();
}

class WholeUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        admin.exec(QStringLiteral("DELETE FROM file_data"));
        admin.exec(QStringLiteral("DELETE FROM files"));
        for (const char* sub : {"installed", "published", "temp", "run"})
            ASSERT_TRUE(QDir().mkpath(home.filePath(QString::fromLatin1(sub))));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        installed = home.filePath(QStringLiteral("installed/tessavo"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSAVO_PROGRAM_PATH), installed));
        probeLog = home.filePath(QStringLiteral("probe.log"));
        // In the configuration folder (XDG_DATA_HOME is the home here), not in TEMP.
        upgradeFolder = home.filePath(QStringLiteral("Quenlor/Tessavo/upgrade/"));
    }
    void TearDown() override
    {
        for (const qint64 pid : againPids) {
            if (pid > 0 && ::kill(pid, 0) == 0) {
                ::kill(pid, SIGTERM);
                eventuallyWithin90s([&] { return ::kill(pid, 0) != 0; });
            }
        }
        if (laterPid > 0 && ::kill(laterPid, 0) == 0) {
            ::kill(laterPid, SIGTERM);
            eventuallyWithin90s([&] { return ::kill(laterPid, 0) != 0; });
        }
        if (running && running->state() != QProcess::NotRunning) {
            running->terminate();
            running->waitForFinished(30000);
        }
    }

    // The file as the library gets it: under the installed copy's file name.
    void publish(const QByteArray& bytes, const QString& version)
    {
        const QString path = home.filePath(QStringLiteral("published/tessavo"));
        writeBytes(path, bytes);
        const auto result =
            library.upload(path, QStringLiteral("LINUX64"), version, QStringLiteral("Tessavo"), {});
        ASSERT_TRUE(result.ok) << result.errorText.toStdString();
    }

    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TEMP"), home.filePath(QStringLiteral("temp")));
        env.insert(QStringLiteral("TESSAVO_UPGRADE_PROBE"), probeLog);
        env.remove(QStringLiteral("TESSAVO_SCREENSHOT"));
        return env;
    }

    void startInstalled()
    {
        running = std::make_unique<QProcess>();
        running->setProcessEnvironment(programEnvironment());
        running->start(installed, {});
        ASSERT_TRUE(running->waitForStarted(10000));
        runningPid = running->processId();
    }

    QString probe() const { return QString::fromUtf8(readBytes(probeLog)); }
    QString replacerLog() const
    {
        return QString::fromUtf8(readBytes(upgradeFolder + QStringLiteral("copy_and_run.log")));
    }

    QTemporaryDir home;
    QString installed, probeLog, upgradeFolder;
    testsupport::AdminSession admin{QStringLiteral("file_lib")};
    FileLibrary library{[] { return std::optional(libraryLogin()); }};
    std::unique_ptr<QProcess> running;
    qint64 runningPid = 0;
    qint64 laterPid = 0;
    QList<qint64> againPids;  // the old build, started again by the replacer
};

}  // namespace

TEST_F(WholeUpgrade, AnOlderCopyComesBackAsTheLaterBuild)
{
    const QByteArray later = readBytes(QStringLiteral(TESSAVO_LATER_PROGRAM_PATH));
    ASSERT_EQ(readSignedBuild(QStringLiteral(TESSAVO_LATER_PROGRAM_PATH)).stamp, kLaterStamp);
    const QString ownStamp = readSignedBuild(installed).stamp;
    ASSERT_LT(ownStamp, kLaterStamp);
    publish(later, kLaterStamp);

    startInstalled();
    // The later build reports itself once the replacer has started it.
    const QRegularExpression laterStarted(
        QStringLiteral("^started (\\d+) %1$").arg(QRegularExpression::escape(kLaterStamp)),
        QRegularExpression::MultilineOption);
    const bool cameBack =
        eventuallyWithin90s([&] { return laterStarted.match(probe()).hasMatch(); });
    ASSERT_TRUE(cameBack) << "probe:\n"
                          << probe().toStdString() << "replacer:\n"
                          << replacerLog().toStdString()
                          << running->readAllStandardError().toStdString();
    laterPid = laterStarted.match(probe()).captured(1).toLongLong();

    // The old copy ended normally, after its message; the replacer swapped the file.
    ASSERT_TRUE(running->waitForFinished(30000));
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running->exitCode(), 0);
    const QStringList lines = probe().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // What the old copy showed, up to the start of the later build: only the message.
    const QStringList oldCopy = lines.mid(0, lines.indexOf(QRegularExpression(laterStarted)));
    EXPECT_EQ(oldCopy, (QStringList{QStringLiteral("started %1 %2").arg(runningPid).arg(ownStamp),
                                    QStringLiteral("information: 下载成功，现在开始升级。 "
                                                   "升级大约需要10秒钟左右， 请耐心等待...")}))
        << probe().toStdString();
    EXPECT_EQ(readBytes(installed), later);
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    EXPECT_TRUE(replacerLog().endsWith(QStringLiteral("OK.\r\n"))) << replacerLog().toStdString();
    EXPECT_TRUE(replacerLog().contains(QStringLiteral("Param 2: ") + installed));
}

// The user clicks the icon again while the upgrade is under way: those starts of the old
// program end at once instead of holding its file, the replacer puts the later build in
// place, and only the later build runs.
TEST_F(WholeUpgrade, StartsDuringTheUpgradeEndAndTheLaterBuildRuns)
{
    const QByteArray later = readBytes(QStringLiteral(TESSAVO_LATER_PROGRAM_PATH));
    const QString ownStamp = readSignedBuild(installed).stamp;
    publish(later, kLaterStamp);
    startInstalled();
    const QRegularExpression laterStarted(
        QStringLiteral("^started (\\d+) %1$").arg(QRegularExpression::escape(kLaterStamp)),
        QRegularExpression::MultilineOption);
    ASSERT_TRUE(eventuallyWithin90s([&] {
        return probe().contains(QStringLiteral("information:"));
    })) << probe().toStdString();

    // Clicks every 300 ms from the upgrade's message until the later build runs.
    std::vector<std::unique_ptr<QProcess>> clicks;
    const bool cameBack = eventuallyWithin90s([&] {
        if (laterStarted.match(probe()).hasMatch())
            return true;
        if (clicks.size() < 40 &&
            (clicks.empty() || clicks.back()->state() != QProcess::Starting)) {
            clicks.push_back(std::make_unique<QProcess>());
            clicks.back()->setProcessEnvironment(programEnvironment());
            clicks.back()->start(installed, {});
            QThread::msleep(200);
        }
        return false;
    });
    ASSERT_TRUE(cameBack) << "probe:\n"
                          << probe().toStdString() << "replacer:\n"
                          << replacerLog().toStdString();
    laterPid = laterStarted.match(probe()).captured(1).toLongLong();
    ASSERT_FALSE(clicks.empty());
    for (const auto& click : clicks) {
        if (click->state() == QProcess::NotRunning && click->processId() == 0)
            continue;  // did not start
        againPids.append(click->processId());
        EXPECT_TRUE(click->waitForFinished(30000)) << "a start during the upgrade kept running";
        EXPECT_EQ(click->exitCode(), 0);
    }
    // Two copies ran a window: the old one and the later build; no click served.
    const QStringList started =
        probe().split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^started ")));
    EXPECT_EQ(started,
              (QStringList{QStringLiteral("started %1 %2").arg(runningPid).arg(ownStamp),
                           QStringLiteral("started %1 %2").arg(laterPid).arg(kLaterStamp)}))
        << probe().toStdString();
    EXPECT_EQ(readBytes(installed), later);
    EXPECT_TRUE(replacerLog().endsWith(QStringLiteral("OK.\r\n"))) << replacerLog().toStdString();
}

TEST_F(WholeUpgrade, ATamperedBuildInTheLibraryIsRefusedAndDeleted)
{
    QByteArray tampered = readBytes(QStringLiteral(TESSAVO_LATER_PROGRAM_PATH));
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
    publish(tampered, kLaterStamp);
    const QByteArray before = readBytes(installed);

    startInstalled();
    ASSERT_TRUE(eventuallyWithin90s([&] { return probe().contains(QStringLiteral("error:")); }))
        << probe().toStdString();
    EXPECT_TRUE(probe().contains(QStringLiteral("error: 下载失败：文件内容与签名不符")))
        << probe().toStdString();
    EXPECT_FALSE(probe().contains(QStringLiteral("information: 下载成功")));
    EXPECT_EQ(running->state(), QProcess::Running);  // the old version keeps running
    EXPECT_FALSE(QFileInfo::exists(upgradeFolder + QStringLiteral("tessavo")));
    EXPECT_FALSE(QFileInfo::exists(upgradeFolder + QStringLiteral("copy_and_run")));
    EXPECT_EQ(readBytes(installed), before);
}

// The replacer cannot swap the file (something holds the old program longer than it
// waits): the old build comes back by itself, says that the upgrade failed and why, and
// the file is the old one throughout.
TEST_F(WholeUpgrade, AFailedSwapBringsTheOldProgramBackWithTheReason)
{
    publish(readBytes(QStringLiteral(TESSAVO_LATER_PROGRAM_PATH)), kLaterStamp);
    const QByteArray before = readBytes(installed);
    const QString ownStamp = readSignedBuild(installed).stamp;

    // Holds the shared lock a running copy holds, for as long as the test runs.
    QProcess holder;
    holder.start(QStringLiteral(TESSAVO_LOCK_HOLDER_PATH), {installed});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readLine().trimmed(), "locked");

    startInstalled();
    const QRegularExpression startedAgain(
        QStringLiteral("^started (\\d+) %1$").arg(QRegularExpression::escape(ownStamp)),
        QRegularExpression::MultilineOption);
    const auto starts = [&] {
        QList<qint64> pids;
        for (auto it = startedAgain.globalMatch(probe()); it.hasNext();)
            pids << it.next().captured(1).toLongLong();
        return pids;
    };
    ASSERT_TRUE(eventuallyWithin90s([&] {
        return probe().contains(QStringLiteral("error: 升级失败："));
    })) << probe().toStdString()
        << replacerLog().toStdString();
    againPids = starts().mid(1);
    ASSERT_FALSE(againPids.isEmpty()) << probe().toStdString();
    EXPECT_NE(againPids.first(), runningPid);
    EXPECT_TRUE(probe().contains(QStringLiteral("error: 升级失败：程序文件一直被占用")))
        << probe().toStdString();
    EXPECT_TRUE(replacerLog().contains(QStringLiteral("Starting the old program again.")))
        << replacerLog().toStdString();
    EXPECT_EQ(readBytes(installed), before);
    ASSERT_TRUE(running->waitForFinished(30000));
    EXPECT_EQ(running->exitCode(), 0);
    holder.closeWriteChannel();
    holder.waitForFinished(30000);
}
