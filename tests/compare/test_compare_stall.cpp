// The comparison page against a robot database that stalls: 取消 and closing end the
// run, its thread and its connections at once, in the connect and in a long read.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/app_config.h"
#include "support/silent_server.h"
#include "support/test_db.h"
#include "ui/compare/compare_page.h"

using namespace tessavo;
using namespace tessavo::compare;
using testsupport::AdminSession;

namespace {

class CompareStallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dm = testsupport::makeTestDataModule();
        ASSERT_TRUE(configDir.isValid());
        config = std::make_unique<TAppConfig>(configDir.filePath(QStringLiteral("t.cfg")), false);
        page = std::make_unique<ComparePage>(*dm, *config);
        page->resize(1200, 700);
        page->show();
        page->prepare(QDateTime(QDate(2024, 3, 12), QTime(10, 0)));
    }

    void startComparison()
    {
        page->findChild<QToolButton*>(QStringLiteral("sbtCompare"))->click();
        QTest::qWait(300);  // the run is now in its connect or its read
        ASSERT_TRUE(page->isComparing());
    }

    // Seconds until the page is gone (its destructor stops and waits for the runs).
    double secondsToClose()
    {
        QElapsedTimer clock;
        clock.start();
        page.reset();
        return clock.elapsed() / 1000.0;
    }

    std::unique_ptr<db::TfmDM> dm;
    QTemporaryDir configDir;
    std::unique_ptr<TAppConfig> config;
    std::unique_ptr<ComparePage> page;
};

// Holds the robot states locked, so that the comparison's read waits on the server.
class LockedRobotStates {
public:
    LockedRobotStates() : m_robots(QStringLiteral("robots"))
    {
        m_robots.exec(QStringLiteral("LOCK TABLES robot_report_states WRITE"));
    }
    ~LockedRobotStates() { m_robots.exec(QStringLiteral("UNLOCK TABLES")); }

private:
    AdminSession m_robots;
};

}  // namespace

TEST_F(CompareStallTest, CancelDuringTheConnectEndsTheRunAtOnce)
{
    testsupport::SilentServer robots;
    dm->RobotDB().setLogin(robots.login());
    startComparison();
    page->findChild<QToolButton*>(QStringLiteral("sbtCancelCompare"))->click();
    EXPECT_FALSE(page->isComparing());
    // The cancelled run's thread ends and is released (it waited out 15 s before).
    EXPECT_TRUE(QTest::qWaitFor([this] { return page->backgroundRunCount() == 0; }, 2000))
        << "the cancelled run still waits on the silent server";
}

TEST_F(CompareStallTest, ClosingDuringTheConnectEndsAtOnce)
{
    testsupport::SilentServer robots;
    dm->RobotDB().setLogin(robots.login());
    startComparison();
    EXPECT_LT(secondsToClose(), 2.0);
}

TEST_F(CompareStallTest, ClosingDuringALongReadEndsAtOnce)
{
    testsupport::clearRobotTables();
    LockedRobotStates lock;
    startComparison();
    EXPECT_LT(secondsToClose(), 2.0);
}
