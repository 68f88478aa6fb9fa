/*
 * Does the program's file, stream and process work with POSIX calls. Failed system calls come back
 * as false, null or a fallback value. In a replacement, writeCopy first makes a complete copy
 * under another name and renameOver then puts it in place; the bytes must reach the disk before
 * the rename, so that order is fixed. Fd closes descriptors on early returns, and one write loop
 * serves stdout, the log and the copy.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform.h"

extern char** environ;

namespace copy_and_run {

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and tells whether the last written data were accepted.
    bool close()
    {
        // The member is cleared first, so the destructor cannot close the number again, whatever
        // the call returns.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Repeats because write may accept only a part: of 65536 bytes with 40000 taken, the next round
// offers 25536. Size 0 succeeds without a call.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

mode_t newProgramMode()
{
    // The mask can be read only by setting it, so it is put back at once. With mask 022 the result
    // is 0777 & ~022 = 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0777 & ~mask;
}

std::string folderOf(const std::string& path)
{
    // "/opt/tool" gives "/opt", "/tool" gives "/" and "tool" gives ".".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in the folder survive a power cut; best effort.
void syncFolder(const std::string& path)
{
    Fd folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
}

}  // namespace

std::string toUtf8(const NativeString& path)
{
    return path;
}

NativeString ownPath()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return "copy_and_run";
        // readlink cuts a long path without an error, so a completely filled buffer means another
        // try with twice the room.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

void prepareStandardStreams()
{
    ::signal(SIGPIPE, SIG_IGN);
    // A closed standard handle would be reused by the next open: by the log, which would
    // then receive every line twice.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Going upwards matters: open takes the lowest free number, which is fd itself once the
        // lower ones are open.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

void writeStdout(std::string_view bytes) noexcept
{
    writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

std::unique_ptr<LogFile> LogFile::create(const NativeString& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<LogFile>(new LogFile(fd));
}

LogFile::~LogFile()
{
    ::close(static_cast<int>(m_handle));
}

void LogFile::write(std::string_view bytes) noexcept
{
    writeAll(static_cast<int>(m_handle), bytes.data(), bytes.size());
}

bool isFile(const NativeString& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isFree(const NativeString& path)
{
    // Every running copy holds a shared lock on its executable for its whole run.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // The lock goes with the descriptor on return, so the answer holds only for this moment.
    // LOCK_NB refuses instead of waiting; a file that cannot be opened counts as not free.
    return file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
}

bool writeCopy(const NativeString& source, const NativeString& target,
               const NativeString& permissionsFrom, Sha256& digest)
{
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return false;
    mode_t mode = newProgramMode();
    if (!permissionsFrom.empty()) {
        struct stat st;
        if (::stat(permissionsFrom.c_str(), &st) != 0)
            return false;
        mode = st.st_mode & 07777;
    }
    // Mode 0600 keeps a newly created copy private and not executable until it is complete;
    // O_NOFOLLOW refuses a symbolic link as the target.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid())
        return false;

    bool ok = true;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        digest.add(buffer.data(), static_cast<size_t>(n));
        if (!writeAll(out.get(), buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // The mode is set after the data because writing can clear set-user-ID bits, and fchmod
    // ignores the umask. fsync must precede the caller's rename, or a power cut could leave the
    // final name on incomplete data.
    ok = ok && ::fchmod(out.get(), mode) == 0 && ::fsync(out.get()) == 0;
    ok = out.close() && ok;
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

bool renameOver(const NativeString& from, const NativeString& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return false;
    syncFolder(to);
    return true;
}

void removeFile(const NativeString& path)
{
    ::unlink(path.c_str());
}

bool startDetached(const NativeString& program, const NativeString& argument)
{
    // A session of its own (no controlling terminal), standard handles on /dev/null, the
    // default reaction to a broken pipe again; the log is closed on exec.
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attr);
        return false;
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, and prepareStandardStreams ignores this one.
    sigaddset(&defaults, SIGPIPE);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &noMask);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::string argv0 = program;
    std::string argv1 = argument;
    char* argv[] = {argv0.data(), argument.empty() ? nullptr : argv1.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

void sleepMilliseconds(unsigned milliseconds)
{
    // 1500 ms becomes 1 s and 500000000 ns, since the nanosecond field must stay below a full
    // second.
    timespec pause{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted call stores the time still left in pause, so the next round sleeps only the
    // rest.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace copy_and_run
