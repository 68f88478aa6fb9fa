#pragma once

#include <QByteArray>
#include <QString>

namespace tessavo {

// Files that the program writes into the temporary folder, which other users may
// share. Nothing is written through a name that someone else could have prepared: the
// files go into a folder of the user's own, and each file is created anew, never
// following a link and never opening a file that is already there.

// The user's own folder inside tempFolder (with a trailing separator): created closed
// to everyone else, or, when it is there already, checked to be a real folder (not a
// link) that belongs to the user and is closed to everyone else. Throws Error with the
// reason otherwise.
QString privateTempFolder(const QString& tempFolder);

// Creates the file at path, which must not exist (a link there counts as existing and
// is not followed), readable by the user only, holding exactly bytes. Answers false,
// touching nothing, when something is at path; throws Error when writing fails.
bool createNewFile(const QString& path, const QByteArray& bytes);

}  // namespace tessavo
