#include "compare/compare_job.h"

#include <algorithm>

#include "compare/live_comparison.h"
#include "core/background_task.h"
#include "db/connection_settings.h"
#include "db/data_module.h"

namespace tessavo::compare {

namespace {

// The comparison's progress and stop, as the task's control has them.
class TaskProgress : public CompareProgress {
public:
    TaskProgress(TaskControl& control, WallSeconds t0, WallSeconds t1)
        : m_control(control), m_t0(t0), m_t1(t1)
    {
    }
    void rowsRead(qint64 rows, WallSeconds reportTime) override
    {
        m_control.setProgress(CompareJob::spanShare(m_t0, m_t1, reportTime), rows);
    }
    bool cancelled() const override { return m_control.isCancelled(); }

private:
    TaskControl& m_control;
    WallSeconds m_t0, m_t1;
};

// A connection of the run: its own login and time-outs, logged as the data module's.
void setUp(db::Connection& connection, const db::ServerLogin& login)
{
    connection.setLogin(login);
    connection.setLogHook(db::logDatabaseEvent);
    connection.setConnectTimeoutSeconds(CompareJob::kConnectTimeoutSeconds);
    connection.setReadTimeoutSeconds(CompareJob::kReadTimeoutSeconds);
    connection.setWriteTimeoutSeconds(CompareJob::kWriteTimeoutSeconds);
}

}  // namespace

CompareJob::CompareJob(const Logins& logins, WallSeconds T0, WallSeconds T1,
                       std::shared_ptr<LiveComparison> live)
    : m_logins(logins), m_t0(T0), m_t1(T1), m_live(std::move(live))
{
}

double CompareJob::spanShare(WallSeconds T0, WallSeconds T1, WallSeconds reached)
{
    const WallSeconds from = T0 - kMatchWindowSeconds;
    if (T1 <= from)
        return 0.0;
    const double done = static_cast<double>(reached - from) / static_cast<double>(T1 - from);
    return std::clamp(done, 0.0, 1.0);
}

CompareJob::Result CompareJob::operator()(TaskControl& control) const
{
    const auto& erpTarget = db::targetInfo(db::DbTarget::Erp);
    const auto& robotTarget = db::targetInfo(db::DbTarget::Robot);
    db::Connection erp(QString::fromLatin1(erpTarget.database), erpTarget.defaultPort);
    db::Connection robots(QString::fromLatin1(robotTarget.database), robotTarget.defaultPort);
    setUp(erp, m_logins.erp);
    setUp(robots, m_logins.robots);
    const TaskControl::Interruption erpWaits = control.onCancel([&erp] { erp.interrupt(); });
    const TaskControl::Interruption robotWaits =
        control.onCancel([&robots] { robots.interrupt(); });

    TaskProgress progress(control, m_t0, m_t1);
    try {
        Result result = m_live ? m_live->refresh(erp, robots, m_t0, m_t1, &progress).result
                               : std::make_shared<const TCompsiteBrokenRecords>(erp, robots, m_t0,
                                                                                m_t1, &progress);
        erp.close();
        robots.close();
        return result;
    } catch (const CompareCancelled&) {
        throw TaskCancelled();
    }
}

}  // namespace tessavo::compare
