/*
 * Covers the query layer from the text of a statement to the loss of its session. Named parameters
 * are parsed into question marks plus a list of names, and values bound by name are then written
 * to a real table and read back in both fetch modes. The QueryTest cases share a fixture that
 * builds this table anew for each test, so row ids start at 1. The ConnectionTest cases make their
 * own connections, because they refuse, restart or interrupt the session and check what the next
 * call on the same connection does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/query.h"
#include "db/transaction_query.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::db;

// One statement and its expected parse. The names hold one entry for each question mark, in order
// and with repeats, because a value is needed at each position: ":n, :n, :v" gives n, n, v.
struct ParamCase {
    const char* in;
    const char* sql;
    QStringList names;
};

TEST(NamedParameters, AreReplacedOutsideQuotesAndComments)
{
    // The quote cases hold both ways to put a quote inside a string, doubled and after a
    // backslash. A parser that took either for the end of the string would replace the :a or :b
    // behind it. A line comment ends at its newline, so the :b on the next line counts, and the
    // double colon of a cast starts no name.
    const ParamCase cases[] = {
        {"SELECT 1", "SELECT 1", {}},
        {"WHERE a=:a AND b=:b_2", "WHERE a=? AND b=?", {"a", "b_2"}},
        {"VALUES(:n, :n, :v)", "VALUES(?, ?, ?)", {"n", "n", "v"}},
        {"WHERE t NOT LIKE '%:x%' AND y=:y", "WHERE t NOT LIKE '%:x%' AND y=?", {"y"}},
        {"SELECT 'it''s :a', \"q\\\":b\", `c:d` FROM t",
         "SELECT 'it''s :a', \"q\\\":b\", `c:d` FROM t",
         {}},
        {"SELECT 1 -- :a\n, :b", "SELECT 1 -- :a\n, ?", {"b"}},
        {"SELECT /* :a */ :b", "SELECT /* :a */ ?", {"b"}},
        {"SELECT '10:30', x::int", "SELECT '10:30', x::int", {}},
        {"ON S.report_id=:report_id AND `ord`=:state_ord",
         "ON S.report_id=? AND `ord`=?",
         {"report_id", "state_ord"}},
    };
    for (const auto& c : cases) {
        const ParsedStatement p = parseNamedParameters(QString::fromUtf8(c.in));
        EXPECT_EQ(p.sql.toStdString(), std::string(c.sql)) << c.in;
        EXPECT_EQ(p.parameterOrder, c.names) << c.in;
    }
}

class QueryTest : public ::testing::Test {
protected:
    // The first executeDirect() also opens the connection. Dropping before creating clears a table
    // that an aborted run left behind.
    void SetUp() override
    {
        conn.setLogin(testsupport::testLogin());
        conn.executeDirect(QStringLiteral("DROP TABLE IF EXISTS t_query"));
        conn.executeDirect(QStringLiteral(
            "CREATE TABLE t_query (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(100), c CHAR(10), "
            "i INT, u BIGINT UNSIGNED, big BIGINT, d DOUBLE, dt DATETIME, dd DATE, b LONGBLOB, "
            "flag TINYINT(1)) ENGINE=InnoDB"));
    }
    void TearDown() override { conn.executeDirect(QStringLiteral("DROP TABLE IF EXISTS t_query")); }
    // The test framework builds a new fixture object for each test, so each test has its own
    // session and session settings do not carry over.
    Connection conn{QStringLiteral("newcrm"), 0};
};

TEST_F(QueryTest, ValuesRoundTripThroughBoundParameters)
{
    // 3 MiB and 7 bytes, so the length is no round block size. As 31 is odd, each run of 256 bytes
    // holds every byte value once, zero included, which shows up a value cut at a zero byte or
    // changed by a character set.
    QByteArray blob(3 * 1024 * 1024 + 7, '\0');
    for (int i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>(i * 31 % 256);
    const QString tricky = QStringLiteral("引号' \"双\" 反斜杠\\ ; -- :x");

    Query ins(conn);
    // :dt appears twice but is bound once, and its value goes to both columns. The DATE column
    // keeps the day alone, so it reads back as 2021-09-10 without a time.
    ins.setSql(
        QStringLiteral("INSERT INTO t_query(s, c, i, u, big, dt, dd, b, flag) VALUES(:s, :c, :i, "
                       ":u, :big, :dt, :dt, :b, :f)"));
    ins.bindText(QStringLiteral("s"), tricky);
    ins.bindText(QStringLiteral("c"), QStringLiteral("L08S08"));
    ins.bindInt32(QStringLiteral("i"), -42);
    ins.bindInt64(QStringLiteral("u"), 1);
    ins.bindInt64(QStringLiteral("big"), 9000000000000000000LL);
    ins.bindWallTime(QStringLiteral("dt"), toWall(2021, 9, 10, 8, 5, 33));
    ins.bindBytes(QStringLiteral("b"), blob);
    ins.bindInt32(QStringLiteral("f"), 1);
    EXPECT_EQ(ins.execute(), 1u);
    EXPECT_EQ(ins.lastInsertId(), 1u);

    Query nul(conn);
    nul.setSql(QStringLiteral("INSERT INTO t_query(s) VALUES(:s)"));
    nul.bindNull(QStringLiteral("s"));
    nul.execute();
    EXPECT_EQ(nul.lastInsertId(), 2u);

    // Both modes must give the same values for the same rows, so callers can choose either without
    // changing how they read.
    for (auto mode : {Query::Fetch::Buffered, Query::Fetch::Streaming}) {
        Query q(conn);
        q.setSql(
            QStringLiteral("SELECT s, c, i, big, dt, dd, b, flag, u FROM t_query ORDER BY id"));
        q.open(mode);
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.text(0), tricky);
        EXPECT_EQ(q.text(1), QStringLiteral("L08S08"));
        EXPECT_EQ(q.toInt32(2), -42);
        EXPECT_EQ(q.toInt64(3), 9000000000000000000LL);
        EXPECT_EQ(q.toWallTime(4), toWall(2021, 9, 10, 8, 5, 33));
        EXPECT_EQ(q.text(4), QStringLiteral("2021-09-10 08:05:33"));
        EXPECT_EQ(q.text(5), QStringLiteral("2021-09-10"));
        EXPECT_EQ(q.bytes(6), blob);
        EXPECT_TRUE(q.toBool(7));
        EXPECT_EQ(q.text(8), QStringLiteral("1"));
        ASSERT_TRUE(q.next());
        // Reading a NULL does not throw: it gives empty text, time 0, an invalid date-time and
        // false. A caller that must tell NULL from a stored empty text or 0 has to ask isNull().
        EXPECT_TRUE(q.isNull(0));
        EXPECT_EQ(q.text(0), QString());
        EXPECT_TRUE(q.isNull(4));
        EXPECT_EQ(q.toWallTime(4), 0);
        EXPECT_FALSE(q.toDateTime(4).isValid());
        EXPECT_FALSE(q.toBool(7));
        EXPECT_FALSE(q.next());
    }
}

TEST_F(QueryTest, DatesOutsideTheCalendarReadAsNoTime)
{
    // In strict mode the server can refuse dates with a zero month or day. Clearing the mode for
    // this session lets the insert store them.
    conn.executeDirect(QStringLiteral("SET SESSION sql_mode=''"));
    conn.executeDirect(QStringLiteral(
        "INSERT INTO t_query(dt) VALUES ('0000-00-00 00:00:00'), ('2021-00-00 08:00:00'), "
        "('2021-02-00 08:00:00'), ('2021-02-03 08:00:00')"));
    Query q(conn);
    q.setSql(QStringLiteral("SELECT dt FROM t_query ORDER BY id"));
    q.open();
    std::vector<WallSeconds> times;
    while (q.next())
        times.push_back(q.toWallTime(0));
    // The first three rows have a zero month, a zero day or both, so no calendar day exists and
    // each reads as 0. The last row shows that a valid date after them is still read correctly.
    EXPECT_EQ(times, (std::vector<WallSeconds>{0, 0, 0, toWall(2021, 2, 3, 8, 0, 0)}));
}

TEST_F(QueryTest, LongValuesGrowTheirBufferWhileStreaming)
{
    Query ins(conn);
    ins.setSql(QStringLiteral("INSERT INTO t_query(s, b) VALUES(:s, :b)"));
    // The lengths rise, fall and rise again: the buffer must grow in mid-stream, and the 20 bytes
    // after the 5000 must not come back with the longer row's length.
    for (int n : {1, 5000, 20, 100000}) {
        // The remainder keeps the text within VARCHAR(100): the lengths are 1, 0, 20 and 0.
        ins.bindText(QStringLiteral("s"), QString(n % 100, QLatin1Char('x')));
        ins.bindBytes(QStringLiteral("b"), QByteArray(n, 'z'));
        ins.execute();
    }
    Query q(conn);
    q.setSql(QStringLiteral("SELECT b FROM t_query ORDER BY id"));
    q.open(Query::Fetch::Streaming);
    for (int n : {1, 5000, 20, 100000}) {
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.bytes(0).size(), n);
    }
}

TEST_F(QueryTest, ASessionKilledWhileRowsStreamInFailsWithAReason)
{
    Query id(conn);
    id.setSql(QStringLiteral("SELECT CONNECTION_ID()"));
    id.open();
    ASSERT_TRUE(id.next());
    // Read beforehand, because the connection is busy with the streamed rows when the number is
    // needed.
    const qint64 threadId = id.toInt64(0);
    id.close();

    Query q(conn);
    // Five million rows of 200 characters are about 1 GB, far more than network buffers hold, so
    // most rows are still unsent when the session is killed. Buffered mode would fetch them all
    // before the first next().
    q.setSql(QStringLiteral("SELECT seq, REPEAT('x', 200) FROM seq_1_to_5000000"));
    q.open(Query::Fetch::Streaming);
    ASSERT_TRUE(q.next());
    testsupport::AdminSession(QStringLiteral("newcrm"))
        .exec(QStringLiteral("KILL CONNECTION %1").arg(threadId));
    try {
        // Rows that had already arrived may still be delivered. After them next() must throw,
        // because returning false would make a cut-off result look complete.
        while (q.next()) {
        }
        FAIL() << "the rows ended without an error";
    } catch (const DbError& e) {
        EXPECT_FALSE(e.message().trimmed().isEmpty());
        EXPECT_NE(e.code(), 0u) << e.message().toStdString();
    }
}

TEST_F(QueryTest, ServerErrorsCarryTheServersText)
{
    Query q(conn);
    q.setSql(QStringLiteral("SELECT nope FROM t_query"));
    try {
        q.open();
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("nope"))) << e.message().toStdString();
        // The server's own error number is passed on, here the one for an unknown column.
        EXPECT_EQ(e.code(), 1054u);
    }
    // A parameter that was never bound is an error at open(); it is not taken as NULL.
    Query missing(conn);
    missing.setSql(QStringLiteral("SELECT :a"));
    EXPECT_THROW(missing.open(), DbError);
}

TEST(ConnectionTest, WrongPasswordIsRefusedWithTheServersMessage)
{
    Connection c(QStringLiteral("newcrm"), 0);
    ServerLogin login = testsupport::testLogin();
    // Adding to the configured password makes it wrong whatever it is.
    login.password += QStringLiteral("-wrong");
    c.setLogin(login);
    try {
        c.open();
        FAIL() << "connected with a wrong password";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Access denied")))
            << e.message().toStdString();
    }
    EXPECT_FALSE(c.isConnected());
}

TEST(ConnectionTest, AnOperationSucceedsAfterTheServerWasRestarted)
{
    Connection c(QStringLiteral("newcrm"), 0);
    c.setLogin(testsupport::testLogin());
    {
        TTransactionQuery q(c);
        q.setSql(QStringLiteral("SELECT 1"));
        q.open();
        ASSERT_TRUE(q.next());
    }
    // The block above has released its query, so no work is pending. The connection still holds
    // the session that the restart ends, and the next query has to replace it without help from
    // the caller.
    testsupport::restartTestServer();
    TTransactionQuery q(c);
    q.setSql(QStringLiteral("SELECT 2"));
    q.open();
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.toInt32(0), 2);
}

// What happens to a transaction when the server restarts while it is open: one that
// had statements sent must never report a commit (the server threw its work away),
// whatever comes first after the restart; one that had nothing sent yet goes on.
TEST(ConnectionTest, ATransactionWhoseSessionWasLostNeverReportsACommit)
{
    enum class After { StatementThenCommit, CommitAtOnce, RollbackAtOnce, NothingSentBefore };
    const struct {
        const char* name;
        After after;
    } cases[] = {{"a statement, then the commit", After::StatementThenCommit},
                 {"the commit at once", After::CommitAtOnce},
                 {"a rollback", After::RollbackAtOnce},
                 {"nothing sent before the restart", After::NothingSentBefore}};
    // Inserts one row inside the given transaction and leaves that open, so the caller decides how
    // it ends.
    auto insert = [](Connection& c, Transaction& t, const QString& code) {
        TTransactionQuery q(c, &t);
        q.setSql(
            QStringLiteral("INSERT INTO ct_config(`code`, `name`, `value`) "
                           "VALUES(:code, :code, 'v')"));
        q.bindText(QStringLiteral("code"), code);
        q.execute();
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Rows of an earlier case would otherwise be counted in this one.
        testsupport::clearProductionTables();
        Connection c(QStringLiteral("newcrm"), 0);
        c.setLogin(testsupport::testLogin());
        Transaction shared(c, QStringLiteral("ErpDBTran"));
        shared.start();
        if (test.after != After::NothingSentBefore)
            insert(c, shared, QStringLiteral("before"));
        testsupport::restartTestServer();

        switch (test.after) {
            case After::StatementThenCommit:
                // The statement that finds the session gone fails, and so does the next.
                EXPECT_THROW(insert(c, shared, QStringLiteral("after1")), DbError);
                // Were this one let through in a new session, it could be stored without the work
                // done before the restart.
                EXPECT_THROW(insert(c, shared, QStringLiteral("after2")), DbError);
                [[fallthrough]];
            case After::CommitAtOnce:
                try {
                    shared.commit();
                    // Records the failure without leaving the test, so the checks below and the
                    // remaining cases still run.
                    ADD_FAILURE() << "a lost transaction reported its commit";
                } catch (const DbError& e) {
                    EXPECT_TRUE(e.message().contains(QStringLiteral("连接中断过")))
                        << e.message().toStdString();
                }
                break;
            case After::RollbackAtOnce:
                // The server has already dropped the work, which is all a rollback asks for, so
                // the lost session is no error here.
                EXPECT_NO_THROW(shared.rollback());
                break;
            case After::NothingSentBefore:
                insert(c, shared, QStringLiteral("after"));
                shared.commit();
                break;
        }
        // A refused commit ends the transaction as well; the caller need not roll back after it.
        EXPECT_FALSE(shared.isActive());

        testsupport::AdminSession admin(QStringLiteral("newcrm"));
        // "before" is never expected: it was uncommitted when the server went down. Only the case
        // that sent nothing beforehand keeps a row, "after".
        const QStringList expected = test.after == After::NothingSentBefore
                                         ? QStringList{QStringLiteral("after")}
                                         : QStringList{};
        EXPECT_EQ(admin.column(QStringLiteral("SELECT `code` FROM ct_config ORDER BY `code`")),
                  expected);

        // Once the lost transaction has ended, the connection serves new work again.
        TTransactionQuery q(c);
        q.setSql(QStringLiteral("SELECT COUNT(*) FROM ct_config"));
        q.open();
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.text(0), QString::number(expected.size()));
    }
}

// A long statement is stopped from another thread: it fails at once with an error,
// and the connection never opens again (a stopped comparison must not go on quietly
// in a new session).
TEST(ConnectionTest, InterruptFromAnotherThreadStopsARunningStatement)
{
    Connection c(QStringLiteral("newcrm"), 0);
    c.setLogin(testsupport::testLogin());
    c.open();
    std::atomic<bool> started{false};
    std::thread stopper([&] {
        while (!started.load())
            std::this_thread::yield();
        // Long enough for the statement to be on the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.interrupt();
    });
    // The outcome is noted in a flag and checked after the join. A fatal assertion in the try
    // block would return while the thread is still joinable, and its destructor would end the
    // whole program.
    bool failed = false;
    try {
        Query q(c);
        q.setSql(QStringLiteral("SELECT SLEEP(30)"));
        // Set before open(), which blocks until the answer comes or the interrupt ends the wait.
        started = true;
        q.open();
        q.next();
    } catch (const DbError&) {
        failed = true;
    }
    stopper.join();
    EXPECT_TRUE(failed);
    EXPECT_TRUE(c.isInterrupted());
    // Closing does not clear the interrupt, so the open() below must still fail with the cancel
    // message.
    c.close();
    try {
        c.open();
        FAIL() << "an interrupted connection opened again";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("已被取消"))) << e.message().toStdString();
    }
    EXPECT_FALSE(c.isConnected());
}
