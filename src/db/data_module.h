#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "db/connection.h"
#include "db/transaction_query.h"

namespace tessavo::db {

// The program's two database connections ("newcrm", the production database; "robots" for
// the patrol robot's reports), their shared transactions and the keep-alive of the
// production connection. What the tables hold is the engines' (records, compare).
class TfmDM : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeepAliveIntervalMs = 30000;
    // Time-outs of the production connections: connecting, one answer, one send.
    static constexpr unsigned kConnectTimeoutSeconds = 15;
    static constexpr unsigned kReadTimeoutSeconds = 60;
    static constexpr unsigned kWriteTimeoutSeconds = 60;
    static constexpr qint64 kStaleAfterSeconds = 60;

    explicit TfmDM(QObject* parent = nullptr);
    ~TfmDM() override;

    Connection& ErpDB() { return m_erpDB; }
    Transaction& ErpDBTran() { return m_erpDBTran; }
    Connection& RobotDB() { return m_robotDB; }
    Transaction& RobotDBTran() { return m_robotDBTran; }
    QTimer& tmKeepConnection() { return m_keepConnection; }

    // A query that owns a private, started transaction unless one is handed in.
    std::unique_ptr<TTransactionQuery> NewErpQuery(Transaction* transaction = nullptr);
    std::unique_ptr<TTransactionQuery> NewRobotQuery(Transaction* transaction = nullptr);

    // For tests: the clock in whole seconds and the ping's idle threshold.
    void setClock(std::function<qint64()> nowSeconds) { m_now = std::move(nowSeconds); }
    void setStaleAfterSeconds(qint64 seconds) { m_staleAfter = seconds; }

    // The keep-alive tick: pings the production server after a minute of silence.
    void tmKeepConnectionTimer();

private:
    void DBLog(Connection& connection, LogEvent kind, const QString& message);

    Connection m_erpDB;
    Transaction m_erpDBTran;
    Connection m_robotDB;
    Transaction m_robotDBTran;
    QTimer m_keepConnection;
    std::function<qint64()> m_now;
    qint64 m_staleAfter = kStaleAfterSeconds;
};

// Writes a connection's event to the program's log as the data module does (safe on any
// thread: connections of background work log the same way).
void logDatabaseEvent(Connection& connection, LogEvent kind, const QString& message);

}  // namespace tessavo::db
