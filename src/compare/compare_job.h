#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>

#include "compare/broken_comparer.h"
#include "db/connection.h"

namespace tessavo::compare {

// One comparison run on a thread and connections of its own, so that the window
// keeps answering for the tens of seconds a month takes, and the keep-alive and the
// photo query never wait for it. It can be stopped at any time; finished() then
// still comes, with outcome() Cancelled.
class CompareJob : public QObject {
    Q_OBJECT
public:
    struct Logins {
        db::ServerLogin erp;
        db::ServerLogin robots;
    };
    enum class Outcome { Running, Done, Failed, Cancelled };
    // Time-outs of the run's connections. A read waits for the server's sort of a whole
    // month (tens of seconds on a loaded server) before the first row comes, so it gets
    // minutes; cancel() ends every wait at once in any case.
    static constexpr unsigned kConnectTimeoutSeconds = 15;
    static constexpr unsigned kReadTimeoutSeconds = 300;
    static constexpr unsigned kWriteTimeoutSeconds = 60;

    CompareJob(const Logins& logins, WallSeconds T0, WallSeconds T1, QObject* parent = nullptr);
    // Stops the run and waits for its thread, which ends at once.
    ~CompareJob() override;
    CompareJob(const CompareJob&) = delete;
    CompareJob& operator=(const CompareJob&) = delete;

    void start();
    // Asks the run to stop: it drops its connections' reads and ends without a result.
    void cancel() noexcept;

    Outcome outcome() const { return m_outcome.load(); }
    // How far the run got: robot state rows read, and the share of the span covered
    // (0 to 1), readable from any thread while it runs.
    qint64 rowsRead() const { return m_rowsRead.load(); }
    double spanDone() const;
    // After finished() with Done: the result; with Failed: the reason.
    std::unique_ptr<TCompsiteBrokenRecords> takeResult() { return std::move(m_result); }
    const QString& errorMessage() const { return m_error; }

signals:
    // The run is over (on the thread that owns the job).
    void finished();

private:
    class Progress;
    void run();

    db::Connection m_erp;
    db::Connection m_robots;
    WallSeconds m_t0, m_t1;
    std::atomic<bool> m_cancel{false};
    std::atomic<qint64> m_rowsRead{0};
    std::atomic<WallSeconds> m_reached{0};
    std::atomic<Outcome> m_outcome{Outcome::Running};
    std::unique_ptr<TCompsiteBrokenRecords> m_result;
    QString m_error;
    std::thread m_thread;
};

}  // namespace tessavo::compare
