#pragma once

// The oldest Windows the program runs on, checked before Qt starts. No Qt here beyond its
// integer types: the check runs before any Qt object exists.

#include <QtGlobal>
#include <string>

namespace tessavo {

struct WindowsVersion {
    quint32 major = 0;
    quint32 minor = 0;
    quint32 build = 0;
};

// Qt 6.4 needs Windows 10 version 1809 (build 17763) or later; Windows 11 reports 10.0
// with builds from 22000.
bool isSupportedWindows(const WindowsVersion& version);

// The message shown on an older system (Chinese, for the user), naming that system's
// version.
std::wstring unsupportedWindowsMessage(const WindowsVersion& found);

// The running system's own version (RtlGetVersion, which is not subject to the
// compatibility shims that make GetVersionEx lie). False where it cannot be read, and on
// other systems.
bool runningWindowsVersion(WindowsVersion* version);

// The program runs under wine (its ntdll exports wine_get_version). Wine reports whatever
// Windows its prefix is set to imitate (Windows 7 by default up to wine 8): the number
// says nothing about what runs there, which wine's own libraries decide.
bool runningUnderWine();

// On Windows older than isSupportedWindows takes, says so in a plain Win32 message box
// (Qt may not even run there) and returns false; the caller ends with a non-zero code.
// Elsewhere, under wine, and where the version cannot be read, true.
bool checkSupportedWindows();

}  // namespace tessavo
