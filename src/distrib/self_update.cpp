#include "distrib/self_update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "core/error.h"
#include "core/private_temp.h"
#include "distrib/replacer_resource.h"

#ifdef Q_OS_WIN
#include <windows.h>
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
    QString base = qEnvironmentVariable("TEMP");
    if (base.isEmpty())
        base = qEnvironmentVariable("TMP");
    if (base.isEmpty())
        base = QDir::tempPath();
    return privateTempFolder(base);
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

QStringList replacerArguments(const QString& downloadedPath, const QString& exePath)
{
    return {QDir::toNativeSeparators(QFileInfo(downloadedPath).absoluteFilePath()),
            QDir::toNativeSeparators(QFileInfo(exePath).absoluteFilePath())};
}

void startReplacer(const QString& replacerPath, const QString& downloadedPath,
                   const QString& exePath)
{
    QProcess process;
    process.setProgram(replacerPath);
    process.setArguments(replacerArguments(downloadedPath, exePath));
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

void RunReplacer(const QString& downloadedPath, const QString& exePath,
                 const QByteArray& replacerBytes)
{
    const QString replacer = writeReplacer(QFileInfo(downloadedPath).absolutePath(), replacerBytes);
    startReplacer(replacer, downloadedPath, exePath);
}

}  // namespace tessavo::distrib
