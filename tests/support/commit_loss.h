#pragma once

// The ways a commit's session is lost, shared by the tests of the connection's commit and of
// the transaction envelope: the cases with the rows each leaves, a test connection through
// the cutting proxy, and the loss itself.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

#include "db/connection.h"
#include "db/transaction_query.h"
#include "support/commit_cutting_proxy.h"
#include "support/test_db.h"

namespace tessavo::testsupport {

enum class CommitLoss { AnswerCutAfterTheCommit, CommitCutBeforeTheServer, SessionKilledBefore };

struct CommitLossCase {
    const char* name;
    CommitLoss loss;
    const char* rowsAfter;  // rows of the committed work that the server keeps
};

inline constexpr CommitLossCase kCommitLossCases[] = {
    {"the answer is cut after the server committed", CommitLoss::AnswerCutAfterTheCommit, "1"},
    {"the COMMIT is cut before it reaches the server", CommitLoss::CommitCutBeforeTheServer, "0"},
    {"the session was killed before the COMMIT", CommitLoss::SessionKilledBefore, "0"}};

// A setting row written inside the transaction.
inline void insertSetting(db::Connection& c, db::Transaction& t, const QString& code)
{
    db::TTransactionQuery query(c, &t);
    query.setSql(q("INSERT INTO ct_config(`code`, `name`, `value`) VALUES(:code, :code, 'v')"));
    query.bindText(q("code"), code);
    query.execute();
}

// Ends the connection's session from another one, and waits until the connection sees it.
inline void killSession(db::Connection& c)
{
    AdminSession(q("newcrm")).exec(q("KILL CONNECTION %1").arg(c.serverThreadId()));
    // The server closes the socket a moment after KILL answers.
    const QDeadlineTimer deadline(10000);
    while (!c.sessionEndedByServer() && !deadline.hasExpired())
        QThread::msleep(10);
    ASSERT_TRUE(c.sessionEndedByServer());
}

// A connection to the production test database through the proxy.
inline void connectThrough(const CommitCuttingProxy& proxy, db::Connection& c)
{
    db::ServerLogin viaProxy = testLogin();
    viaProxy.port = proxy.port();
    c.setLogin(viaProxy);
}

// Makes the next COMMIT of the connection meet the loss.
inline void prepareCommitLoss(CommitLoss loss, CommitCuttingProxy& proxy, db::Connection& c)
{
    if (loss == CommitLoss::SessionKilledBefore)
        killSession(c);
    else
        proxy.cutNextCommit(loss == CommitLoss::AnswerCutAfterTheCommit
                                ? CommitCuttingProxy::Cut::AfterAnswer
                                : CommitCuttingProxy::Cut::BeforeArrival);
}

}  // namespace tessavo::testsupport
