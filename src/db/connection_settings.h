#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

#include "db/connection.h"

namespace tessavo {
class TAppConfig;
}

namespace tessavo::db {

// The three databases the program talks to.
enum class DbTarget { Erp, Robot, FileLib };

// The fixed settings of a database connection: everything about it that the user never
// sets. The one place that names them.
struct DbTargetInfo {
    DbTarget target;
    // Section of the settings and part of the environment variables: "ERPDB" gives
    // "ERPDB.Host" in the configuration file and TESSAVO_ERPDB_HOST in the environment.
    const char* key;
    const char* database;  // fixed database name (Latin-1)
    quint16 defaultPort;   // taken when no port is set
    const char* name;      // the connection in messages, e.g. "生产数据库" (UTF-8)
    const char* caption;   // shown in the settings dialog (UTF-8)

    QString databaseName() const { return QString::fromLatin1(database); }
};

inline constexpr DbTargetInfo kDbTargets[] = {
    {DbTarget::Erp, "ERPDB", "newcrm", 33066, "生产数据库", "生产数据库（newcrm）"},
    {DbTarget::Robot, "ROBOTDB", "robots", 3306, "巡线车数据库", "巡线车数据库（robots）"},
    {DbTarget::FileLib, "FILELIB", "file_lib", 33066, "文件库", "文件库（file_lib）"},
};

constexpr const DbTargetInfo& targetInfo(DbTarget target)
{
    return kDbTargets[static_cast<int>(target)];
}
static_assert(targetInfo(DbTarget::Erp).target == DbTarget::Erp &&
                  targetInfo(DbTarget::Robot).target == DbTarget::Robot &&
                  targetInfo(DbTarget::FileLib).target == DbTarget::FileLib,
              "kDbTargets is in the order of DbTarget");

// Logs in to the target's database with the login and runs a statement, within 10 s of
// connecting; throws the server's error.
void checkConnection(DbTarget target, const ServerLogin& login);

// Keeps passwords out of files: the operating system's credential store.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // nullopt when nothing is stored or the store cannot be reached.
    virtual std::optional<QString> read(const QString& key) = 0;
    // False with a reason when the password could not be stored.
    virtual bool write(const QString& key, const QString& password, QString* error) = 0;
    // Removes what is stored under key; false when it could not be removed (nothing
    // stored counts as removed).
    virtual bool remove(const QString& key) = 0;
};

// A store whose entries carry the program's name: key K is kept as prefix + K in the
// underlying store. An entry that an earlier build kept under the bare name K is moved
// the first time it is read: read under the new name; if nothing is there, read under
// the old one, write it under the new one and, once that has succeeded, remove the old
// one. Writing removes an old entry as well, so that no stale password stays behind.
class PrefixedCredentialStore : public CredentialStore {
public:
    PrefixedCredentialStore(std::unique_ptr<CredentialStore> store, QString prefix);
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& password, QString* error) override;
    bool remove(const QString& key) override;

private:
    std::unique_ptr<CredentialStore> m_store;
    QString m_prefix;
};

// The prefix of the names in the Windows Credential Manager, "Tessavo/": QtKeychain drops
// the service name there, so that a bare "ERPDB.Password" would not say whose it is.
// Elsewhere the service name ("Tessavo") already sets the entries apart, and the names
// stay as they are.
QString credentialNamePrefix();

// Windows Credential Manager ("Tessavo/ERPDB.Password", ...; older entries named
// "ERPDB.Password" are moved there as they are read), Secret Service on Linux (service
// "Tessavo", key "ERPDB.Password"), through QtKeychain.
std::unique_ptr<CredentialStore> makeSystemCredentialStore();
// QtKeychain under the names as given, without the prefix (what earlier builds wrote).
std::unique_ptr<CredentialStore> makeKeychainStore();

// Host, port and user of each database come from the per-user configuration file
// ("ERPDB.Host", "ERPDB.Port", "ERPDB.User", ...), each overridable by an environment
// variable (TESSAVO_ERPDB_HOST, ..._PORT, ..._USER, ..._PASSWORD). The password comes
// from the environment or the credential store, or is kept for this run only.
class ConnectionSettings {
public:
    ConnectionSettings(TAppConfig* config, std::unique_ptr<CredentialStore> store);
    ~ConnectionSettings();

    ServerLogin login(DbTarget target) const;
    // Host and user are known (a password may still be empty).
    bool isConfigured(DbTarget target) const;
    // The login when the target is configured, otherwise nothing.
    std::optional<ServerLogin> configuredLogin(DbTarget target) const;
    // The login of a program that cannot ask for one (the console tools): when the target
    // is not configured, throws an Error that says how to set it up.
    ServerLogin requireLogin(DbTarget target) const;
    // True when the environment fixes that value (the dialog shows it read-only).
    bool isFromEnvironment(DbTarget target, const char* field) const;
    // The environment variable that gives that value, e.g. "TESSAVO_ERPDB_HOST".
    static QString environmentName(DbTarget target, const char* field);

    // Keeps the TESSAVO_*_PASSWORD values for this run and removes them from the
    // process environment, so that programs started from here never inherit them.
    void takePasswordsFromEnvironment();

    // Stores host, port and user in the configuration file and the password in the
    // credential store; where that fails the password is kept for this run only and
    // the reason is returned. Values that the environment fixes are never stored: the
    // ones that were stored before stay as they were.
    std::optional<QString> store(DbTarget target, const ServerLogin& login);

private:
    QString configValue(DbTarget target, const char* field) const;

    TAppConfig* m_config;
    std::unique_ptr<CredentialStore> m_store;
    QHash<int, QString> m_environmentPasswords;
    mutable QHash<int, QString> m_sessionPasswords;
    mutable QHash<int, bool> m_storeAsked;
};

}  // namespace tessavo::db
