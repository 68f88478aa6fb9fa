/*
 * Derives the program's per-user folders from the platform's data location and the environment,
 * creating those it picks itself, and looks up options by scanning the argument list afresh on
 * each call.
 */
#include "core/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace tessavo {

void initAppIdentity()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kVendorName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
}

QString configFolder()
{
    // This generic location leaves out the application names, so the result doesn't depend on
    // initAppIdentity().
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = QDir(base).filePath(QStringLiteral("%1/%2").arg(
        QString::fromLatin1(kVendorName), QString::fromLatin1(kAppName)));
    QDir().mkpath(folder);
    // The slash is added before the conversion, so it becomes native too.
    return QDir::toNativeSeparators(folder + QLatin1Char('/'));
}

QString tempFolder()
{
    QString folder = qEnvironmentVariable("TEMP");
    if (folder.isEmpty())
        folder = qEnvironmentVariable("TMP");
    if (folder.isEmpty()) {
        // Never a folder that other users can write to: the page written there is
        // opened in the browser by name.
        folder = configFolder() + QStringLiteral("tmp");
        QDir().mkpath(folder);
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Either separator counts as an ending: on Windows "C:/T/" stays as it is.
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder;
}

bool hasOption(const QStringList& arguments, const QString& name)
{
    // Starts after the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // Tested before the single hyphen, which "--name" would match too, leaving "-name" to
        // compare.
        if (arg.startsWith(QLatin1String("--"))) {
            const QString rest = arg.mid(2);
            const qsizetype eq = rest.indexOf(QLatin1Char('='));
            // Cut at the first "=": "--log=a=b" gives eq 3 and "log".
            if ((eq < 0 ? rest : rest.left(eq)) == name)
                return true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            if (arg.mid(1) == name)
                return true;
        }
    }
    return false;
}

bool hasOption(const QString& name)
{
    // Needs the application object; without one Qt's list is empty and the answer false.
    return hasOption(QCoreApplication::arguments(), name);
}

}  // namespace tessavo
