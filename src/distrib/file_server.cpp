#include "distrib/file_server.h"

#include <QFile>
#include <chrono>

#include "db/query.h"
#include "db/wall_time.h"

namespace tessavo::distrib {

namespace {

constexpr qint32 kListRoomStep = 100;

std::atomic<TFileSerevrManager*> g_instance{nullptr};

}  // namespace

TFileSerevrManager* FileServerManager()
{
    return g_instance.load();
}

TFileSerevrManager::TFileSerevrManager(std::optional<db::ServerLogin> login)
    : TFileSerevrManager(std::move(login), Timing{})
{
}

TFileSerevrManager::TFileSerevrManager(std::optional<db::ServerLogin> login, Timing timing)
    : m_timing(timing), m_library([this] { return currentLogin(); }), m_login(std::move(login))
{
    m_entries.resize(kListRoomStep);
    TFileSerevrManager* none = nullptr;
    g_instance.compare_exchange_strong(none, this);
    m_worker = std::thread([this] { run(); });
}

TFileSerevrManager::~TFileSerevrManager()
{
    {
        std::lock_guard lock(m_stopLock);
        m_stopRequested = true;
    }
    m_stopSignal.notify_all();
    m_worker.join();
    TFileSerevrManager* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

void TFileSerevrManager::setLogin(std::optional<db::ServerLogin> login)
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
    const QString name = FileLibrary::lastPathComponent(FilePath);
    std::lock_guard lock(m_listLock);
    for (qint32 i = 0; i < m_count; ++i) {
        const TFileEntry& entry = m_entries[static_cast<size_t>(i)];
        // QString's == compares code units exactly: letter case counts.
        if (entry.fname == name && entry.target_os == TargetSystem)
            return entry.fversion;
    }
    return {};
}

std::vector<TFileEntry> TFileSerevrManager::entries() const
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
    const TransferResult result = m_library.download(FileLibrary::lastPathComponent(FilePath),
                                                     TargetSystem, file, OnProgress, options);
    ErrorText = result.errorText;
    return result.ok;
}

bool TFileSerevrManager::refresh(db::Connection& connection)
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
            if (m_stopRequested.load())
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

void TFileSerevrManager::run()
{
    qint64 nextRefresh = 0;
    for (;;) {
        const qint64 now = monotonicMilliseconds();
        if (now >= nextRefresh) {
            ++m_attempts;
            try {
                // A connection per attempt: none stays open between refreshes, and a
                // changed login counts from the next attempt on.
                const std::unique_ptr<db::Connection> connection = m_library.CreateConnection();
                connection->setConnectTimeoutSeconds(m_timing.connectTimeoutSeconds);
                if (refresh(*connection)) {
                    ++m_refreshes;
                    nextRefresh = now + m_timing.refreshIntervalMs;
                }
            } catch (...) {
                // Unreachable, refused or not set up: silent; the next pass tries again.
            }
        }
        std::unique_lock lock(m_stopLock);
        if (m_stopSignal.wait_for(lock, std::chrono::milliseconds(m_timing.retrySleepMs),
                                  [this] { return m_stopRequested.load(); }))
            break;
    }
}

}  // namespace tessavo::distrib
