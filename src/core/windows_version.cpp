/*
 * Decides whether the running Windows is recent enough and tells the user when it is not.
 * checkSupportedWindows ties the steps together: it rules out wine, reads the version, compares it
 * and shows the message only for a version known to be too old. On other systems the stand-alone
 * versions below let the program go on.
 */
#include "core/windows_version.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tessavo {

namespace {
constexpr quint32 kFirstSupportedBuild = 17763;  // Windows 10 version 1809
}

bool isSupportedWindows(const WindowsVersion& version)
{
    // A major version other than 10 decides alone: 6.3 is refused whatever its build, 11 is
    // accepted.
    if (version.major != 10)
        return version.major > 10;
    // The build counts only for 10.0: 17762 is refused, 17763 accepted.
    return version.minor > 0 || version.build >= kFirstSupportedBuild;
}

std::wstring unsupportedWindowsMessage(const WindowsVersion& found)
{
    return L"Tessavo 需要 Windows 10 版本 1809 或更高版本。\n\n这台电脑的 Windows 版本是 " +
           std::to_wstring(found.major) + L"." + std::to_wstring(found.minor) + L"." +
           std::to_wstring(found.build) + L"。";
}

#ifdef Q_OS_WIN

// RtlGetVersion (ntdll) tells the truth, where GetVersionEx reports what the program's
// manifest claims to know.
bool runningWindowsVersion(WindowsVersion* version)
{
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return false;
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!rtlGetVersion)
        return false;
    OSVERSIONINFOW info{};
    // The structure's size must be set before the call, which uses it to tell which form it was
    // given.
    info.dwOSVersionInfoSize = sizeof(info);
    if (rtlGetVersion(&info) != 0)  // STATUS_SUCCESS
        return false;
    *version = {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
    return true;
}

bool runningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool checkSupportedWindows()
{
    WindowsVersion version;
    // The order matters: version is compared only after it was read, and a failed read lets the
    // program start.
    if (runningUnderWine() || !runningWindowsVersion(&version) || isSupportedWindows(version))
        return true;
    MessageBoxW(nullptr, unsupportedWindowsMessage(version).c_str(), L"Tessavo",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return false;
}

#else

bool runningWindowsVersion(WindowsVersion*)
{
    return false;
}

bool runningUnderWine()
{
    return false;
}

bool checkSupportedWindows()
{
    return true;
}

#endif

}  // namespace tessavo
