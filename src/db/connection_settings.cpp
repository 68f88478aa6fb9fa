/*
 * Works out the login for each database and keeps what the user saves. A value comes from the
 * environment first and then from the configuration file; a password is sought in the environment,
 * in the values held in memory for this run and last in the credential store, which login() asks
 * at most once per target. store() goes the other way and skips what the environment fixes. The
 * credential stores are layered: a QtKeychain store does the work, and a prefixing one is wrapped
 * round it where entry names need the program's name.
 */
#include "db/connection_settings.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>
#include <cstdlib>
#include <cstring>

#include "core/app_config.h"
#include "core/error.h"
#include "db/query.h"

namespace tessavo::db {

// The database name comes from the target's fixed settings, not from the login. Returning without
// an exception is the sign of success.
void checkConnection(DbTarget target, const ServerLogin& login)
{
    Connection connection(targetInfo(target).databaseName(), login.port);
    connection.setLogin(login);
    connection.setConnectTimeoutSeconds(10);
    connection.open();
    Query q(connection);
    q.setSql(QStringLiteral("SELECT 1"));
    q.open();
}

namespace {

// Runs a QtKeychain job for KEY to its end; its jobs finish through the event loop.
QKeychain::Error runJob(QKeychain::Job& job, const QString& key)
{
    // The callers keep their jobs on the stack, and a QtKeychain job deletes itself after
    // finishing unless told not to.
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    // Connected before the start, so that the end of the job cannot be missed.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // Other events are still delivered while this waits, so code of the caller's object may be
    // entered again before the password is there.
    loop.exec();
    return job.error();
}

class KeychainStore : public CredentialStore {
public:
    std::optional<QString> read(const QString& key) override
    {
        QKeychain::ReadPasswordJob job(QStringLiteral("Tessavo"));
        if (runJob(job, key) != QKeychain::NoError)
            return std::nullopt;
        return job.textData();
    }

    bool write(const QString& key, const QString& password, QString* error) override
    {
        QKeychain::WritePasswordJob job(QStringLiteral("Tessavo"));
        job.setTextData(password);
        if (runJob(job, key) != QKeychain::NoError) {
            if (error)
                *error = job.errorString();
            return false;
        }
        return true;
    }

    bool remove(const QString& key) override
    {
        QKeychain::DeletePasswordJob job(QStringLiteral("Tessavo"));
        const QKeychain::Error result = runJob(job, key);
        // PrefixedCredentialStore removes under two names, of which often just one exists; the
        // missing one must not turn the result into a failure.
        return result == QKeychain::NoError || result == QKeychain::EntryNotFound;
    }
};

// Only the field is upper-cased: Robot with "Port" gives TESSAVO_ROBOTDB_PORT because the key in
// kDbTargets is in capitals already.
QString envName(DbTarget target, const char* field)
{
    return QStringLiteral("TESSAVO_%1_%2")
        .arg(QString::fromLatin1(targetInfo(target).key), QString::fromLatin1(field).toUpper());
}

QString configKey(DbTarget target, const char* field)
{
    return QStringLiteral("%1.%2").arg(QString::fromLatin1(targetInfo(target).key),
                                       QString::fromLatin1(field));
}

}  // namespace

// Takes over the store, which must not be null: the methods use it unchecked.
PrefixedCredentialStore::PrefixedCredentialStore(std::unique_ptr<CredentialStore> store,
                                                 QString prefix)
    : m_store(std::move(store)), m_prefix(std::move(prefix))
{
}

std::optional<QString> PrefixedCredentialStore::read(const QString& key)
{
    if (auto stored = m_store->read(m_prefix + key))
        return stored;
    auto old = m_store->read(key);
    if (!old)
        return std::nullopt;
    // Moved once: the old entry goes only when the new one holds the password.
    QString ignored;
    // When the write fails the password is still returned and the old entry stays, so a later read
    // tries the move again.
    if (m_store->write(m_prefix + key, *old, &ignored))
        m_store->remove(key);
    return old;
}

bool PrefixedCredentialStore::write(const QString& key, const QString& password, QString* error)
{
    if (!m_store->write(m_prefix + key, password, error))
        return false;
    // The result does not matter to the caller: read() looks under the prefixed name first, so a
    // bare entry left behind cannot hide the new password.
    m_store->remove(key);
    return true;
}

bool PrefixedCredentialStore::remove(const QString& key)
{
    // Both names are tried even if the first removal fails. A bare entry left alone would be moved
    // back by the next read().
    const bool removedOld = m_store->remove(key);
    return m_store->remove(m_prefix + key) && removedOld;
}

QString credentialNamePrefix()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Tessavo/");
#else
    return QString();
#endif
}

std::unique_ptr<CredentialStore> makeKeychainStore()
{
    return std::make_unique<KeychainStore>();
}

std::unique_ptr<CredentialStore> makeSystemCredentialStore()
{
    const QString prefix = credentialNamePrefix();
    // With an empty prefix both names would be the same, and the wrapper's write() would remove
    // the entry it had just stored.
    if (prefix.isEmpty())
        return makeKeychainStore();
    return std::make_unique<PrefixedCredentialStore>(makeKeychainStore(), prefix);
}

ConnectionSettings::ConnectionSettings(TAppConfig* config, std::unique_ptr<CredentialStore> store)
    : m_config(config), m_store(std::move(store))
{
}

ConnectionSettings::~ConnectionSettings() = default;

QString ConnectionSettings::environmentName(DbTarget target, const char* field)
{
    return envName(target, field);
}

bool ConnectionSettings::isFromEnvironment(DbTarget target, const char* field) const
{
    if (qEnvironmentVariableIsSet(envName(target, field).toLatin1().constData()))
        return true;
    // After takePasswordsFromEnvironment() the variable is gone, but its password still counts as
    // fixed by the environment. The comparison ignores case, as envName() does.
    return qstricmp(field, "Password") == 0 &&
           m_environmentPasswords.contains(static_cast<int>(target));
}

void ConnectionSettings::takePasswordsFromEnvironment()
{
    for (const DbTargetInfo& info : kDbTargets) {
        const DbTarget target = info.target;
        const QByteArray name = envName(target, "Password").toLatin1();
        if (!qEnvironmentVariableIsSet(name.constData()))
            continue;
        // Copied before the blanking and removal below destroy the value.
        m_environmentPasswords.insert(static_cast<int>(target),
                                      qEnvironmentVariable(name.constData()));
#ifndef Q_OS_WIN
        // Blank the text in place as well: the environment block the program was
        // started with stays readable in /proc after the variable is removed.
        if (char* value = std::getenv(name.constData()))
            std::memset(value, 0, std::strlen(value));
#endif
        qunsetenv(name.constData());
    }
}

QString ConnectionSettings::configValue(DbTarget target, const char* field) const
{
    const QByteArray env = envName(target, field).toLatin1();
    // A variable that is set but empty still wins over the file, so an empty host there leaves the
    // target unconfigured.
    if (qEnvironmentVariableIsSet(env.constData()))
        return qEnvironmentVariable(env.constData());
    return m_config ? m_config->GetValue(configKey(target, field)) : QString();
}

ServerLogin ConnectionSettings::login(DbTarget target) const
{
    ServerLogin login;
    login.host = configValue(target, "Host");
    login.user = configValue(target, "User");
    bool ok = false;
    const uint port = configValue(target, "Port").toUInt(&ok);
    // Empty text, "abc", "0" and "70000" all end in the default port, which is 3306 for Robot.
    login.port = ok && port > 0 && port < 65536 ? static_cast<quint16>(port)
                                                : targetInfo(target).defaultPort;

    const QByteArray envPassword = envName(target, "Password").toLatin1();
    const int slot = static_cast<int>(target);
    if (qEnvironmentVariableIsSet(envPassword.constData())) {
        login.password = qEnvironmentVariable(envPassword.constData());
    } else if (m_environmentPasswords.contains(slot)) {
        login.password = m_environmentPasswords.value(slot);
    } else if (m_sessionPasswords.contains(slot)) {
        login.password = m_sessionPasswords.value(slot);
    } else if (m_store && !m_storeAsked.value(slot)) {
        // Marked before the read, whose event loop may let another login() in; that one does not
        // ask again. A failed read is not repeated either.
        m_storeAsked.insert(slot, true);
        if (auto stored = m_store->read(configKey(target, "Password"))) {
            m_sessionPasswords.insert(slot, *stored);
            login.password = *stored;
        }
    }
    return login;
}

bool ConnectionSettings::isConfigured(DbTarget target) const
{
    return !configValue(target, "Host").isEmpty() && !configValue(target, "User").isEmpty();
}

std::optional<ServerLogin> ConnectionSettings::configuredLogin(DbTarget target) const
{
    if (!isConfigured(target))
        return std::nullopt;
    return login(target);
}

ServerLogin ConnectionSettings::requireLogin(DbTarget target) const
{
    if (!isConfigured(target))
        throw Error(QStringLiteral("未配置%1连接：请设置 %2 等环境变量，或在 Tessavo "
                                   "的“数据库连接设置”中保存")
                        .arg(QString::fromUtf8(targetInfo(target).name), envName(target, "Host")));
    return login(target);
}

std::optional<QString> ConnectionSettings::store(DbTarget target, const ServerLogin& login)
{
    if (m_config) {
        const std::pair<const char*, QString> values[] = {
            {"Host", login.host}, {"Port", QString::number(login.port)}, {"User", login.user}};
        for (const auto& [field, value] : values)
            if (!isFromEnvironment(target, field))
                m_config->SetValue(configKey(target, field), value);
        m_config->flush();
    }
    // The given password is then dropped, not even kept for this run, since login() would take the
    // environment's anyway.
    if (isFromEnvironment(target, "Password"))
        return std::nullopt;
    const int slot = static_cast<int>(target);
    // Kept in memory before the store is tried, so login() has the new password even when the
    // write fails.
    m_sessionPasswords.insert(slot, login.password);
    m_storeAsked.insert(slot, true);
    // This text is returned when there is no store at all; a failing write puts its own reason in
    // its place.
    QString reason = QStringLiteral("没有可用的系统密码库");
    if (m_store && m_store->write(configKey(target, "Password"), login.password, &reason))
        return std::nullopt;
    return reason;
}

}  // namespace tessavo::db
