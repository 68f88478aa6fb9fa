#include "ui/compare/compare_controller.h"

#include "compare/compare_stats.h"

namespace tessavo::compare {

namespace {

const QString kNoStats = QStringLiteral("对比统计：");

}  // namespace

CompareController::CompareController(QObject* parent) : QObject(parent), m_stats(kNoStats) {}

CompareController::~CompareController() = default;

void CompareController::compare(const CompareJob::Logins& logins, WallSeconds T0, WallSeconds T1)
{
    // A newer comparison supersedes the one still running: its result is dropped.
    BackgroundTask& run = m_runs.next();
    connect(&run, &BackgroundTask::progressChanged, this, [this, task = &run] {
        if (m_runs.isCurrent(task))
            emit progressChanged();
    });
    connect(&run, &BackgroundTask::finished, this, [this, task = &run] { runFinished(task); });
    m_lastProgress = {};
    run.start(CompareJob(logins, T0, T1));
    emit comparingChanged(true);
}

void CompareController::cancel()
{
    if (!isComparing())
        return;
    m_runs.cancel();
    emit comparingChanged(false);
}

TaskControl::Progress CompareController::progress() const
{
    const BackgroundTask* run = m_runs.current();
    return run ? run->progress() : m_lastProgress;
}

void CompareController::runFinished(BackgroundTask* run)
{
    // A superseded or cancelled run has ended: nothing of it shows.
    if (!m_runs.isCurrent(run))
        return;
    m_lastProgress = run->progress();
    emit comparingChanged(false);
    switch (run->outcome()) {
        case BackgroundTask::Outcome::Done:
            setResult(run->takeResult<Result>());
            break;
        case BackgroundTask::Outcome::Failed:
            setResult(nullptr);
            emit comparisonFailed(run->errorMessage());
            break;
        case BackgroundTask::Outcome::Cancelled:
        case BackgroundTask::Outcome::Running:
        case BackgroundTask::Outcome::NotStarted:
            break;
    }
    emit comparisonEnded();
}

void CompareController::setResult(Result result)
{
    // The model lets go of the old rows before they are freed.
    m_model.setSource(nullptr);
    m_result = std::move(result);
    m_model.setSource(m_result.get());
    m_filter.group = Group::All;
    m_filter.groupKey.clear();
    refilter();
    emit resultChanged();
}

void CompareController::setFilter(const Filter& filter)
{
    const Group group = m_filter.group;
    const QString key = m_filter.groupKey;
    m_filter = filter;
    m_filter.group = group;
    m_filter.groupKey = key;
    refilter();
}

void CompareController::showGroup(Group group, const QString& key)
{
    m_filter.group = group;
    m_filter.groupKey = group == Group::All ? QString() : key;
    refilter();
}

void CompareController::refilter()
{
    if (!m_result || m_result->Count() == 0 || m_filter.stateMask == 0) {
        m_model.clearRows();
        m_stats = kNoStats;
    } else {
        const int shown = m_model.applyFilter(m_filter);
        m_stats = compareStatsText(*m_result, shown);
    }
    emit rowsChanged();
}

std::optional<CompareController::ReportCell> CompareController::reportAt(
    const QModelIndex& index) const
{
    const int row = index.isValid() ? m_model.sourceRow(index.row()) : -1;
    const int slot = CompareResultModel::slotOfColumn(index.column());
    if (!m_result || row < 0 || slot < 0 || !m_result->rowHasRobot(row))
        return std::nullopt;
    const TCompsiteBrokenRecords& records = *m_result;
    return ReportCell{records.rowRobotName(row),
                      records.rowReportTime(row),
                      records.rowReportId(row),
                      records.rowStateOrd(row, slot),
                      slot,
                      records.rowRobotStateText(row, slot)};
}

}  // namespace tessavo::compare
