#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "compare/compare_job.h"
#include "compare/photo_source.h"
#include "core/background_task.h"
#include "ui/compare/compare_result_model.h"

namespace tessavo::compare {
class LiveComparison;
}  // namespace tessavo::compare

namespace tessavo::ui::compare {

// The comparison engine's names, as the pages' own.
using namespace tessavo::compare;

// What the comparison page shows, without its widgets: the current result, the
// comparison that runs in the background to replace it, the filters that choose the
// grid's rows (the model) and the statistics line. Lives on the window's thread.
class CompareController : public QObject {
    Q_OBJECT
public:
    using Filter = CompareResultModel::Filter;
    using Group = Filter::Group;
    using Result = CompareJob::Result;

    // The report behind a position cell of the grid, as the result holds it.
    struct ReportCell {
        QString robotName;
        WallSeconds reportTime = 0;
        qint64 reportId = 0;
        qint32 stateOrd = 0;
        int slot = 0;
        QString stateText;
        PhotoKey photo() const { return {reportId, stateOrd, slot}; }
    };

    explicit CompareController(QObject* parent = nullptr);
    ~CompareController() override;

    CompareResultModel& model() { return m_model; }
    const CompareResultModel& model() const { return m_model; }
    // The current result, or null before the first comparison and after a failed one.
    const TCompsiteBrokenRecords* result() const { return m_result.get(); }
    const Result& sharedResult() const { return m_result; }

    // Starts a comparison of the span; a running one is dropped (its result never shows).
    void compare(const CompareJob::Logins& logins, WallSeconds T0, WallSeconds T1);
    // Stops the running comparison; the current result stays.
    void cancel();

    // Live comparison: the span follows the clock, and each refresh reads only what is new
    // (LiveComparison). Switching it on or off keeps the current result.
    void setLive(bool live);
    bool isLive() const { return m_live != nullptr; }
    // Starts a refresh of the live span T0 to T1. Answers false, and starts nothing, while
    // a comparison still runs: refreshes are never doubled. A quiet refresh (one the clock
    // started) shows no progress, and its failure goes to the statistics line only.
    bool refreshLive(const CompareJob::Logins& logins, WallSeconds T0, WallSeconds T1, bool quiet);
    // The running comparison is a quiet refresh.
    bool isQuietRun() const { return isComparing() && m_quietRun; }
    // Rows that a live refresh brought are marked for this many refreshes after their own,
    // or until they are selected.
    static constexpr int kMarkedRefreshes = 3;
    // The row shown at index was looked at: its mark goes.
    void acknowledge(const QModelIndex& index);

    // A row as a refresh recognises it again in the next result: its parts, and its states
    // (0 in an identity, which follows a row whose states changed).
    struct RowKey {
        QString spindle;
        qint64 reportId = 0;
        WallSeconds reportTime = 0, recTime = 0;
        int stateMask = 0;
        friend bool operator==(const RowKey&, const RowKey&) = default;
        friend size_t qHash(const RowKey& k, size_t seed = 0)
        {
            return qHashMulti(seed, k.spindle, k.reportId, k.reportTime, k.recTime, k.stateMask);
        }
    };
    // The identity of the row shown at row; none for the blank row.
    std::optional<RowKey> identityAt(int row) const;
    // The row shown with that identity, -1 when none is.
    int shownRowOf(const RowKey& identity) const;
    bool isComparing() const { return m_runs.isBusy(); }
    // Runs whose threads have not ended yet: the current one and those cancelled or
    // superseded that are still stopping.
    int backgroundRunCount() const { return m_runs.runningCount(); }
    // How far the running (or the last) comparison got: the share of the span and the
    // robot state rows read.
    TaskControl::Progress progress() const;

    // The state, position and manual filters (the group is set by showGroup) choose the
    // rows shown, in the comparison's order. No result, or no state chosen, shows the
    // blank row.
    void setFilter(const Filter& filter);
    // Only the rows of one machine or one robot (noReportGroupName(): rows without a
    // report); Group::All shows every group again. A new result shows every group.
    void showGroup(Group group, const QString& key);
    Group group() const { return m_filter.group; }
    const QString& groupKey() const { return m_filter.groupKey; }
    // "对比统计：…" of the whole result with the number of rows shown.
    const QString& statsText() const { return m_stats; }

    // The report of a grid cell: none for a cell without one (no report in the row, or
    // not a position column).
    std::optional<ReportCell> reportAt(const QModelIndex& index) const;

signals:
    // A comparison has started, or the running one has ended or was stopped.
    void comparingChanged(bool running);
    void progressChanged();
    // The result is about to be replaced (resultChanged follows).
    void resultAboutToChange();
    // The result was replaced (a new one, or none after a failure), rows and all.
    void resultChanged();
    // The rows shown, the group or the statistics line changed.
    void rowsChanged();
    // A comparison failed: the message for the user (the server's own text).
    void comparisonFailed(const QString& message);
    // A comparison started by compare() has ended: its result is shown, or it failed.
    void comparisonEnded();

private:
    static RowKey keyOf(const TCompsiteBrokenRecords& result, int row);

    BackgroundTask& startRun(CompareJob job);
    void runFinished(BackgroundTask* run);
    void setResult(Result result);
    // After a live refresh: marks the rows that the previous result did not have.
    void markNewRows();
    void refilter();
    QString liveStatusText() const;

    // The model refers to the result: it goes first (views let go of it then). The runs
    // go before both: they stop, and their threads end.
    Result m_result;
    CompareResultModel m_model;
    Filter m_filter;
    QString m_stats;
    TaskControl::Progress m_lastProgress;
    // Live comparison: the reports kept between refreshes, the rows of the last result with
    // the refreshes their marks still last (0: not marked), what the last refresh brought,
    // and its outcome.
    std::shared_ptr<LiveComparison> m_live;
    QHash<RowKey, int> m_liveRows;
    bool m_liveRowsKnown = false;
    int m_newOmissions = 0, m_newMisjudges = 0;
    WallSeconds m_runT1 = 0, m_lastGoodRefresh = 0, m_failedRefresh = 0;
    QString m_refreshFailure;
    bool m_quietRun = false;
    bool m_liveRun = false;
    TaskSeries m_runs;
};

}  // namespace tessavo::ui::compare
