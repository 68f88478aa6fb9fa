#pragma once

// The files of an upgrade on the user's machine: the downloaded build and the replacer
// (copy_and_run) that swaps it in once the running program has ended. No widgets here.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessavo::distrib {

// The user's own folder for upgrade files (trailing separator): "upgrade" in the
// configuration folder, never in a folder other users share. Made private, with every
// folder above it checked (ensurePrivateFolder). Throws Error with the reason.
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

// The SHA-256 of the file as 64 lower-case hexadecimal digits. Throws Error.
QString fileSha256(const QString& path);

// The running executable can be replaced by a file of newSize bytes: its folder takes a
// new file (one is created and removed), its disk has the room, and on Windows the
// executable itself is not read-only and can be opened for deletion with every kind of
// sharing (nothing else holds it without sharing deletion); it is neither renamed nor
// changed. Throws Error with the reason.
void checkReplaceable(const QString& exePath, qint64 newSize);

// The replacer's command line: the downloaded file, the running executable and the
// SHA-256 of the verified download (the replacer installs no other bytes).
QStringList replacerArguments(const QString& downloadedPath, const QString& exePath,
                              const QString& sha256);

// Starts the replacer detached, without a terminal (and on Windows without a window),
// not waiting for it. Throws Error when the system refuses to start it.
void startReplacer(const QString& replacerPath, const QString& downloadedPath,
                   const QString& exePath, const QString& sha256);

// RunReplacer: writes the replacer (if needed) into the downloaded file's folder and
// starts it for the swap of exePath.
void RunReplacer(const QString& downloadedPath, const QString& exePath, const QString& sha256,
                 const QByteArray& replacerBytes);

// The option the replacer starts the old program with when it could not put the new one
// in place.
inline constexpr char kUpgradeFailedOption[] = "upgrade-failed";

// Why the last upgrade failed, in the user's words, from the replacer's log in folder.
QString upgradeFailureReason(const QString& folder);

}  // namespace tessavo::distrib
