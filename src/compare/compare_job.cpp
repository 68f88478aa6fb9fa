#include "compare/compare_job.h"

#include <QMetaObject>

#include "core/error.h"
#include "db/connection_settings.h"
#include "db/data_module.h"

namespace tessavo::compare {

class CompareJob::Progress : public CompareProgress {
public:
    explicit Progress(CompareJob& job) : m_job(job) {}
    void rowsRead(qint64 rows, WallSeconds reportTime) override
    {
        m_job.m_rowsRead = rows;
        m_job.m_reached = reportTime;
    }
    bool cancelled() const override { return m_job.m_cancel.load(); }

private:
    CompareJob& m_job;
};

CompareJob::CompareJob(const Logins& logins, WallSeconds T0, WallSeconds T1, QObject* parent)
    : QObject(parent),
      m_erp(QString::fromLatin1(db::targetInfo(db::DbTarget::Erp).database),
            db::targetInfo(db::DbTarget::Erp).defaultPort),
      m_robots(QString::fromLatin1(db::targetInfo(db::DbTarget::Robot).database),
               db::targetInfo(db::DbTarget::Robot).defaultPort),
      m_t0(T0),
      m_t1(T1)
{
    m_erp.setLogin(logins.erp);
    m_robots.setLogin(logins.robots);
    for (db::Connection* c : {&m_erp, &m_robots}) {
        c->setLogHook(db::logDatabaseEvent);
        c->setConnectTimeoutSeconds(kConnectTimeoutSeconds);
        c->setReadTimeoutSeconds(kReadTimeoutSeconds);
        c->setWriteTimeoutSeconds(kWriteTimeoutSeconds);
    }
}

CompareJob::~CompareJob()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void CompareJob::start()
{
    m_thread = std::thread([this] { run(); });
}

void CompareJob::cancel() noexcept
{
    if (m_cancel.exchange(true))
        return;
    m_erp.interrupt();
    m_robots.interrupt();
}

double CompareJob::spanDone() const
{
    const WallSeconds from = m_t0 - kMatchWindowSeconds;
    if (m_t1 <= from)
        return 0.0;
    const double done =
        static_cast<double>(m_reached.load() - from) / static_cast<double>(m_t1 - from);
    return std::clamp(done, 0.0, 1.0);
}

void CompareJob::run()
{
    m_reached = m_t0 - kMatchWindowSeconds;
    Outcome outcome = Outcome::Failed;
    try {
        Progress progress(*this);
        m_result = std::make_unique<TCompsiteBrokenRecords>(m_erp, m_robots, m_t0, m_t1, &progress);
        outcome = Outcome::Done;
    } catch (const CompareCancelled&) {
        outcome = Outcome::Cancelled;
    } catch (const std::exception& e) {
        m_error = tessavo::errorMessage(e);
    } catch (...) {
        m_error = QStringLiteral("对比时发生未知错误");
    }
    // A read cut short by cancel() fails like any other: it still counts as a stop.
    if (m_cancel.load()) {
        outcome = Outcome::Cancelled;
        m_result.reset();
    }
    m_erp.close();
    m_robots.close();
    m_outcome = outcome;
    // Delivered on the job's own thread; dropped with the job if it is gone by then.
    QMetaObject::invokeMethod(
        this, [this] { emit finished(); }, Qt::QueuedConnection);
}

}  // namespace tessavo::compare
