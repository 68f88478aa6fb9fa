/*
 * Runs SQL with named parameters as prepared statements and reads the results row by row. The
 * order is setSql(), bind(), then open() or execute(); both go through runStatement(), which
 * parses, prepares, binds and executes. For open() it also ties one Column per result field to the
 * client library, next() fills those columns, and the getters convert what they hold. Calls that
 * may wait on the network go through runClientCall(), and a failing statement normally ends in
 * raiseStatementError(), which closes it and throws.
 */
#include "db/query.h"

#include "db/client_call.h"

#include <algorithm>
#include <cstring>

namespace tessavo::db {

// Replaces each :name by "?" and lists the names in order of appearance. "a = :id OR b = :id AND c
// = ':x'" becomes "a = ? OR b = ? AND c = ':x'" with the order id, id: a repeated name is listed
// again, because the server counts placeholders and not names.
ParsedStatement parseNamedParameters(const QString& statement)
{
    ParsedStatement out;
    // The bytes of a multi-byte UTF-8 character are all 0x80 or above, so this scan cannot take
    // one for a quote, a colon or part of a name.
    const QByteArray in = statement.toUtf8();
    const int n = in.size();
    out.sql.reserve(n);
    auto isNameStart = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    auto isNameChar = [&](char c) { return isNameStart(c) || (c >= '0' && c <= '9'); };
    for (int i = 0; i < n;) {
        const char c = in[i];
        if (c == '\'' || c == '"' || c == '`') {
            // Copy a quoted literal or identifier as it stands (doubled quotes and
            // backslash escapes stay inside it).
            out.sql.append(c);
            ++i;
            while (i < n) {
                const char d = in[i];
                out.sql.append(d);
                ++i;
                // The escaped character is copied along with its backslash, so the quote in
                // 'it\'s' does not end the literal. Between backticks a backslash is an ordinary
                // character.
                if (d == '\\' && c != '`' && i < n) {
                    out.sql.append(in[i]);
                    ++i;
                } else if (d == c) {
                    // A doubled quote, as in 'a''b', belongs to the literal; a single one ends it.
                    if (i < n && in[i] == c) {
                        out.sql.append(in[i]);
                        ++i;
                    } else {
                        break;
                    }
                }
            }
        } else if (c == '-' && i + 1 < n && in[i + 1] == '-') {
            // Comments are copied whole, so a colon inside one makes no parameter. The newline is
            // left for the next round, and a comment without an end runs to the end of the text.
            const int end = in.indexOf('\n', i);
            const int stop = end < 0 ? n : end;
            out.sql.append(in.mid(i, stop - i));
            i = stop;
        } else if (c == '/' && i + 1 < n && in[i + 1] == '*') {
            const int end = in.indexOf("*/", i + 2);
            const int stop = end < 0 ? n : end + 2;
            out.sql.append(in.mid(i, stop - i));
            i = stop;
        } else if (c == ':' && i + 1 < n && isNameStart(in[i + 1]) &&
                   (i == 0 || in[i - 1] != ':')) {
            // A colon gets here only before a letter or underscore and not after another colon;
            // "@n := 1" and "12:30" are copied unchanged.
            int j = i + 1;
            while (j < n && isNameChar(in[j]))
                ++j;
            out.parameterOrder.append(QString::fromLatin1(in.mid(i + 1, j - i - 1)));
            out.sql.append('?');
            i = j;
        } else {
            out.sql.append(c);
            ++i;
        }
    }
    return out;
}

// Receives one field of the current row. m_resultBinds holds raw pointers to these members, so
// m_columns must not be resized while the statement is bound. The kind tells which of i, d, t or
// buf carries the value.
struct Query::Column {
    enum class Kind { Int, Double, Time, Bytes };
    QString name;
    Kind kind = Kind::Bytes;
    enum_field_types fieldType = MYSQL_TYPE_NULL;
    bool isUnsigned = false;
    long long i = 0;
    double d = 0;
    MYSQL_TIME t{};
    QByteArray buf;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
};

Query::Query(Connection& connection) : m_connection(connection) {}

Query::~Query()
{
    closeStatement();
}

// Can be called at any time, also twice, and ignores a failing close, because the destructor and
// the error paths use it. It leaves m_open and the columns alone; close() resets those.
void Query::closeStatement() noexcept
{
    if (!m_stmt)
        return;
    // Closing may read what is left of a streamed result and tells the server: a wait
    // on the network like any other.
    runClientCall(m_connection, mysql_stmt_close_start, mysql_stmt_close_cont, m_stmt);
    m_stmt = nullptr;
}

void Query::setSql(const QString& statement)
{
    if (m_open)
        close();
    m_sql = statement;
    // Values go with the statement they were bound for, so bind() has to follow setSql().
    m_params.clear();
}

void Query::setSql(const QStringList& lines)
{
    // The newline ends a "--" comment at its own line; with a space it would swallow the lines
    // after it.
    setSql(lines.join(QLatin1Char('\n')));
}

// Names match without regard to case, and binding again replaces the value, so m_params has one
// entry per name. A name that the statement does not use is ignored when it runs.
void Query::bind(const QString& name, const ParamValue& value)
{
    for (auto& p : m_params) {
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    }
    m_params.emplace_back(name, value);
}

void Query::bindNull(const QString& name)
{
    bind(name, SqlNull{});
}
void Query::bindText(const QString& name, const QString& value)
{
    bind(name, value);
}
void Query::bindInt32(const QString& name, qint32 value)
{
    bind(name, value);
}
void Query::bindInt64(const QString& name, qint64 value)
{
    bind(name, value);
}
void Query::bindWallTime(const QString& name, WallSeconds value)
{
    bind(name, SqlDateTime{value});
}
void Query::bindBytes(const QString& name, const QByteArray& value)
{
    bind(name, value);
}

void Query::bindDateTime(const QString& name, const QDateTime& value)
{
    // An invalid date is sent as NULL.
    if (value.isValid())
        bind(name, SqlDateTime{toWall(value)});
    else
        bind(name, SqlNull{});
}

bool Query::isOpen() const
{
    return m_open;
}

// Never returns. The caller must free whatever it holds itself, such as result metadata, before
// calling.
void Query::raiseStatementError()
{
    // Read first, because closeStatement() below frees the handle that owns the text and the code.
    QString message = QString::fromUtf8(mysql_stmt_error(m_stmt));
    unsigned code = mysql_stmt_errno(m_stmt);
    // A session lost while rows stream in may leave its reason on the connection only.
    if (message.isEmpty() && m_stmt->mysql) {
        message = QString::fromUtf8(mysql_error(m_stmt->mysql));
        code = code ? code : mysql_errno(m_stmt->mysql);
    }
    if (message.isEmpty())
        message = QStringLiteral("读取数据库 %1 的结果时出错（错误号 %2）")
                      .arg(m_connection.databaseName())
                      .arg(code);
    // The connection learns the code before the exception is chosen; a cancelled statement is
    // reported as such and not with the server's message.
    m_connection.noteFailure(code);
    const DbError error =
        m_connection.takeCancelled() ? m_connection.cancelledError() : DbError(message, code);
    closeStatement();
    m_columns.clear();
    m_resultBinds.reset();
    throw error;
}

static void toMysqlTime(WallSeconds s, MYSQL_TIME& t)
{
    // Zeroing also clears the sign and the fraction, so the value is sent in whole seconds.
    std::memset(&t, 0, sizeof t);
    const QDateTime dt = fromWall(s);
    t.year = static_cast<unsigned>(dt.date().year());
    t.month = static_cast<unsigned>(dt.date().month());
    t.day = static_cast<unsigned>(dt.date().day());
    t.hour = static_cast<unsigned>(dt.time().hour());
    t.minute = static_cast<unsigned>(dt.time().minute());
    t.second = static_cast<unsigned>(dt.time().second());
    t.time_type = MYSQL_TIMESTAMP_DATETIME;
}

// On success the statement stays alive: open() needs it for the rows, and execute() reads the
// affected count from it before closing it.
void Query::runStatement(bool wantResult, Fetch mode)
{
    closeStatement();
    m_columns.clear();
    m_resultBinds.reset();
    m_hasRow = false;

    const ParsedStatement parsed = parseNamedParameters(m_sql);
    // Prepares at most twice: a second failure is raised whatever its cause.
    for (int attempt = 0;; ++attempt) {
        m_stmt = mysql_stmt_init(m_connection.handle());
        if (!m_stmt)
            m_connection.raiseLastError();
        if (runClientCall(m_connection, mysql_stmt_prepare_start, mysql_stmt_prepare_cont, m_stmt,
                          parsed.sql.constData(),
                          static_cast<unsigned long>(parsed.sql.size())) == 0)
            break;
        // Preparing runs nothing: when the session was found dropped here, the
        // statement may be prepared again in a new one, unless that would lose work.
        m_connection.noteFailure(mysql_stmt_errno(m_stmt));
        if (attempt > 0 || !m_connection.mayResendAfterLoss())
            raiseStatementError();
        // Releases the statement of the lost session before handle() is asked again for the next
        // attempt.
        closeStatement();
    }

    // Parameter values live here until the statement has run.
    struct Store {
        QByteArray bytes;
        long long i = 0;
        MYSQL_TIME t{};
    };
    const int count = static_cast<int>(parsed.parameterOrder.size());
    // Sized once and never grown, since the binds below point into its elements.
    std::vector<Store> store(static_cast<size_t>(count));
    std::vector<MYSQL_BIND> binds(static_cast<size_t>(count));  // value-initialised: zeroed
    for (int k = 0; k < count; ++k) {
        const QString& name = parsed.parameterOrder[k];
        const ParamValue* value = nullptr;
        for (const auto& p : m_params)
            if (p.first.compare(name, Qt::CaseInsensitive) == 0)
                value = &p.second;
        // A forgotten parameter is an error and not NULL, which takes bindNull(). Nothing has been
        // executed yet at this point.
        if (!value) {
            closeStatement();
            throw DbError(QStringLiteral("参数没有赋值：%1").arg(name), 0);
        }
        MYSQL_BIND& b = binds[static_cast<size_t>(k)];
        Store& s = store[static_cast<size_t>(k)];
        if (std::holds_alternative<SqlNull>(*value)) {
            b.buffer_type = MYSQL_TYPE_NULL;
        } else if (const auto* text = std::get_if<QString>(value)) {
            // The bind keeps only a pointer, so the UTF-8 copy has to live in the store. Empty
            // text is sent as an empty string, not as NULL.
            s.bytes = text->toUtf8();
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = s.bytes.data();
            b.buffer_length = static_cast<unsigned long>(s.bytes.size());
        } else if (const auto* bytes = std::get_if<QByteArray>(value)) {
            s.bytes = *bytes;
            b.buffer_type = MYSQL_TYPE_BLOB;
            b.buffer = s.bytes.data();
            b.buffer_length = static_cast<unsigned long>(s.bytes.size());
        } else if (const auto* i32 = std::get_if<qint32>(value)) {
            // Widened, so that both integer types share one 64-bit buffer and bind type.
            s.i = *i32;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &s.i;
        } else if (const auto* i64 = std::get_if<qint64>(value)) {
            s.i = *i64;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &s.i;
        } else if (const auto* dt = std::get_if<SqlDateTime>(value)) {
            toMysqlTime(dt->seconds, s.t);
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &s.t;
        }
    }
    if (count > 0 && mysql_stmt_bind_param(m_stmt, binds.data()) != 0)
        raiseStatementError();

    if (wantResult && mode == Fetch::Buffered) {
        // Must be set before the result is stored: the library works out max_length only on
        // request, and the byte buffers below take their size from it.
        my_bool update = 1;
        mysql_stmt_attr_set(m_stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
    }
    // From here on nothing is sent again. When the execute fails, the server may already have done
    // the work, and a second run could do it twice.
    m_connection.beginWork();
    if (runClientCall(m_connection, mysql_stmt_execute_start, mysql_stmt_execute_cont, m_stmt) != 0)
        raiseStatementError();
    m_connection.report(LogEvent::Execute, m_sql);

    MYSQL_RES* meta = mysql_stmt_result_metadata(m_stmt);
    // No metadata means a statement without a result set, such as an INSERT. The new id is taken
    // now, while the statement still exists.
    if (!meta) {
        m_lastInsertId = mysql_stmt_insert_id(m_stmt);
        return;
    }
    // Even execute() reads a result it does not want, because unread rows would block the next
    // command on the connection. A streamed result is left on the server's side of the wire for
    // next() to fetch.
    if (!wantResult || mode == Fetch::Buffered) {
        if (runClientCall(m_connection, mysql_stmt_store_result_start, mysql_stmt_store_result_cont,
                          m_stmt) != 0) {
            mysql_free_result(meta);
            raiseStatementError();
        }
    }
    if (!wantResult) {
        mysql_free_result(meta);
        runClientCall(m_connection, mysql_stmt_free_result_start, mysql_stmt_free_result_cont,
                      m_stmt);
        return;
    }

    const unsigned fieldCount = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    // Given its full size before any address is taken, because the binds point into the elements.
    m_columns.resize(fieldCount);
    m_resultBinds.reset(new MYSQL_BIND[fieldCount]);
    // new[] leaves these plain structs uninitialised, and the library reads members that are not
    // set below.
    std::memset(m_resultBinds.get(), 0, sizeof(MYSQL_BIND) * fieldCount);
    for (unsigned c = 0; c < fieldCount; ++c) {
        const MYSQL_FIELD& f = fields[c];
        Column& column = m_columns[c];
        MYSQL_BIND& b = m_resultBinds[c];
        column.name = QString::fromUtf8(f.name, static_cast<int>(f.name_length));
        column.fieldType = f.type;
        column.isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
        switch (f.type) {
            case MYSQL_TYPE_TINY:
            case MYSQL_TYPE_SHORT:
            case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_INT24:
            case MYSQL_TYPE_LONGLONG:
            case MYSQL_TYPE_YEAR:
                // Integers of all widths are converted by the library to 64 bits, so the getters
                // handle a single type.
                column.kind = Column::Kind::Int;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &column.i;
                b.is_unsigned = column.isUnsigned;
                break;
            case MYSQL_TYPE_FLOAT:
            case MYSQL_TYPE_DOUBLE:
                column.kind = Column::Kind::Double;
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &column.d;
                break;
            case MYSQL_TYPE_DATE:
            case MYSQL_TYPE_DATETIME:
            case MYSQL_TYPE_TIMESTAMP:
            case MYSQL_TYPE_TIME:
                column.kind = Column::Kind::Time;
                b.buffer_type = f.type == MYSQL_TYPE_TIME ? MYSQL_TYPE_TIME : MYSQL_TYPE_DATETIME;
                b.buffer = &column.t;
                break;
            default: {
                // Text, blobs and also DECIMAL values arrive here as bytes.
                column.kind = Column::Kind::Bytes;
                // Buffered results know their longest value; streamed ones start small and
                // grow when a longer value arrives (fetchTruncated).
                const unsigned long size = mode == Fetch::Buffered
                                               ? std::max<unsigned long>(f.max_length + 1, 16)
                                               : std::clamp<unsigned long>(f.length, 15, 1023) + 1;
                // Buffered with a longest value of 5 bytes gives 16. Streamed, a declared length
                // of 40 gives 41 and one of 65535 gives 1024.
                column.buf.resize(static_cast<int>(size));
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = column.buf.data();
                b.buffer_length = size;
                break;
            }
        }
        // Receives the full length of the value even when the buffer was too short;
        // fetchTruncated() relies on that.
        b.length = &column.length;
        b.is_null = &column.isNull;
        b.error = &column.error;
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(m_stmt, m_resultBinds.get()) != 0)
        raiseStatementError();
    m_open = true;
}

void Query::open(Fetch mode)
{
    runStatement(true, mode);
}

quint64 Query::execute()
{
    runStatement(false, Fetch::Buffered);
    // Read before closing, which frees the statement. The library reports a missing count as -1,
    // the largest unsigned value, and that is returned as 0.
    const my_ulonglong affected = m_stmt ? mysql_stmt_affected_rows(m_stmt) : 0;
    closeStatement();
    return affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
}

// The SQL text and the bound values stay, so open() can run the same statement again.
void Query::close()
{
    closeStatement();
    m_columns.clear();
    m_resultBinds.reset();
    m_open = false;
    m_hasRow = false;
}

// Fetches again the values that did not fit. With a 41-byte buffer and a value of 3000 bytes,
// length says 3000, the buffer grows to 3001 and this one column is read a second time from the
// current row.
void Query::fetchTruncated()
{
    bool rebind = false;
    for (unsigned c = 0; c < m_columns.size(); ++c) {
        Column& column = m_columns[c];
        // A number can be flagged as truncated too, but a larger buffer would not help it.
        if (!column.error || column.kind != Column::Kind::Bytes)
            continue;
        column.buf.resize(static_cast<int>(column.length) + 1);
        MYSQL_BIND& b = m_resultBinds[c];
        b.buffer = column.buf.data();
        b.buffer_length = static_cast<unsigned long>(column.buf.size());
        if (mysql_stmt_fetch_column(m_stmt, &b, c, 0) != 0)
            raiseStatementError();
        column.error = 0;
        // Growing may have moved the buffer, and the statement works with its own copy of the
        // binds. Without binding again the next row would be written to the old address.
        rebind = true;
    }
    if (!rebind)
        return;
    // Binding again sets every length to zero in some versions of Connector/C (3.3.19):
    // the current row keeps its lengths.
    std::vector<unsigned long> lengths;
    lengths.reserve(m_columns.size());
    for (const Column& column : m_columns)
        lengths.push_back(column.length);
    if (mysql_stmt_bind_result(m_stmt, m_resultBinds.get()) != 0)
        raiseStatementError();
    for (size_t c = 0; c < m_columns.size(); ++c)
        m_columns[c].length = lengths[c];
}

bool Query::next()
{
    if (!m_open || !m_stmt)
        return false;
    const int rc =
        runClientCall(m_connection, mysql_stmt_fetch_start, mysql_stmt_fetch_cont, m_stmt);
    if (rc == MYSQL_NO_DATA) {
        // With no current row the value getters throw from here on.
        m_hasRow = false;
        return false;
    }
    if (rc == 1) {
        // Cleared first, because the call below throws and a later next() must simply return
        // false.
        m_open = false;
        raiseStatementError();
    }
    if (rc == MYSQL_DATA_TRUNCATED)
        fetchTruncated();
    m_hasRow = true;
    return true;
}

quint64 Query::rowCount() const
{
    // Complete only for a buffered result; while streaming, the client has not seen all rows.
    return m_stmt ? mysql_stmt_num_rows(m_stmt) : 0;
}

int Query::columnCount() const
{
    return static_cast<int>(m_columns.size());
}

QString Query::columnName(int column) const
{
    return col(column).name;
}

// The first match wins when two columns share a name. Unlike columnName(), this needs no current
// row, so indexes can be looked up once before the loop.
int Query::columnIndex(const QString& name) const
{
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(c);
    throw DbError(QStringLiteral("字段不存在：%1").arg(name), 0);
}

// The gate for the getters: it throws before the first next(), after the last row and for an index
// out of range, so they can use the column directly.
const Query::Column& Query::col(int column) const
{
    if (!m_hasRow || column < 0 || static_cast<size_t>(column) >= m_columns.size())
        throw DbError(QStringLiteral("没有当前行或字段序号超出范围：%1").arg(column), 0);
    return m_columns[static_cast<size_t>(column)];
}

bool Query::isNull(int column) const
{
    return col(column).isNull != 0;
}

bool Query::isDateTime(int column) const
{
    return col(column).kind == Column::Kind::Time;
}

// Points into the column's own buffer without copying, so the view holds only until the next call
// of next() or close(). NULL and columns that are not bytes give an empty view.
QByteArrayView Query::rawBytes(int column) const
{
    const Column& c = col(column);
    if (c.isNull || c.kind != Column::Kind::Bytes)
        return {};
    return QByteArrayView(c.buf.constData(), static_cast<qsizetype>(c.length));
}

QByteArray Query::bytes(int column) const
{
    const Column& c = col(column);
    if (c.isNull)
        return {};
    if (c.kind == Column::Kind::Bytes)
        return QByteArray(c.buf.constData(), static_cast<int>(c.length));
    return text(column).toUtf8();
}

QString Query::text(int column) const
{
    const Column& c = col(column);
    if (c.isNull)
        return {};
    switch (c.kind) {
        case Column::Kind::Int:
            // The bits sit in a signed member; cast back, an unsigned column shows
            // 18446744073709551615 and not -1.
            return c.isUnsigned ? QString::number(static_cast<unsigned long long>(c.i))
                                : QString::number(c.i);
        case Column::Kind::Double:
            // Fifteen digits drop the binary rounding noise: 0.30000000000000004 reads "0.3".
            return QString::number(c.d, 'g', 15);
        case Column::Kind::Time:
            if (c.fieldType == MYSQL_TYPE_DATE)
                return formatWallSeconds(toWallTime(column)).left(10);
            if (c.fieldType == MYSQL_TYPE_TIME)
                return QString::asprintf("%02u:%02u:%02u", c.t.hour, c.t.minute, c.t.second);
            return formatWallSeconds(toWallTime(column));
        case Column::Kind::Bytes:
            return QString::fromUtf8(c.buf.constData(), static_cast<int>(c.length));
    }
    return {};
}

qint64 Query::toInt64(int column) const
{
    const Column& c = col(column);
    if (c.isNull)
        return 0;
    switch (c.kind) {
        case Column::Kind::Int:
            return c.i;
        case Column::Kind::Double:
            // The fraction is cut off, not rounded: 2.9 gives 2.
            return static_cast<qint64>(c.d);
        case Column::Kind::Time:
            return 0;
        case Column::Kind::Bytes:
            // Surrounding spaces are allowed, but text that is not a whole number, "12.50"
            // included, gives 0.
            return QByteArray(c.buf.constData(), static_cast<int>(c.length)).trimmed().toLongLong();
    }
    return 0;
}

double Query::toDouble(int column) const
{
    const Column& c = col(column);
    if (c.isNull)
        return 0;
    if (c.kind == Column::Kind::Double)
        return c.d;
    if (c.kind == Column::Kind::Int)
        return static_cast<double>(c.i);
    // This is the way of DECIMAL columns, whose text "12.50" becomes 12.5; text that is no number
    // gives 0.
    return text(column).toDouble();
}

// The result 0 stands for NULL, for a zero date and for text that cannot be read; isNull() tells a
// NULL apart.
WallSeconds Query::toWallTime(int column) const
{
    const Column& c = col(column);
    if (c.isNull)
        return 0;
    if (c.kind == Column::Kind::Time) {
        // A TIME value has no date either, so it is kept out of the zero-date test.
        if (c.t.year == 0 && c.t.month == 0 && c.t.day == 0 && c.fieldType != MYSQL_TYPE_TIME)
            return 0;
        // Seconds since midnight: 01:02:03 gives 3600 + 120 + 3 = 3723.
        if (c.fieldType == MYSQL_TYPE_TIME)
            return c.t.hour * 3600LL + c.t.minute * 60 + c.t.second;
        // Dates the server keeps but the calendar has not ("2021-00-00") read as no time.
        if (!QDate::isValid(static_cast<int>(c.t.year), static_cast<int>(c.t.month),
                            static_cast<int>(c.t.day)))
            return 0;
        return toWall(static_cast<int>(c.t.year), static_cast<int>(c.t.month),
                      static_cast<int>(c.t.day), static_cast<int>(c.t.hour),
                      static_cast<int>(c.t.minute), static_cast<int>(c.t.second));
    }
    // Other kinds are read through their text, which must match this format exactly.
    const QDateTime dt = QDateTime::fromString(text(column), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return dt.isValid() ? toWall(dt) : 0;
}

QDateTime Query::toDateTime(int column) const
{
    // Only NULL gives an invalid QDateTime here; a value that toWallTime() reads as 0 still goes
    // through fromWall().
    if (isNull(column))
        return {};
    return fromWall(toWallTime(column));
}

}  // namespace tessavo::db
