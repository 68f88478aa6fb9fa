/*
 * Keeps the whole log as one text in memory and rewrites the file after each message. AppLog
 * creates the shared logger on first use; finishAppLog writes the closing line but keeps the
 * object, and releaseAppLog destroys it, so references from AppLog must not outlive that call. One
 * lock guards the shared pointer, the logger's own m_lock its text and flags.
 */
#include "core/app_logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>

#include "core/app_paths.h"
#include "core/whole_file.h"

namespace tessavo {

static QString defaultLogFileName()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    QString name = exe.fileName();
    // "tool.v2.exe" becomes "tool.v2"; a name whose only dot comes first stays whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return configFolder() + name + QStringLiteral(".log");
}

TAppLogger::TAppLogger(const QString& fileName, bool upgradeMark)
    : m_fileName(fileName), m_upgradeMark(upgradeMark)
{
    load();
}

void TAppLogger::load()
{
    if (m_fileName.isEmpty())
        m_fileName = defaultLogFileName();
    QFile file(m_fileName);
    // A missing file counts as loaded, so that the first message can create it.
    if (!file.exists()) {
        m_loaded = true;
        return;
    }
    if (file.open(QIODevice::ReadOnly)) {
        m_content = QString::fromUtf8(file.readAll());
        m_loaded = true;
    }
    // A file that exists but cannot be read stays unloaded: nothing is written over
    // its lines until a later attempt has read them.
}

QString TAppLogger::content() const
{
    QMutexLocker locker(&m_lock);
    return m_content;
}

void TAppLogger::trim(QString& content, qsizetype limit)
{
    qsizetype cut = 0;
    // Drops whole lines from the front. With limit 10, "aaaa", "bbbb" and "cccc" (16 characters
    // with their breaks) lose the first 6. A last line that is still too long keeps only its end.
    while (content.size() - cut > limit) {
        const qsizetype eol = content.indexOf(QLatin1String("\r\n"), cut);
        if (eol >= 0)
            cut = eol + 2;
        else
            cut = content.size() - limit;
    }
    if (cut > 0)
        content.remove(0, cut);
}

QString TAppLogger::stamped(const QString& message) const
{
    QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
        QStringLiteral(" [INFO] ") + message;
    if (m_upgradeMark)
        line.prepend(QLatin1Char('*'));
    return line;
}

void TAppLogger::Info(const QString& message)
{
    const QString line = stamped(message);
    QMutexLocker locker(&m_lock);
    append(line);
}

// The caller must hold m_lock.
void TAppLogger::append(const QString& line)
{
    if (m_finished)
        return;
    if (!m_loaded) {
        // load replaces m_content, so lines collected while the file was unreadable are set aside
        // and then put after the file's own lines.
        const QString pending = m_content;
        m_content.clear();
        load();
        if (!m_loaded) {
            m_content = pending;
        } else if (!pending.isEmpty()) {
            m_content += m_content.isEmpty() ? pending : QStringLiteral("\r\n") + pending;
        }
    }
    if (m_content.isEmpty())
        m_content = line;
    else
        m_content += QStringLiteral("\r\n") + line;
    trim(m_content);
    m_saved = false;
    save();
}

void TAppLogger::save()
{
    // After a failed write m_saved stays false, so the next message or finish tries again with the
    // full text.
    if (m_saved || !m_loaded)
        return;
    if (writeWholeFile(m_fileName, m_content.toUtf8()))
        m_saved = true;
}

void TAppLogger::finish(const QString& executablePath)
{
    const QString line = stamped(QStringLiteral("<<<程序结束运行 %1").arg(executablePath));
    QMutexLocker locker(&m_lock);
    if (m_finished)
        return;
    // Must come before m_finished is set, since append then drops its line. The save below acts
    // only if the write in append failed.
    append(line);
    m_finished = true;
    save();
}

static std::unique_ptr<TAppLogger>& loggerSlot()
{
    static std::unique_ptr<TAppLogger> logger;
    return logger;
}

// Background threads (a comparison, the file library's worker) log too: the first
// use may come from any of them.
static std::mutex& loggerSlotLock()
{
    static std::mutex lock;
    return lock;
}

TAppLogger& AppLog()
{
    const std::lock_guard lock(loggerSlotLock());
    auto& logger = loggerSlot();
    if (!logger)
        logger = std::make_unique<TAppLogger>(QString(), hasOption(QStringLiteral("upgrade")));
    return *logger;
}

static QString executableText()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

void finishAppLog()
{
    TAppLogger* logger = nullptr;
    {
        const std::lock_guard lock(loggerSlotLock());
        logger = loggerSlot().get();
    }
    // Released only by releaseAppLog, on this same thread.
    if (logger)
        logger->finish(executableText());
}

void releaseAppLog()
{
    std::unique_ptr<TAppLogger> logger;
    {
        const std::lock_guard lock(loggerSlotLock());
        // Taken out under the lock but finished after it, so other threads do not wait for the
        // file. After finishAppLog the closing line is not written twice.
        logger = std::move(loggerSlot());
    }
    if (logger)
        logger->finish(executableText());
}

}  // namespace tessavo
