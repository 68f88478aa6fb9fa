/*
 * Drives the data module's production connection and compares the statements it sends, as the
 * server's general log shows them, with exact lists. Transactions come first: a query made without
 * one runs its own, while a query handed one leaves starting and ending it to the caller. The
 * keep-alive tests replace the module's clock with a local variable but keep the real timer, so
 * idle time moves by assignment and ticks arrive only while a test runs the event loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::db;
using tessavo::testsupport::AdminSession;
using tessavo::testsupport::GeneralLog;

namespace {

using testsupport::statementsSentBy;

class DataModuleTest : public testsupport::ProductionTablesTest {};

}  // namespace

TEST_F(DataModuleTest, TransactionQueryStartsAndCommitsItsOwnTransaction)
{
    GeneralLog log;
    {
        auto unused = dm->NewErpQuery();
    }  // created and released: one start, one rollback
    {
        auto q = dm->NewErpQuery();
        EXPECT_TRUE(q->ownsTransaction());
        q->setSql(QStringLiteral("SELECT 1"));
        q->open();
        q->close();  // commits
        EXPECT_FALSE(q->transaction().isActive());
        // The block ends with this result still open, and releasing the query then rolls back; the
        // commit above came from close().
        q->open();  // a new transaction
        EXPECT_TRUE(q->transaction().isActive());
    }
    {
        Transaction handed(dm->ErpDB());
        auto q = dm->NewErpQuery(&handed);
        EXPECT_FALSE(q->ownsTransaction());
        q->setSql(QStringLiteral("SELECT 3"));
        q->open();
        q.reset();
        EXPECT_FALSE(handed.isActive());  // never started by the query
    }
    // The first pair belongs to the unused query and the next six to the reopened one. SELECT 3
    // stands alone because the handed transaction was not started.
    const QStringList expected = {"START TRANSACTION", "ROLLBACK", "START TRANSACTION",
                                  "SELECT 1",          "COMMIT",   "START TRANSACTION",
                                  "SELECT 1",          "ROLLBACK", "SELECT 3"};
    EXPECT_EQ(statementsSentBy(log, dm->ErpDB()), expected);
}

TEST_F(DataModuleTest, KeepAlivePingsAnIdleProductionConnection)
{
    qint64 now = 1000;
    dm->setClock([&] { return now; });
    dm->tmKeepConnection().setInterval(50);
    dm->ErpDB().executeDirect(QStringLiteral("SELECT 0"));  // activity at 1000
    ASSERT_TRUE(dm->tmKeepConnection().isActive());

    GeneralLog log;
    auto pump = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    now = 1060;  // not more than 60 s: no ping
    pump(200);
    EXPECT_TRUE(statementsSentBy(log, dm->ErpDB()).isEmpty());

    // 1061 - 1000 = 61 s is over the limit. The pump spans several 50 ms ticks, yet one ping is
    // expected, since it renews the activity stamp.
    now = 1061;
    pump(200);
    EXPECT_EQ(statementsSentBy(log, dm->ErpDB()),
              (QStringList{"START TRANSACTION", "SELECT 1", "COMMIT"}));

    // While the shared transaction is active, nothing is sent.
    now = 2000;
    dm->ErpDBTran().start();
    // Counted after start(), so that its own START TRANSACTION is not taken for a ping.
    const int before = statementsSentBy(log, dm->ErpDB()).size();
    pump(200);
    EXPECT_EQ(statementsSentBy(log, dm->ErpDB()).size(), before);
    dm->ErpDBTran().commit();

    // The robot connection is never pinged, but its activity postpones the production ping.
    dm->RobotDB().open();
    now = 5000;
    dm->RobotDB().executeDirect(QStringLiteral("SELECT 7"));
    EXPECT_EQ(dm->ErpDB().lastActivity(), 2000);  // ErpDB stamp unchanged
    EXPECT_EQ(
        log.statementsOf(dm->RobotDB().serverThreadId()).filter(QStringLiteral("SELECT 1")).size(),
        0);
}

TEST_F(DataModuleTest, KeepAliveSurvivesAStoppedServerAndPingsAgainOnceItIsBack)
{
    qint64 now = 1000;
    dm->setClock([&] { return now; });
    dm->tmKeepConnection().setInterval(0);
    dm->ErpDB().executeDirect(QStringLiteral("SELECT 0"));  // activity at 1000
    // Ticks are counted after the data module's own handler has run.
    int ticks = 0;
    QObject::connect(&dm->tmKeepConnection(), &QTimer::timeout, [&] { ++ticks; });
    // Returns once one more timeout has been handled completely. It needs an active timer, or the
    // wait would not end.
    auto tick = [&] {
        const int target = ticks + 1;
        while (ticks < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };

    {
        testsupport::StoppedTestServer stopped;
        now = 1100;
        EXPECT_NO_THROW(tick());
        EXPECT_TRUE(dm->tmKeepConnection().isActive()) << "one failed ping stops the keep-alive";
        EXPECT_FALSE(dm->ErpDBTran().isActive());
        // The failed attempt counts as activity too: 1120 is 20 s later and stays quiet, 1200 is
        // 100 s later and pings.
        EXPECT_EQ(dm->ErpDB().lastActivity(), 1100);
        now = 1120;  // within the minute after the failed ping: not tried again
        EXPECT_NO_THROW(tick());
        EXPECT_TRUE(dm->tmKeepConnection().isActive());
        stopped.start();
    }

    GeneralLog log;
    now = 1200;
    tick();
    EXPECT_TRUE(dm->tmKeepConnection().isActive());
    EXPECT_FALSE(dm->ErpDBTran().isActive());
    ASSERT_NE(dm->ErpDB().serverThreadId(), 0u);
    EXPECT_EQ(statementsSentBy(log, dm->ErpDB()),
              (QStringList{"START TRANSACTION", "SELECT 1", "COMMIT"}));
    EXPECT_EQ(dm->ErpDB().lastActivity(), 1200);
}
