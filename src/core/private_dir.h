#pragma once

#include <QString>

namespace tessavo {

// The current user as the system knows it (not taken from USER or USERNAME).
QString systemUserName();

// Makes path a folder that only the current user can reach: creates it with mode 0700,
// or checks an existing one (a real folder, not a link, owned by the user) and takes
// group and other access away. Every folder above it must be safe as well (see
// checkSafeAncestors): a private folder inside a folder that others may rename things in
// protects nothing. On Windows the folder gets an access list for its owner alone, and
// its owner is checked. Throws Error naming the folder when it cannot be made private,
// so that nothing is ever put where another user could reach it.
void ensurePrivateFolder(const QString& path);

// Every folder above path (as written and after links are resolved) belongs to root or
// to the current user and is not writable by group or others unless it has the sticky
// bit (as /tmp): nobody else can move path or anything above it away. Throws Error
// naming the first folder that fails. Nothing to check on Windows.
void checkSafeAncestors(const QString& path);

// The user's private folder for run-time files (locks, sockets): "tessavo" in
// XDG_RUNTIME_DIR when that folder is the user's own, else "tessavo-<uid>" in the
// system's temporary folder. Created and checked as by ensurePrivateFolder; no
// trailing separator.
QString privateRuntimeFolder();

}  // namespace tessavo
