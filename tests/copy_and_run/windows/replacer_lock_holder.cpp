// replacer_lock_holder [FILE]: opens FILE for reading without FILE_SHARE_DELETE (as a
// program that has its file open), says "locked" and keeps it open until its standard
// input ends. Without FILE it only runs, so that its own image is a running program.
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    if (argc > 1) {
        file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 1;
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    WriteFile(out, "locked\n", 7, &written, nullptr);
    FlushFileBuffers(out);

    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD n = 0;
    while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return 0;
}
