#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <variant>
#include <vector>

#include "core/wall_time.h"
#include "db/connection.h"

struct st_mysql_stmt;
struct st_mysql_bind;

namespace tessavo::db {

struct SqlNull {};
struct SqlDateTime {
    WallSeconds seconds;
};
using ParamValue = std::variant<SqlNull, QString, qint32, qint64, SqlDateTime, QByteArray>;

// Splits a statement with named parameters (":name") into the text that the server
// receives ("?" in their places) and the names in order of appearance. Quoted
// strings, quoted identifiers and comments are left alone.
struct ParsedStatement {
    QByteArray sql;
    QStringList parameterOrder;
};
ParsedStatement parseNamedParameters(const QString& statement);

// A parameterised statement run as a server-side prepared statement. Values are
// always bound, never pasted into the text. Rows are read one at a time:
//     q.open(); while (q.next()) { ... q.text(0) ... }
class Query {
public:
    enum class Fetch { Buffered, Streaming };

    explicit Query(Connection& connection);
    virtual ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Connection& connection() const { return m_connection; }

    void setSql(const QString& statement);
    void setSql(const QStringList& lines);
    const QString& sql() const { return m_sql; }

    void bindNull(const QString& name);
    void bindText(const QString& name, const QString& value);
    void bindInt32(const QString& name, qint32 value);
    void bindInt64(const QString& name, qint64 value);
    void bindDateTime(const QString& name, const QDateTime& value);
    void bindWallTime(const QString& name, WallSeconds value);
    void bindBytes(const QString& name, const QByteArray& value);
    void bind(const QString& name, const ParamValue& value);

    // Runs the statement and makes its rows readable. Buffered reads the whole
    // result into the client first, Streaming reads it row by row from the server
    // (the connection is busy until the query is closed).
    virtual void open(Fetch mode = Fetch::Buffered);
    virtual void close();
    // Runs a statement without result; answers the number of rows it matched.
    virtual quint64 execute();
    bool isOpen() const;

    // Moves to the next row (the first after open); false after the last one.
    bool next();
    quint64 rowCount() const;  // buffered results only
    quint64 lastInsertId() const { return m_lastInsertId; }

    int columnCount() const;
    QString columnName(int column) const;
    int columnIndex(const QString& name) const;  // throws if there is no such column

    bool isNull(int column) const;
    QString text(int column) const;
    QByteArray bytes(int column) const;
    // The bytes of a text or binary value as the client holds them, without a copy:
    // valid until the next call of next() or close(). Empty for NULL and for columns
    // of other types (numbers, date-times).
    QByteArrayView rawBytes(int column) const;
    qint64 toInt64(int column) const;
    qint32 toInt32(int column) const { return static_cast<qint32>(toInt64(column)); }
    bool toBool(int column) const { return toInt64(column) != 0; }
    double toDouble(int column) const;
    WallSeconds toWallTime(int column) const;  // 0 for NULL
    QDateTime toDateTime(int column) const;    // invalid for NULL
    bool isDateTime(int column) const;

private:
    struct Column;
    void runStatement(bool wantResult, Fetch mode);
    void fetchTruncated();
    [[noreturn]] void raiseStatementError();
    void closeStatement() noexcept;
    const Column& col(int column) const;

    Connection& m_connection;
    QString m_sql;
    std::vector<std::pair<QString, ParamValue>> m_params;
    st_mysql_stmt* m_stmt = nullptr;
    std::vector<Column> m_columns;
    std::unique_ptr<st_mysql_bind[]> m_resultBinds;
    bool m_open = false;
    bool m_hasRow = false;
    quint64 m_lastInsertId = 0;
};

}  // namespace tessavo::db
