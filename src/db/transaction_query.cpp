#include "db/transaction_query.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include "app/app_logger.h"

namespace tessavo::db {

static QString privateTransactionName(const Connection& connection)
{
    const quint64 counter = static_cast<quint64>(monotonicMilliseconds());
    return QString::asprintf("%s_trans%llu_%3.3d", connection.databaseName().toUtf8().constData(),
                             static_cast<unsigned long long>(counter),
                             static_cast<int>(QRandomGenerator::global()->bounded(1000)));
}

TransactionQuery::TransactionQuery(Connection& connection, Transaction* transaction)
    : Query(connection), m_transaction(transaction), m_ownsTransaction(transaction == nullptr)
{
    if (m_ownsTransaction) {
        m_owned = std::make_unique<Transaction>(connection, privateTransactionName(connection));
        m_transaction = m_owned.get();
        AppLog().debug(QStringLiteral("%1 START TRANSACTION").arg(m_owned->name()));
        m_owned->start();
    }
}

TransactionQuery::~TransactionQuery()
{
    try {
        if (isOpen())
            close();
    } catch (...) {
    }
    // m_owned commits an active transaction as it is destroyed.
}

void TransactionQuery::open(Fetch mode)
{
    if (m_ownsTransaction && !m_transaction->isActive())
        m_transaction->start();
    Query::open(mode);
}

void TransactionQuery::close()
{
    Query::close();
    if (m_ownsTransaction && m_transaction->isActive())
        m_transaction->commit();
}

quint64 TransactionQuery::execute()
{
    if (m_ownsTransaction && !m_transaction->isActive())
        m_transaction->start();
    const quint64 affected = Query::execute();
    if (m_ownsTransaction && m_transaction->isActive())
        m_transaction->commit();
    return affected;
}

}  // namespace tessavo::db
