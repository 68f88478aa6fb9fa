#pragma once

#include <QSet>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "db/query.h"
#include "records/broken_record.h"

namespace tessavo::db {
class TfmDM;
}

namespace tessavo::records {

// The rows of yt_broken_rec as the records page reads and writes them. Every call runs in
// the production connection's shared transaction and commits it before it returns, so
// that no transaction stays open while the user works. A change or delete names the row
// as this workstation read it (all its values), so that it never overwrites or removes a
// row that another workstation changed meanwhile.
class BrokenRecStore {
public:
    // A change or delete found the row changed or deleted by someone else.
    static const QString kConcurrentChangeMessage;

    // The COMMIT of a write went out and its answer was lost with the session: the server
    // may have carried it out or not. reason: the client library's own text.
    struct LostAnswer {
        QString reason;
        // The server's id of the session that sent the COMMIT (see endSession).
        unsigned long session = 0;
    };
    // A write: the row as the table holds it after the write (read back in the write's
    // own transaction, with its id, defaults and the server's forms of the values), and
    // the lost answer when its COMMIT had one.
    struct Written {
        BrokenRecord row;
        std::optional<LostAnswer> lost;
    };

    explicit BrokenRecStore(db::TfmDM& dm);

    // The rows within 100 of the highest rec_id, oldest first.
    std::vector<BrokenRecord> loadNewest();
    // The rows of the span [t0, t1) in time order.
    std::vector<BrokenRecord> loadSpan(WallSeconds t0, WallSeconds t1);
    // Lets go of the texts that the rows read so far share (machine and spindle numbers,
    // codes); rows read later share new ones.
    void releaseSharedTexts() { m_pool.clear(); }

    // Stores a new row: only its filled fields, the others take the table's defaults.
    Written insert(const BrokenRecord& values);
    // Stores the fields of values that differ from original, provided the row still
    // holds exactly original; otherwise throws Error(kConcurrentChangeMessage).
    Written update(const BrokenRecord& original, const BrokenRecord& values);
    // Deletes the row, provided it still holds exactly original; otherwise throws
    // Error(kConcurrentChangeMessage). Answers the lost answer when its COMMIT had one.
    std::optional<LostAnswer> remove(const BrokenRecord& original);
    // The row with that id as the table holds it now, read in a transaction of its own:
    // the look-up after a lost answer. Throws when the server cannot be reached.
    std::optional<BrokenRecord> find(qint64 recId);
    // Makes sure that the session which sent a lost COMMIT has ended, so that a look-up
    // sees the outcome for good: while only the client lost it, the server may still be
    // carrying the COMMIT out (or receive it late). Ends it (KILL) and waits until it has
    // left the server's process list. Nothing for 0, or when the server has certainly
    // restarted since the answer was lost msAgo milliseconds ago (the session is gone, and
    // its id may be another's). The server counts its uptime in whole seconds: a server that
    // may have started just before the write is taken as the write's own, since a session
    // left running could still carry the COMMIT out after the look-up. Throws when the
    // server cannot be reached or the session does not end.
    void endSession(unsigned long session, qint64 msAgo);
    // The rows that hold exactly these values (rec_id aside): the look-up of a new row
    // whose id never came back.
    std::vector<BrokenRecord> findSame(const BrokenRecord& values);

    // The production database's name, for messages.
    QString databaseName() const;
    // The server's id of the production connection's session now (0 when closed).
    unsigned long sessionId() const;

private:
    using Params = std::vector<std::pair<QString, db::ParamValue>>;
    std::vector<BrokenRecord> load(const QString& statement, const Params& params);
    // A read in the shared transaction: a lost answer of its COMMIT loses nothing read.
    template <typename Fn>
    void read(Fn&& body);
    // A write in the shared transaction, its row read back by id before the COMMIT.
    template <typename Fn>
    Written write(const BrokenRecord& values, Fn&& body);
    BrokenRecord readRecord(const db::Query& q, const std::vector<int>& columns);
    // The row with that id, in the active shared transaction.
    std::optional<BrokenRecord> readRow(qint64 recId);

    db::TfmDM& m_dm;
    QSet<QString> m_pool;  // shares the text of repeating short values
};

}  // namespace tessavo::records
