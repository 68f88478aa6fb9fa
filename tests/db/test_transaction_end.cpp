// How a transaction ends: only an explicit commit stores its work. One that is released
// without it is rolled back, and a commit that fails reaches the code that asked for it.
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

namespace {

// The rows with that code as another session sees them.
QString committedRows(const char* code)
{
    return AdminSession(q("newcrm"))
        .scalar(q("SELECT COUNT(*) FROM ct_config WHERE `code`='%1'").arg(q(code)));
}

// The rows with that code as the connection's own session sees them: inside a transaction
// that is still open it sees its own uncommitted rows. (A plain query: starting a
// transaction of its own would commit the open one.)
QString rowsSeenBy(Connection& c, const char* code)
{
    Query query(c);
    query.setSql(q("SELECT COUNT(*) FROM ct_config WHERE `code`=:code"));
    query.bindText(q("code"), q(code));
    query.open();
    return query.next() ? query.text(0) : QString();
}

}  // namespace

TEST(TransactionEndTest, WorkReleasedWithoutItsCommitIsRolledBack)
{
    enum class Holder { Transaction, OwningQuery, DataModule };
    const struct {
        const char* name;
        Holder holder;
    } cases[] = {{"the transaction itself", Holder::Transaction},
                 {"the query that owns the transaction", Holder::OwningQuery},
                 {"the data module with its shared transaction", Holder::DataModule}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::clearProductionTables();
        Connection c(q("newcrm"), 0);
        c.setLogin(testsupport::testLogin());
        switch (test.holder) {
            case Holder::Transaction: {
                Transaction t(c);
                t.start();
                insertSetting(c, t, q("x"));
                ASSERT_EQ(rowsSeenBy(c, "x"), q("1")) << "the row is written, not committed";
                break;
            }
            case Holder::OwningQuery: {
                TTransactionQuery owner(c);
                ASSERT_TRUE(owner.ownsTransaction());
                insertSetting(c, owner.transaction(), q("x"));
                ASSERT_EQ(rowsSeenBy(c, "x"), q("1"));
                break;
            }
            case Holder::DataModule: {
                const std::unique_ptr<TfmDM> dm = testsupport::makeTestDataModule();
                dm->ErpDBTran().start();
                insertSetting(dm->ErpDB(), dm->ErpDBTran(), q("x"));
                break;
            }
        }
        EXPECT_EQ(committedRows("x"), q("0"));
        // The rollback reached the session: it no longer sees the row as its own, and it
        // serves new work that is committed as usual.
        EXPECT_EQ(rowsSeenBy(c, "x"), q("0"));
        Transaction next(c);
        next.start();
        insertSetting(c, next, q("y"));
        next.commit();
        EXPECT_EQ(committedRows("y"), q("1"));
    }
}

TEST(TransactionEndTest, AFailedCommitReachesTheCallerOfTheWork)
{
    for (const CommitLossCase& test : kCommitLossCases) {
        SCOPED_TRACE(test.name);
        clearProductionTables();
        CommitCuttingProxy proxy(testLogin().port);
        Connection c(q("newcrm"), 0);
        connectThrough(proxy, c);
        Transaction t(c);

        QString heard;
        try {
            inTransaction(t, [&] {
                insertSetting(c, t, q("x"));
                prepareCommitLoss(test.loss, proxy, c);
            });
            ADD_FAILURE() << "the commit reported success";
        } catch (const CommitOutcomeUnknown& e) {
            EXPECT_NE(test.loss, CommitLoss::SessionKilledBefore);
            EXPECT_EQ(proxy.cuts(), 1);
            heard = e.message();
            EXPECT_TRUE(heard.contains(q("无法确定"))) << heard.toStdString();
        } catch (const DbError& e) {
            EXPECT_EQ(test.loss, CommitLoss::SessionKilledBefore);
            heard = e.message();
            EXPECT_TRUE(heard.contains(q("没有保存"))) << heard.toStdString();
        }
        EXPECT_FALSE(heard.isEmpty());
        EXPECT_FALSE(t.isActive());
        EXPECT_EQ(committedRows("x"), q(test.rowsAfter));
    }
}

TEST(TransactionEndTest, AFailedWorkIsRolledBackAndItsOwnErrorGoesOn)
{
    enum class Failure { Thrown, SessionLost };
    const struct {
        const char* name;
        Failure failure;
    } cases[] = {{"the work throws", Failure::Thrown},
                 {"the session is lost under the work", Failure::SessionLost}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::clearProductionTables();
        Connection c(q("newcrm"), 0);
        c.setLogin(testsupport::testLogin());
        Transaction t(c);
        QString heard;
        unsigned code = 0;
        try {
            inTransaction(t, [&] {
                insertSetting(c, t, q("x"));
                if (test.failure == Failure::Thrown)
                    throw Error(q("核对失败"));
                killSession(c);
                insertSetting(c, t, q("y"));
            });
            ADD_FAILURE() << "the work's failure was not reported";
        } catch (const DbError& e) {
            heard = e.message();
            code = e.code();
        } catch (const Error& e) {
            heard = e.message();
        }
        if (test.failure == Failure::Thrown) {
            EXPECT_EQ(heard, q("核对失败"));
        } else {
            // The failed statement's own error: the session is gone.
            EXPECT_TRUE(Connection::isSessionLoss(code)) << code << " " << heard.toStdString();
        }
        EXPECT_FALSE(t.isActive());
        EXPECT_EQ(committedRows("x"), q("0"));
        EXPECT_EQ(rowsSeenBy(c, "x"), q("0"));
    }
}

TEST(TransactionEndTest, WorkJoinsAnActiveTransactionAndLeavesItsEndToItsOwner)
{
    testsupport::clearProductionTables();
    Connection c(q("newcrm"), 0);
    c.setLogin(testsupport::testLogin());
    Transaction t(c);
    t.start();
    const int answer = inTransaction(t, [&] {
        insertSetting(c, t, q("x"));
        return 42;
    });
    EXPECT_EQ(answer, 42);
    EXPECT_TRUE(t.isActive());
    EXPECT_EQ(committedRows("x"), q("0"));
    // A failure inside leaves it active as well: its owner decides.
    EXPECT_THROW(inTransaction(t, [] { throw Error(q("失败")); }), Error);
    EXPECT_TRUE(t.isActive());
    t.commit();
    EXPECT_EQ(committedRows("x"), q("1"));
}
