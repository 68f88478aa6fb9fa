/*
 * Runs comparisons in the background, keeps the latest result and feeds the filtered rows and the
 * statistics line to the view. A run begins in compare() or refreshLive() and ends in
 * runFinished(), which hands its result to setResult() and so to refilter(). In live mode the rows
 * are also checked against those of the previous refresh, to mark and count the new ones. The
 * members that describe the run are set before it starts and read when it ends. The model works on
 * a plain pointer to the result held here, so it must be detached before the result is replaced.
 */
#include "ui/compare/compare_controller.h"

#include "compare/compare_stats.h"
#include "compare/live_comparison.h"

namespace tessavo::ui::compare {

namespace {

const QString kNoStats = QStringLiteral("对比统计：");

}  // namespace

CompareController::CompareController(QObject* parent) : QObject(parent), m_stats(kNoStats) {}

CompareController::~CompareController() = default;

BackgroundTask& CompareController::startRun(CompareJob job)
{
    // A newer comparison supersedes the one still running: its result is dropped.
    BackgroundTask& run = m_runs.next();
    // Progress of a superseded run may still arrive; the captured address lets it be dropped.
    connect(&run, &BackgroundTask::progressChanged, this, [this, task = &run] {
        if (m_runs.isCurrent(task))
            emit progressChanged();
    });
    connect(&run, &BackgroundTask::finished, this, [this, task = &run] { runFinished(task); });
    // Cleared so that progress() does not fall back to the figures of the run before.
    m_lastProgress = {};
    run.start(std::move(job));
    return run;
}

void CompareController::compare(const CompareJob::Logins& logins, WallSeconds T0, WallSeconds T1)
{
    m_quietRun = false;
    m_liveRun = false;
    startRun(CompareJob(logins, T0, T1));
    emit comparingChanged(true);
}

// Unlike compare(), a refresh does not supersede a running comparison: it returns false and starts
// nothing, as it does outside live mode.
bool CompareController::refreshLive(const CompareJob::Logins& logins, WallSeconds T0,
                                    WallSeconds T1, bool quiet)
{
    if (!m_live || isComparing())
        return false;
    m_quietRun = quiet;
    m_liveRun = true;
    // Kept for the end of the run, when it becomes the time of the last good or the failed
    // refresh.
    m_runT1 = T1;
    startRun(CompareJob(logins, T0, T1, m_live));
    emit comparingChanged(true);
    return true;
}

void CompareController::setLive(bool live)
{
    // Setting the mode it already has keeps the marks and the remembered rows.
    if (live == isLive())
        return;
    m_live = live ? std::make_shared<LiveComparison>() : nullptr;
    m_liveRows.clear();
    // With no earlier rows to compare with, the next refresh marks nothing.
    m_liveRowsKnown = false;
    m_newOmissions = m_newMisjudges = 0;
    m_lastGoodRefresh = m_failedRefresh = 0;
    m_refreshFailure.clear();
    m_model.setMarked({});
    // A refresh still running belongs to the mode that is left.
    cancel();
    // The live status is part of the statistics line, so the line has to be built again.
    refilter();
}

// runFinished() ignores a cancelled run, so the end of comparing is announced here. Nothing is
// emitted when no comparison runs.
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
    // Both are needed: m_liveRun tells how this run was started, isLive() whether the mode still
    // holds.
    const bool live = m_liveRun && isLive();
    onOutcome<Result>(
        *run,
        [&](Result result) {
            if (live) {
                // Set before setResult(), whose refilter() builds the status text from these
                // members.
                m_lastGoodRefresh = m_runT1;
                m_refreshFailure.clear();
            }
            setResult(std::move(result));
        },
        [&](const QString& message) {
            if (live) {
                // The last result stays; the statistics line says that it is not current,
                // and the next refresh tries again.
                m_refreshFailure = message;
                m_failedRefresh = m_runT1;
                refilter();
                if (!m_quietRun)
                    emit comparisonFailed(message);
                // Leaves only this callback; comparisonEnded() is still emitted below.
                return;
            }
            setResult(nullptr);
            emit comparisonFailed(message);
        });
    emit comparisonEnded();
}

void CompareController::setResult(Result result)
{
    emit resultAboutToChange();
    // The model lets go of the old rows before they are freed.
    m_model.setSource(nullptr);
    m_result = std::move(result);
    m_model.setSource(m_result.get());
    if (isLive()) {
        // A refresh keeps what the user chose to see.
        markNewRows();
    } else {
        // The chosen group belongs to the old result, so a new one starts with all rows. The other
        // filter settings stay.
        m_filter.group = Group::All;
        m_filter.groupKey.clear();
    }
    refilter();
    emit resultChanged();
}

// Packs the states of a row into bits, so their order and repeats do not matter: states with the
// values 0 and 2 give 1 | 4 = 5.
CompareController::RowKey CompareController::keyOf(const TCompsiteBrokenRecords& result, int row)
{
    int stateMask = 0;
    for (const TCompareState state : result.rowStates(row))
        stateMask |= 1 << state;
    return {result.rowSpindleId(row), result.rowReportId(row), result.rowReportTime(row),
            result.rowRecTime(row), stateMask};
}

void CompareController::markNewRows()
{
    // A row is new when the previous result had no row with its parts and states: a new
    // report or record, a pairing that changed, a corrected record. The first refresh
    // marks nothing (every row would be new).
    QHash<RowKey, int> rows;
    std::vector<char> marked;
    m_newOmissions = m_newMisjudges = 0;
    if (m_result) {
        const int count = m_result->Count();
        rows.reserve(count);
        marked.assign(static_cast<size_t>(count), 0);
        for (int i = 0; i < count; ++i) {
            RowKey key = keyOf(*m_result, i);
            int left = 0;
            if (const auto before = m_liveRows.constFind(key); before != m_liveRows.cend()) {
                // The stored number counts down by one with each refresh that still has the row,
                // and stops at 0.
                left = std::max(0, *before - 1);
            } else if (m_liveRowsKnown) {
                // The extra one is for the present refresh. If kMarkedRefreshes were 2, a new row
                // would hold 3, 2 and 1 and be marked three times, then reach 0.
                left = kMarkedRefreshes + 1;
                for (const TCompareState state : m_result->rowStates(i)) {
                    // Adds one for each matching state, so a row with two omissions counts twice.
                    m_newOmissions += state == csOmission;
                    m_newMisjudges += state == csMisJudge;
                }
            }
            marked[static_cast<size_t>(i)] = left > 0;
            // Rows with equal keys share one entry and get the same number, because m_liveRows is
            // replaced only after the loop.
            rows.insert(std::move(key), left);
        }
    }
    // Rows missing from this result are forgotten; one that returns later counts as new.
    m_liveRows = std::move(rows);
    m_liveRowsKnown = true;
    m_model.setMarked(std::move(marked));
}

std::optional<CompareController::RowKey> CompareController::identityAt(int row) const
{
    const int source = m_model.sourceRow(row);
    if (!m_result || source < 0)
        return std::nullopt;
    RowKey key = keyOf(*m_result, source);
    // Leaves the states out, so that a row can be found again after its states have changed.
    key.stateMask = 0;
    return key;
}

// Expects a key made by identityAt(): one with a state mask other than 0 matches no row. Gives -1
// when the row is not shown.
int CompareController::shownRowOf(const RowKey& identity) const
{
    for (int row = 0; row < m_model.shownCount(); ++row)
        if (identityAt(row) == identity)
            return row;
    return -1;
}

void CompareController::acknowledge(const QModelIndex& index)
{
    const int row = index.isValid() ? m_model.sourceRow(index.row()) : -1;
    if (!m_result || row < 0 || !m_model.isSourceRowMarked(row))
        return;
    // A stored 0 stays 0 at the next refresh, so the mark does not return. The key includes the
    // states, so the row is marked again if they change.
    m_liveRows[keyOf(*m_result, row)] = 0;
    m_model.unmark(row);
}

QString CompareController::liveStatusText() const
{
    if (!isLive())
        return {};
    QString text = QStringLiteral(" 最近一次刷新新增漏判 %1，新增错判 %2。")
                       .arg(m_newOmissions)
                       .arg(m_newMisjudges);
    if (!m_refreshFailure.isEmpty()) {
        text += QStringLiteral(" %1 刷新失败：%2；")
                    .arg(formatWallSeconds(m_failedRefresh).mid(11), m_refreshFailure);
        // Zero means that no refresh has succeeded since live mode was switched on.
        text += m_lastGoodRefresh ? QStringLiteral("显示的是 %1 的结果。")
                                        .arg(formatWallSeconds(m_lastGoodRefresh).mid(11))
                                  : QStringLiteral("还没有结果。");
    }
    return text;
}

// The group is chosen through showGroup(); whatever group the given filter holds is ignored.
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
    // A mask of 0 means that no state is chosen, which shows no rows.
    if (!m_result || m_result->Count() == 0 || m_filter.stateMask == 0) {
        m_model.clearRows();
        m_stats = kNoStats;
    } else {
        const int shown = m_model.applyFilter(m_filter);
        m_stats = compareStatsText(*m_result, shown);
    }
    // Added after either branch, so a failed refresh is reported even when there are no rows.
    m_stats += liveStatusText();
    emit rowsChanged();
}

std::optional<CompareController::ReportCell> CompareController::reportAt(
    const QModelIndex& index) const
{
    const int row = index.isValid() ? m_model.sourceRow(index.row()) : -1;
    const int slot = CompareResultModel::slotOfColumn(index.column());
    // Gives nothing for an invalid index, a column without a slot or a row without a robot's
    // report.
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

}  // namespace tessavo::ui::compare
