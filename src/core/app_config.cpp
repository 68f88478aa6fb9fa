#include "core/app_config.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "core/app_paths.h"
#include "core/error.h"
#include "core/whole_file.h"

namespace tessavo {

TAppConfig::TAppConfig(const QString& fileName, bool autoSave)
    : m_fileName(fileName), m_autoSave(autoSave)
{
    QFile file(m_fileName);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw Error(
                QStringLiteral("无法读取配置文件 %1：%2").arg(m_fileName, file.errorString()));
        QString text = QString::fromUtf8(file.readAll());
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        m_lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
        if (!m_lines.isEmpty() && m_lines.last().isEmpty())
            m_lines.removeLast();
    }
}

TAppConfig::~TAppConfig()
{
    flush();
}

QString TAppConfig::defaultFileName()
{
    return configFolder() + QString::fromLatin1(kAppTitle) + QStringLiteral(".cfg");
}

qsizetype TAppConfig::indexOf(const QString& name) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const qsizetype eq = m_lines[i].indexOf(QLatin1Char('='));
        if (eq >= 0 && m_lines[i].left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TAppConfig::GetValue(const QString& name) const
{
    const qsizetype i = indexOf(name);
    return i < 0 ? QString() : m_lines[i].mid(m_lines[i].indexOf(QLatin1Char('=')) + 1);
}

void TAppConfig::SetValue(const QString& name, const QString& value)
{
    const QString line = name + QLatin1Char('=') + value;
    const qsizetype i = indexOf(name);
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
