#include "core/app_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "core/app_logger.h"
#include "core/app_paths.h"
#include "core/error.h"
#include "core/whole_file.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>

#include <string>

#include "core/windows_version.h"
#endif

namespace tessavo {

bool isMachineSettingsOwner(const QByteArray& ownerSid)
{
    // S-1-5-32-544 (BUILTIN\Administrators) and S-1-5-18 (SYSTEM).
    static const QByteArray administrators("\x01\x02\0\0\0\0\0\x05\x20\0\0\0\x20\x02\0\0", 16);
    static const QByteArray system("\x01\x01\0\0\0\0\0\x05\x12\0\0\0", 12);
    return !ownerSid.isEmpty() && (ownerSid == administrators || ownerSid == system);
}

namespace {

#ifdef Q_OS_WIN
// The owner of a file or folder as the bytes of its SID; empty when it cannot be read.
QByteArray ownerSidOf(const QString& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    QByteArray bytes;
    if (owner && IsValidSid(owner))
        bytes = QByteArray(static_cast<const char*>(owner), qsizetype(GetLengthSid(owner)));
    LocalFree(descriptor);
    return bytes;
}

// The first of the file and its two folders that does not belong to the Administrators or
// SYSTEM, or an empty text when all three do.
QString untrustedPart(const QString& machineFile)
{
    QString path = QDir::cleanPath(QDir::fromNativeSeparators(machineFile));
    for (int i = 0; i < 3; ++i) {
        if (!isMachineSettingsOwner(ownerSidOf(path)))
            return QDir::toNativeSeparators(path);
        path = QFileInfo(path).path();
    }
    return QString();
}
#endif

QStringList linesOf(QFile& file)
{
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The line of the name (the first), or -1.
qsizetype indexIn(const QStringList& lines, const QString& name)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype eq = lines[i].indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(lines[i]).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString valueOf(const QString& line)
{
    return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

}  // namespace

TAppConfig::TAppConfig(const QString& fileName, bool autoSave, const QString& machineFile)
    : m_fileName(fileName), m_autoSave(autoSave)
{
    QFile file(m_fileName);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw Error(
                QStringLiteral("无法读取配置文件 %1：%2").arg(m_fileName, file.errorString()));
        m_lines = linesOf(file);
    }
    if (!machineFile.isEmpty())
        readMachineFile(machineFile);
}

void TAppConfig::readMachineFile(const QString& machineFile)
{
    QFile file(machineFile);
    if (!file.exists())
        return;
    const QString shown = QDir::toNativeSeparators(machineFile);
#ifdef Q_OS_WIN
    // In the system's place, where any user could have put it first. (Wine keeps no owners:
    // it reports the Unix owner's account for every file.)
    const bool systemPlace =
        QDir::cleanPath(QDir::fromNativeSeparators(machineFile))
            .compare(QDir::cleanPath(QDir::fromNativeSeparators(systemMachineFileName())),
                     Qt::CaseInsensitive) == 0;
    if (systemPlace && !runningUnderWine()) {
        if (const QString part = untrustedPart(machineFile); !part.isEmpty()) {
            AppLog().Info(QStringLiteral("不使用全机默认设置文件 %1：%2 不属于 Administrators 组"
                                         "或 SYSTEM（可能是其他用户放在那里的）")
                              .arg(shown, part));
            return;
        }
    }
#endif
    if (!file.open(QIODevice::ReadOnly)) {
        AppLog().Info(QStringLiteral("无法读取全机默认设置文件 %1：%2，不使用其中的设置")
                          .arg(shown, file.errorString()));
        return;
    }
    for (const QString& line : linesOf(file)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = line.left(eq);
        // Passwords belong in each user's credential store, never in a file that every
        // user of the machine can read.
        if (name.contains(QLatin1String("password"), Qt::CaseInsensitive)) {
            if (!m_ignoredMachineNames.contains(name, Qt::CaseInsensitive))
                m_ignoredMachineNames.append(name);
            continue;
        }
        m_machineLines.append(line);
    }
    if (!m_ignoredMachineNames.isEmpty())
        AppLog().Info(QStringLiteral("全机默认设置文件 %1 中的密码（%2）被忽略：密码只能在程序中"
                                     "保存到每个用户自己的系统密码库")
                          .arg(shown, m_ignoredMachineNames.join(QStringLiteral("，"))));
}

TAppConfig::~TAppConfig()
{
    flush();
}

QString TAppConfig::defaultFileName()
{
    return configFolder() + QString::fromLatin1(kAppTitle) + QStringLiteral(".cfg");
}

QString TAppConfig::machineFileName()
{
    if (qEnvironmentVariableIsSet("TESSAVO_MACHINE_CONFIG"))
        return qEnvironmentVariable("TESSAVO_MACHINE_CONFIG");
    return systemMachineFileName();
}

QString TAppConfig::systemMachineFileName()
{
    const QString vendor = QString::fromLatin1(kVendorName);
    const QString file = QString::fromLatin1(kAppTitle) + QStringLiteral(".cfg");
#ifdef Q_OS_WIN
    QString programData;
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
        programData = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    if (programData.isEmpty())
        return QString();
    return QDir::toNativeSeparators(
        QStringLiteral("%1/%2/%3/%4")
            .arg(programData, vendor, QString::fromLatin1(kAppName), file));
#else
    return QStringLiteral("/etc/xdg/%1/%2").arg(vendor, file);
#endif
}

QString TAppConfig::GetValue(const QString& name) const
{
    const qsizetype i = indexIn(m_lines, name);
    if (i >= 0)
        return valueOf(m_lines[i]);
    const qsizetype m = indexIn(m_machineLines, name);
    return m < 0 ? QString() : valueOf(m_machineLines[m]);
}

void TAppConfig::SetValue(const QString& name, const QString& value)
{
    const QString line = name + QLatin1Char('=') + value;
    const qsizetype i = indexIn(m_lines, name);
    // The same value again changes nothing: the file is not written over for it (at the end
    // of a run, the next run may already own it).
    if (i >= 0 && m_lines[i] == line)
        return;
    if (i >= 0)
        m_lines[i] = line;
    else
        m_lines.append(line);
    m_modified = true;
    if (m_autoSave)
        flush();
}

void TAppConfig::flush()
{
    if (!m_modified)
        return;
    // Text order, letter case ignored; lines of one name keep their order, so that the
    // first of them, the one that counts, stays first.
    std::stable_sort(m_lines.begin(), m_lines.end(), [](const QString& a, const QString& b) {
        const qsizetype ea = a.indexOf(QLatin1Char('='));
        const qsizetype eb = b.indexOf(QLatin1Char('='));
        if (ea >= 0 && ea == eb &&
            QStringView(a).left(ea).compare(QStringView(b).left(eb), Qt::CaseInsensitive) == 0)
            return false;
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QByteArray data;
    for (const QString& line : std::as_const(m_lines))
        data += line.toUtf8() + "\r\n";
    if (writeWholeFile(m_fileName, data))
        m_modified = false;
}

}  // namespace tessavo
