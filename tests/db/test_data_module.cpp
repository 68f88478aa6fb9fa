#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::db;
using tessavo::testsupport::AdminSession;
using tessavo::testsupport::GeneralLog;

namespace {

int argc = 1;
char arg0[] = "test_db";
char* argv[] = {arg0, nullptr};
QCoreApplication& app()
{
    // One per process: another test may have made it first.
    if (QCoreApplication* existing = QCoreApplication::instance())
        return *existing;
    static QCoreApplication a(argc, argv);
    return a;
}

// Statements the session sent, without the general log's own noise.
QStringList sentBy(GeneralLog& log, Connection& c)
{
    QStringList out;
    for (const QString& s : log.statementsOf(c.serverThreadId()))
        if (!s.startsWith(QLatin1String("SET ")) && !s.startsWith(QLatin1String("SHOW ")))
            out << s;
    return out;
}

class DataModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        testsupport::clearProductionTables();
        dm = testsupport::makeTestDataModule();
        dm->ErpDB().open();
    }
    std::unique_ptr<TfmDM> dm;
};

}  // namespace

TEST_F(DataModuleTest, SettingsReachTheServerInTheDocumentedOrder)
{
    GeneralLog log;
    dm->SetSetting(QStringLiteral("k"), QStringLiteral("v"));
    const QString got = dm->GetSetting(QStringLiteral("k"));
    const QStringList machines = dm->GetMachineList();
    EXPECT_EQ(got, QStringLiteral("v"));
    EXPECT_TRUE(machines.isEmpty());
    const QStringList expected = {
        "START TRANSACTION",
        "INSERT INTO ct_config(`code`, `name`, `value`, `created_at`, `updated_at`) "
        "VALUES('k', 'k', 'v', UNIX_TIMESTAMP(), UNIX_TIMESTAMP()) "
        "ON DUPLICATE KEY UPDATE `value`=VALUES(`value`), `updated_at`=VALUES(`updated_at`)",
        "COMMIT",
        "START TRANSACTION",
        "SELECT `value` FROM ct_config WHERE `name`='k'",
        "COMMIT",
        "START TRANSACTION",
        "SELECT `number` FROM ct_machine ORDER BY `number`",
        "COMMIT",
    };
    EXPECT_EQ(sentBy(log, dm->ErpDB()), expected);
}

TEST_F(DataModuleTest, AnActiveSharedTransactionIsNeitherStartedNorCommitted)
{
    dm->ErpDBTran().start();
    GeneralLog log;
    dm->GetSetting(QStringLiteral("x"));
    EXPECT_TRUE(dm->ErpDBTran().isActive());
    dm->ErpDBTran().commit();
    const QStringList expected = {"SELECT `value` FROM ct_config WHERE `name`='x'", "COMMIT"};
    EXPECT_EQ(sentBy(log, dm->ErpDB()), expected);
}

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
    const QStringList expected = {"START TRANSACTION", "ROLLBACK", "START TRANSACTION",
                                  "SELECT 1",          "COMMIT",   "START TRANSACTION",
                                  "SELECT 1",          "ROLLBACK", "SELECT 3"};
    EXPECT_EQ(sentBy(log, dm->ErpDB()), expected);
}

TEST_F(DataModuleTest, SettingsRoundTripQuotesBackslashesAndChinese)
{
    const QString values[] = {QStringLiteral("A=样例,B=样例"),
                              QStringLiteral("it's \"q\" \\n \\\\"), QString(),
                              QStringLiteral("断线记录代码")};
    for (const QString& v : values) {
        dm->SetSetting(QStringLiteral("名字'\\\""), v);
        EXPECT_EQ(dm->GetSetting(QStringLiteral("名字'\\\"")), v);
    }
    AdminSession admin(QStringLiteral("newcrm"));
    EXPECT_EQ(admin.scalar(QStringLiteral("SELECT COUNT(*) FROM ct_config")), QStringLiteral("1"));
    EXPECT_EQ(admin.scalar(QStringLiteral("SELECT `code`=`name` FROM ct_config")),
              QStringLiteral("1"));
    EXPECT_EQ(dm->GetSetting(QStringLiteral("missing")), QString());
}

TEST_F(DataModuleTest, UpdatingASettingKeepsItsCreationTime)
{
    AdminSession admin(QStringLiteral("newcrm"));
    dm->SetSetting(QStringLiteral("k"), QStringLiteral("1"));
    EXPECT_EQ(admin.scalar(QStringLiteral("SELECT created_at=updated_at FROM ct_config")),
              QStringLiteral("1"));
    admin.exec(QStringLiteral(
        "UPDATE ct_config SET created_at=created_at-100, updated_at=updated_at-100"));
    dm->SetSetting(QStringLiteral("k"), QStringLiteral("2"));
    EXPECT_EQ(admin.scalar(QStringLiteral("SELECT updated_at-created_at>=100 FROM ct_config")),
              QStringLiteral("1"));
    EXPECT_EQ(dm->GetSetting(QStringLiteral("k")), QStringLiteral("2"));
}

TEST_F(DataModuleTest, MachineListComesSortedByTheServer)
{
    AdminSession admin(QStringLiteral("newcrm"));
    admin.exec(QStringLiteral("INSERT INTO ct_machine(`number`) VALUES('12'),('03'),('A1')"));
    EXPECT_EQ(dm->GetMachineList(), (QStringList{"03", "12", "A1"}));
}

TEST_F(DataModuleTest, KeepAlivePingsAnIdleProductionConnection)
{
    qint64 now = 1000;
    dm->setClock([&] { return now; });
    dm->tmKeepConnection().setInterval(50);
    dm->GetSetting(QStringLiteral("x"));  // activity at 1000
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
    EXPECT_TRUE(sentBy(log, dm->ErpDB()).isEmpty());

    now = 1061;
    pump(200);
    EXPECT_EQ(sentBy(log, dm->ErpDB()), (QStringList{"START TRANSACTION", "SELECT 1", "COMMIT"}));

    // While the shared transaction is active, nothing is sent.
    now = 2000;
    dm->ErpDBTran().start();
    const int before = sentBy(log, dm->ErpDB()).size();
    pump(200);
    EXPECT_EQ(sentBy(log, dm->ErpDB()).size(), before);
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
    dm->GetSetting(QStringLiteral("x"));  // activity at 1000
    // Ticks are counted after the data module's own handler has run.
    int ticks = 0;
    QObject::connect(&dm->tmKeepConnection(), &QTimer::timeout, [&] { ++ticks; });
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
    EXPECT_EQ(sentBy(log, dm->ErpDB()), (QStringList{"START TRANSACTION", "SELECT 1", "COMMIT"}));
    EXPECT_EQ(dm->ErpDB().lastActivity(), 1200);
}
