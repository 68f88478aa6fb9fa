#pragma once

#include <memory>

#include "db/query.h"

namespace tessavo::db {

// A query for short, self-contained work. Unless it is handed a transaction it owns
// a private one: started at creation, committed when the query closes or after a
// statement has run, and committed (never rolled back) when the query is released.
class TransactionQuery : public Query {
public:
    TransactionQuery(Connection& connection, Transaction* transaction = nullptr);
    ~TransactionQuery() override;

    bool ownsTransaction() const { return m_ownsTransaction; }
    Transaction& transaction() const { return *m_transaction; }

    void open(Fetch mode = Fetch::Buffered) override;
    void close() override;
    quint64 execute() override;

private:
    std::unique_ptr<Transaction> m_owned;
    Transaction* m_transaction;
    bool m_ownsTransaction;
};

}  // namespace tessavo::db
