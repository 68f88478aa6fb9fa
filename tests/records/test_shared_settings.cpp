/*
 * Runs the calls that store and read settings and list machines against the test server, and
 * judges them from two sides: by the exact statements that the server's log shows for the
 * production connection, and by what a separate admin session finds in the tables. Each call
 * brackets its one statement with its own transaction, unless the shared transaction is already
 * active, when it joins that one. A setting is written as an upsert, so a second write of a name
 * changes its row and adds none.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "records/shared_settings.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::db;
using tessavo::records::GetMachineList;
using tessavo::records::GetSetting;
using tessavo::records::SetSetting;
using tessavo::testsupport::AdminSession;
using tessavo::testsupport::GeneralLog;

namespace {

using testsupport::statementsSentBy;

class SharedSettingsTest : public testsupport::ProductionTablesTest {};

}  // namespace

TEST_F(SharedSettingsTest, SettingsReachTheServerInTheDocumentedOrder)
{
    // Opened before the first call and read after the last, so that the expected list covers all
    // three calls, their transactions included.
    GeneralLog log;
    SetSetting(*dm, QStringLiteral("k"), QStringLiteral("v"));
    const QString got = GetSetting(*dm, QStringLiteral("k"));
    const QStringList machines = GetMachineList(*dm);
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
    EXPECT_EQ(statementsSentBy(log, dm->ErpDB()), expected);
}

TEST_F(SharedSettingsTest, AnActiveSharedTransactionIsNeitherStartedNorCommitted)
{
    // Started before the log is opened, so no START TRANSACTION is expected; the one COMMIT in the
    // list is the test's own.
    dm->ErpDBTran().start();
    GeneralLog log;
    GetSetting(*dm, QStringLiteral("x"));
    EXPECT_TRUE(dm->ErpDBTran().isActive());
    dm->ErpDBTran().commit();
    const QStringList expected = {"SELECT `value` FROM ct_config WHERE `name`='x'", "COMMIT"};
    EXPECT_EQ(statementsSentBy(log, dm->ErpDB()), expected);
}

TEST_F(SharedSettingsTest, SettingsRoundTripQuotesBackslashesAndChinese)
{
    const QString values[] = {QStringLiteral("A=样例,B=样例"),
                              QStringLiteral("it's \"q\" \\n \\\\"), QString(),
                              QStringLiteral("断线记录代码")};
    for (const QString& v : values) {
        SetSetting(*dm, QStringLiteral("名字'\\\""), v);
        EXPECT_EQ(GetSetting(*dm, QStringLiteral("名字'\\\"")), v);
    }
    AdminSession admin(QStringLiteral("newcrm"));
    // Four values went in under one name, so a single row proves that the later writes took the
    // update branch.
    EXPECT_EQ(admin.scalar(QStringLiteral("SELECT COUNT(*) FROM ct_config")), QStringLiteral("1"));
    EXPECT_EQ(admin.scalar(QStringLiteral("SELECT `code`=`name` FROM ct_config")),
              QStringLiteral("1"));
    // A missing name reads as an empty text, so a caller cannot tell it from a setting stored
    // empty.
    EXPECT_EQ(GetSetting(*dm, QStringLiteral("missing")), QString());
}

TEST_F(SharedSettingsTest, UpdatingASettingKeepsItsCreationTime)
{
    AdminSession admin(QStringLiteral("newcrm"));
    SetSetting(*dm, QStringLiteral("k"), QStringLiteral("1"));
    EXPECT_EQ(admin.scalar(QStringLiteral("SELECT created_at=updated_at FROM ct_config")),
              QStringLiteral("1"));
    // Both times go back 100 seconds so that the next write shows without waiting: a new
    // updated_at alone gives a difference of at least 100, while a rewritten created_at would give
    // 0.
    admin.exec(QStringLiteral(
        "UPDATE ct_config SET created_at=created_at-100, updated_at=updated_at-100"));
    SetSetting(*dm, QStringLiteral("k"), QStringLiteral("2"));
    EXPECT_EQ(admin.scalar(QStringLiteral("SELECT updated_at-created_at>=100 FROM ct_config")),
              QStringLiteral("1"));
    EXPECT_EQ(GetSetting(*dm, QStringLiteral("k")), QStringLiteral("2"));
}

TEST_F(SharedSettingsTest, MachineListComesSortedByTheServer)
{
    AdminSession admin(QStringLiteral("newcrm"));
    admin.exec(QStringLiteral("INSERT INTO ct_machine(`number`) VALUES('12'),('03'),('A1')"));
    EXPECT_EQ(GetMachineList(*dm), (QStringList{"03", "12", "A1"}));
}
