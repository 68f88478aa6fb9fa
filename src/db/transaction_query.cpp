/*
 * Ties the runs of a query to a transaction. When none is handed in, creation starts a private
 * one, a later open() or execute() starts it again if it has ended meanwhile, and close() and
 * execute() commit it. With a transaction handed in, the same calls go straight to Query, and
 * starting and committing stay with the caller. An exception from Query leaves before the commit.
 */
#include "db/transaction_query.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include "core/app_logger.h"

namespace tessavo::db {

static QString privateTransactionName(const Connection& connection)
{
    const quint64 counter = static_cast<quint64>(monotonicMilliseconds());
    return QString::asprintf("%s_trans%llu_%3.3d", connection.databaseName().toUtf8().constData(),
                             static_cast<unsigned long long>(counter),
                             static_cast<int>(QRandomGenerator::global()->bounded(1000)));
}

TTransactionQuery::TTransactionQuery(Connection& connection, Transaction* transaction)
    : Query(connection), FTransaction(transaction), FOwnsTransaction(transaction == nullptr)
{
    if (FOwnsTransaction) {
        FOwnedTransaction =
            std::make_unique<Transaction>(connection, privateTransactionName(connection));
        FTransaction = FOwnedTransaction.get();
        AppLog().Debug(QStringLiteral("%1 START TRANSACTION").arg(FOwnedTransaction->name()));
        FOwnedTransaction->start();
    }
}

TTransactionQuery::~TTransactionQuery()
{
    // The statement first, so that the server takes the rollback of FOwnedTransaction (its
    // destructor) at once, also from the middle of a streamed result.
    Query::close();
}

void TTransactionQuery::open(Fetch mode)
{
    if (FOwnsTransaction && !FTransaction->isActive())
        FTransaction->start();
    Query::open(mode);
}

void TTransactionQuery::close()
{
    // Closed before the commit, so that a streamed result no longer keeps the connection busy when
    // the commit goes out.
    Query::close();
    if (FOwnsTransaction && FTransaction->isActive())
        FTransaction->commit();
}

quint64 TTransactionQuery::execute()
{
    if (FOwnsTransaction && !FTransaction->isActive())
        FTransaction->start();
    const quint64 affected = Query::execute();
    if (FOwnsTransaction && FTransaction->isActive())
        FTransaction->commit();
    return affected;
}

}  // namespace tessavo::db
