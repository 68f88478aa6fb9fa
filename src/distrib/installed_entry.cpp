/*
 * Brings the program's uninstall entry into line with the build that runs, by rewriting its
 * version and size when the entry belongs to this folder but names another version. The decision
 * is kept apart from the registry: installedEntryUpdate works on plain values and takes the folder
 * measurement as a function, while updateInstalledEntry reads the values, asks it and writes the
 * answer through one open key. The folder comparison and the size rounding build on any system;
 * the registry helpers exist only on Windows.
 */
#include "distrib/installed_entry.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "core/app_logger.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessavo::distrib {

namespace {

// A Windows path in one spelling: forward slashes (on any system), no "." or "..", no
// trailing separator.
QString comparableFolder(const QString& folder)
{
    QString path = folder.trimmed();
    // Done before cleanPath, which treats a backslash as an ordinary character outside Windows.
    // "C:\Apps\x\..\Tessavo\" becomes "C:/Apps/Tessavo".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path = QDir::cleanPath(path);
    // A root keeps its separator: "/" by the length test, "C:/" by the second, since "C:" alone
    // would mean the drive's current folder.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')) &&
           !path.endsWith(QLatin1String(":/")))
        path.chop(1);
    return path;
}

#ifdef _WIN32
std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// The string value name of the key (empty when it is not there or no string).
QString readString(HKEY key, const wchar_t* name)
{
    DWORD type = 0;
    DWORD bytes = 0;
    // Without a buffer the call reports only type and size, so the type is settled before anything
    // is allocated.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0)
        return {};
    // Registry strings may lack their terminator or carry several, so the length comes from the
    // byte count and trailing nulls are cut below.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &bytes) != ERROR_SUCCESS)
        return {};
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return QString::fromStdWString(value);
}

QString errorText(LSTATUS status)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in text, hence the
    // cast; it stays null on failure, which LocalFree accepts.
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString result =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("错误 %1").arg(status);
    LocalFree(text);
    return result;
}
#endif

}  // namespace

bool sameWindowsFolder(const QString& a, const QString& b)
{
    const QString left = comparableFolder(a);
    const QString right = comparableFolder(b);
    return !left.isEmpty() && left.compare(right, Qt::CaseInsensitive) == 0;
}

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    // Hidden and system files need their flags to be counted. Links are neither counted nor
    // followed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

quint32 estimatedSizeKb(qint64 bytes)
{
    if (bytes <= 0)
        return 0;
    // 1 and 1024 bytes give 1, 1025 gives 2. The cap keeps the result within the registry's 32-bit
    // value.
    const qint64 kb = (bytes + 1023) / 1024;
    return kb > 0xFFFFFFFFLL ? 0xFFFFFFFFU : static_cast<quint32>(kb);
}

std::optional<InstalledEntryUpdate> installedEntryUpdate(
    const InstalledEntry& entry, const QString& programFolder, const QString& ownStamp,
    const std::function<qint64(const QString&)>& sizeOfFolder)
{
    // The cheap tests come first because measuring walks the whole folder. A missing
    // DisplayVersion reads as empty and so counts as different.
    if (ownStamp.isEmpty() || !sameWindowsFolder(entry.installLocation, programFolder) ||
        entry.displayVersion == ownStamp)
        return std::nullopt;
    return InstalledEntryUpdate{ownStamp, estimatedSizeKb(sizeOfFolder(programFolder))};
}

void updateInstalledEntry(const QString& programFolder, const QString& ownStamp)
{
#ifdef _WIN32
    HKEY key = nullptr;
    // No entry (not installed by the installer, or uninstalled): nothing to do.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return;
    const InstalledEntry entry{readString(key, L"InstallLocation"),
                               readString(key, L"DisplayVersion")};
    if (const auto update = installedEntryUpdate(entry, programFolder, ownStamp)) {
        const std::wstring version = wide(update->displayVersion);
        const DWORD size = update->estimatedSizeKb;
        // The size is in bytes and includes the terminating null: 19 characters make (19 + 1) × 2
        // = 40.
        LSTATUS status = RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(version.c_str()),
                                        static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
        if (status == ERROR_SUCCESS)
            status = RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&size), sizeof size);
        if (status == ERROR_SUCCESS)
            AppLog().Info(
                QStringLiteral("“应用和功能”中的 Tessavo 已更新为本版本 %1（原为 %2，%3 KB）")
                    .arg(update->displayVersion, entry.displayVersion)
                    .arg(update->estimatedSizeKb));
        else
            AppLog().Info(
                QStringLiteral("“应用和功能”中的 Tessavo 版本无法更新：%1").arg(errorText(status)));
    }
    RegCloseKey(key);
#else
    (void)programFolder;
    (void)ownStamp;
#endif
}

}  // namespace tessavo::distrib
