/*
 * Gives the caller a folder of the user's own inside a shared temporary folder and creates new
 * files without touching what is already there. The two public functions hand over to
 * makeOrCheckFolder and createNew, each written once for Windows and once for POSIX systems. The
 * folder's path is returned only after it has passed the check. createNewFile does not look at the
 * folder its path lies in, so a caller gets that folder from privateTempFolder first.
 */
#include "core/private_temp.h"

#include <QDir>
#include <QFile>

#include "core/error.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace tessavo {

namespace {

QString folderNameFor()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Tessavo");  // TEMP is the user's own on Windows
#else
    // The effective user id keeps users of one temporary folder apart: id 1000 gives Tessavo-1000.
    // The owner check in makeOrCheckFolder compares with the same id.
    return QStringLiteral("Tessavo-%1").arg(::geteuid());
#endif
}

// ---- the platform-specific part ------------------------------------------------------

#ifdef Q_OS_WIN
std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

void makeOrCheckFolder(const QString& path)
{
    if (!CreateDirectoryW(native(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw Error(
            QStringLiteral("无法创建临时文件夹“%1”（错误 %2）").arg(path).arg(GetLastError()));
    const DWORD attrs = GetFileAttributesW(native(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        throw Error(QStringLiteral("临时文件夹“%1”不是本用户的普通文件夹").arg(path));
}

bool createNew(const QString& path, const QByteArray& bytes)
{
    const HANDLE h = CreateFileW(native(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read at once, since later system calls may overwrite the last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return false;
        throw Error(QStringLiteral("无法创建文件“%1”（错误 %2）").arg(path).arg(code));
    }
    DWORD written = 0;
    const BOOL ok =
        WriteFile(h, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || written != static_cast<DWORD>(bytes.size()))
        throw Error(QStringLiteral("无法写入文件“%1”").arg(path));
    return true;
}
#else
QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

void makeOrCheckFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Creating first and accepting EEXIST leaves no gap between a test for the folder and its
    // creation. Either way the checks below decide.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        throw Error(QStringLiteral("无法创建临时文件夹“%1”：%2").arg(path, lastError()));
    struct stat st {};
    // lstat describes a link itself, not its target, so a link to a folder fails S_ISDIR.
    if (::lstat(name.constData(), &st) != 0)
        throw Error(QStringLiteral("无法访问临时文件夹“%1”：%2").arg(path, lastError()));
    // The mask 077 picks the group and other bits: mode 0755 leaves 055 and is refused, 0700
    // leaves 0. The mode of an existing folder is not corrected here.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw Error(
            QStringLiteral("临时文件夹“%1”不是本用户专用的文件夹，为安全起见不使用它").arg(path));
}

bool createNew(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT with O_EXCL makes the test for an existing name and the creation one step, so of two
    // callers racing for a name only one gets true.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw Error(QStringLiteral("无法创建文件“%1”：%2").arg(path, lastError()));
    }
    qsizetype done = 0;
    // write may take fewer bytes than offered, so each round goes on from done. Empty bytes skip
    // the loop and leave an empty file.
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The text is taken before close and unlink, which may change errno.
            const QString reason = lastError();
            ::close(fd);
            ::unlink(name.constData());
            throw Error(QStringLiteral("无法写入文件“%1”：%2").arg(path, reason));
        }
        done += n;
    }
    if (::close(fd) != 0)
        throw Error(QStringLiteral("无法写入文件“%1”：%2").arg(path, lastError()));
    return true;
}
#endif

}  // namespace

QString privateTempFolder(const QString& tempFolder)
{
    const QString path = QDir(tempFolder).filePath(folderNameFor());
    makeOrCheckFolder(path);
    return path + QLatin1Char('/');
}

bool createNewFile(const QString& path, const QByteArray& bytes)
{
    return createNew(path, bytes);
}

}  // namespace tessavo
