#include "core/shared_file_lock.h"

#include <QFile>
#include <utility>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tessavo {

#ifndef Q_OS_WIN
namespace {
constexpr int kSharedLockAttempts = 40;
constexpr int kSharedLockPauseMs = 50;
}  // namespace
#endif

SharedFileLock::~SharedFileLock()
{
    release();
}

SharedFileLock::SharedFileLock(SharedFileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

SharedFileLock& SharedFileLock::operator=(SharedFileLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void SharedFileLock::release()
{
#ifndef Q_OS_WIN
    if (m_fd >= 0)
        ::close(m_fd);  // closing the descriptor drops the lock
#endif
    m_fd = -1;
}

SharedFileLock holdSharedLock(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return SharedFileLock();
#else
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SharedFileLock();
    // Never blocking: a replacer holds its exclusive lock only for an instant, but anyone
    // who can read the file could hold one for ever and keep the program from starting.
    for (int attempt = 0; attempt < kSharedLockAttempts; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            return SharedFileLock(fd);
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        ::usleep(kSharedLockPauseMs * 1000);
    }
    ::close(fd);
    return SharedFileLock();
#endif
}

}  // namespace tessavo
