#include "distrib/file_server.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <utility>

#include "core/app_logger.h"
#include "core/error.h"
#include "core/path_text.h"
#include "core/wall_time.h"
#include "db/query.h"

namespace tessavo::distrib {

namespace {

constexpr qint32 kListRoomStep = 100;

std::atomic<TFileSerevrManager*> g_instance{nullptr};

// The program's log. AppLog() is resolved here, on the constructing thread: its first
// use is not safe on two threads at once. The log outlives the manager (main() releases
// it after the manager).
TFileServerLog programLog()
{
    TAppLogger& log = AppLog();
    return [&log](const QString& line) { log.Info(line); };
}

// The pauses after consecutive failed attempts: the first one, then each twice the last,
// up to the longest.
class RetryPauses {
public:
    RetryPauses(qint64 firstMs, qint64 longestMs) : m_first(firstMs), m_longest(longestMs) {}
    qint64 next()
    {
        m_last = m_last == 0 ? m_first : std::min(m_last * 2, m_longest);
        return m_last;
    }
    void reset() { m_last = 0; }

private:
    qint64 m_first;
    qint64 m_longest;
    qint64 m_last = 0;
};

QString timeText(const QDateTime& time)
{
    return time.isValid() ? formatWallSeconds(toWall(time)) : QStringLiteral("无");
}

}  // namespace

QString FileServerStatusLine(const TFileServerStatus& status)
{
    QString line = QStringLiteral("文件库：最近一次读取成功 %1；最近一次失败 %2")
                       .arg(timeText(status.lastSuccess), timeText(status.lastFailure));
    if (status.lastFailure.isValid())
        line += QStringLiteral("：") + status.lastError;
    return line + QStringLiteral("；共尝试 %1 次").arg(status.attempts);
}

TFileSerevrManager* FileServerManager()
{
    return g_instance.load();
}

TFileSerevrManager::TFileSerevrManager(std::optional<db::ServerLogin> login)
    : TFileSerevrManager(std::move(login), Timing{})
{
}

TFileSerevrManager::TFileSerevrManager(std::optional<db::ServerLogin> login, Timing timing,
                                       TFileServerLog log)
    : m_timing(timing),
      m_library([this] { return currentLogin(); }),
      m_login(std::move(login)),
      m_log(log ? std::move(log) : programLog())
{
    m_library.setConnectTimeoutSeconds(m_timing.connectTimeoutSeconds);
    m_library.setReadTimeoutSeconds(m_timing.readTimeoutSeconds);
    m_library.setWriteTimeoutSeconds(m_timing.writeTimeoutSeconds);
    m_entries.resize(kListRoomStep);
    TFileSerevrManager* none = nullptr;
    g_instance.compare_exchange_strong(none, this);
    m_worker.start([this](TaskControl& control) { run(control); });
}

TFileSerevrManager::~TFileSerevrManager()
{
    // A connect or read in progress fails at once instead of running to its time-out.
    m_worker.cancel();
    m_worker.wait();
    Finish();
    TFileSerevrManager* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

void TFileSerevrManager::Finish()
{
    m_worker.cancel();
    const std::lock_guard lock(m_logLock);
    if (std::exchange(m_finished, true))
        return;
    // A run without trouble keeps the log at its one line per run.
    if (const TFileServerStatus last = GetStatus(); last.lastFailure.isValid())
        m_log(FileServerStatusLine(last));
}

void TFileSerevrManager::writeLog(const QString& line)
{
    const std::lock_guard lock(m_logLock);
    if (!m_finished)
        m_log(line);
}

TFileServerStatus TFileSerevrManager::GetStatus() const
{
    std::lock_guard lock(m_statusLock);
    TFileServerStatus copy = m_status;
    copy.attempts = m_attempts.load();
    return copy;
}

void TFileSerevrManager::SetLogin(std::optional<db::ServerLogin> login)
{
    std::lock_guard lock(m_loginLock);
    m_login = std::move(login);
}

std::optional<db::ServerLogin> TFileSerevrManager::currentLogin() const
{
    std::lock_guard lock(m_loginLock);
    return m_login;
}

QString TFileSerevrManager::GetFileVersion(const QString& FilePath,
                                           const QString& TargetSystem) const
{
    const QString name = lastPathComponent(FilePath);
    std::lock_guard lock(m_listLock);
    for (qint32 i = 0; i < m_count; ++i) {
        const TFileEntry& entry = m_entries[static_cast<size_t>(i)];
        // QString's == compares code units exactly: letter case counts.
        if (entry.fname == name && entry.target_os == TargetSystem)
            return entry.fversion;
    }
    return {};
}

std::vector<TFileEntry> TFileSerevrManager::GetEntries() const
{
    std::lock_guard lock(m_listLock);
    return {m_entries.begin(), m_entries.begin() + m_count};
}

bool TFileSerevrManager::UploadFile(const QString& FilePath, const QString& TargetSystem,
                                    const QString& Version, const QString& Note, QString& ErrorText,
                                    const TTransferProgressEvent& OnProgress)
{
    const TransferResult result =
        m_library.upload(FilePath, TargetSystem, Version, Note, OnProgress);
    ErrorText = result.errorText;
    return result.ok;
}

bool TFileSerevrManager::DownloadFile(const QString& FilePath, const QString& TargetSystem,
                                      QString& ErrorText, const TTransferProgressEvent& OnProgress,
                                      const DownloadOptions& options)
{
    // Created or truncated by the download once the entry is known to have parts.
    QFile file(FilePath);
    const TransferResult result =
        m_library.download(lastPathComponent(FilePath), TargetSystem, file, OnProgress, options);
    ErrorText = result.errorText;
    return result.ok;
}

bool TFileSerevrManager::refresh(db::Connection& connection, const TaskControl& control)
{
    // Read the rows first, then replace the list under the lock: a lookup sees either
    // the previous complete list or the new one, and a failed read leaves it alone.
    std::vector<TFileEntry> rows;
    {
        db::Query query(connection);
        query.setSql(QStringLiteral("SELECT * FROM files"));
        query.open();
        const int fid = query.columnIndex(QStringLiteral("fid"));
        const int fname = query.columnIndex(QStringLiteral("fname"));
        const int target = query.columnIndex(QStringLiteral("target_os"));
        const int version = query.columnIndex(QStringLiteral("fversion"));
        rows.reserve(static_cast<size_t>(query.rowCount()));
        while (query.next()) {
            if (control.isCancelled())
                return false;
            rows.push_back(
                {query.toInt32(fid), query.text(fname), query.text(target), query.text(version)});
        }
    }
    connection.close();

    std::lock_guard lock(m_listLock);
    m_count = 0;
    for (TFileEntry& row : rows) {
        if (static_cast<size_t>(m_count) == m_entries.size())
            m_entries.resize(m_entries.size() + kListRoomStep);
        m_entries[static_cast<size_t>(m_count++)] = std::move(row);
    }
    return true;
}

void TFileSerevrManager::noteSuccess()
{
    const QDateTime now = QDateTime::currentDateTime();
    bool recovered = false;
    {
        std::lock_guard lock(m_statusLock);
        m_status.lastSuccess = now;
        recovered = m_failing;
        m_failing = false;
    }
    if (recovered)
        writeLog(QStringLiteral("文件库：读取恢复正常"));
}

void TFileSerevrManager::noteFailure(const QString& error)
{
    const QDateTime now = QDateTime::currentDateTime();
    bool report = false;
    {
        std::lock_guard lock(m_statusLock);
        // Once per run of failures, not once per retry; again when the reason changes.
        report = !m_failing || m_status.lastError != error;
        m_failing = true;
        m_status.lastFailure = now;
        m_status.lastError = error;
    }
    if (report)
        writeLog(QStringLiteral("文件库：读取失败：%1").arg(error));
}

bool TFileSerevrManager::attempt(TaskControl& control)
{
    ++m_attempts;
    QString error;
    try {
        // A connection per attempt: none stays open between refreshes, and a changed
        // login counts from the next attempt on.
        const std::unique_ptr<db::Connection> connection = m_library.CreateConnection();
        db::Connection& current = *connection;
        const TaskControl::Interruption waits =
            control.onCancel([&current] { current.interrupt(); });
        if (!refresh(current, control))
            return false;  // stopped part-way
        // The status first: whoever sees the count sees the success in the status too.
        noteSuccess();
        ++m_refreshes;
        return true;
    } catch (const std::exception& e) {
        error = errorMessage(e);
    } catch (...) {
        error = QStringLiteral("未知错误");
    }
    // The interrupt of the stop is no failure of the library.
    if (!control.isCancelled())
        noteFailure(error);
    return false;
}

void TFileSerevrManager::run(TaskControl& control)
{
    RetryPauses retries(m_timing.retrySleepMs, m_timing.retryMaxSleepMs);
    for (;;) {
        const qint64 started = monotonicMilliseconds();
        qint64 pauseMs = 0;
        if (attempt(control)) {
            retries.reset();
            pauseMs = started + m_timing.refreshIntervalMs - monotonicMilliseconds();
        } else {
            pauseMs = retries.next();
        }
        const std::chrono::milliseconds pause(std::max<qint64>(pauseMs, 0));
        if (!(m_timing.pause ? m_timing.pause(control, pause) : control.pause(pause)))
            break;
    }
}

}  // namespace tessavo::distrib
