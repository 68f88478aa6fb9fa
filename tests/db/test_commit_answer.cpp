// A COMMIT whose answer is lost with the session: the connection cannot know whether the
// server carried it out, and must never say that the work was not saved.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QDeadlineTimer>
#include <QThread>

#include "db/query.h"
#include "db/transaction_query.h"
#include "support/commit_loss.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::db;
using namespace tessavo::testsupport;
using testsupport::q;

TEST(CommitAnswerTest, ALostAnswerIsUnknownAndASessionEndedBeforeTheCommitIsNotSaved)
{
    for (const CommitLossCase& test : kCommitLossCases) {
        SCOPED_TRACE(test.name);
        clearProductionTables();
        CommitCuttingProxy proxy(testLogin().port);
        Connection c(q("newcrm"), 0);
        connectThrough(proxy, c);
        Transaction t(c, q("ErpDBTran"));
        t.start();
        insertSetting(c, t, q("x"));

        AdminSession admin(q("newcrm"));
        ASSERT_NO_FATAL_FAILURE(prepareCommitLoss(test.loss, proxy, c));

        try {
            t.commit();
            ADD_FAILURE() << "the commit reported success";
        } catch (const CommitOutcomeUnknown& e) {
            EXPECT_NE(test.loss, CommitLoss::SessionKilledBefore)
                << "a COMMIT was sent into a session that had ended";
            EXPECT_TRUE(e.message().contains(q("无法确定"))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(q("没有保存"))) << e.message().toStdString();
            EXPECT_FALSE(e.reason().isEmpty());
            EXPECT_EQ(proxy.cuts(), 1);
        } catch (const DbError& e) {
            EXPECT_EQ(test.loss, CommitLoss::SessionKilledBefore) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(q("没有保存"))) << e.message().toStdString();
        }
        EXPECT_FALSE(t.isActive());
        EXPECT_EQ(admin.scalar(q("SELECT COUNT(*) FROM ct_config WHERE `code`='x'")),
                  q(test.rowsAfter));

        // The connection serves new work in a new session.
        TTransactionQuery again(c);
        again.setSql(q("SELECT COUNT(*) FROM ct_config"));
        again.open();
        ASSERT_TRUE(again.next());
        EXPECT_EQ(again.text(0), q(test.rowsAfter));
    }
}

// Over a live idle session a commit goes as before: looking at the socket first takes
// nothing away from the session.
TEST(CommitAnswerTest, AnIdleLiveSessionCommitsNormally)
{
    testsupport::clearProductionTables();
    Connection c(q("newcrm"), 0);
    c.setLogin(testsupport::testLogin());
    Transaction t(c);
    t.start();
    insertSetting(c, t, q("a"));
    EXPECT_FALSE(c.sessionEndedByServer());
    t.commit();
    EXPECT_EQ(testsupport::AdminSession(q("newcrm")).scalar(q("SELECT COUNT(*) FROM ct_config")),
              q("1"));
}
