// The comparison page against a robot database that stalls: 取消 and closing end the
// run, its thread and its connections at once, in the connect and in a long read; a
// photo that does not come leaves the page usable.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "core/app_config.h"
#include "support/silent_server.h"
#include "support/test_db.h"
#include "ui/compare/compare_page.h"
#include "ui/compare/compare_result_model.h"

using namespace tessavo;
using namespace tessavo::compare;
using namespace tessavo::ui::compare;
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

    // A report of 2024-03-10 whose two states have a photo each, in the page's span.
    static void loadReportWithPhotos()
    {
        testsupport::clearProductionTables();
        testsupport::clearRobotTables();
        AdminSession robots(QStringLiteral("robots"));
        robots.exec(QStringLiteral("INSERT INTO robot VALUES (1,'巡线车1')"));
        robots.exec(
            QStringLiteral("INSERT INTO uploaded_file (file_id, pathname_on_srv) VALUES "
                           "(1,'/photos/a.png'),(2,'/photos/b.png')"));
        robots.exec(QStringLiteral(
            "INSERT INTO robot_report (report_id, robot_id, report_time, spindle_id) VALUES "
            "(101,1,'2024-03-10 09:00:00','BF01L01-S01')"));
        robots.exec(QStringLiteral(
            "INSERT INTO robot_report_states "
            "(report_id, `ord`, state_group, state_text, is_broken, attachment_file_id) VALUES "
            "(101,1,'兔子头','兔子头断纱{501}',1,1),(101,2,'皮压辊','皮压辊断纱{401}',1,2)"));
    }

    void compareAndWait()
    {
        page->findChild<QToolButton*>(QStringLiteral("sbtCompare"))->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page->isComparing(); }, 30000));
        ASSERT_NE(page->compareRecords(), nullptr);
    }

    void clickCell(int row, int column)
    {
        auto* grid = page->findChild<QTableView*>(QStringLiteral("sgCompareResult"));
        const QModelIndex idx = page->resultModel().index(row, column);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(idx).center());
    }

    QString reportCell(int column)
    {
        return page->findChild<QTableWidget*>(QStringLiteral("sgAssociatedReport"))
            ->item(0, column)
            ->text();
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

// The photo query waits on a server that never answers: the click is handled at once,
// the page answers meanwhile, the next state drops the stalled fetch, and closing the
// page does not wait for it.
TEST_F(CompareStallTest, APhotoThatDoesNotComeLeavesThePageUsable)
{
    loadReportWithPhotos();
    ASSERT_NO_FATAL_FAILURE(compareAndWait());
    ASSERT_EQ(page->resultModel().rowCount(), 1);

    testsupport::SilentServer robots;
    dm->RobotDB().close();
    dm->RobotDB().setLogin(robots.login());
    clickCell(0, CompareResultModel::colPos0);
    EXPECT_TRUE(page->isFetchingPhoto());
    EXPECT_EQ(reportCell(2), QStringLiteral("101"));
    EXPECT_EQ(reportCell(3), QStringLiteral("1"));
    EXPECT_TRUE(page->noPhotoShown());
    EXPECT_EQ(page->lastPhotoKey(), 0);

    // The page answers: the filters choose rows while the photo is on its way.
    auto* misjudgements = page->findChild<QCheckBox*>(QStringLiteral("chbShowMisJudge"));
    QTest::mouseClick(misjudgements, Qt::LeftButton, {}, QPoint(8, misjudgements->height() / 2));
    EXPECT_FALSE(page->resultModel().record(0));
    QTest::mouseClick(misjudgements, Qt::LeftButton, {}, QPoint(8, misjudgements->height() / 2));
    ASSERT_TRUE(page->resultModel().record(0));

    // The other state's photo is wanted now: the stalled fetch ends, the new one waits.
    clickCell(0, CompareResultModel::colPos1);
    EXPECT_EQ(reportCell(3), QStringLiteral("2"));
    EXPECT_TRUE(page->isFetchingPhoto());
    EXPECT_TRUE(QTest::qWaitFor([this] { return page->photoFetchCount() == 1; }, 10000))
        << "the dropped fetch still waits on the silent server";
    EXPECT_EQ(page->lastPhotoKey(), 0);
    EXPECT_LT(secondsToClose(), 2.0);
}
