#pragma once

// The files of an upgrade on the user's machine: the downloaded build and the replacer
// (copy_and_run) that swaps it in once the running program has ended. No widgets here.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessavo::distrib {

// The user's own folder for upgrade files (trailing separator): a private per-user
// folder inside TEMP, else TMP, else the system's temporary folder. Such a folder may be
// shared with other users, so nothing is written straight into it. Throws Error.
QString upgradeFolder();

// Where the upgrade of exePath is downloaded to: folder plus the running executable's
// file name. Whatever lies there (an earlier download, a link) is removed, so that the
// download creates a new file. Throws Error when it cannot be removed.
QString prepareDownloadPath(const QString& folder, const QString& exePath);

// The replacer's path in folder, holding exactly replacerBytes: a regular file that
// already holds them is used as it is; anything else there (other bytes, a link, a
// folder) is removed and the file written anew, exclusively and executable by the user
// only. Throws Error with the reason.
QString writeReplacer(const QString& folder, const QByteArray& replacerBytes);

// The replacer's command line: exactly the downloaded file and the running executable.
QStringList replacerArguments(const QString& downloadedPath, const QString& exePath);

// Starts the replacer detached, without a terminal (and on Windows without a window),
// not waiting for it. Throws Error when the system refuses to start it.
void startReplacer(const QString& replacerPath, const QString& downloadedPath,
                   const QString& exePath);

// RunReplacer: writes the replacer (if needed) into the downloaded file's folder and
// starts it for the swap of exePath.
void RunReplacer(const QString& downloadedPath, const QString& exePath,
                 const QByteArray& replacerBytes);

}  // namespace tessavo::distrib
