#include "core/private_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"

#ifdef Q_OS_WIN
#include <aclapi.h>
#include <windows.h>

// sddl.h needs windows.h first.
#include <sddl.h>
#include <QCoreApplication>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tessavo {

bool isOwnFolderOwner(const QByteArray& owner, const QByteArray& user, const QByteArray& tokenOwner,
                      const QByteArray& administrators)
{
    if (owner.isEmpty())
        return false;
    return owner == user || owner == tokenOwner || owner == administrators;
}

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

// The bytes of a SID (empty for none).
QByteArray sidBytes(PSID sid)
{
    if (!sid || !IsValidSid(sid))
        return {};
    return QByteArray(static_cast<const char*>(sid), static_cast<qsizetype>(GetLengthSid(sid)));
}

QByteArray wellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    QByteArray sid(SECURITY_MAX_SID_SIZE, Qt::Uninitialized);
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return {};
    sid.truncate(static_cast<qsizetype>(size));
    return sid;
}

// The user of this process (the token's user SID), the owner that the token gives to what
// the process makes (TokenOwner), and BUILTIN\Administrators when the token holds that group
// (enabled, or deny-only in an administrator's ordinary run), as bytes; empty where they
// cannot be read or the group is not there.
struct TokenIdentity {
    QByteArray user;
    QByteArray owner;
    QByteArray administrators;
};

TokenIdentity currentTokenIdentity()
{
    TokenIdentity identity;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return identity;
    const auto query = [token](TOKEN_INFORMATION_CLASS kind) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size))
            buffer.clear();
        return buffer;
    };
    const std::vector<BYTE> user = query(TokenUser);
    if (!user.empty())
        identity.user = sidBytes(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
    const std::vector<BYTE> owner = query(TokenOwner);
    if (!owner.empty())
        identity.owner = sidBytes(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner);
    const std::vector<BYTE> groups = query(TokenGroups);
    const QByteArray administrators = wellKnownSid(WinBuiltinAdministratorsSid);
    if (!groups.empty() && !administrators.isEmpty()) {
        const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
        for (DWORD i = 0; i < list->GroupCount; ++i)
            if (sidBytes(list->Groups[i].Sid) == administrators)
                identity.administrators = administrators;
    }
    CloseHandle(token);
    return identity;
}

PSID asSid(QByteArray& bytes)
{
    return reinterpret_cast<PSID>(bytes.data());
}

// The folder's owner as bytes; refuses when it cannot be read.
QByteArray ownerOf(const QString& path, const std::wstring& native)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        refuse(path, QStringLiteral("无法读取访问权限"));
    const QByteArray bytes = sidBytes(owner);
    LocalFree(descriptor);
    return bytes;
}

// The owner must be the user (or the token's default owner, which is the user's as far as
// this process goes): an owner may always change the access list again.
void checkOwner(const QString& path, const std::wstring& native, const TokenIdentity& identity)
{
    if (!isOwnFolderOwner(ownerOf(path, native), identity.user, identity.owner,
                          identity.administrators))
        refuse(path, QStringLiteral("它属于另一个用户"));
}

}  // namespace

QString currentUserKey()
{
    QByteArray user = currentTokenIdentity().user;
    wchar_t* text = nullptr;
    if (user.isEmpty() || !ConvertSidToStringSidW(asSid(user), &text))
        return systemUserName();  // the profile's name still tells this user apart here
    const QString key = QString::fromWCharArray(text);
    LocalFree(text);
    return key;
}

void checkSafeAncestors(const QString&) {}

void ensurePrivateFolder(const QString& path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const bool existed = GetFileAttributesW(native.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!QDir().mkpath(path))
        throw Error(QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(path)));
    const DWORD attrs = GetFileAttributesW(native.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
        (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        refuse(path, QStringLiteral("它不是普通文件夹"));
    TokenIdentity identity = currentTokenIdentity();
    if (identity.user.isEmpty())
        refuse(path, QStringLiteral("无法确定当前用户"));
    // A folder that was there already is left as it is unless it is the user's.
    if (existed)
        checkOwner(path, native, identity);
    // Made here, or by an elevated run (owned by the token's default owner, or by the
    // Administrators that an earlier build's elevated run left it to): given to the user, so that
    // the same folder serves the user's elevated and ordinary runs alike. Windows lets a process
    // name its own user as the owner (the full control inherited from the profile folder includes
    // the right to); should it fail all the same, the token's default owner is still accepted
    // below.
    if (ownerOf(path, native) != identity.user)
        SetNamedSecurityInfoW(const_cast<LPWSTR>(native.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, asSid(identity.user), nullptr, nullptr,
                              nullptr);

    // Full control for the user, inherited by everything inside; nothing inherited from
    // above. SYSTEM and BUILTIN\Administrators keep the full control that they have on the
    // user's profile folders themselves (backup and support tools run as them, and an
    // administrator can take any folder anyway): the folder keeps other users out, not
    // the machine's administrators.
    QByteArray system = wellKnownSid(WinLocalSystemSid);
    QByteArray administrators = wellKnownSid(WinBuiltinAdministratorsSid);
    if (system.isEmpty() || administrators.isEmpty())
        refuse(path, QStringLiteral("无法设置访问权限"));
    const std::pair<QByteArray*, TRUSTEE_TYPE> trustees[] = {
        {&identity.user, TRUSTEE_IS_USER},
        {&system, TRUSTEE_IS_WELL_KNOWN_GROUP},
        {&administrators, TRUSTEE_IS_WELL_KNOWN_GROUP},
    };
    EXPLICIT_ACCESSW access[std::extent_v<decltype(trustees)>] = {};
    for (size_t i = 0; i < std::size(trustees); ++i) {
        access[i].grfAccessPermissions = GENERIC_ALL;
        access[i].grfAccessMode = SET_ACCESS;
        access[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access[i].Trustee.TrusteeType = trustees[i].second;
        access[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(trustees[i].first->data());
    }
    PACL acl = nullptr;
    if (SetEntriesInAclW(static_cast<ULONG>(std::size(access)), access, nullptr, &acl) !=
        ERROR_SUCCESS)
        refuse(path, QStringLiteral("无法设置访问权限"));
    const DWORD set =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(native.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (set != ERROR_SUCCESS)
        refuse(path, QStringLiteral("无法设置访问权限（错误 %1）").arg(set));
    checkOwner(path, native, identity);
}

QString privateRuntimeFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Quenlor/Tessavo/run");
    ensurePrivateFolder(folder);
    return folder;
}

#else

QString currentUserKey()
{
    return QString::number(::geteuid());
}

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
