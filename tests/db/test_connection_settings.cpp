#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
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

TEST(ConnectionSettings, ValuesFromTheEnvironmentAreNeverStored)
{
    const struct {
        const char* name;
        QStringList fromEnvironment;  // fields that TESSAVO_ROBOTDB_* gives
    } cases[] = {{"host and password", {"Host", "Password"}},
                 {"port and user", {"Port", "User"}},
                 {"nothing", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ClearedConnectionEnvironment env;
        QTemporaryDir dir;
        TAppConfig config(dir.filePath(QStringLiteral("Tessavo.cfg")), false);
        for (const char* field : {"Host", "Port", "User"})
            config.SetValue(
                QStringLiteral("ROBOTDB.%1").arg(QLatin1String(field)),
                field == QByteArray("Port") ? QStringLiteral("1111") : QStringLiteral("old"));
        auto store = std::make_unique<FakeStore>();
        store->stored.insert(QStringLiteral("ROBOTDB.Password"), QStringLiteral("old"));
        FakeStore* raw = store.get();
        ConnectionSettings settings(&config, std::move(store));
        for (const QString& field : c.fromEnvironment)
            qputenv(ConnectionSettings::environmentName(DbTarget::Robot, field.toLatin1())
                        .toLatin1()
                        .constData(),
                    field == QLatin1String("Port") ? "2222" : "env");

        EXPECT_EQ(settings.store(DbTarget::Robot, {QStringLiteral("new"), 3333,
                                                   QStringLiteral("new"), QStringLiteral("new")}),
                  std::nullopt);
        auto expect = [&](const char* field, const QString& changed, const QString& kept) {
            return c.fromEnvironment.contains(QLatin1String(field)) ? kept : changed;
        };
        EXPECT_EQ(config.GetValue(QStringLiteral("ROBOTDB.Host")),
                  expect("Host", QStringLiteral("new"), QStringLiteral("old")));
        EXPECT_EQ(config.GetValue(QStringLiteral("ROBOTDB.Port")),
                  expect("Port", QStringLiteral("3333"), QStringLiteral("1111")));
        EXPECT_EQ(config.GetValue(QStringLiteral("ROBOTDB.User")),
                  expect("User", QStringLiteral("new"), QStringLiteral("old")));
        EXPECT_EQ(raw->stored.value(QStringLiteral("ROBOTDB.Password")),
                  expect("Password", QStringLiteral("new"), QStringLiteral("old")));
        EXPECT_FALSE(config.lines().join(QLatin1Char('\n')).contains(QStringLiteral("env")));
    }
}

TEST(ConnectionSettings, PasswordsTakenFromTheEnvironmentAreNotInherited)
{
    testsupport::ClearedConnectionEnvironment env;
    qputenv("TESSAVO_ERPDB_PASSWORD", "erp-secret-1");
    qputenv("TESSAVO_FILELIB_PASSWORD", "lib-secret-2");
    qputenv("TESSAVO_ERPDB_USER", "qc");
    ConnectionSettings settings(nullptr, nullptr);
    settings.takePasswordsFromEnvironment();

    EXPECT_FALSE(qEnvironmentVariableIsSet("TESSAVO_ERPDB_PASSWORD"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("TESSAVO_FILELIB_PASSWORD"));
    EXPECT_TRUE(qEnvironmentVariableIsSet("TESSAVO_ERPDB_USER"));  // only secrets go
    EXPECT_EQ(settings.login(DbTarget::Erp).password, QStringLiteral("erp-secret-1"));
    EXPECT_EQ(settings.login(DbTarget::FileLib).password, QStringLiteral("lib-secret-2"));
    EXPECT_EQ(settings.login(DbTarget::Robot).password, QString());
    EXPECT_TRUE(settings.isFromEnvironment(DbTarget::Erp, "Password"));
    EXPECT_FALSE(settings.isFromEnvironment(DbTarget::Robot, "Password"));

    // A program started from here sees neither the variables nor the values.
    QProcess child;
#ifdef _WIN32
    child.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("set")});
#else
    child.start(QStringLiteral("/usr/bin/env"), {});
#endif
    ASSERT_TRUE(child.waitForFinished(10000));
    const QByteArray seen = child.readAllStandardOutput();
    EXPECT_TRUE(seen.contains("TESSAVO_ERPDB_USER=qc"));
    EXPECT_FALSE(seen.contains("PASSWORD"));
    EXPECT_FALSE(seen.contains("secret"));
}
