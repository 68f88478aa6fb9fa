#pragma once

#include <QString>
#include <optional>

#include "records/broken_record.h"

namespace tessavo::records {

// A row that was being stored when the program was closed while the server did not
// answer: kept in a file of the configuration folder, and looked up at the next start
// (BrokenRecModel::settleUnsavedRow) before it is offered again, so that it is neither
// lost nor stored twice.
struct UnsavedRow {
    bool inserting = true;
    BrokenRecord values;        // as typed
    BrokenRecord original;      // a change: the row as it was read (with its rec_id)
    unsigned long session = 0;  // the server's id of the session that was storing it
    qint64 closedAt = 0;        // seconds since the epoch (UTC) when the program was closed
};

// "unsaved-row.json" in the configuration folder.
QString unsavedRowFile();
// Writes the file whole or not at all; throws Error with the reason.
void writeUnsavedRow(const QString& path, const UnsavedRow& row);
// The row of the file; none when there is no file. Throws Error for a damaged one.
std::optional<UnsavedRow> readUnsavedRow(const QString& path);

}  // namespace tessavo::records
