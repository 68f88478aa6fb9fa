// A COMMIT whose answer is lost with the session: the connection cannot know whether the
// server carried it out, and must never say that the work was not saved.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QDeadlineTimer>
#include <QThread>

#include "db/query.h"
#include "db/transaction_query.h"
#include "support/commit_cutting_proxy.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::db;
using testsupport::CommitCuttingProxy;
using testsupport::q;

namespace {

void insertSetting(Connection& c, Transaction& t, const QString& code)
{
    TTransactionQuery query(c, &t);
    query.setSql(q("INSERT INTO ct_config(`code`, `name`, `value`) VALUES(:code, :code, 'v')"));
    query.bindText(q("code"), code);
    query.execute();
}

}  // namespace

TEST(CommitAnswerTest, ALostAnswerIsUnknownAndASessionEndedBeforeTheCommitIsNotSaved)
{
    enum class Loss { AnswerCutAfterTheCommit, CommitCutBeforeTheServer, SessionKilledBefore };
    const struct {
        const char* name;
        Loss loss;
        const char* rowsAfter;
    } cases[] = {
        {"the answer is cut after the server committed", Loss::AnswerCutAfterTheCommit, "1"},
        {"the COMMIT is cut before it reaches the server", Loss::CommitCutBeforeTheServer, "0"},
        {"the session was killed before the COMMIT", Loss::SessionKilledBefore, "0"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::clearProductionTables();
        const ServerLogin direct = testsupport::testLogin();
        CommitCuttingProxy proxy(direct.port);
        ServerLogin viaProxy = direct;
        viaProxy.port = proxy.port();
        Connection c(q("newcrm"), 0);
        c.setLogin(viaProxy);
        Transaction t(c, q("ErpDBTran"));
        t.start();
        insertSetting(c, t, q("x"));

        testsupport::AdminSession admin(q("newcrm"));
        if (test.loss == Loss::SessionKilledBefore) {
            admin.exec(q("KILL CONNECTION %1").arg(c.serverThreadId()));
            // The server closes the socket a moment after KILL answers.
            const QDeadlineTimer deadline(10000);
            while (!c.sessionEndedByServer() && !deadline.hasExpired())
                QThread::msleep(10);
            ASSERT_TRUE(c.sessionEndedByServer());
        } else {
            proxy.cutNextCommit(test.loss == Loss::AnswerCutAfterTheCommit
                                    ? CommitCuttingProxy::Cut::AfterAnswer
                                    : CommitCuttingProxy::Cut::BeforeArrival);
        }

        try {
            t.commit();
            ADD_FAILURE() << "the commit reported success";
        } catch (const CommitOutcomeUnknown& e) {
            EXPECT_NE(test.loss, Loss::SessionKilledBefore)
                << "a COMMIT was sent into a session that had ended";
            EXPECT_TRUE(e.message().contains(q("无法确定"))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(q("没有保存"))) << e.message().toStdString();
            EXPECT_FALSE(e.reason().isEmpty());
            EXPECT_EQ(proxy.cuts(), 1);
        } catch (const DbError& e) {
            EXPECT_EQ(test.loss, Loss::SessionKilledBefore) << e.message().toStdString();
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
