#pragma once

// The few operating-system services the replacer needs, one implementation per platform
// (platform_posix.cpp, platform_windows.cpp). Paths stay in the system's own form.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sha256.h"

namespace copy_and_run {

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativeString = std::basic_string<NativeChar>;

// The text of a path for the log and standard output (UTF-8).
std::string toUtf8(const NativeString& path);

// The full path of the running replacer.
NativeString ownPath();

// Keeps a closed or broken standard output from ending the process, and keeps files the
// replacer opens from taking the place of a closed standard handle.
void prepareStandardStreams();

// Writes to standard output; a missing console or a closed pipe is ignored.
void writeStdout(std::string_view bytes) noexcept;

// The log file, created anew (empty). Not inherited by the started program.
class LogFile {
public:
    // Null when the file cannot be created.
    static std::unique_ptr<LogFile> create(const NativeString& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Writes straight through; a failed write is ignored (the replacement matters more).
    void write(std::string_view bytes) noexcept;

private:
    explicit LogFile(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle;
};

// True when an entry exists at the path and is not a folder.
bool isFile(const NativeString& path);

// One look whether the old program is still in use: true only while no running program
// holds it (Linux: a shared flock held by every running copy; Windows: a running image or
// an open handle refuses the exclusive write access). Touches nothing.
bool isFree(const NativeString& path);

// Streams `source` into a new file `target`, gives it the permissions of `permissionsFrom`
// (or those of a new program when that is empty) and flushes it to the disk; every byte
// written also goes into `digest`. On failure `target` is removed.
bool writeCopy(const NativeString& source, const NativeString& target,
               const NativeString& permissionsFrom, Sha256& digest);

// Renames `from` to `to` in one step, replacing an existing `to`: at every moment `to`
// is either the old file or the new one (POSIX rename, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING).
bool renameOver(const NativeString& from, const NativeString& to);

// Removes a file; a missing file is no failure.
void removeFile(const NativeString& path);

// Starts the program detached from the replacer (no console, no inherited handles), with
// one argument unless it is empty.
bool startDetached(const NativeString& program, const NativeString& argument = {});

void sleepMilliseconds(unsigned milliseconds);

}  // namespace copy_and_run
