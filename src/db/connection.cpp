#include "db/connection.h"

#include <errmsg.h>
#include <mysql.h>

namespace tessavo::db {

QString logEventName(LogEvent kind)
{
    static const char* const names[] = {"Custom", "Prepare",  "Execute",    "Fetch",
                                        "Commit", "RollBack", "ParamValue", "ActualSQL"};
    return QString::fromLatin1(names[static_cast<int>(kind)]);
}

Connection::Connection(QString databaseName, quint16 defaultPort)
    : m_database(std::move(databaseName)), m_defaultPort(defaultPort)
{
}

Connection::~Connection()
{
    close();
}

void Connection::setLogin(const ServerLogin& login)
{
    m_login = login;
}

void Connection::open()
{
    if (m_mysql)
        return;
    ServerLogin login = m_loginProvider ? m_loginProvider(*this) : m_login;
    if (login.port == 0)
        login.port = m_defaultPort;

    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql)
        throw DbError(QStringLiteral("数据库客户端库无法初始化"), 0);
    unsigned timeout = m_connectTimeout;
    my_bool reconnect = 1;
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &reconnect);
    // utf8mb4, not the three-byte "utf8": a character outside the Basic Multilingual
    // Plane (𠮷) then reads back as itself instead of "?", so a row holding one can be
    // found again by its values and is never written back damaged.
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");

    const QByteArray host = login.host.toUtf8();
    const QByteArray user = login.user.toUtf8();
    const QByteArray password = login.password.toUtf8();
    const QByteArray database = m_database.toUtf8();
    // CLIENT_FOUND_ROWS: an UPDATE reports the rows it matched, so that a row that
    // is unchanged is told apart from a row that is gone.
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.constData(), login.port, nullptr, CLIENT_FOUND_ROWS)) {
        DbError error(QString::fromUtf8(mysql_error(mysql)), mysql_errno(mysql));
        mysql_close(mysql);
        throw error;
    }
    m_mysql = mysql;
    if (m_afterConnect)
        m_afterConnect(*this);
}

void Connection::close() noexcept
{
    if (!m_mysql)
        return;
    MYSQL* mysql = m_mysql;
    m_mysql = nullptr;
    mysql_close(mysql);
}

st_mysql* Connection::handle()
{
    open();
    return m_mysql;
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
    throw DbError(QString::fromUtf8(mysql_error(m_mysql)), mysql_errno(m_mysql));
}

void Connection::executeText(const QByteArray& sql, bool retryOnLostConnection)
{
    MYSQL* mysql = handle();
    if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
        const unsigned code = mysql_errno(mysql);
        // A session that the server dropped (restart, idle time-out) is only noticed by
        // the statement that follows; the client reconnects on the next one. Only a
        // statement that opens new work is safe to send again.
        if (retryOnLostConnection && (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST)) {
            if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) ==
                0)
                return;
        }
        raiseLastError();
    }
    // Drain a result set, if the statement produced one.
    if (MYSQL_RES* res = mysql_store_result(mysql))
        mysql_free_result(res);
}

void Connection::executeDirect(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    executeText(utf8, false);
    report(LogEvent::Execute, sql);
}

void Connection::startTransaction()
{
    executeText(QByteArrayLiteral("START TRANSACTION"), true);
}

void Connection::commit()
{
    executeText(QByteArrayLiteral("COMMIT"), false);
    report(LogEvent::Commit, QStringLiteral("COMMIT"));
}

void Connection::rollback()
{
    executeText(QByteArrayLiteral("ROLLBACK"), false);
    report(LogEvent::RollBack, QStringLiteral("ROLLBACK"));
}

Transaction::Transaction(Connection& connection, QString name)
    : m_connection(connection), m_name(std::move(name))
{
}

Transaction::~Transaction()
{
    if (m_active) {
        try {
            commit();
        } catch (...) {
            // The end action of a transaction that is released while active; a lost
            // connection has ended it on the server already.
        }
    }
}

void Transaction::start()
{
    if (m_active)
        return;
    m_connection.startTransaction();
    m_active = true;
}

void Transaction::commit()
{
    if (!m_active)
        return;
    m_active = false;
    m_connection.commit();
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    m_connection.rollback();
}

}  // namespace tessavo::db
