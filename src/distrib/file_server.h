#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/background_task.h"
#include "distrib/file_server_library.h"

namespace tessavo::distrib {

// One entry of the in-memory list.
struct TFileEntry {
    qint32 fid = 0;
    QString fname;
    QString target_os;
    QString fversion;
};

// What the worker knows of the library: when it could last be read, and its last
// failure with the reason (the server's own text). Null times: not yet.
struct TFileServerStatus {
    QDateTime lastSuccess;
    QDateTime lastFailure;
    QString lastError;
    quint64 attempts = 0;
};

// Where the worker's reports go, one line each: the first failure of a run of failures
// (again when its reason changes), the return after failures, and, when anything failed,
// the status at the end (FileServerStatusLine). A run without failures logs nothing.
// Called on the worker's and on the destroying thread.
using TFileServerLog = std::function<void(const QString&)>;

// The status as the program's log keeps it at the end of the run:
// "文件库：最近一次读取成功 …；最近一次失败 …：…".
QString FileServerStatusLine(const TFileServerStatus& status);

// The client of the file library for the whole run (the single instance is reached
// through FileServerManager()). A worker (a background task for the whole run) reads the
// list of entries once a minute over connections of its own, so that version checks are
// answered from memory; upload and download run on the caller's thread, each over a
// connection of its own.
//
// Login: the worker only uses the login that is set (setLogin, thread-safe); with none,
// or a wrong one, its refreshes fail, the list stays as it was and the reason is kept
// (GetStatus()) and logged. It never asks anyone for a login.
//
// Stalls: every connection has connect, read and write time-outs (Timing), and the
// destructor cancels the worker, which interrupts its connection, so a library server
// that stops answering holds neither the worker for long nor the shutdown at all.
//
// Errors: UploadFile and DownloadFile never throw; they return false with the reason
// in ErrorText (the server's own text for database errors), true with it empty.
class TFileSerevrManager {
public:
    struct Timing {
        int refreshIntervalMs = 60000;  // from the start of one successful refresh to the next
        // After a failed attempt: the pause before the next one, doubled after every further
        // failure up to retryMaxSleepMs; a success starts again from retrySleepMs. A library
        // that is down is not asked more than a few times a minute by every workstation.
        int retrySleepMs = 5000;
        int retryMaxSleepMs = 60000;
        // Of all the manager's connections, the worker's and the transfers': seconds for a
        // connection attempt, and for one answer or one send of a statement.
        unsigned connectTimeoutSeconds = FileLibrary::kConnectTimeoutSeconds;
        unsigned readTimeoutSeconds = FileLibrary::kReadTimeoutSeconds;
        unsigned writeTimeoutSeconds = FileLibrary::kWriteTimeoutSeconds;
        // How the worker waits between attempts; false when the stop ended the wait.
        // Empty: TaskControl::pause. Tests record the pauses instead of sleeping them.
        std::function<bool(TaskControl&, std::chrono::milliseconds)> pause = {};
    };

    // Starts the worker at once; its first refresh attempt follows immediately. Without
    // a log, its reports go to the program's log (AppLog(), taken on this thread).
    explicit TFileSerevrManager(std::optional<db::ServerLogin> login);
    TFileSerevrManager(std::optional<db::ServerLogin> login, Timing timing,
                       TFileServerLog log = {});
    // Stops the worker: a connect or read in progress is interrupted, so this returns
    // at once, not after a time-out. Logs the status when anything failed (unless
    // Finish() did).
    ~TFileSerevrManager();
    TFileSerevrManager(const TFileSerevrManager&) = delete;
    TFileSerevrManager& operator=(const TFileSerevrManager&) = delete;

    // The end of the run, before the program's log is closed: asks the worker to stop
    // (without waiting for it) and logs the status when anything failed. Nothing is
    // logged after.
    void Finish();

    // The login for the worker's next attempt and for the next transfer. Never waits
    // for the worker.
    void SetLogin(std::optional<db::ServerLogin> login);

    // The version of the entry (file name of FilePath, TargetSystem) as last read by
    // the worker; empty when the list has no such entry or no refresh succeeded yet.
    // Names compare exactly (case-sensitive). Never touches the network.
    QString GetFileVersion(const QString& FilePath, const QString& TargetSystem) const;

    // FileLibrary::upload: the file at FilePath becomes the entry (its file name,
    // TargetSystem) with Version and Note, replacing the previous version in one
    // transaction. "要上传的文件不存在" when there is no such file.
    bool UploadFile(const QString& FilePath, const QString& TargetSystem, const QString& Version,
                    const QString& Note, QString& ErrorText,
                    const TTransferProgressEvent& OnProgress = {});

    // FileLibrary::download of the entry (file name of FilePath, TargetSystem) into
    // FilePath, which is created or truncated once the entry is known to have parts. A
    // missing entry or one without parts is a failure that leaves FilePath alone; a
    // failure part-way leaves what was written so far.
    // options: limits, time-outs and the task it runs in (see FileLibrary::download).
    // Thread-safe: a download may run on a thread of its own.
    bool DownloadFile(const QString& FilePath, const QString& TargetSystem, QString& ErrorText,
                      const TTransferProgressEvent& OnProgress = {},
                      const DownloadOptions& options = {});

    // A copy of the list (for tools and tests).
    std::vector<TFileEntry> GetEntries() const;
    // Successful refreshes and all attempts so far (for tests and diagnostics).
    quint64 GetRefreshCount() const { return m_refreshes.load(); }
    quint64 GetAttemptCount() const { return m_attempts.load(); }
    // A copy of the worker's status; thread-safe, never waits for the worker.
    TFileServerStatus GetStatus() const;

private:
    std::optional<db::ServerLogin> currentLogin() const;
    void run(TaskControl& control);
    bool attempt(TaskControl& control);  // one refresh; true when it succeeded
    bool refresh(db::Connection& connection, const TaskControl& control);
    void noteSuccess();
    void noteFailure(const QString& error);
    void writeLog(const QString& line);  // to the log, until Finish()

    Timing m_timing;
    FileLibrary m_library;

    mutable std::mutex m_loginLock;
    std::optional<db::ServerLogin> m_login;

    // The one lock of the list: the array keeps its room (grown by 100) for the run.
    mutable std::mutex m_listLock;
    std::vector<TFileEntry> m_entries;
    qint32 m_count = 0;

    TFileServerLog m_log;
    std::mutex m_logLock;
    bool m_finished = false;  // Finish(): the log is closed to this manager
    mutable std::mutex m_statusLock;
    TFileServerStatus m_status;
    bool m_failing = false;  // since the last success (or the start): the failure is logged

    std::atomic<quint64> m_refreshes{0};
    std::atomic<quint64> m_attempts{0};
    // Last: it stops before anything it uses goes.
    BackgroundTask m_worker;
};

// The single manager of the run, or nullptr outside its lifetime (the manager that was
// created first while none existed).
TFileSerevrManager* FileServerManager();

}  // namespace tessavo::distrib
