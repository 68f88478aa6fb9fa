#pragma once

#include <QByteArray>
#include <QString>

namespace tessavo {

// The current user as the system knows it (not taken from USER or USERNAME).
QString systemUserName();

// A key that tells the account this process runs as apart from every other account of the
// machine, whatever the accounts are named: the user's SID on Windows ("S-1-5-21-…"), the
// effective user id on other systems.
QString currentUserKey();

// Makes path a folder that only the current user can reach: creates it with mode 0700,
// or checks an existing one (a real folder, not a link, owned by the user) and takes
// group and other access away. Every folder above it must be safe as well (see
// checkSafeAncestors): a private folder inside a folder that others may rename things in
// protects nothing. On Windows a folder made here is given to the user as its owner, an
// existing one must belong to the user or to the token's default owner (see
// isOwnFolderOwner), and the folder gets a protected access list: full control for the
// user, SYSTEM and BUILTIN\Administrators (as the profile folders have), nobody else.
// Throws Error naming the folder when it cannot be made private, so that nothing is ever
// put where another user could reach it.
void ensurePrivateFolder(const QString& path);

// Whether a folder whose owner is `owner` is the current user's own (identities as bytes,
// on Windows the bytes of the SIDs): owned by the user, or by the owner that the user's
// token gives to everything the process makes (TokenOwner). The latter is
// BUILTIN\Administrators for an elevated process, for every process of an administrator
// when UAC is off and for the built-in Administrator, who could not use folders they
// made themselves otherwise; for everybody else it is the user. `administrators` is
// BUILTIN\Administrators when the user is one of them (also as the deny-only group of an
// ordinary run under UAC), else empty: such a user's ordinary runs also take the folders that
// an elevated run of an earlier build left owned by that group (an administrator can take
// any folder anyway). An empty owner (unknown) and every other owner are refused.
bool isOwnFolderOwner(const QByteArray& owner, const QByteArray& user, const QByteArray& tokenOwner,
                      const QByteArray& administrators = {});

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
