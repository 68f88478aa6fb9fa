#include "core/private_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/error.h"

#ifdef Q_OS_WIN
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

void ensurePrivateFolder(const QString& path)
{
    // The per-user profile folders are private to their user already.
    if (!QDir().mkpath(path))
        throw Error(QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(path)));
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

}  // namespace

void ensurePrivateFolder(const QString& path)
{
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
