#pragma once

#include <QAbstractTableModel>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "records/broken_rec_store.h"
#include "records/broken_record.h"
#include "records/unsaved_row.h"

namespace tessavo::db {
class TfmDM;
}

namespace tessavo::records {

// The rows of yt_broken_rec that the first page lists (the page's dataset). Columns are
// the fields in their design order. The rows are read and written through the store
// (BrokenRecStore), which commits each read and write at once.
//
// One row at a time may be in editing: an existing row being changed (Edit) or a new
// row at the end (Insert). Its values live in the row itself until post() stores them
// or cancel() drops them.
//
// A store or delete whose COMMIT lost its answer with the connection may or may not have
// been carried out. The row is then looked up in a new session: found as written, it
// counts as stored; found as before (or, for a new row, not found), as not stored. When
// that cannot be found out (the server is still away), the user is told exactly that and
// the row stays in editing, unsettled: the next post() looks it up again before it
// stores anything, so that leaving the row can never store it a second time.
class BrokenRecModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class State { Browse, Edit, Insert };
    // How the lookup after a lost COMMIT answer ended.
    enum class Settled { Stored, NotStored, Unknown };

    // The messages after a lost COMMIT answer (%1 the database, %2 the reason): the
    // lookup could not be made; it found the row not stored / not deleted; it found the
    // row changed by someone else, so that neither can be told.
    static const QString kStoreUnknownMessage;
    static const QString kStoreNotSavedMessage;
    static const QString kStoreChangedMeanwhileMessage;
    static const QString kDeleteUnknownMessage;
    static const QString kDeleteNotDoneMessage;

    explicit BrokenRecModel(db::TfmDM& dm, QObject* parent = nullptr);

    // Input mode: lists the rows within 100 of the highest rec_id, oldest first.
    void openInput();
    // Query mode: lists the rows of the span [t0, t1) in time order.
    void openSpan(WallSeconds t0, WallSeconds t1);
    void close();
    // Reads the same rows again; changes not yet stored are dropped.
    void refresh();
    bool isOpen() const { return m_open; }

    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

    int recordCount() const { return static_cast<int>(m_rows.size()); }
    const BrokenRecord& record(int row) const { return m_rows.at(static_cast<size_t>(row)); }

    State state() const { return m_state; }
    int editRow() const { return m_state == State::Browse ? -1 : m_editRow; }
    // The row in editing has been changed by the user (a new row only with its defaults
    // is not).
    bool isModified() const { return m_state != State::Browse && m_modified; }
    // The row in editing was written by a store whose COMMIT answer was lost and whose
    // outcome is not known yet: post() looks it up first.
    bool isUnsettled() const { return m_state != State::Browse && m_pending.has_value(); }
    // post() or deleteRecord() is running (its answer is awaited).
    bool isWriting() const { return m_writing; }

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

    // The row in editing as the file of an unsaved row keeps it, for a program that is
    // closed while the row is being stored; none while nothing is in editing.
    std::optional<UnsavedRow> unsavedRow() const;
    // Looks up an unsaved row of an earlier run once the session that was storing it has
    // ended: Stored when the table holds it as typed, NotStored when it does not (a new
    // row absent, a change not made), Unknown when someone else changed the row. Throws
    // when the server cannot be reached.
    Settled settleUnsavedRow(const UnsavedRow& row);
    // Puts an unsaved row that was not stored back into editing, changed, so that leaving
    // it stores it: a new row at the end, a change on its row. False when the list does not
    // hold the changed row (or is not open).
    bool restoreUnsavedRow(const UnsavedRow& row);

    // How many look-ups after a lost answer of a store's or delete's COMMIT ended so since
    // the model was made (for diagnostics and tests).
    int lostAnswerCount(Settled how) const { return m_lostAnswers[static_cast<size_t>(how)]; }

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
    void stateChanged();
    void entryRefused(const QString& message);

private:
    // What a store sent and what it read back in its transaction (rec_id included),
    // kept while the answer of its COMMIT is missing.
    struct PendingStore {
        BrokenRecord sent;
        BrokenRecord written;
        QString reason;  // why the answer was lost
        // The session that sent the COMMIT, until the look-up has seen it end, and when
        // (monotonic milliseconds) its answer was lost.
        unsigned long session = 0;
        qint64 lostAtMs = 0;
        // A look-up has seen a row under the new row's id (changed by someone since, so
        // whether it is this one cannot be told): its absence later proves nothing.
        bool seenUnderItsId = false;
    };
    // The span of query mode; none: input mode.
    using Span = std::optional<std::pair<WallSeconds, WallSeconds>>;
    void open(const Span& span);
    std::vector<BrokenRecord> load(const Span& span);
    // Looks up, in a transaction of its own, the row of a store whose COMMIT answer was
    // lost. Throws when the server cannot be reached.
    Settled lookUp(PendingStore& pending, bool inserted, BrokenRecord& found);
    // After the lost answer of the store of the row: stored (returns), or throws.
    void settleLostAnswer(int row, bool inserting);
    // Before a store of an unsettled row: true when it turned out stored as it stands;
    // false when the store is still to be made (the state may now be Edit); throws
    // while it cannot be told.
    bool settlePending(int row);
    void finishPost(int row, const BrokenRecord& stored);
    QString lostAnswerText(const QString& pattern, const QString& reason) const;
    void setState(State state, int row);
    void rowChanged(int row);

    BrokenRecStore m_store;
    Span m_span;
    bool m_open = false;
    bool m_readOnly = false;
    std::vector<BrokenRecord> m_rows;
    State m_state = State::Browse;
    int m_editRow = -1;
    bool m_modified = false;
    BrokenRecord m_original;  // the stored values of the row in Edit
    std::optional<PendingStore> m_pending;
    bool m_writing = false;
    std::array<int, 3> m_lostAnswers{};  // by Settled
    TextIn m_textIn;
    BeforePost m_beforePost;
};

}  // namespace tessavo::records
