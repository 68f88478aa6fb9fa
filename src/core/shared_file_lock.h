#pragma once

#include <QString>
#include <QtGlobal>

namespace tessavo {

// A shared lock on a file for as long as the object lives. A running Tessavo holds one on
// its own executable, so that the replacer (copy_and_run) can tell when the program has
// ended: its exclusive lock fails until then. On Linux this is flock(2); on Windows the
// running image already refuses the replacer's exclusive open, so nothing is held.
class SharedFileLock {
public:
    SharedFileLock() = default;
    ~SharedFileLock();
    SharedFileLock(SharedFileLock&& other) noexcept;
    SharedFileLock& operator=(SharedFileLock&& other) noexcept;
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;

    // True while a lock is held (always false on Windows).
    bool isHeld() const { return m_fd >= 0; }

private:
    friend SharedFileLock holdSharedLock(const QString& path);
    explicit SharedFileLock(int fd) : m_fd(fd) {}
    void release();

    int m_fd = -1;
};

// Takes a shared lock on the file, trying for about 2 s while someone holds it
// exclusively (a replacer does so for the instant of moving it), never waiting longer.
// A file that cannot be opened or locked gives an object that holds nothing.
[[nodiscard]] SharedFileLock holdSharedLock(const QString& path);

// False where the system needs no such lock (Windows) and holdSharedLock holds nothing.
constexpr bool sharedFileLocksAreUsed()
{
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

}  // namespace tessavo
