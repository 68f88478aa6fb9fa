/*
 * Keeps the loaded rows in memory for a table view and lets one row at a time be edited and
 * written through m_store. setFieldText or append starts the editing and post or cancel ends it;
 * m_state, m_editRow and m_original record which row it is and what it held before. When the
 * connection is lost during a store, post keeps what it sent in m_pending and looks the row up to
 * learn whether it was saved. If that stays open, the next post settles it before sending
 * anything. Refusals are thrown as Error, which setData turns into a signal for the view.
 */
#include "records/broken_rec_model.h"

#include <QDateTime>
#include <QScopedValueRollback>

namespace tessavo::records {

// In all five messages, lostAnswerText puts the database name in %1 and the reason in %2.
const QString BrokenRecModel::kStoreUnknownMessage = QStringLiteral(
    "与数据库 %1 的连接在保存时中断（%2），现在无法确定这一行是否已经保存。请稍后点击“刷新列表”"
    "查看（刷新前会先核对这一行）；列表中已有这一行时，不要再次输入。");
const QString BrokenRecModel::kStoreNotSavedMessage = QStringLiteral(
    "与数据库 %1 的连接在保存时中断（%2）。重新连接后核对过：这一行没有保存，可以再次保存。");
const QString BrokenRecModel::kStoreChangedMeanwhileMessage = QStringLiteral(
    "与数据库 %1 的连接在保存时中断（%2），无法确定这一行是否已经保存：数据库中的这一行已被其他"
    "用户修改或删除。请点击“刷新列表”查看后再决定是否重新输入。");
const QString BrokenRecModel::kDeleteUnknownMessage = QStringLiteral(
    "与数据库 %1 的连接在删除时中断（%2），现在无法确定这一行是否已经删除。请稍后点击“刷新列表”"
    "查看。");
const QString BrokenRecModel::kDeleteNotDoneMessage =
    QStringLiteral("与数据库 %1 的连接在删除时中断（%2）。重新连接后核对过：这一行没有删除。");

namespace {

// A value longer than its column is cut to the column's width, which the table counts in
// characters: a character outside the Basic Multilingual Plane is one, not two.
QString cut(const QString& text, int maxLength)
{
    // A limit of zero or less means no limit. size() counts UTF-16 units, never fewer than the
    // characters, so a text within the limit by units fits without counting further.
    if (maxLength <= 0 || text.size() <= maxLength)
        return text;
    // With maxLength 2, a text of "a", one surrogate pair and "b" has 4 units: end goes from 0 to
    // 1 to 3, so "a" and the whole pair are kept.
    qsizetype end = 0;
    for (int n = 0; n < maxLength && end < text.size(); ++n) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                          text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

// Used both for what is sent and for what is compared with it later; otherwise a text longer than
// its column would look different from its own stored copy. Field 0 is not cut, and a field
// without a value stays so.
BrokenRecord cutToWidths(const BrokenRecord& rec)
{
    BrokenRecord out = rec;
    for (int i = 1; i < kFieldCount; ++i) {
        const Field f = fieldAt(i);
        if (auto v = rec.value(f))
            out.setValue(f, cut(*v, fieldSpec(f).maxLength));
    }
    return out;
}

}  // namespace

BrokenRecModel::BrokenRecModel(db::TfmDM& dm, QObject* parent)
    : QAbstractTableModel(parent), m_store(dm)
{
}

// --- reading ---------------------------------------------------------------------------

std::vector<BrokenRecord> BrokenRecModel::load(const Span& span)
{
    return span ? m_store.loadSpan(span->first, span->second) : m_store.loadNewest();
}

void BrokenRecModel::openInput()
{
    open(std::nullopt);
}

void BrokenRecModel::openSpan(WallSeconds t0, WallSeconds t1)
{
    open(std::make_pair(t0, t1));
}

// The rows are loaded before beginResetModel, so when the database throws, the model is left
// closed and empty, not halfway through a reset. The signals come last, when their receivers can
// already see the new rows.
void BrokenRecModel::open(const Span& span)
{
    close();
    m_store.releaseSharedTexts();
    std::vector<BrokenRecord> rows = load(span);
    beginResetModel();
    m_span = span;
    m_rows = std::move(rows);
    m_state = State::Browse;
    m_editRow = -1;
    m_pending.reset();
    m_open = true;
    endResetModel();
    emit stateChanged();
    emit afterOpen();
}

void BrokenRecModel::close()
{
    if (!m_open)
        return;
    // Sent while the rows and the editing state are still there, so receivers can still read them.
    emit beforeClose();
    beginResetModel();
    m_rows.clear();
    m_store.releaseSharedTexts();
    m_state = State::Browse;
    m_editRow = -1;
    m_pending.reset();
    m_open = false;
    endResetModel();
    emit stateChanged();
}

void BrokenRecModel::refresh()
{
    if (!m_open)
        return;
    // Loaded into a local first: if this throws, the old rows and a row in editing are kept. Once
    // it succeeds, unsaved input is dropped.
    std::vector<BrokenRecord> rows = load(m_span);
    beginResetModel();
    m_rows = std::move(rows);
    m_state = State::Browse;
    m_editRow = -1;
    m_pending.reset();
    endResetModel();
    emit stateChanged();
}

void BrokenRecModel::setReadOnly(bool readOnly)
{
    if (m_readOnly == readOnly)
        return;
    if (readOnly && m_state != State::Browse)
        cancel();
    m_readOnly = readOnly;
    // Tells views to ask again, since flags depends on the mode. Without rows, the last index
    // would have row -1.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(recordCount() - 1, kFieldCount - 1));
}

// --- editing ---------------------------------------------------------------------------

void BrokenRecModel::setState(State state, int row)
{
    // Taken before the change, because both the row that loses its mark in the vertical header and
    // the one that gains it must be redrawn. The range test below covers a row that no longer
    // exists.
    const int previous = editRow();
    m_state = state;
    m_editRow = state == State::Browse ? -1 : row;
    if (previous >= 0 && previous < recordCount())
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (editRow() >= 0)
        emit headerDataChanged(Qt::Vertical, m_editRow, m_editRow);
    emit stateChanged();
}

void BrokenRecModel::rowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, kFieldCount - 1));
}

void BrokenRecModel::setFieldText(int row, Field field, const QString& text)
{
    if (!m_open)
        throw Error(QStringLiteral("数据集没有打开"));
    if (m_readOnly)
        throw Error(QStringLiteral("查询模式下不能修改记录"));
    if (row < 0 || row >= recordCount())
        throw Error(QStringLiteral("没有当前行"));
    if (m_state != State::Browse && row != m_editRow)
        throw Error(QStringLiteral("请先保存或放弃正在编辑的行"));
    const QScopedValueRollback writing(m_writing, true);
    // The text is applied to a copy, so if it is refused with an exception, the row and the state
    // stay as they were.
    BrokenRecord changed = m_rows[static_cast<size_t>(row)];
    if (m_textIn) {
        m_textIn(changed, field, text);
    } else {
        BrokenRecFieldSetText(changed, field, text, EntryContext{QDate::currentDate(), {}, {}, {}});
    }
    if (m_state == State::Browse) {
        // Only the first change of a row takes this copy, before the row is replaced. cancel puts
        // it back, and post hands it to the store as the row to compare against.
        m_original = m_rows[static_cast<size_t>(row)];
        m_rows[static_cast<size_t>(row)] = std::move(changed);
        m_modified = true;
        setState(State::Edit, row);
    } else {
        m_rows[static_cast<size_t>(row)] = std::move(changed);
        m_modified = true;
        emit stateChanged();
    }
    rowChanged(row);
}

int BrokenRecModel::append(const BrokenRecord& initial)
{
    if (!m_open)
        throw Error(QStringLiteral("数据集没有打开"));
    if (m_readOnly)
        throw Error(QStringLiteral("查询模式下不能新增记录"));
    if (m_state != State::Browse)
        throw Error(QStringLiteral("请先保存或放弃正在编辑的行"));
    const int row = recordCount();
    beginInsertRows({}, row, row);
    m_rows.push_back(initial);
    m_rows.back().recId = 0;
    m_modified = false;
    // Set before endInsertRows instead of through setState, so views that react to the new row
    // already find it in the Insert state. The header and state signals follow once the row exists
    // for them.
    m_state = State::Insert;
    m_editRow = row;
    endInsertRows();
    emit headerDataChanged(Qt::Vertical, row, row);
    emit stateChanged();
    return row;
}

void BrokenRecModel::cancel()
{
    if (m_state == State::Browse)
        return;
    // Kept in a local because setState puts m_editRow back to -1.
    const int row = m_editRow;
    m_pending.reset();
    if (m_state == State::Insert) {
        // Browse first: views that move their current row off the removed one see a
        // dataset with nothing in editing.
        setState(State::Browse, -1);
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    } else {
        m_rows[static_cast<size_t>(row)] = m_original;
        setState(State::Browse, -1);
        rowChanged(row);
    }
}

void BrokenRecModel::post()
{
    if (m_state == State::Browse)
        return;
    const QScopedValueRollback writing(m_writing, true);
    const int row = m_editRow;
    // The hook may change the row, so it runs before the values are compared or sent. If it
    // throws, the row stays in editing.
    if (m_beforePost)
        m_beforePost(m_rows[static_cast<size_t>(row)]);
    // True means the earlier store had gone through and the row is finished. On false the store
    // goes ahead, but a row that was new may have become an edit of a stored one, so the state is
    // read only after this.
    if (m_pending && settlePending(row))
        return;
    const bool inserting = m_state == State::Insert;
    const BrokenRecord values = cutToWidths(m_rows[static_cast<size_t>(row)]);
    const BrokenRecStore::Written written =
        inserting ? m_store.insert(values) : m_store.update(m_original, values);
    if (written.lost) {
        BrokenRecord sent = values;
        // sent carries the id the row has in the model, 0 for a new one, to compare with the row
        // later; written.row carries the id under which lookUp searches the database.
        sent.recId = inserting ? 0 : m_original.recId;
        m_pending = PendingStore{sent, written.row, written.lost->reason, written.lost->session,
                                 monotonicMilliseconds()};
        settleLostAnswer(row, inserting);
        return;
    }
    finishPost(row, written.row);
}

void BrokenRecModel::finishPost(int row, const BrokenRecord& stored)
{
    m_pending.reset();
    m_rows[static_cast<size_t>(row)] = stored;
    setState(State::Browse, -1);
    rowChanged(row);
    emit afterPost(row);
}

QString BrokenRecModel::lostAnswerText(const QString& pattern, const QString& reason) const
{
    return pattern.arg(m_store.databaseName(), reason);
}

BrokenRecModel::Settled BrokenRecModel::lookUp(PendingStore& pending, bool inserted,
                                               BrokenRecord& found)
{
    // Not before the session that sent the COMMIT has ended: until then the server may
    // still carry it out.
    m_store.endSession(pending.session, monotonicMilliseconds() - pending.lostAtMs);
    // Cleared only after endSession has returned: if it throws, the session is still known to the
    // next look-up.
    pending.session = 0;
    const std::optional<BrokenRecord> current = m_store.find(pending.written.recId);
    if (current && current->sameValues(pending.written)) {
        found = *current;
        return Settled::Stored;
    }
    if (inserted) {
        // A new row that is not there was not stored: its id was the transaction's own (the
        // server hands out an id once), unless an earlier look-up saw a row under it: then
        // it may have been this one, changed and deleted by someone since, and storing it
        // again could make it twice.
        if (current)
            pending.seenUnderItsId = true;
        // Example: a first look-up finds the new row's id with other values, so the answer is
        // Unknown and the id is remembered. A second finds nothing under it, and the answer is
        // still Unknown, not NotStored.
        return current || pending.seenUnderItsId ? Settled::Unknown : Settled::NotStored;
    }
    // A changed row that holds what it held before was not changed.
    if (current && current->sameValues(m_original))
        return Settled::NotStored;
    // Changed by someone else since: whether the store came first cannot be told.
    return Settled::Unknown;
}

void BrokenRecModel::settleLostAnswer(int row, bool inserting)
{
    const QString reason = m_pending->reason;
    Settled how = Settled::Unknown;
    BrokenRecord found;
    try {
        how = lookUp(*m_pending, inserting, found);
    } catch (const Error&) {
        // The server is still away: the row stays unsettled for the next store.
        ++m_lostAnswers[static_cast<size_t>(Settled::Unknown)];
        throw Error(lostAnswerText(kStoreUnknownMessage, reason));
    }
    ++m_lostAnswers[static_cast<size_t>(how)];
    switch (how) {
        case Settled::Stored:
            finishPost(row, found);
            return;
        case Settled::NotStored:
            // With nothing pending, the next post sends the row afresh. The exception leaves it in
            // editing with what was typed.
            m_pending.reset();
            throw Error(lostAnswerText(kStoreNotSavedMessage, reason));
        case Settled::Unknown:
            // A new row stays unsettled (storing it again could make it twice); a change
            // goes on against the row as read, which the concurrency check then refuses.
            if (!inserting)
                m_pending.reset();
            throw Error(lostAnswerText(kStoreChangedMeanwhileMessage, reason));
    }
}

bool BrokenRecModel::settlePending(int row)
{
    const bool inserted = m_state == State::Insert;
    BrokenRecord found;
    Settled how = Settled::Unknown;
    try {
        how = lookUp(*m_pending, inserted, found);
    } catch (const Error& e) {
        // m_pending is kept, so the next post looks again before it stores.
        throw Error(lostAnswerText(kStoreUnknownMessage, e.message()));
    }
    const PendingStore pending = *m_pending;
    switch (how) {
        case Settled::Stored:
            // The row still equals what was sent, so the lost store was the whole job and nothing
            // more is sent.
            if (cutToWidths(m_rows[static_cast<size_t>(row)]).sameValues(pending.sent)) {
                finishPost(row, found);
                return true;
            }
            {
                // Changed again since: the stored row is what this change starts from, with
                // the fields typed since the lost store.
                const BrokenRecord now = m_rows[static_cast<size_t>(row)];
                // sent was cut to the column widths, so the row must be cut too, or an overlong
                // text would count as typed since. If only the remark was changed after the loss,
                // only the remark is copied onto the stored row; post cuts it before sending.
                const BrokenRecord cutNow = cutToWidths(now);
                BrokenRecord merged = found;
                for (int i = 0; i < kFieldCount; ++i)
                    if (!cutNow.sameField(pending.sent, fieldAt(i)))
                        merged.copyField(now, fieldAt(i));
                m_pending.reset();
                m_original = found;
                m_rows[static_cast<size_t>(row)] = merged;
                // The row now exists in the database, so post must update it; left in Insert, it
                // would be stored twice.
                if (inserted)
                    setState(State::Edit, row);
                return false;
            }
        case Settled::NotStored:
            m_pending.reset();
            return false;
        case Settled::Unknown:
            if (!inserted)
                m_pending.reset();
            throw Error(lostAnswerText(kStoreChangedMeanwhileMessage, pending.reason));
    }
    return false;
}

std::optional<UnsavedRow> BrokenRecModel::unsavedRow() const
{
    if (m_state == State::Browse)
        return std::nullopt;
    UnsavedRow row;
    row.inserting = m_state == State::Insert;
    // Cut as post would cut it, so the values can later be compared with a row that was stored.
    row.values = cutToWidths(m_rows[static_cast<size_t>(m_editRow)]);
    row.original = m_original;
    row.session = m_store.sessionId();
    row.closedAt = QDateTime::currentSecsSinceEpoch();
    return row;
}

// Finds out whether a row left in editing by an earlier session had been stored after all. Example
// for the time passed to endSession: closed at second 1000 and asked at 1010 gives 9 seconds, or
// 9000 ms. One second is taken off for the rounding, and a clock set back gives 0.
BrokenRecModel::Settled BrokenRecModel::settleUnsavedRow(const UnsavedRow& row)
{
    // Closed at least this long ago (whole seconds: never more than the time since).
    m_store.endSession(
        row.session,
        std::max<qint64>(0, QDateTime::currentSecsSinceEpoch() - row.closedAt - 1) * 1000);
    const BrokenRecord values = cutToWidths(row.values);
    // A new row has no known id here, so it is searched by its values; any row holding the same
    // ones counts as stored.
    if (row.inserting)
        return m_store.findSame(values).empty() ? Settled::NotStored : Settled::Stored;
    const std::optional<BrokenRecord> current = m_store.find(row.original.recId);
    if (current && current->sameValues(values))
        return Settled::Stored;
    if (current && current->sameValues(row.original))
        return Settled::NotStored;
    return Settled::Unknown;
}

bool BrokenRecModel::restoreUnsavedRow(const UnsavedRow& row)
{
    if (!m_open || m_readOnly || m_state != State::Browse)
        return false;
    if (row.inserting) {
        append(row.values);
        // append has just cleared this flag, so it is set afterwards: the restored values are
        // unsaved input.
        m_modified = true;
        return true;
    }
    for (int i = 0; i < recordCount(); ++i) {
        if (m_rows[static_cast<size_t>(i)].recId != row.original.recId)
            continue;
        // The row as loaded now becomes the original, so cancel returns to it and post compares
        // against it. A row outside the loaded ones is not restored, and the result is false.
        m_original = m_rows[static_cast<size_t>(i)];
        BrokenRecord values = row.values;
        values.recId = m_original.recId;
        m_rows[static_cast<size_t>(i)] = values;
        setState(State::Edit, i);
        m_modified = true;
        rowChanged(i);
        return true;
    }
    return false;
}

void BrokenRecModel::deleteRecord(int row)
{
    if (!m_open || row < 0 || row >= recordCount())
        return;
    if (m_readOnly)
        throw Error(QStringLiteral("查询模式下不能删除记录"));
    if (m_state == State::Insert && row == m_editRow) {
        cancel();
        return;
    }
    if (m_state != State::Browse && row != m_editRow)
        throw Error(QStringLiteral("请先保存或放弃正在编辑的行"));
    const QScopedValueRollback writing(m_writing, true);
    // A row in editing holds unsaved input, so the store is given the values it had when read.
    const BrokenRecord original =
        m_state == State::Edit ? m_original : m_rows[static_cast<size_t>(row)];
    if (const auto lost = m_store.remove(original)) {
        // A row that is still there, whatever it holds now, was not deleted; looked at once
        // the session that sent the COMMIT has ended.
        std::optional<BrokenRecord> current;
        try {
            m_store.endSession(lost->session, 0);  // lost just now
            current = m_store.find(original.recId);
        } catch (const Error&) {
            ++m_lostAnswers[static_cast<size_t>(Settled::Unknown)];
            throw Error(lostAnswerText(kDeleteUnknownMessage, lost->reason));
        }
        // Here Stored means that the deletion went through: the row is gone, and it is removed
        // from the model below as after a normal answer.
        ++m_lostAnswers[static_cast<size_t>(current ? Settled::NotStored : Settled::Stored)];
        if (current)
            throw Error(lostAnswerText(kDeleteNotDoneMessage, lost->reason));
    }
    // Editing ends while the row is still in place, so the header signal names a valid row.
    setState(State::Browse, -1);
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    emit afterDelete(row);
}

// --- item model --------------------------------------------------------------------------

int BrokenRecModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : recordCount();
}

int BrokenRecModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kFieldCount;
}

QVariant BrokenRecModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= recordCount())
        return {};
    const Field f = fieldAt(index.column());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return BrokenRecFieldGetText(m_rows[static_cast<size_t>(index.row())], f);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(f == Field::Remark ? Qt::AlignLeft | Qt::AlignVCenter
                                                          : Qt::AlignCenter);
        default:
            return {};
    }
}

QVariant BrokenRecModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // The vertical header marks a new row with * and an edited one with I; the others get an
        // empty text, so no row numbers appear.
        if (role == Qt::DisplayRole && section == editRow())
            return m_state == State::Insert ? QStringLiteral("*") : QStringLiteral("I");
        if (role == Qt::DisplayRole)
            return QString();
        return {};
    }
    if (section < 0 || section >= kFieldCount)
        return {};
    const Field f = fieldAt(section);
    switch (role) {
        case Qt::DisplayRole:
            return fieldTitle(f);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(f == Field::Posx ? Qt::AlignLeft | Qt::AlignVCenter
                                                        : Qt::AlignCenter);
        default:
            return {};
    }
}

Qt::ItemFlags BrokenRecModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!m_readOnly)
        f |= Qt::ItemIsEditable;
    return f;
}

bool BrokenRecModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    // Views call this from Qt's event handling, which exceptions must not pass through, so a
    // refusal becomes entryRefused and false.
    try {
        setFieldText(index.row(), fieldAt(index.column()), value.toString());
        return true;
    } catch (const Error& e) {
        emit entryRefused(e.message());
        return false;
    }
}

}  // namespace tessavo::records
