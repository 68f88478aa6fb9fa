#include "db/data_module.h"
#include "core/error.h"

#include <QElapsedTimer>

#include "core/app_logger.h"
#include "db/connection_settings.h"

namespace tessavo::db {

TfmDM::TfmDM(QObject* parent)
    : QObject(parent),
      m_erpDB(targetInfo(DbTarget::Erp).databaseName(), targetInfo(DbTarget::Erp).defaultPort),
      m_erpDBTran(m_erpDB, QStringLiteral("ErpDBTran")),
      m_robotDB(targetInfo(DbTarget::Robot).databaseName(),
                targetInfo(DbTarget::Robot).defaultPort),
      m_robotDBTran(m_robotDB, QStringLiteral("RobotDBTran")),
      m_now([] { return monotonicMilliseconds() / 1000; })
{
    // The production connections are used on the window's thread: every wait has its
    // limit (a short statement answers in well under a minute even on a loaded server).
    for (Connection* c : {&m_erpDB, &m_robotDB}) {
        c->setConnectTimeoutSeconds(kConnectTimeoutSeconds);
        c->setReadTimeoutSeconds(kReadTimeoutSeconds);
        c->setWriteTimeoutSeconds(kWriteTimeoutSeconds);
    }
    m_keepConnection.setInterval(kKeepAliveIntervalMs);
    connect(&m_keepConnection, &QTimer::timeout, this, &TfmDM::tmKeepConnectionTimer);
    for (Connection* c : {&m_erpDB, &m_robotDB}) {
        c->setLogHook([this](Connection& conn, LogEvent kind, const QString& text) {
            DBLog(conn, kind, text);
        });
        c->setAfterConnect([this](Connection&) {
            if (!m_keepConnection.isActive())
                m_keepConnection.start();
        });
    }
}

TfmDM::~TfmDM()
{
    m_keepConnection.stop();
    // Every operation commits its own work; closing the session rolls back whatever a
    // failure left uncommitted.
    m_erpDB.close();
}

void logDatabaseEvent(Connection& connection, LogEvent kind, const QString& message)
{
    AppLog().Debug(QStringLiteral("DATABASE > %1: [%2] %3")
                       .arg(connection.databaseName(), logEventName(kind), message));
}

void TfmDM::DBLog(Connection& connection, LogEvent kind, const QString& message)
{
    logDatabaseEvent(connection, kind, message);
    if (kind == LogEvent::Execute || kind == LogEvent::Commit || kind == LogEvent::RollBack) {
        // Restarting the timer postpones the next tick by a whole interval.
        m_keepConnection.stop();
        connection.setLastActivity(m_now());
        m_keepConnection.start();
    }
}

void TfmDM::tmKeepConnectionTimer()
{
    m_keepConnection.stop();
    const qint64 now = m_now();
    // Not into the middle of a statement that waits for its answer.
    if (m_erpDB.isInUse() && !m_erpDBTran.isActive() && !m_erpDB.isWaiting() &&
        now - m_erpDB.lastActivity() > m_staleAfter) {
        m_erpDB.setLastActivity(now);
        try {
            // A half-done ping is rolled back: it must not hold the shared transaction
            // (that would suspend the keep-alive for good).
            inTransaction(m_erpDBTran,
                          [this] { m_erpDB.executeDirect(QStringLiteral("SELECT 1")); });
        } catch (const std::exception& e) {
            // A ping is no user's operation: nobody to tell. The next ping (or the
            // next statement) opens a new session once the server is back: the connection
            // reconnects by itself when that loses nothing (Connection::handle).
            AppLog().Debug(QStringLiteral("DATABASE > %1: keep-alive failed: %2")
                               .arg(m_erpDB.databaseName(), errorMessage(e)));
        }
    }
    m_keepConnection.start();
}

std::unique_ptr<TTransactionQuery> TfmDM::NewErpQuery(Transaction* transaction)
{
    return std::make_unique<TTransactionQuery>(m_erpDB, transaction);
}

std::unique_ptr<TTransactionQuery> TfmDM::NewRobotQuery(Transaction* transaction)
{
    return std::make_unique<TTransactionQuery>(m_robotDB, transaction);
}

}  // namespace tessavo::db
