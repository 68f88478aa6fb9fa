#include "core/private_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <vector>

#include "core/error.h"

#ifdef Q_OS_WIN
#include <aclapi.h>
#include <windows.h>
#include <QCoreApplication>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tessavo {

#ifdef Q_OS_WIN

QString systemUserName()
{
    return QDir::home().dirName();
}

namespace {

[[noreturn]] void refuse(const QString& path, const QString& reason)
{
    throw Error(QStringLiteral("文件夹 %1 不是当前用户的私有文件夹：%2")
                    .arg(QDir::toNativeSeparators(path), reason));
}

// The user of this process (the token's user SID), in a buffer that holds it.
std::vector<BYTE> currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok)
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

}  // namespace

void checkSafeAncestors(const QString&) {}

void ensurePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        throw Error(QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(path)));
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attrs = GetFileAttributesW(native.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        refuse(path, QStringLiteral("它不是普通文件夹"));
    std::vector<BYTE> user = currentUserSid();
    if (user.empty())
        refuse(path, QStringLiteral("无法确定当前用户"));

    // Full control for the user alone, inherited by everything inside; nothing inherited
    // from above.
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user.data());
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        refuse(path, QStringLiteral("无法设置访问权限"));
    const DWORD set =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(native.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (set != ERROR_SUCCESS)
        refuse(path, QStringLiteral("无法设置访问权限（错误 %1）").arg(set));

    // The owner must be the user: an owner may always change the access list again.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        refuse(path, QStringLiteral("无法读取访问权限"));
    const bool own = owner && EqualSid(owner, user.data());
    LocalFree(descriptor);
    if (!own)
        refuse(path, QStringLiteral("它属于另一个用户"));
}

QString privateRuntimeFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Quenlor/Tessavo/run");
    ensurePrivateFolder(folder);
    return folder;
}

#else

QString systemUserName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::geteuid());
}

namespace {

[[noreturn]] void refuse(const QString& path, const QString& reason)
{
    throw Error(QStringLiteral("文件夹 %1 不是当前用户的私有文件夹：%2")
                    .arg(QDir::toNativeSeparators(path), reason));
}

// The folder is the user's own and nobody else can reach it.
bool isPrivate(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// A folder that nobody but root and the user can change: owned by one of them, and not
// writable by group or others unless the sticky bit keeps them from renaming what is
// not theirs.
void checkSafeFolder(const QString& path, const QString& ancestor)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(ancestor).constData(), &st) != 0)
        refuse(path, QStringLiteral("无法访问上级文件夹 %1：%2")
                         .arg(QDir::toNativeSeparators(ancestor),
                              QString::fromLocal8Bit(std::strerror(errno))));
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        refuse(
            path,
            QStringLiteral("上级文件夹 %1 属于另一个用户").arg(QDir::toNativeSeparators(ancestor)));
    // A link is checked here for its owner; its target below, as a folder.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
        refuse(path, QStringLiteral("上级文件夹 %1 可被其他用户写入")
                         .arg(QDir::toNativeSeparators(ancestor)));
}

void checkChain(const QString& path, const QString& folder)
{
    QString current = QDir::cleanPath(QDir(folder).absolutePath());
    for (;;) {
        checkSafeFolder(path, current);
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        if (current == QStringLiteral("/") || slash < 0)
            break;
        current = slash == 0 ? QStringLiteral("/") : current.left(slash);
    }
}

}  // namespace

void checkSafeAncestors(const QString& path)
{
    const QString parent = QFileInfo(QDir::cleanPath(QDir(path).absolutePath())).path();
    checkChain(path, parent);
    const QString resolved = QFileInfo(parent).canonicalFilePath();
    if (resolved.isEmpty())
        refuse(path, QStringLiteral("上级文件夹 %1 不存在").arg(QDir::toNativeSeparators(parent)));
    if (resolved != parent)
        checkChain(path, resolved);
}

void ensurePrivateFolder(const QString& path)
{
    checkSafeAncestors(path);
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        refuse(path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        refuse(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        refuse(path, QStringLiteral("它不是文件夹"));
    if (st.st_uid != ::geteuid())
        refuse(path, QStringLiteral("它属于另一个用户"));
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        refuse(path, QString::fromLocal8Bit(std::strerror(errno)));
}

QString privateRuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QString folder;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(QFile::decodeName(runtime)) &&
        isPrivate(runtime))
        folder = QFile::decodeName(runtime) + QStringLiteral("/tessavo");
    else
        // Not the shared temporary folder: another user could take the name there first
        // and keep the program from ever starting.
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/Quenlor/Tessavo/run");
    ensurePrivateFolder(folder);
    return folder;
}

#endif

}  // namespace tessavo
