#include "records/broken_rec_store.h"

#include "db/data_module.h"

namespace tessavo::records {

const QString BrokenRecStore::kConcurrentChangeMessage =
    QStringLiteral("该记录已被其他用户修改或删除，请点击“刷新列表”后重试。");

namespace {

// Input mode: the rows within 100 of the highest rec_id, oldest first.
const QString kNewestStatement = QStringLiteral(
    "select * from yt_broken_rec where rec_id > GREATEST((select IFNULL(max(rec_id), 0) from "
    "yt_broken_rec), 100)-100 order by rec_id");
// Query mode: the rows of the span [:t0, :t1) in time order.
const QString kSpanStatement = QStringLiteral(
    "select * from yt_broken_rec where rec_time>=:t0 and rec_time<:t1 order by rec_time");

const QString kRecId = QStringLiteral("rec_id");
const WallSeconds kFirstWallTime = toWall(1, 1, 1, 0, 0, 0);

QString param(Field f)
{
    return QLatin1Char(':') + fieldColumn(f);
}
QString oldParam(Field f)
{
    return QStringLiteral(":old_") + fieldColumn(f);
}

void bindValue(db::Query& q, const QString& name, const BrokenRecord& rec, Field f)
{
    if (rec.isNull(f)) {
        q.bindNull(name);
    } else if (f == Field::RecTime) {
        q.bindWallTime(name, *rec.time());
    } else {
        q.bindText(name, *rec.value(f));
    }
}

// The row as this workstation read it (all nine values and rec_id).
QString originalCondition(const BrokenRecord& original)
{
    QStringList parts{QStringLiteral("rec_id=:rec_id")};
    for (int i = 0; i < kFieldCount; ++i) {
        const Field f = fieldAt(i);
        if (f == Field::RecTime && original.zeroTime)
            parts << fieldColumn(f) + QStringLiteral("='0000-00-00 00:00:00'");
        else
            parts << fieldColumn(f) + QStringLiteral("<=>") + oldParam(f);
    }
    return parts.join(QStringLiteral(" AND "));
}

void bindOriginal(db::Query& q, const BrokenRecord& original)
{
    q.bindInt64(kRecId, original.recId);
    for (int i = 0; i < kFieldCount; ++i) {
        const Field f = fieldAt(i);
        if (f == Field::RecTime && original.zeroTime)
            continue;
        bindValue(q, oldParam(f).mid(1), original, f);
    }
}

// The result columns of rec_id and of the fields in design order.
std::vector<int> recordColumns(const db::Query& q)
{
    std::vector<int> columns{q.columnIndex(kRecId)};
    for (int i = 0; i < kFieldCount; ++i)
        columns.push_back(q.columnIndex(fieldColumn(fieldAt(i))));
    return columns;
}

}  // namespace

BrokenRecStore::BrokenRecStore(db::TfmDM& dm) : m_dm(dm) {}

QString BrokenRecStore::databaseName() const
{
    return m_dm.ErpDB().databaseName();
}

unsigned long BrokenRecStore::sessionId() const
{
    return m_dm.ErpDB().serverThreadId();
}

template <typename Fn>
void BrokenRecStore::read(Fn&& body)
{
    try {
        db::inTransaction(m_dm.ErpDBTran(), std::forward<Fn>(body));
    } catch (const db::CommitOutcomeUnknown&) {
        // Everything was read before the COMMIT; a read-only transaction has nothing to
        // lose with its answer.
    }
}

template <typename Fn>
BrokenRecStore::Written BrokenRecStore::write(const BrokenRecord& values, Fn&& body)
{
    Written written;
    unsigned long session = 0;
    try {
        db::inTransaction(m_dm.ErpDBTran(), [&] {
            const qint64 id = body();
            session = m_dm.ErpDB().serverThreadId();
            // Read the row back: defaults and the server's own forms of the values.
            if (const auto found = readRow(id)) {
                written.row = *found;
            } else {
                written.row = values;
                written.row.recId = id;
            }
        });
    } catch (const db::CommitOutcomeUnknown& e) {
        // Everything ran and was read back; only the answer of the COMMIT is missing.
        written.lost = LostAnswer{e.reason(), session};
    }
    return written;
}

BrokenRecord BrokenRecStore::readRecord(const db::Query& q, const std::vector<int>& columns)
{
    BrokenRecord rec;
    rec.recId = q.toInt64(columns[0]);
    for (int i = 0; i < kFieldCount; ++i) {
        const Field f = fieldAt(i);
        const int c = columns[static_cast<size_t>(i) + 1];
        if (q.isNull(c))
            continue;
        if (f == Field::RecTime) {
            // The zero date of old rows (and anything before year 1) is no time.
            const WallSeconds t = q.toWallTime(c);
            if (t < kFirstWallTime)
                rec.zeroTime = true;
            else
                rec.setTime(t);
        } else if (f == Field::Remark) {
            rec.setValue(f, q.text(c));
        } else {
            // Machine and spindle numbers and codes repeat a lot: keep one copy of each.
            rec.setValue(f, *m_pool.insert(q.text(c)));
        }
    }
    return rec;
}

std::vector<BrokenRecord> BrokenRecStore::load(const QString& statement, const Params& params)
{
    std::vector<BrokenRecord> rows;
    read([&] {
        auto q = m_dm.NewErpQuery(&m_dm.ErpDBTran());
        q->setSql(statement);
        for (const auto& [name, value] : params)
            q->bind(name, value);
        q->open();
        const std::vector<int> columns = recordColumns(*q);
        rows.reserve(q->rowCount());
        while (q->next())
            rows.push_back(readRecord(*q, columns));
        q->close();
    });
    return rows;
}

std::vector<BrokenRecord> BrokenRecStore::loadNewest()
{
    return load(kNewestStatement, {});
}

std::vector<BrokenRecord> BrokenRecStore::loadSpan(WallSeconds t0, WallSeconds t1)
{
    return load(kSpanStatement, {{QStringLiteral("t0"), db::SqlDateTime{t0}},
                                 {QStringLiteral("t1"), db::SqlDateTime{t1}}});
}

std::optional<BrokenRecord> BrokenRecStore::readRow(qint64 recId)
{
    auto q = m_dm.NewErpQuery(&m_dm.ErpDBTran());
    q->setSql(QStringLiteral("select * from yt_broken_rec where rec_id=:rec_id"));
    q->bindInt64(kRecId, recId);
    q->open();
    const std::vector<int> columns = recordColumns(*q);
    std::optional<BrokenRecord> found;
    if (q->next())
        found = readRecord(*q, columns);
    q->close();
    return found;
}

std::optional<BrokenRecord> BrokenRecStore::find(qint64 recId)
{
    std::optional<BrokenRecord> found;
    read([&] { found = readRow(recId); });
    return found;
}

void BrokenRecStore::endSession(unsigned long session, qint64 msAgo)
{
    if (session == 0)
        return;
    const auto number = [this](const QString& sql) {
        auto q = m_dm.NewErpQuery(&m_dm.ErpDBTran());
        q->setSql(sql);
        q->open();
        const qint64 value = q->next() ? q->text(0).toLongLong() : 0;
        q->close();
        return value;
    };
    const QString id = QString::number(session);
    read([&] {
        // Up for less than uptime + 1 s; certainly started after the loss only when even
        // that is less than the time since.
        const qint64 uptime = number(
            QStringLiteral("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                           "VARIABLE_NAME='UPTIME'"));
        if ((uptime + 1) * 1000 <= msAgo)
            return;
        try {
            m_dm.ErpDB().executeDirect(QStringLiteral("KILL CONNECTION ") + id);
        } catch (const db::DbError& e) {
            // 1094: no such session, it has ended already.
            if (e.code() != 1094)
                throw;
        }
        // The session leaves the list once its COMMIT or its rollback is done. The pause is
        // the server's, so that the window's thread goes on meanwhile.
        for (int tries = 0; tries < 100; ++tries) {
            if (number(QStringLiteral(
                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=%1")
                           .arg(id)) == 0)
                return;
            m_dm.ErpDB().executeDirect(QStringLiteral("DO SLEEP(0.1)"));
        }
        throw Error(
            QStringLiteral("数据库 %1 中保存这一行的会话（%2）没有结束").arg(databaseName(), id));
    });
}

std::vector<BrokenRecord> BrokenRecStore::findSame(const BrokenRecord& values)
{
    QStringList parts;
    Params params;
    for (int i = 0; i < kFieldCount; ++i) {
        const Field f = fieldAt(i);
        if (values.isNull(f)) {
            // An insert leaves a field it has no value for to the table's default.
            parts << (f == Field::RecTime ? QStringLiteral("%1 IS NULL")
                                          : QStringLiteral("(%1 IS NULL OR %1='')"))
                         .arg(fieldColumn(f));
            continue;
        }
        parts << fieldColumn(f) + QStringLiteral("<=>") + param(f);
        if (f == Field::RecTime)
            params.emplace_back(fieldColumn(f), db::SqlDateTime{*values.time()});
        else
            params.emplace_back(fieldColumn(f), *values.value(f));
    }
    return load(QStringLiteral("select * from yt_broken_rec where %1 order by rec_id")
                    .arg(parts.join(QStringLiteral(" AND "))),
                params);
}

BrokenRecStore::Written BrokenRecStore::insert(const BrokenRecord& values)
{
    return write(values, [&] {
        auto q = m_dm.NewErpQuery(&m_dm.ErpDBTran());
        QStringList columns, params;
        for (int i = 0; i < kFieldCount; ++i) {
            if (!values.isNull(fieldAt(i))) {
                columns << fieldColumn(fieldAt(i));
                params << param(fieldAt(i));
            }
        }
        q->setSql(QStringLiteral("INSERT INTO yt_broken_rec (%1) VALUES (%2)")
                      .arg(columns.join(QStringLiteral(", ")), params.join(QStringLiteral(", "))));
        for (int i = 0; i < kFieldCount; ++i) {
            if (!values.isNull(fieldAt(i)))
                bindValue(*q, fieldColumn(fieldAt(i)), values, fieldAt(i));
        }
        q->execute();
        return static_cast<qint64>(q->lastInsertId());
    });
}

BrokenRecStore::Written BrokenRecStore::update(const BrokenRecord& original,
                                               const BrokenRecord& values)
{
    return write(values, [&] {
        auto q = m_dm.NewErpQuery(&m_dm.ErpDBTran());
        // Only the changed columns, and only if nobody changed the row meanwhile.
        QStringList sets;
        for (int i = 0; i < kFieldCount; ++i) {
            if (!values.sameField(original, fieldAt(i)))
                sets << fieldColumn(fieldAt(i)) + QLatin1Char('=') + param(fieldAt(i));
        }
        if (sets.isEmpty())
            sets << QStringLiteral("rec_id=rec_id");
        q->setSql(QStringLiteral("UPDATE yt_broken_rec SET %1 WHERE %2")
                      .arg(sets.join(QStringLiteral(", ")), originalCondition(original)));
        for (int i = 0; i < kFieldCount; ++i) {
            if (!values.sameField(original, fieldAt(i)))
                bindValue(*q, fieldColumn(fieldAt(i)), values, fieldAt(i));
        }
        bindOriginal(*q, original);
        if (q->execute() == 0)
            throw Error(kConcurrentChangeMessage);
        return original.recId;
    });
}

std::optional<BrokenRecStore::LostAnswer> BrokenRecStore::remove(const BrokenRecord& original)
{
    unsigned long session = 0;
    try {
        db::inTransaction(m_dm.ErpDBTran(), [&] {
            session = m_dm.ErpDB().serverThreadId();
            auto q = m_dm.NewErpQuery(&m_dm.ErpDBTran());
            q->setSql(QStringLiteral("DELETE FROM yt_broken_rec WHERE %1")
                          .arg(originalCondition(original)));
            // The condition names the row as this workstation read it.
            bindOriginal(*q, original);
            if (q->execute() == 0)
                throw Error(kConcurrentChangeMessage);
        });
    } catch (const db::CommitOutcomeUnknown& e) {
        // The row was found and deleted; only the answer of the COMMIT is missing.
        return LostAnswer{e.reason(), session};
    }
    return std::nullopt;
}

}  // namespace tessavo::records
