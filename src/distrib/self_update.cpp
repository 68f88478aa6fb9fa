#include "distrib/self_update.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryFile>

#include "core/app_paths.h"
#include "core/error.h"
#include "core/private_dir.h"
#include "core/private_temp.h"
#include "distrib/replacer_resource.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <string>
#else
#include <unistd.h>
#endif

namespace tessavo::distrib {

namespace {

// Something is at path, a dangling link included.
bool occupied(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Removes what is at path without following a link.
void removeEntry(const QString& path)
{
    const QFileInfo info(path);
    const bool removed =
        info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed || occupied(path))
        throw Error(QStringLiteral("无法删除“%1”").arg(QDir::toNativeSeparators(path)));
}

bool holdsExactly(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() != bytes.size())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

}  // namespace

QString upgradeFolder()
{
    const QString folder = QDir::fromNativeSeparators(configFolder()) + QStringLiteral("upgrade");
    ensurePrivateFolder(folder);
    return folder + QLatin1Char('/');
}

QString fileSha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw Error(QStringLiteral("无法读取“%1”：%2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    return QString::fromLatin1(hash.result().toHex());
}

void checkReplaceable(const QString& exePath, qint64 newSize)
{
    const QFileInfo exe(exePath);
    const QString folder = exe.absolutePath();
    const QString shown = QDir::toNativeSeparators(folder);
    {
        // The replacer writes the new program beside the old one and renames it over it.
        QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".tessavo-probe-XXXXXX")));
        if (!probe.open())
            throw Error(QStringLiteral("无法在程序所在的文件夹“%1”中写入文件（%2），"
                                       "请让管理员升级或把程序安装在您可以写入的文件夹中")
                            .arg(shown, probe.errorString()));
    }
    const QStorageInfo disk(folder);
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < newSize)
        throw Error(QStringLiteral("磁盘空间不足：新程序需要 %1 MB，“%2”所在的磁盘只有 %3 MB 可用")
                        .arg((newSize + 1048575) / 1048576)
                        .arg(shown)
                        .arg(disk.bytesAvailable() / 1048576));
#ifdef Q_OS_WIN
    // The running program's file must be replaceable, which is probed without changing
    // anything (a rename and back could leave the program renamed, or a probe name behind
    // that fails every later probe): the replacer cannot put a new file in place of a
    // read-only one, nor of one that another process (a virus scanner) holds open without
    // letting it be deleted, which is what an open for deletion with every kind of sharing
    // finds out. The running image itself does not keep that open from succeeding.
    const QString shownExe = QDir::toNativeSeparators(exe.absoluteFilePath());
    const std::wstring native = shownExe.toStdWString();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        throw Error(QStringLiteral("程序文件“%1”是只读文件，不能被替换；"
                                   "请去掉它的只读属性后再升级")
                        .arg(shownExe));
    const HANDLE probeHandle =
        CreateFileW(native.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probeHandle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw Error(QStringLiteral("程序文件“%1”不能被替换（错误 %2）").arg(shownExe).arg(error));
    }
    CloseHandle(probeHandle);
#endif
}

QString prepareDownloadPath(const QString& folder, const QString& exePath)
{
    const QString path = QDir(folder).filePath(QFileInfo(exePath).fileName());
    if (occupied(path))
        removeEntry(path);
    return path;
}

QString writeReplacer(const QString& folder, const QByteArray& replacerBytes)
{
    if (replacerBytes.isEmpty())
        throw Error(QStringLiteral("本程序中没有升级程序"));
    const QString path = QDir(folder).filePath(QString::fromLatin1(kReplacerFileName));
    if (!holdsExactly(path, replacerBytes)) {
        // Bytes that are not the embedded replacer never run, whoever put them there.
        if (occupied(path))
            removeEntry(path);
        if (!createNewFile(path, replacerBytes))
            throw Error(QStringLiteral("无法写入升级程序“%1”").arg(QDir::toNativeSeparators(path)));
    }
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw Error(
            QStringLiteral("无法设置升级程序“%1”的权限").arg(QDir::toNativeSeparators(path)));
    return path;
}

QStringList replacerArguments(const QString& downloadedPath, const QString& exePath,
                              const QString& sha256)
{
    return {QDir::toNativeSeparators(QFileInfo(downloadedPath).absoluteFilePath()),
            QDir::toNativeSeparators(QFileInfo(exePath).absoluteFilePath()), sha256};
}

void startReplacer(const QString& replacerPath, const QString& downloadedPath,
                   const QString& exePath, const QString& sha256)
{
    QProcess process;
    process.setProgram(replacerPath);
    process.setArguments(replacerArguments(downloadedPath, exePath, sha256));
    // No terminal: nothing of the program's own standard streams goes along.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setWorkingDirectory(QFileInfo(replacerPath).absolutePath());
#ifndef Q_OS_WIN
    // A session of its own: no controlling terminal, nothing of the program's hang-ups.
    process.setChildProcessModifier([] { ::setsid(); });
#else
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
#endif
    if (!process.startDetached())
        throw Error(QStringLiteral("无法启动升级程序“%1”：%2")
                        .arg(QDir::toNativeSeparators(replacerPath), process.errorString()));
}

void RunReplacer(const QString& downloadedPath, const QString& exePath, const QString& sha256,
                 const QByteArray& replacerBytes)
{
    const QString replacer = writeReplacer(QFileInfo(downloadedPath).absolutePath(), replacerBytes);
    startReplacer(replacer, downloadedPath, exePath, sha256);
}

QString upgradeFailureReason(const QString& folder)
{
    QFile log(QDir(folder).filePath(QStringLiteral("copy_and_run.log")));
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("升级程序没有留下记录");
    const QByteArray text = log.readAll();
    // The replacer's messages (src/copy_and_run/main.cpp) in the user's words.
    struct Known {
        const char* line;
        const char* reason;
    };
    static const Known known[] = {
        {"The specified source file is not found.", "下载的新程序不见了"},
        {"Failed to delete existing dest file.",
         "程序文件一直被占用（大约10秒），无法替换；请关闭所有正在运行的本程序后再试"},
        {"Failed to copy source file to the dest.",
         "无法写入新程序（磁盘空间不足，或程序所在的文件夹不允许写入）"},
        {"The source file is not the verified download.",
         "下载的新程序在检查之后被改动过，为安全起见没有安装"},
    };
    for (const Known& k : known) {
        if (text.contains(k.line))
            return QString::fromUtf8(k.reason);
    }
    return QStringLiteral("升级程序的记录：%1").arg(QString::fromUtf8(text).trimmed());
}

}  // namespace tessavo::distrib
