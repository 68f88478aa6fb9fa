/*
 * Checks how the login for a database target is put together and kept: host, port and user in a
 * config file, the password in a credential store, environment variables overriding both. Most
 * tests give ConnectionSettings a TAppConfig on a temporary file and an in-memory FakeStore, then
 * compare the login, the file and the fake's contents. ClearedConnectionEnvironment stands first
 * wherever a login is resolved through the settings, so that variables set on the machine do not
 * mix in. The store is moved into its new owner, so a test that inspects it afterwards takes a
 * pointer or reference beforehand. The CredentialNames tests follow passwords from a bare name to
 * a prefixed one, on Windows in the real Credential Manager too.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#ifdef _WIN32
// windows.h first: wincred.h needs its declarations.
#include <windows.h>

#include <wincred.h>
#endif

#include "core/app_config.h"
#include "core/error.h"
#include "db/connection_settings.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::db;

namespace {

// A credential store in memory whose two flags imitate failures: no store at all (available =
// false), or one that can be read but not written (writable = false). The members are public so
// that tests can plant entries and compare the whole content afterwards.
class FakeStore : public CredentialStore {
public:
    std::optional<QString> read(const QString& key) override
    {
        // Counted before any check, so that a failed lookup counts as well and reads == 0 proves
        // that the store was not asked.
        ++reads;
        // A store that is not there and a key that is not there look the same to the caller: both
        // give nullopt.
        if (!available || !stored.contains(key))
            return std::nullopt;
        return stored.value(key);
    }
    bool write(const QString& key, const QString& password, QString* error) override
    {
        // The reason goes to *error, which therefore must not be null; on success it is left
        // untouched. WithoutAStoreThePasswordLastsForTheRunOnly expects this very text back from
        // ConnectionSettings::store().
        if (!available || !writable) {
            *error = QStringLiteral("没有密码服务");
            return false;
        }
        stored.insert(key, password);
        return true;
    }
    bool remove(const QString& key) override
    {
        if (!available)
            return false;
        // Removing a key that is not stored also counts as success; only an unavailable store
        // gives false.
        stored.remove(key);
        return true;
    }
    bool available = true;
    // Stops write() alone. read() and remove() still work, which is the state in which a password
    // can be found under its old name but not be moved.
    bool writable = true;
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
    // The first run's store goes away together with its settings, so its content is copied out
    // here and planted in the second run's store.
    QHash<QString, QString> kept;  // what the credential store holds after the first run
    {
        // Taken before the move below empties storePtr. The object itself lives on inside the
        // settings, so the reference holds until the end of this block.
        FakeStore& store = *storePtr;
        TAppConfig config(path, false);
        ConnectionSettings settings(&config, std::move(storePtr));
        EXPECT_FALSE(settings.isConfigured(DbTarget::Erp));
        // With nothing stored, login() still fills in a port, and it differs by target: 3306 for
        // Robot, 33066 for Erp.
        EXPECT_EQ(settings.login(DbTarget::Robot).port, 3306);
        EXPECT_EQ(settings.login(DbTarget::Erp).port, 33066);
        // store() returns nullopt when the password was kept, otherwise the reason why it was not.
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
    // Read after the block has ended: config and settings are gone, so this is what one run leaves
    // to the next.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The whole file is compared, so an extra line, another order or other line ends would fail,
    // not just a password in it.
    EXPECT_EQ(text, QByteArray("ERPDB.Host=db.mill\r\nERPDB.Port=3307\r\nERPDB.User=qc\r\n"));
    EXPECT_FALSE(text.contains("s3cret"));

    // The next run finds the password in the store.
    TAppConfig config(path, false);
    // A new config on the same file and a new store with the same content stand for a restart;
    // nothing else is carried over from the first settings object.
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
    // The reason reports that the password was not kept, not that the login was refused: the
    // settings go on using it.
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(*reason, QStringLiteral("没有密码服务"));
    // The fake answers nullopt to every read here, so this password can only come from what the
    // settings object itself remembers.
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
    // Kept for the read counter, as the unique_ptr is empty after the move.
    FakeStore* raw = store.get();
    ConnectionSettings settings(&config, std::move(store));
    // Set after the settings were built: login() has to see variables that were not there at
    // construction.
    qputenv("TESSAVO_ROBOTDB_HOST", "10.9.8.7");
    qputenv("TESSAVO_ROBOTDB_PORT", "4000");
    qputenv("TESSAVO_ROBOTDB_PASSWORD", "from-env");
    const ServerLogin login = settings.login(DbTarget::Robot);
    EXPECT_EQ(login.host, QStringLiteral("10.9.8.7"));
    EXPECT_EQ(login.port, 4000);
    // Each field is resolved by itself. No variable gives the user, so the config's value stands
    // beside the host and port from the environment.
    EXPECT_EQ(login.user, QStringLiteral("stored-user"));
    EXPECT_EQ(login.password, QStringLiteral("from-env"));
    EXPECT_EQ(raw->reads, 0);  // the store is not asked when the environment has it
    EXPECT_TRUE(settings.isFromEnvironment(DbTarget::Robot, "Host"));
    EXPECT_FALSE(settings.isFromEnvironment(DbTarget::Robot, "User"));
    qunsetenv("TESSAVO_ROBOTDB_PASSWORD");
    // With the variable gone, the next login() goes to the store: the earlier answer "from-env"
    // was not remembered.
    EXPECT_EQ(settings.login(DbTarget::Robot).password, QStringLiteral("from-store"));
}

// A program that cannot ask (the console tools) is told which connection is missing and
// how to set it up; once host and user are known it gets the login, the default port
// filled in.
TEST(ConnectionSettings, AProgramThatCannotAskIsToldWhichConnectionIsNotSetUp)
{
    // One row for each target: the exact message when it is not set up, and the port filled in
    // once it is.
    struct Case {
        DbTarget target;
        const char* message;
        quint16 port;
    };
    const Case cases[] = {
        {DbTarget::Erp,
         "未配置生产数据库连接：请设置 TESSAVO_ERPDB_HOST 等环境变量，或在 Tessavo "
         "的“数据库连接设置”中保存",
         33066},
        {DbTarget::Robot,
         "未配置巡线车数据库连接：请设置 TESSAVO_ROBOTDB_HOST 等环境变量，或在 Tessavo "
         "的“数据库连接设置”中保存",
         3306},
        {DbTarget::FileLib,
         "未配置文件库连接：请设置 TESSAVO_FILELIB_HOST 等环境变量，或在 Tessavo "
         "的“数据库连接设置”中保存",
         33066},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(targetInfo(c.target).key);
        testsupport::ClearedConnectionEnvironment env;
        QTemporaryDir dir;
        TAppConfig config(dir.filePath(QStringLiteral("Tessavo.cfg")), false);
        ConnectionSettings settings(&config, std::make_unique<FakeStore>());
        // The target's key is the prefix of its config entries: "ERPDB" gives "ERPDB.Host" and
        // "ERPDB.User".
        const QString key = QString::fromLatin1(targetInfo(c.target).key);
        // A host alone is not enough.
        config.SetValue(key + QStringLiteral(".Host"), QStringLiteral("db.mill"));
        // The same incomplete state seen through both calls: configuredLogin() answers nullopt,
        // while requireLogin() below throws with a message for the user.
        EXPECT_FALSE(settings.configuredLogin(c.target).has_value());
        try {
            settings.requireLogin(c.target);
            ADD_FAILURE() << "no error without a user";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
        // The user is the missing half. It is set in the config that the settings already point
        // to, so the next call must look the values up afresh. The password is still missing from
        // the store, and that does not hold up the login.
        config.SetValue(key + QStringLiteral(".User"), QStringLiteral("qc"));
        const ServerLogin login = settings.requireLogin(c.target);
        EXPECT_EQ(login.host, QStringLiteral("db.mill"));
        EXPECT_EQ(login.user, QStringLiteral("qc"));
        EXPECT_EQ(login.port, c.port);
        ASSERT_TRUE(settings.configuredLogin(c.target).has_value());
        EXPECT_EQ(settings.configuredLogin(c.target)->host, QStringLiteral("db.mill"));
    }
}

// An administrator's machine-wide defaults fill in what the user's file does not give; the
// environment still overrides both, and a password there is never used.
TEST(ConnectionSettings, MachineDefaultsFillInUnderTheUsersFileAndTheEnvironment)
{
    testsupport::ClearedConnectionEnvironment env;
    QTemporaryDir dir;
    const QString machineFile = dir.filePath(QStringLiteral("machine.cfg"));
    {
        QFile f(machineFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The password line is there to be ignored: if it were used, the last check below would
        // find "machine-secret".
        f.write(
            "ROBOTDB.Host=robots.mill\r\nROBOTDB.User=machine-user\r\nROBOTDB.Port=4406\r\n"
            "ROBOTDB.Password=machine-secret\r\n");
    }
    const QString userFile = dir.filePath(QStringLiteral("Tessavo.cfg"));
    {
        QFile f(userFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ROBOTDB.User=own-user\r\n");
    }
    TAppConfig config(userFile, false, machineFile);
    ConnectionSettings settings(&config, std::make_unique<FakeStore>());
    // Neither file is enough alone: the user's gives no host. The two are merged field by field
    // before the target counts as configured.
    EXPECT_TRUE(settings.isConfigured(DbTarget::Robot));
    EXPECT_FALSE(settings.isConfigured(DbTarget::Erp));
    qputenv("TESSAVO_ROBOTDB_PORT", "5000");
    // The port shows the order of precedence: the machine file says 4406, the user's file says
    // nothing, the environment says 5000 and wins. The password has no source left, as the fake
    // store is empty and no variable is set.
    const ServerLogin login = settings.login(DbTarget::Robot);
    EXPECT_EQ(login.host, QStringLiteral("robots.mill"));  // the machine's
    EXPECT_EQ(login.user, QStringLiteral("own-user"));     // the user's
    EXPECT_EQ(login.port, 5000);                           // the environment's
    EXPECT_EQ(login.password, QString());                  // not the machine file's
}

TEST(ConnectionSettings, ValuesFromTheEnvironmentAreNeverStored)
{
    // Together the first two rows cover each of the four fields once as overridden and once as
    // free; the last row is the plain case in which everything is stored.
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
        // Old values for all fields, so that "left alone" can be told from "removed". Comparing
        // with a QByteArray compares the text, where two const char* would compare addresses.
        for (const char* field : {"Host", "Port", "User"})
            config.SetValue(
                QStringLiteral("ROBOTDB.%1").arg(QLatin1String(field)),
                field == QByteArray("Port") ? QStringLiteral("1111") : QStringLiteral("old"));
        auto store = std::make_unique<FakeStore>();
        store->stored.insert(QStringLiteral("ROBOTDB.Password"), QStringLiteral("old"));
        FakeStore* raw = store.get();
        ConnectionSettings settings(&config, std::move(store));
        // The variables get values that differ from both the old and the new ones, so a value that
        // leaks into the config can be recognised.
        for (const QString& field : c.fromEnvironment)
            qputenv(ConnectionSettings::environmentName(DbTarget::Robot, field.toLatin1())
                        .toLatin1()
                        .constData(),
                    field == QLatin1String("Port") ? "2222" : "env");

        // Leaving out a password that the environment gives is no failure: the answer is nullopt
        // in every row.
        EXPECT_EQ(settings.store(DbTarget::Robot, {QStringLiteral("new"), 3333,
                                                   QStringLiteral("new"), QStringLiteral("new")}),
                  std::nullopt);
        // Picks what must be there afterwards: the old value if the environment gives the field,
        // the newly stored one if not. For "port and user" that is Host "new", Port "1111", User
        // "old" and Password "new"; neither the 3333 passed in nor the 2222 of the variable
        // reaches the config.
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
    // Without a config and a store, the passwords below can have come from the environment only.
    ConnectionSettings settings(nullptr, nullptr);
    // Must run before any child process is started, since a child gets a copy of the environment
    // as it is at that moment. The passwords move into the settings object and the variables are
    // unset.
    settings.takePasswordsFromEnvironment();

    EXPECT_FALSE(qEnvironmentVariableIsSet("TESSAVO_ERPDB_PASSWORD"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("TESSAVO_FILELIB_PASSWORD"));
    EXPECT_TRUE(qEnvironmentVariableIsSet("TESSAVO_ERPDB_USER"));  // only secrets go
    EXPECT_EQ(settings.login(DbTarget::Erp).password, QStringLiteral("erp-secret-1"));
    EXPECT_EQ(settings.login(DbTarget::FileLib).password, QStringLiteral("lib-secret-2"));
    EXPECT_EQ(settings.login(DbTarget::Robot).password, QString());
    // The origin is remembered along with the value: the field still counts as given by the
    // environment although its variable is gone.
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
    // This one proves that the listing really arrived; with empty output the two checks after it
    // would pass without showing anything.
    EXPECT_TRUE(seen.contains("TESSAVO_ERPDB_USER=qc"));
    EXPECT_FALSE(seen.contains("PASSWORD"));
    EXPECT_FALSE(seen.contains("secret"));
}

// Passwords are kept under names that carry the program's name (on Windows, where the
// credential store has no service name: "Tessavo/ERPDB.Password"); one that an earlier
// build kept under the bare name is moved there once, the first time it is read.
TEST(CredentialNames, AnOldEntryIsMovedOnceToTheNewName)
{
    const QString oldName = QStringLiteral("ERPDB.Password");
    const QString newName = QStringLiteral("Tessavo/ERPDB.Password");
    // Each row gives the store's content before, whether it can be written, what read() answers,
    // and the content after. The content is compared as a whole, so an entry too many fails like a
    // missing one.
    const struct {
        const char* name;
        QHash<QString, QString> before;
        bool writable;
        std::optional<QString> read;
        QHash<QString, QString> after;
    } cases[] = {
        {"only the old name: moved", {{oldName, "old"}}, true, "old", {{newName, "old"}}},
        {"only the new name", {{newName, "new"}}, true, "new", {{newName, "new"}}},
        {"both: the new one counts, the old one is not touched",
         {{oldName, "old"}, {newName, "new"}},
         true,
         "new",
         {{oldName, "old"}, {newName, "new"}}},
        {"neither", {}, true, std::nullopt, {}},
        {"the new name cannot be written: the old entry stays",
         {{oldName, "old"}},
         false,
         "old",
         {{oldName, "old"}}},
        {"another program's entry stays",
         {{"Other/ERPDB.Password", "x"}},
         true,
         std::nullopt,
         {{"Other/ERPDB.Password", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_unique<FakeStore>();
        FakeStore& raw = *fake;
        raw.stored = c.before;
        raw.writable = c.writable;
        // The wrapper takes the bare key and looks under prefix + key first, then under the bare
        // key. In the row that cannot be written, "old" is found but the write fails, so the old
        // entry has to stay, or the password would be lost. Removing it must therefore depend on
        // the write having succeeded.
        PrefixedCredentialStore store(std::move(fake), QStringLiteral("Tessavo/"));
        EXPECT_EQ(store.read(oldName), c.read);
        EXPECT_EQ(raw.stored, c.after);
        // Read again: the same password, and nothing moves any more.
        EXPECT_EQ(store.read(oldName), c.read);
        EXPECT_EQ(raw.stored, c.after);
    }
}

TEST(CredentialNames, TheSettingsStoreAndFindPasswordsUnderTheNewNames)
{
    testsupport::ClearedConnectionEnvironment env;
    QTemporaryDir dir;
    TAppConfig config(dir.filePath(QStringLiteral("Tessavo.cfg")), false);
    auto fake = std::make_unique<FakeStore>();
    FakeStore& raw = *fake;
    // What an earlier build on Windows left: the bare names.
    raw.stored.insert(QStringLiteral("ERPDB.Password"), QStringLiteral("erp-old"));
    // Three starting points: ERPDB has an old entry and is only read, ROBOTDB has an old entry and
    // is overwritten without being read first, FILELIB has no entry.
    raw.stored.insert(QStringLiteral("ROBOTDB.Password"), QStringLiteral("robot-old"));
    ConnectionSettings settings(
        &config, std::make_unique<PrefixedCredentialStore>(std::move(fake), "Tessavo/"));
    EXPECT_EQ(settings.login(DbTarget::Erp).password, QStringLiteral("erp-old"));
    EXPECT_EQ(settings.store(DbTarget::Robot, {QStringLiteral("r"), 3306, QStringLiteral("u"),
                                               QStringLiteral("robot-new")}),
              std::nullopt);
    EXPECT_EQ(settings.store(DbTarget::FileLib, {QStringLiteral("f"), 33066, QStringLiteral("u"),
                                                 QStringLiteral("lib-new")}),
              std::nullopt);
    const QHash<QString, QString> expected{{"Tessavo/ERPDB.Password", "erp-old"},
                                           {"Tessavo/ROBOTDB.Password", "robot-new"},
                                           {"Tessavo/FILELIB.Password", "lib-new"}};
    // ROBOTDB's bare entry is gone too, so a write clears the old name just as a read does.
    // Otherwise "robot-old" would stay behind in the store.
    EXPECT_EQ(raw.stored, expected);
}

// The names in the system's store: on Windows with the program's name in front (the
// Windows Credential Manager keeps no service name), elsewhere as they were, the Secret
// Service's entries being the service "Tessavo"'s already (and kept where they are).
TEST(CredentialNames, ThePrefixIsWindowsOnly)
{
#ifdef _WIN32
    EXPECT_EQ(credentialNamePrefix(), QStringLiteral("Tessavo/"));
#else
    EXPECT_EQ(credentialNamePrefix(), QString());
#endif
}

#ifdef _WIN32

namespace {

// What an earlier build did: QtKeychain's own write under the bare key.
bool writeLikeAnEarlierBuild(const QString& key, const QString& password)
{
    // Only there because write() takes a place for the reason; the test asserts on the returned
    // bool.
    QString error;
    return makeKeychainStore()->write(key, password, &error);
}

// The Windows Credential Manager's own view: a generic credential of that target name.
bool credentialExists(const QString& target)
{
    PCREDENTIALW credential = nullptr;
    // utf16() gives zero-terminated 16-bit units, which is what LPCWSTR stands for on Windows,
    // hence the cast. Any failure of the call counts as "not there".
    if (!CredReadW(reinterpret_cast<LPCWSTR>(target.utf16()), CRED_TYPE_GENERIC, 0, &credential))
        return false;
    // CredReadW allocates the credential, and the caller has to release it with CredFree. Its
    // content is not looked at.
    CredFree(credential);
    return true;
}

}  // namespace

// The real credential store (under wine, wine's): an entry of an earlier build is found,
// moved to "Tessavo/<name>" and gone under its old name.
TEST(CredentialNames, TheWindowsCredentialManagerEntryIsMoved)
{
    // QtKeychain's jobs finish through the event loop, which needs the application object.
    static int argc = 1;
    // QCoreApplication keeps referring to argc and argv as long as it lives, so these are static
    // like the application itself. It is made only if there is none yet, as a process may have
    // just one.
    static char arg0[] = "test_db";
    static char* argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        static QCoreApplication app(argc, argv);
    // The process id keeps test runs going on at the same time apart, and the name away from a
    // real entry: process 4242 uses "TESTMOVE4242.Password".
    const QString key = QStringLiteral("TESTMOVE%1.Password").arg(GetCurrentProcessId());
    const QString newTarget = QStringLiteral("Tessavo/") + key;
    ASSERT_TRUE(writeLikeAnEarlierBuild(key, QStringLiteral("p\u00e4ss 密码")));
    // The starting point has to be certain: if the new name existed already, the checks after the
    // read would pass without any move.
    ASSERT_TRUE(credentialExists(key));
    ASSERT_FALSE(credentialExists(newTarget));

    const std::unique_ptr<CredentialStore> store = makeSystemCredentialStore();
    EXPECT_EQ(store->read(key), QStringLiteral("p\u00e4ss 密码"));
    EXPECT_TRUE(credentialExists(newTarget));
    EXPECT_FALSE(credentialExists(key));
    // A second store object, so the password comes from the Credential Manager and not from
    // anything the first object might remember. The characters outside ASCII must survive the move
    // as well.
    EXPECT_EQ(makeSystemCredentialStore()->read(key), QStringLiteral("p\u00e4ss 密码"));

    // A password stored now goes under the new name only.
    QString error;
    EXPECT_TRUE(store->write(key, QStringLiteral("second"), &error)) << error.toStdString();
    EXPECT_EQ(store->read(key), QStringLiteral("second"));
    EXPECT_FALSE(credentialExists(key));
    // Also tidies up: this is the real store of the machine, and the entry would outlast the test.
    EXPECT_TRUE(store->remove(key));
    EXPECT_FALSE(credentialExists(newTarget));
    EXPECT_EQ(store->read(key), std::nullopt);
}

#endif
