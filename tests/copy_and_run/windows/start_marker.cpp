// start_marker: the stand-in for a new program. When started it writes an empty file named
// after itself with ".started" appended, so a test can see that it was started.
#include <windows.h>

#include <string>

int wmain()
{
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    if (n == 0 || n >= 32768)
        return 1;
    const std::wstring marker = std::wstring(path, n) + L".started";
    const HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(h);
    return 0;
}
