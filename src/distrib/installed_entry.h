#pragma once

// The per-user installation's entry in Apps & Features (the installer's uninstall key
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessavo): a program that upgraded
// itself keeps it up to date, so that the version shown there is the one that runs.

#include <QString>
#include <functional>
#include <optional>

namespace tessavo::distrib {

// The uninstall key, below HKEY_CURRENT_USER.
inline constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessavo";

// The values of the entry as read (empty: not there).
struct InstalledEntry {
    QString installLocation;
    QString displayVersion;
};

// What to write into the entry.
struct InstalledEntryUpdate {
    QString displayVersion;
    quint32 estimatedSizeKb = 0;
};

// Whether two folders are one for Windows: case and separators aside, a trailing separator
// aside. Empty names are no folder.
bool sameWindowsFolder(const QString& a, const QString& b);

// The bytes of the files in folder and below it.
qint64 folderBytes(const QString& folder);

// Bytes as whole kibibytes, rounded up (EstimatedSize).
quint32 estimatedSizeKb(qint64 bytes);

// The update of the entry for the program in programFolder of build ownStamp: none unless the
// entry names programFolder as its InstallLocation and a DisplayVersion other than ownStamp;
// then ownStamp and the folder's size (sizeOfFolder, asked only then).
std::optional<InstalledEntryUpdate> installedEntryUpdate(
    const InstalledEntry& entry, const QString& programFolder, const QString& ownStamp,
    const std::function<qint64(const QString&)>& sizeOfFolder = folderBytes);

// At the program's start: brings the entry up to date (installedEntryUpdate) and logs what it
// changed. Windows only; elsewhere it does nothing. Never throws: a failure is logged.
void updateInstalledEntry(const QString& programFolder, const QString& ownStamp);

}  // namespace tessavo::distrib
