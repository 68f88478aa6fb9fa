/*
 * Does the program's file, stream and process work with Win32 calls on wide-character paths.
 * writeCopy fills and flushes a file under another name, which renameOver then moves into place.
 * Handle closes what the probe and the copy open, on early returns too, while LogFile keeps its
 * handle as an integer, casts it back for each use and closes it in its destructor.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <vector>

#include "platform.h"

namespace copy_and_run {

namespace {

// Closes a handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE h) : m_handle(h) {}
    ~Handle()
    {
        if (valid())
            ::CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_handle; }
    // Both values mean "no handle": CreateFileW reports failure with INVALID_HANDLE_VALUE, other
    // Win32 calls with null.
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    bool close()
    {
        // Cleared before the call, so the destructor does not close a value that Windows may have
        // given out again.
        const HANDLE h = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return ::CloseHandle(h) != 0;
    }

private:
    HANDLE m_handle;
};

bool writeAll(HANDLE h, const char* data, size_t size)
{
    while (size > 0) {
        // WriteFile counts in 32 bits, so larger data go in pieces of at most 1 GiB: 2.5 GiB is
        // written as 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
        DWORD written = 0;
        if (!::WriteFile(h, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

std::string toUtf8(const NativeString& path)
{
    // The conversion treats a length of 0 as an error, so an empty path never reaches it.
    if (path.empty())
        return {};
    // The first call only measures the bytes needed, the second fills them in. With the length
    // given explicitly, no terminating null is counted or written.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), result.data(),
                          size, nullptr, nullptr);
    return result;
}

NativeString ownPath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return L"copy_and_run.exe";
        // A path that does not fit is cut and n equals the buffer size; only a smaller n proves
        // the path whole.
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

void prepareStandardStreams()
{
    // Writing to a closed pipe only fails on Windows, and a missing standard handle is
    // simply null; nothing to set.
}

void writeStdout(std::string_view bytes) noexcept
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        writeAll(out, bytes.data(), bytes.size());
}

std::unique_ptr<LogFile> LogFile::create(const NativeString& path)
{
    // Others may read the log while it is being written, but not write or delete it. CREATE_ALWAYS
    // empties a log left from an earlier run.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::unique_ptr<LogFile>(new LogFile(reinterpret_cast<std::intptr_t>(h)));
}

LogFile::~LogFile()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void LogFile::write(std::string_view bytes) noexcept
{
    writeAll(reinterpret_cast<HANDLE>(m_handle), bytes.data(), bytes.size());
}

bool isFile(const NativeString& path)
{
    if (path.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFree(const NativeString& path)
{
    // Write access to the image of a running program is refused, and so is an exclusive
    // open while any other handle is open: exactly when replacing the file would fail.
    const Handle probe(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The probe's handle closes on return; held any longer, it would itself block the replacement.
    // The answer is therefore true only for this moment.
    return probe.valid();
}

bool writeCopy(const NativeString& source, const NativeString& target,
               const NativeString& permissionsFrom, Sha256& digest)
{
    // Other writers are shut out of the source while it is read.
    Handle in(::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid())
        return false;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (!permissionsFrom.empty()) {
        const DWORD old = ::GetFileAttributesW(permissionsFrom.c_str());
        // The read-only attribute is not carried over, because it can make a later delete or
        // replacement fail. Attributes that cannot be read do not stop the copy, which then gets
        // the normal ones.
        if (old != INVALID_FILE_ATTRIBUTES)
            attributes = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        // An old file that was only read-only leaves 0 after the mask, and "no attributes" is
        // spelled FILE_ATTRIBUTE_NORMAL.
        if (attributes == 0)
            attributes = FILE_ATTRIBUTE_NORMAL;
    }
    Handle out(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                             nullptr));
    if (!out.valid())
        return false;

    bool ok = true;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            ok = false;
            break;
        }
        // A successful read of 0 bytes is the end of the file.
        if (n == 0)
            break;
        digest.add(buffer.data(), n);
        if (!writeAll(out.get(), buffer.data(), n)) {
            ok = false;
            break;
        }
    }
    ok = ok && ::FlushFileBuffers(out.get()) != 0;
    // close stands on the left so that it runs after a failure too: an open handle without sharing
    // would keep DeleteFileW from removing the partial file.
    ok = out.close() && ok;
    if (!ok)
        ::DeleteFileW(target.c_str());
    return ok;
}

bool renameOver(const NativeString& from, const NativeString& to)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
    // that could stop halfway.
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void removeFile(const NativeString& path)
{
    ::DeleteFileW(path.c_str());
}

bool startDetached(const NativeString& program, const NativeString& argument)
{
    // The shell may hand the start to COM components.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", program.c_str(),
                        argument.empty() ? nullptr : argument.c_str(), nullptr, SW_SHOWNORMAL);
    // Only a successful CoInitializeEx may be balanced; if the thread already has another COM
    // mode, the call fails and there is nothing to undo.
    if (SUCCEEDED(com))
        ::CoUninitialize();
    // The result is no real handle: values up to 32 are error codes, such as 2 for a file not
    // found.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

void sleepMilliseconds(unsigned milliseconds)
{
    ::Sleep(milliseconds);
}

}  // namespace copy_and_run
