#include "db/connection.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "db/client_call.h"
#include "db/host_lookup.h"
#include "db/socket_wait.h"

namespace tessavo::db {

namespace {

// How long one slice of a wait on the network lasts: how soon an interrupt() is seen.
constexpr int waitSliceMs = 50;
// The slice while an observer watches: how often the window's thread gets its turn.
constexpr int observedSliceMs = 10;

thread_local ClientWaitObserver* t_observer = nullptr;

}  // namespace

void setClientWaitObserver(ClientWaitObserver* observer)
{
    t_observer = observer;
}

DbError Connection::cancelledError() const
{
    return DbError(QStringLiteral("与数据库 %1 的操作已被取消").arg(m_database), 0);
}

QString logEventName(LogEvent kind)
{
    static const char* const names[] = {"Custom", "Prepare",  "Execute",    "Fetch",
                                        "Commit", "RollBack", "ParamValue", "ActualSQL"};
    return QString::fromLatin1(names[static_cast<int>(kind)]);
}

Connection::Connection(QString databaseName, quint16 defaultPort)
    : m_database(std::move(databaseName)), m_defaultPort(defaultPort)
{
    // The client library sets itself up on first use, which is not safe on two
    // threads at once: do it on the first connection's thread.
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mysql_library_init(0, nullptr, nullptr); });
}

Connection::~Connection()
{
    close();
}

void Connection::setLogin(const ServerLogin& login)
{
    m_login = login;
}

ServerLogin Connection::resolveLogin()
{
    ServerLogin login = m_loginProvider ? m_loginProvider(*this) : m_login;
    if (login.port == 0)
        login.port = m_defaultPort;
    return login;
}

void Connection::interrupt() noexcept
{
    // Only the flag: the thread in a wait sees it within a slice (waitForClient) and ends
    // the call itself. Shutting the socket down from here would pull it away under that
    // wait.
    m_interrupted = true;
}

void Connection::cancelCall() noexcept
{
    if (m_waiting)
        m_cancelCall = true;
}

bool Connection::takeCancelled() noexcept
{
    if (m_cancelCall.exchange(false)) {
        // The library gave the session up in the middle of the call.
        m_sessionLost = true;
        return true;
    }
    return m_interrupted;
}

int Connection::waitForClient(st_mysql* mysql, int status)
{
    ClientWaitObserver* const observer = t_observer;
    // Not while the observer's own work waits (a nested wait just waits).
    if (!observer || m_waiting)
        return waitOnClient(mysql, status, nullptr);
    struct Watch {
        Connection& c;
        ClientWaitObserver& o;
        Watch(Connection& connection, ClientWaitObserver& observer) : c(connection), o(observer)
        {
            c.m_waiting = true;
            o.waitBegins(c);
        }
        ~Watch()
        {
            c.m_waiting = false;
            o.waitEnds(c);
        }
    } watch(*this, *observer);
    return waitOnClient(mysql, status, observer);
}

int Connection::waitOnClient(st_mysql* mysql, int status, ClientWaitObserver* observer)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = (status & MYSQL_WAIT_TIMEOUT) != 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(limited ? mysql_get_timeout_value_ms(mysql) : 0);
    const int wanted = ((status & MYSQL_WAIT_READ) ? SocketReadable : 0) |
                       ((status & MYSQL_WAIT_WRITE) ? SocketWritable : 0) |
                       ((status & MYSQL_WAIT_EXCEPT) ? SocketException : 0);
    for (;;) {
        // A time-out fails the call in the library, which then closes its socket on
        // this thread.
        if (m_interrupted || m_cancelCall)
            return MYSQL_WAIT_TIMEOUT;
        int slice = observer ? observedSliceMs : waitSliceMs;
        if (limited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0)
                return MYSQL_WAIT_TIMEOUT;
            slice = static_cast<int>(std::min<qint64>(slice, left));
        }
        if (!wanted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        } else {
            const int ready = waitOnSocket(mysql_get_socket(mysql), wanted, slice);
            const int happened = ((ready & SocketReadable) ? MYSQL_WAIT_READ : 0) |
                                 ((ready & SocketWritable) ? MYSQL_WAIT_WRITE : 0) |
                                 ((ready & SocketException) ? MYSQL_WAIT_EXCEPT : 0);
            if (happened & status)
                return happened & status;
        }
        if (observer)
            observer->waitGoesOn(*this);
    }
}

void Connection::open()
{
    if (m_mysql)
        return;
    if (m_interrupted)
        throw cancelledError();
    const ServerLogin login = resolveLogin();

    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql)
        throw DbError(QStringLiteral("数据库客户端库无法初始化"), 0);
    unsigned timeout = m_connectTimeout;
    // The client library's own reconnect would send the next statement of a
    // transaction into a new session, where it runs as if nothing had been lost; this
    // class reconnects itself, only when that is safe (handle()).
    my_bool reconnect = 0;
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &reconnect);
    // utf8mb4, not the three-byte "utf8": a character outside the Basic Multilingual
    // Plane (𠮷) then reads back as itself instead of "?", so a row holding one can be
    // found again by its values and is never written back damaged.
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    if (m_readTimeout)
        mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &m_readTimeout);
    if (m_writeTimeout)
        mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &m_writeTimeout);
    connectInterruptibly(mysql, login);
    m_mysql = mysql;
    m_inUse = true;
    m_sessionLost = false;
    ++m_session;
    // Transactions that were started but had nothing sent yet go on in the new
    // session; those that held work keep their old session and count as lost.
    bool restart = false;
    for (Transaction* t : m_active)
        if (!t->m_hasWork) {
            t->m_session = m_session;
            restart = true;
        }
    if (restart && sendText(mysql, QByteArrayLiteral("START TRANSACTION")) != 0)
        raiseLastError();
    if (m_afterConnect)
        m_afterConnect(*this);
}

QByteArray Connection::lookUpInterruptibly(const QString& host)
{
    const std::string name = host.toStdString();
    if (isAddressOrLocal(name))
        return host.toUtf8();
    // The system's look-up cannot be interrupted: it runs on a thread of its own, which is
    // left to finish by itself when this wait ends first (cancelled, or out of time).
    auto result = std::make_shared<std::promise<std::string>>();
    std::future<std::string> found = result->get_future();
    std::thread([lookup = hostLookup(), name, result] {
        try {
            result->set_value(lookup(name));
        } catch (...) {
            result->set_exception(std::current_exception());
        }
    }).detach();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(m_connectTimeout);
    ClientWaitObserver* const observer = m_waiting ? nullptr : t_observer;
    if (observer) {
        m_waiting = true;
        observer->waitBegins(*this);
    }
    const auto endWait = [this, observer] {
        if (observer) {
            m_waiting = false;
            observer->waitEnds(*this);
        }
    };
    const int slice = observer ? observedSliceMs : waitSliceMs;
    while (found.wait_for(std::chrono::milliseconds(slice)) != std::future_status::ready) {
        if (m_interrupted || m_cancelCall.exchange(false)) {
            endWait();
            throw cancelledError();
        }
        if (Clock::now() >= deadline) {
            endWait();
            throw DbError(QStringLiteral("无法找到数据库服务器 %1：名称服务器在 %2 秒内没有回答")
                              .arg(host)
                              .arg(m_connectTimeout),
                          CR_UNKNOWN_HOST);
        }
        if (observer)
            observer->waitGoesOn(*this);
    }
    endWait();
    try {
        return QByteArray::fromStdString(found.get());
    } catch (const std::exception& e) {
        throw DbError(QStringLiteral("无法找到数据库服务器 %1：%2")
                          .arg(host, QString::fromLocal8Bit(e.what())),
                      CR_UNKNOWN_HOST);
    }
}

void Connection::connectInterruptibly(MYSQL* mysql, const ServerLogin& login)
{
    QByteArray host;
    try {
        host = lookUpInterruptibly(login.host);
    } catch (...) {
        mysql_close(mysql);  // never connected: nothing goes over the network
        throw;
    }
    const QByteArray user = login.user.toUtf8();
    const QByteArray password = login.password.toUtf8();
    const QByteArray database = m_database.toUtf8();
    // The non-blocking form hands each wait back to us (waitForClient), here and in every
    // later call on this handle.
    mysql_optionsv(mysql, MYSQL_OPT_NONBLOCK, 0);
    // CLIENT_FOUND_ROWS: an UPDATE reports the rows it matched, so that a row that
    // is unchanged is told apart from a row that is gone.
    MYSQL* connected = runClientCall(
        *this, mysql_real_connect_start, mysql_real_connect_cont, mysql, host.constData(),
        user.constData(), password.constData(), database.constData(),
        static_cast<unsigned>(login.port), static_cast<const char*>(nullptr),
        static_cast<unsigned long>(CLIENT_FOUND_ROWS));
    if (connected)
        return;
    const DbError error = takeCancelled()
                              ? cancelledError()
                              : DbError(QString::fromUtf8(mysql_error(mysql)), mysql_errno(mysql));
    closeClient(mysql);
    throw error;
}

void Connection::close() noexcept
{
    m_inUse = false;
    drop();
}

void Connection::drop() noexcept
{
    if (!m_mysql)
        return;
    MYSQL* mysql = m_mysql;
    m_mysql = nullptr;
    closeClient(mysql);
}

void Connection::closeClient(MYSQL* mysql) noexcept
{
    // COM_QUIT through our own wait as well (answered at once after an interrupt).
    runClientCall(*this, mysql_close_start, mysql_close_cont, mysql);
}

int Connection::sendText(MYSQL* mysql, const QByteArray& sql)
{
    return runClientCall(*this, mysql_real_query_start, mysql_real_query_cont, mysql,
                         sql.constData(), static_cast<unsigned long>(sql.size()));
}

st_mysql* Connection::handle()
{
    // Work that runs while one of this connection's calls waits (the window's events)
    // must not send into the middle of that call.
    if (m_waiting)
        throw DbError(
            QStringLiteral("数据库 %1 的连接正在等待服务器的回应，请稍后再试").arg(m_database), 0);
    if (m_interrupted) {
        drop();  // the session ends on this thread, which owns its socket
        throw cancelledError();
    }
    for (const Transaction* t : m_active)
        if (isLost(*t))
            throw lostTransactionError();
    if (m_mysql && m_sessionLost)
        drop();  // dropped by the server: a new session below
    open();
    return m_mysql;
}

bool Connection::isSessionLoss(unsigned code)
{
    // 1927: the server ended the session (shutdown, KILL).
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST ||
           code == CR_SERVER_LOST_EXTENDED || code == 1927;
}

DbError Connection::lostTransactionError(const QString& detail) const
{
    QString message =
        QStringLiteral("与数据库 %1 的连接中断过，事务中尚未提交的修改已经丢失，没有保存")
            .arg(m_database);
    if (!detail.isEmpty())
        message += QStringLiteral("（%1）").arg(detail);
    return DbError(message, CR_SERVER_LOST);
}

void Connection::noteFailure(unsigned code)
{
    if (isSessionLoss(code))
        m_sessionLost = true;
}

void Connection::beginWork()
{
    for (Transaction* t : m_active)
        t->m_hasWork = true;
}

bool Connection::holdsWork() const
{
    return std::any_of(m_active.begin(), m_active.end(),
                       [](const Transaction* t) { return t->m_hasWork; });
}

bool Connection::isLost(const Transaction& transaction) const
{
    return transaction.m_hasWork &&
           (m_sessionLost || !m_mysql || transaction.m_session != m_session);
}

void Connection::attach(Transaction* transaction)
{
    m_active.push_back(transaction);
}

void Connection::detach(Transaction* transaction)
{
    m_active.erase(std::remove(m_active.begin(), m_active.end(), transaction), m_active.end());
}

unsigned long Connection::serverThreadId() const
{
    return m_mysql ? mysql_thread_id(m_mysql) : 0;
}

void Connection::report(LogEvent kind, const QString& text)
{
    if (m_logHook)
        m_logHook(*this, kind, text);
}

void Connection::raiseLastError()
{
    const unsigned code = mysql_errno(m_mysql);
    noteFailure(code);
    if (takeCancelled())
        throw cancelledError();
    throw DbError(QString::fromUtf8(mysql_error(m_mysql)), code);
}

void Connection::executeText(const QByteArray& sql, bool retryOnLostConnection, bool isWork)
{
    MYSQL* mysql = handle();
    if (isWork)
        beginWork();
    if (sendText(mysql, sql) != 0) {
        noteFailure(mysql_errno(mysql));
        // A session that the server dropped (restart, idle time-out) is only noticed by
        // the statement that follows. Only a statement that opens new work is sent
        // again, and only when no transaction had work in the lost session.
        if (!retryOnLostConnection || !mayResendAfterLoss())
            raiseLastError();
        mysql = handle();
        if (sendText(mysql, sql) != 0)
            raiseLastError();
    }
    // Drain a result set, if the statement produced one.
    if (MYSQL_RES* res =
            runClientCall(*this, mysql_store_result_start, mysql_store_result_cont, mysql))
        mysql_free_result(res);
}

void Connection::executeDirect(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    executeText(utf8, false, true);
    report(LogEvent::Execute, sql);
}

void Connection::startTransaction()
{
    executeText(QByteArrayLiteral("START TRANSACTION"), true, false);
}

bool Connection::sessionEndedByServer() const
{
    // The server never speaks unasked: on an idle session, readable means that it has
    // closed the connection or sent the error that ends it.
    return m_mysql && waitOnSocket(mysql_get_socket(m_mysql), SocketReadable, 0) != 0;
}

void Connection::commit()
{
    executeText(QByteArrayLiteral("COMMIT"), false, false);
    report(LogEvent::Commit, QStringLiteral("COMMIT"));
}

void Connection::rollback()
{
    executeText(QByteArrayLiteral("ROLLBACK"), false, false);
    report(LogEvent::RollBack, QStringLiteral("ROLLBACK"));
}

void Connection::rollbackUncommitted() noexcept
{
    if (!m_mysql || m_sessionLost)
        return;
    try {
        if (sendText(m_mysql, QByteArrayLiteral("ROLLBACK")) != 0) {
            noteFailure(mysql_errno(m_mysql));
            return;
        }
        report(LogEvent::RollBack, QStringLiteral("ROLLBACK"));
    } catch (...) {
        // Only the log hook can throw here; the rollback itself has been sent.
    }
}

Transaction::Transaction(Connection& connection, QString name)
    : m_connection(connection), m_name(std::move(name))
{
}

Transaction::~Transaction()
{
    if (!m_active)
        return;
    // Released without its commit: whatever it did is undone.
    const bool lost = m_connection.isLost(*this);
    end();
    if (!lost)
        m_connection.rollbackUncommitted();
}

void Transaction::start()
{
    if (m_active)
        return;
    m_connection.startTransaction();
    m_active = true;
    m_hasWork = false;
    m_session = m_connection.m_session;
    m_connection.attach(this);
}

void Transaction::end()
{
    m_active = false;
    m_connection.detach(this);
}

void Transaction::commit()
{
    if (!m_active)
        return;
    // A session that the server ended while it was idle (a restart, KILL) has thrown
    // the work away: the COMMIT is not sent into it.
    if (m_hasWork && m_connection.sessionEndedByServer())
        m_connection.noteFailure(CR_SERVER_LOST);
    const bool lost = m_connection.isLost(*this);
    const bool hadWork = m_hasWork;
    end();
    if (lost)
        throw m_connection.lostTransactionError();
    try {
        m_connection.commit();
    } catch (const DbError& e) {
        // The COMMIT went out and its answer did not come back: the server may have
        // carried it out before the session ended, or not. Never "not saved" here.
        // (1053: the server answered that it is shutting down, which may end the
        // session after the commit.)
        if (hadWork && (Connection::isSessionLoss(e.code()) || e.code() == 1053))
            throw CommitOutcomeUnknown(
                QStringLiteral("与数据库 %1 的连接在提交时中断，无法确定修改是否已经保存（%2）")
                    .arg(m_connection.databaseName(), e.message()),
                e.code(), e.message());
        throw;
    }
}

void Transaction::rollbackAfterFailure() noexcept
{
    try {
        rollback();
    } catch (...) {
        // The first failure is the one the caller hears of.
    }
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    const bool lost = m_connection.isLost(*this);
    end();
    if (lost)
        return;  // the server has rolled it back when the session ended
    try {
        m_connection.rollback();
    } catch (const DbError& e) {
        // A session found gone has taken the transaction's work with it: rolled back.
        if (!Connection::isSessionLoss(e.code()))
            throw;
    }
}

}  // namespace tessavo::db
