#pragma once

#include <QString>

namespace tessavo {

// The current user as the system knows it (not taken from USER or USERNAME).
QString systemUserName();

// Makes path a folder that only the current user can reach: creates it with mode 0700,
// or checks an existing one (a real folder, not a link, owned by the user) and takes
// group and other access away. Throws Error naming the folder when it cannot be made
// private, so that nothing is ever put where another user could reach it.
void ensurePrivateFolder(const QString& path);

// The user's private folder for run-time files (locks, sockets): "tessavo" in
// XDG_RUNTIME_DIR when that folder is the user's own, else "tessavo-<uid>" in the
// system's temporary folder. Created and checked as by ensurePrivateFolder; no
// trailing separator.
QString privateRuntimeFolder();

}  // namespace tessavo
