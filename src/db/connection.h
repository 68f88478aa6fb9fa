#pragma once

#include <QString>
#include <functional>

#include "db/db_error.h"

struct st_mysql;

namespace tessavo::db {

// Event kinds reported to a connection's log hook. Only Execute, Commit and RollBack
// are reported by this layer; the others keep their numbers for the log's names.
enum class LogEvent { Custom, Prepare, Execute, Fetch, Commit, RollBack, ParamValue, ActualSQL };
QString logEventName(LogEvent kind);

// Where and as whom a connection logs in. The database name is fixed by the connection.
struct ServerLogin {
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
};

// One client connection to a MySQL/MariaDB server (character set utf8mb4, connect
// time-out 300 s, automatic reconnect). It opens on first use.
class Connection {
public:
    using LogHook = std::function<void(Connection&, LogEvent, const QString&)>;
    using ConnectHook = std::function<void(Connection&)>;
    // Asked for the login right before a connection is opened (may throw to refuse).
    using LoginProvider = std::function<ServerLogin(Connection&)>;

    Connection(QString databaseName, quint16 defaultPort);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const QString& databaseName() const { return m_database; }
    quint16 defaultPort() const { return m_defaultPort; }

    void setLogin(const ServerLogin& login);
    void setLoginProvider(LoginProvider provider) { m_loginProvider = std::move(provider); }
    void setLogHook(LogHook hook) { m_logHook = std::move(hook); }
    void setAfterConnect(ConnectHook hook) { m_afterConnect = std::move(hook); }
    void setConnectTimeoutSeconds(unsigned seconds) { m_connectTimeout = seconds; }

    bool isConnected() const { return m_mysql != nullptr; }
    void open();
    // Closes the connection (the client library reports no failure here).
    void close() noexcept;

    // Runs a statement without parameters or result through the text protocol.
    void executeDirect(const QString& sql);
    // START TRANSACTION, COMMIT and ROLLBACK on this server connection.
    void startTransaction();
    void commit();
    void rollback();

    // The server's id of this session (0 when closed).
    unsigned long serverThreadId() const;

    // Seconds of the monotonic clock at the last execute, commit or rollback.
    qint64 lastActivity() const { return m_lastActivity; }
    void setLastActivity(qint64 seconds) { m_lastActivity = seconds; }

    // For the statement layer: the open handle (opening on first use).
    st_mysql* handle();
    void report(LogEvent kind, const QString& text);
    [[noreturn]] void raiseLastError();

private:
    void executeText(const QByteArray& sql, bool retryOnLostConnection);

    QString m_database;
    quint16 m_defaultPort;
    ServerLogin m_login;
    unsigned m_connectTimeout = 300;
    LoginProvider m_loginProvider;
    LogHook m_logHook;
    ConnectHook m_afterConnect;
    st_mysql* m_mysql = nullptr;
    qint64 m_lastActivity = 0;
};

// A transaction on a connection. Transactions of one connection share the server
// session: starting one sends START TRANSACTION, committing one sends COMMIT.
// One that is destroyed while active is committed (its end action).
class Transaction {
public:
    explicit Transaction(Connection& connection, QString name = {});
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Connection& connection() const { return m_connection; }
    const QString& name() const { return m_name; }
    bool isActive() const { return m_active; }
    void start();
    void commit();
    void rollback();

private:
    Connection& m_connection;
    QString m_name;
    bool m_active = false;
};

}  // namespace tessavo::db
