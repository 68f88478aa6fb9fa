#pragma once

#include <QAbstractTableModel>
#include <QSet>
#include <functional>
#include <utility>
#include <vector>

#include "db/query.h"
#include "records/broken_record.h"

namespace tessavo::db {
class TfmDM;
}

namespace tessavo::records {

// The rows of yt_broken_rec that the first page lists (the page's dataset). Columns are
// the fields in their design order. Reads and every store run in the production
// connection's shared transaction, which is committed right after each of them, so no
// transaction stays open while the user works.
//
// One row at a time may be in editing: an existing row being changed (Edit) or a new
// row at the end (Insert). Its values live in the row itself until post() stores them
// or cancel() drops them.
class BrokenRecModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class State { Browse, Edit, Insert };
    using Params = std::vector<std::pair<QString, db::ParamValue>>;

    static const QString kConcurrentChangeMessage;
    // Input mode: the rows within 100 of the highest rec_id, oldest first.
    static const QString kInputStatement;
    // Query mode: the rows of the span [:t0, :t1) in time order.
    static const QString kQueryStatement;

    explicit BrokenRecModel(db::TfmDM& dm, QObject* parent = nullptr);

    // Reads the rows of the statement (all at once) and commits the read.
    void open(const QString& statement, Params params = {});
    void close();
    // Reads the same statement again; changes not yet stored are dropped.
    void refresh();
    bool isOpen() const { return m_open; }
    const QString& statement() const { return m_statement; }

    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

    int recordCount() const { return static_cast<int>(m_rows.size()); }
    const BrokenRecord& record(int row) const { return m_rows.at(static_cast<size_t>(row)); }

    State state() const { return m_state; }
    int editRow() const { return m_state == State::Browse ? -1 : m_editRow; }
    // The row in editing has been changed by the user (a new row only with its defaults
    // is not).
    bool isModified() const { return m_state != State::Browse && m_modified; }

    // The text-in rules (default: the text as typed, times in the general forms).
    using TextIn = std::function<void(BrokenRecord&, Field, const QString&)>;
    void setTextIn(TextIn textIn) { m_textIn = std::move(textIn); }
    // Runs before a row is stored; throws EntryRefused to refuse it.
    using BeforePost = std::function<void(const BrokenRecord&)>;
    void setBeforePost(BeforePost check) { m_beforePost = std::move(check); }

    // Enters the text typed into a cell; throws EntryRefused (cell unchanged) or Error.
    void setFieldText(int row, Field field, const QString& text);
    // Appends a new row holding the given values, in editing; answers its row.
    int append(const BrokenRecord& initial);
    // Stores the row in editing (INSERT or UPDATE), committed at once. On any failure
    // the row stays in editing with its values and the error reaches the caller.
    void post();
    // Drops the changes of the row in editing (a new row disappears).
    void cancel();
    // Deletes a stored row (a new row in editing is only dropped), committed at once.
    void deleteRecord(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Edit role: the text-in rules; a refusal is reported by entryRefused.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void afterOpen();
    void beforeClose();
    void afterPost(int row);
    void afterDelete(int row);
    void afterRefresh();
    void stateChanged();
    void entryRefused(const QString& message);

private:
    std::vector<BrokenRecord> load(const QString& statement, const Params& params);
    BrokenRecord readRecord(const db::Query& q, const std::vector<int>& columns);
    // START TRANSACTION, body, COMMIT; ROLLBACK and rethrow on failure.
    template <typename Fn>
    void inTransaction(Fn&& body);
    void bindOriginal(db::Query& q, const BrokenRecord& original) const;
    // The row as this workstation read it (all nine values and rec_id).
    QString originalCondition(const BrokenRecord& original) const;
    void setState(State state, int row);
    void rowChanged(int row);

    db::TfmDM& m_dm;
    QString m_statement;
    Params m_params;
    bool m_open = false;
    bool m_readOnly = false;
    std::vector<BrokenRecord> m_rows;
    State m_state = State::Browse;
    int m_editRow = -1;
    bool m_modified = false;
    BrokenRecord m_original;  // the stored values of the row in Edit
    TextIn m_textIn;
    BeforePost m_beforePost;
    QSet<QString> m_pool;  // shares the text of repeating short values
};

}  // namespace tessavo::records
