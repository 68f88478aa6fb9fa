#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/app_config.h"
#include "db/connection_settings.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::db;

namespace {

class FakeStore : public CredentialStore {
public:
    std::optional<QString> read(const QString& key) override
    {
        ++reads;
        if (!available || !stored.contains(key))
            return std::nullopt;
        return stored.value(key);
    }
    bool write(const QString& key, const QString& password, QString* error) override
    {
        if (!available) {
            *error = QStringLiteral("没有密码服务");
            return false;
        }
        stored.insert(key, password);
        return true;
    }
    bool available = true;
    int reads = 0;
    QHash<QString, QString> stored;
};

}  // namespace

TEST(ConnectionSettings, StoresHostPortUserInTheFileAndThePasswordInTheStore)
{
    testsupport::ClearedConnectionEnvironment env;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tessavo.cfg"));
    auto storePtr = std::make_unique<FakeStore>();
    QHash<QString, QString> kept;  // what the credential store holds after the first run
    {
        FakeStore& store = *storePtr;
        TAppConfig config(path, false);
        ConnectionSettings settings(&config, std::move(storePtr));
        EXPECT_FALSE(settings.isConfigured(DbTarget::Erp));
        EXPECT_EQ(settings.login(DbTarget::Robot).port, 3306);
        EXPECT_EQ(settings.login(DbTarget::Erp).port, 33066);
        EXPECT_EQ(settings.store(DbTarget::Erp, {QStringLiteral("db.mill"), 3307,
                                                 QStringLiteral("qc"), QStringLiteral("s3cret")}),
                  std::nullopt);
        EXPECT_TRUE(settings.isConfigured(DbTarget::Erp));
        const ServerLogin login = settings.login(DbTarget::Erp);
        EXPECT_EQ(login.host, QStringLiteral("db.mill"));
        EXPECT_EQ(login.port, 3307);
        EXPECT_EQ(login.user, QStringLiteral("qc"));
        EXPECT_EQ(login.password, QStringLiteral("s3cret"));
        kept = store.stored;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_EQ(text, QByteArray("ERPDB.Host=db.mill\r\nERPDB.Port=3307\r\nERPDB.User=qc\r\n"));
    EXPECT_FALSE(text.contains("s3cret"));

    // The next run finds the password in the store.
    TAppConfig config(path, false);
    auto again = std::make_unique<FakeStore>();
    again->stored = kept;
    ConnectionSettings settings(&config, std::move(again));
    EXPECT_EQ(settings.login(DbTarget::Erp).password, QStringLiteral("s3cret"));
}

TEST(ConnectionSettings, WithoutAStoreThePasswordLastsForTheRunOnly)
{
    testsupport::ClearedConnectionEnvironment env;
    QTemporaryDir dir;
    TAppConfig config(dir.filePath(QStringLiteral("Tessavo.cfg")), false);
    auto store = std::make_unique<FakeStore>();
    store->available = false;
    ConnectionSettings settings(&config, std::move(store));
    const auto reason = settings.store(
        DbTarget::Robot, {QStringLiteral("r"), 3306, QStringLiteral("u"), QStringLiteral("pw")});
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(*reason, QStringLiteral("没有密码服务"));
    EXPECT_EQ(settings.login(DbTarget::Robot).password, QStringLiteral("pw"));
}

TEST(ConnectionSettings, EnvironmentOverridesTheStoredValues)
{
    testsupport::ClearedConnectionEnvironment env;
    QTemporaryDir dir;
    TAppConfig config(dir.filePath(QStringLiteral("Tessavo.cfg")), false);
    config.SetValue(QStringLiteral("ROBOTDB.Host"), QStringLiteral("stored"));
    config.SetValue(QStringLiteral("ROBOTDB.User"), QStringLiteral("stored-user"));
    auto store = std::make_unique<FakeStore>();
    store->stored.insert(QStringLiteral("ROBOTDB.Password"), QStringLiteral("from-store"));
    FakeStore* raw = store.get();
    ConnectionSettings settings(&config, std::move(store));
    qputenv("TESSAVO_ROBOTDB_HOST", "10.9.8.7");
    qputenv("TESSAVO_ROBOTDB_PORT", "4000");
    qputenv("TESSAVO_ROBOTDB_PASSWORD", "from-env");
    const ServerLogin login = settings.login(DbTarget::Robot);
    EXPECT_EQ(login.host, QStringLiteral("10.9.8.7"));
    EXPECT_EQ(login.port, 4000);
    EXPECT_EQ(login.user, QStringLiteral("stored-user"));
    EXPECT_EQ(login.password, QStringLiteral("from-env"));
    EXPECT_EQ(raw->reads, 0);  // the store is not asked when the environment has it
    EXPECT_TRUE(settings.isFromEnvironment(DbTarget::Robot, "Host"));
    EXPECT_FALSE(settings.isFromEnvironment(DbTarget::Robot, "User"));
    qunsetenv("TESSAVO_ROBOTDB_PASSWORD");
    EXPECT_EQ(settings.login(DbTarget::Robot).password, QStringLiteral("from-store"));
}
