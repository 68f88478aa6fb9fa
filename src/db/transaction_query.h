#pragma once

#include <memory>

#include "db/query.h"

namespace tessavo::db {

// A query in the transaction it is handed (the program's short operations hand it the one
// that db::inTransaction runs them in). Unless it is handed a transaction it owns a
// private one: started at creation, committed when the query closes or after a
// statement has run, and rolled back when the query is released without either (a
// failure on the way, or a read that is simply dropped).
class TTransactionQuery : public Query {
public:
    TTransactionQuery(Connection& connection, Transaction* transaction = nullptr);
    ~TTransactionQuery() override;

    bool ownsTransaction() const { return FOwnsTransaction; }
    Transaction& transaction() const { return *FTransaction; }

    void open(Fetch mode = Fetch::Buffered) override;
    void close() override;
    quint64 execute() override;

private:
    std::unique_ptr<Transaction> FOwnedTransaction;
    Transaction* FTransaction;
    bool FOwnsTransaction;
};

}  // namespace tessavo::db
