#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <type_traits>
#include <vector>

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

class Transaction;
class Connection;

// Watches the waits on the network of the connections used on one thread: between the
// short slices of a wait it may do other work, so that the window's thread keeps painting
// and answering while a server is slow. Installed per thread (setClientWaitObserver).
class ClientWaitObserver {
public:
    virtual ~ClientWaitObserver() = default;
    // A wait of connection begins, goes on (about every 10 ms), ends. Work done in
    // waitGoesOn must not use connection: its calls throw while it waits (isWaiting).
    virtual void waitBegins(Connection& connection) = 0;
    virtual void waitGoesOn(Connection& connection) = 0;
    virtual void waitEnds(Connection& connection) = 0;
};
// Installs observer for the waits on the calling thread; nullptr removes it.
void setClientWaitObserver(ClientWaitObserver* observer);

// One client connection to a MySQL/MariaDB server (character set utf8mb4, connect
// time-out 300 s unless set; read and write time-outs only where set). While a wait
// observer is installed on its thread, the observer runs between the slices of every wait. It opens
// on first use. Every wait on the network (connect, statements, rows, close) is its own, on the
// thread that uses it, in short slices: interrupt() from another thread only sets a flag that the
// next slice sees, so no other thread ever shuts down, cancels or closes the socket while a wait
// uses it (Winsock under wine aborts on that). A session that the server dropped is opened again by
// the next statement, but only when that loses nothing: while a transaction holds statements sent
// in the old session, every statement and its commit fail (the server has thrown that work away),
// until the transaction is ended.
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
    // Longest wait for one answer or one send of a statement (0: no limit, the client
    // library's default). Taken at the next opening.
    void setReadTimeoutSeconds(unsigned seconds) { m_readTimeout = seconds; }
    void setWriteTimeoutSeconds(unsigned seconds) { m_writeTimeout = seconds; }

    bool isConnected() const { return m_mysql != nullptr; }
    // Connected, or connected once and dropped by the server since: the next use opens
    // a new session. False again after close().
    bool isInUse() const { return m_mysql != nullptr || m_inUse; }
    void open();
    // The login an opening would use now: the provider's answer (it may ask the
    // user) or the one set, with the default port filled in.
    ServerLogin resolveLogin();
    // Makes the connection's calls fail at once and keeps it from opening again. The
    // one call that may come from another thread while a thread uses the connection:
    // it stops a long read from outside. The waiting thread ends the session itself.
    void interrupt() noexcept;
    bool isInterrupted() const { return m_interrupted.load(); }
    // Ends the call that is waiting now on this thread (a user's 取消): it fails with the
    // cancel message, its session is dropped, and the next use opens a new one. Nothing
    // while no call waits.
    void cancelCall() noexcept;
    // A call of this connection waits on the network now (only its own thread can see it
    // true: from a wait observer).
    bool isWaiting() const { return m_waiting; }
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

    // For the statement layer: the open handle (opening on first use, opening a
    // dropped session again); throws while a transaction's work has been lost, and once
    // interrupted.
    st_mysql* handle();
    // For the statement layer: one wait of a non-blocking client call (the status it
    // returned) on this thread; answers the events for its _cont. Once interrupt() is
    // called, or when the library's own time-out has passed, it answers a time-out, which
    // fails the call.
    int waitForClient(st_mysql* mysql, int status);
    void report(LogEvent kind, const QString& text);
    [[noreturn]] void raiseLastError();
    // The error of a call that interrupt() ended.
    DbError cancelledError() const;
    // True when the call that failed was ended by interrupt() or cancelCall() (which is
    // then done with).
    bool takeCancelled() noexcept;
    // A statement is about to run: the active transactions now hold work.
    void beginWork();
    // A statement failed with this code: a lost session is noticed here.
    void noteFailure(unsigned code);
    // True when a statement that failed because the session was lost may simply be
    // sent again in a new session (no active transaction holds work).
    bool mayResendAfterLoss() const { return m_sessionLost && !holdsWork() && !m_cancelCall; }
    // The error codes of a session that the server has dropped.
    static bool isSessionLoss(unsigned code);
    // The error of a transaction whose session was lost.
    DbError lostTransactionError(const QString& detail = {}) const;
    // True when the server has already closed this idle session or announced its end
    // (restart, KILL, time-out): something is waiting to be read where nothing was asked.
    // A COMMIT sent into it could not arrive.
    bool sessionEndedByServer() const;

private:
    // ROLLBACK on the live session for a transaction that ends without its commit; nothing
    // without one (the server has ended the transaction with the session). Never opens a
    // session and never throws.
    void rollbackUncommitted() noexcept;
    // The wait itself, the observer (if any) called between its slices.
    int waitOnClient(st_mysql* mysql, int status, ClientWaitObserver* observer);
    // The address of a host name, looked up where an interrupt or a cancel need not wait
    // for the name servers; a numeric address or "localhost" as it is.
    QByteArray lookUpInterruptibly(const QString& host);
    // mysql_real_connect, interruptible: returns the connected handle or throws.
    void connectInterruptibly(st_mysql* mysql, const ServerLogin& login);
    // Lets the client connection go without ending the connection's use (a lost session).
    void drop() noexcept;
    // mysql_close through this connection's wait.
    void closeClient(st_mysql* mysql) noexcept;
    // mysql_real_query through this connection's wait; answers its result.
    int sendText(st_mysql* mysql, const QByteArray& sql);
    friend class Transaction;
    void executeText(const QByteArray& sql, bool retryOnLostConnection, bool isWork);
    bool holdsWork() const;
    bool isLost(const Transaction& transaction) const;
    void attach(Transaction* transaction);
    void detach(Transaction* transaction);

    QString m_database;
    quint16 m_defaultPort;
    ServerLogin m_login;
    unsigned m_connectTimeout = 300;
    unsigned m_readTimeout = 0;
    unsigned m_writeTimeout = 0;
    LoginProvider m_loginProvider;
    LogHook m_logHook;
    ConnectHook m_afterConnect;
    st_mysql* m_mysql = nullptr;
    std::atomic<bool> m_interrupted{false};
    std::atomic<bool> m_cancelCall{false};
    bool m_waiting = false;
    bool m_sessionLost = false;
    bool m_inUse = false;
    // Counts the sessions opened: thread ids start again after a server restart, so
    // they cannot tell a new session from the old one.
    quint64 m_session = 0;
    std::vector<Transaction*> m_active;  // started and not yet ended
    qint64 m_lastActivity = 0;
};

// A COMMIT whose answer was lost with its session: the server may have carried it out
// or not, and the connection cannot tell which. Whoever knows what the transaction
// wrote can look it up in a new session; the message says that it cannot be known.
class CommitOutcomeUnknown : public DbError {
public:
    CommitOutcomeUnknown(const QString& message, unsigned code, QString reason)
        : DbError(message, code), m_reason(std::move(reason))
    {
    }
    // The client library's (or server's) own text of the failure.
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

// A transaction on a connection. Transactions of one connection share the server
// session: starting one sends START TRANSACTION, committing one sends COMMIT.
// Only commit() commits: one that is destroyed while active is rolled back, so that a
// failure that skips the commit never stores half of the work, and a failed commit
// always reaches the code that called it. A transaction
// that had statements sent when its session was lost never reports a commit: the
// commit fails, a rollback just ends it (the server has rolled it back already).
// When the session is lost after its COMMIT was sent, the commit throws
// CommitOutcomeUnknown instead: the server may have stored the work before it went.
class Transaction {
public:
    explicit Transaction(Connection& connection, QString name = {});
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Connection& connection() const { return m_connection; }
    const QString& name() const { return m_name; }
    bool isActive() const { return m_active; }
    // Statements were sent in it since it started.
    bool holdsWork() const { return m_hasWork; }
    void start();
    void commit();
    void rollback();
    // rollback() after a failure that is on its way to the caller: its own failure is
    // dropped (the connection may be gone; the server has ended the transaction then).
    void rollbackAfterFailure() noexcept;

private:
    friend class Connection;
    void end();

    Connection& m_connection;
    QString m_name;
    bool m_active = false;
    bool m_hasWork = false;
    quint64 m_session = 0;  // the connection's session it was started in
};

// Runs work in the transaction: starts it, commits it once work has returned, and on any
// failure (of the work or of the commit) rolls it back and lets the first error go on to
// the caller; answers what work answers. A transaction that is already active is joined:
// work runs in it, and whoever started it commits or rolls it back.
template <typename Work>
std::invoke_result_t<Work&> inTransaction(Transaction& transaction, Work&& work)
{
    if (transaction.isActive())
        return work();
    transaction.start();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            transaction.commit();
        } else {
            auto result = work();
            transaction.commit();
            return result;
        }
    } catch (...) {
        transaction.rollbackAfterFailure();
        throw;
    }
}

// The same in a transaction of its own on the connection.
template <typename Work>
std::invoke_result_t<Work&> inTransaction(Connection& connection, Work&& work)
{
    Transaction transaction(connection);
    return inTransaction(transaction, std::forward<Work>(work));
}

}  // namespace tessavo::db
