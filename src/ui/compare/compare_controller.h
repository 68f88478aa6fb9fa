#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "compare/compare_job.h"
#include "compare/photo_source.h"
#include "core/background_task.h"
#include "ui/compare/compare_result_model.h"

namespace tessavo::compare {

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
    // The result was replaced (a new one, or none after a failure), rows and all.
    void resultChanged();
    // The rows shown, the group or the statistics line changed.
    void rowsChanged();
    // A comparison failed: the message for the user (the server's own text).
    void comparisonFailed(const QString& message);
    // A comparison started by compare() has ended: its result is shown, or it failed.
    void comparisonEnded();

private:
    void runFinished(BackgroundTask* run);
    void setResult(Result result);
    void refilter();

    // The model refers to the result: it goes first (views let go of it then). The runs
    // go before both: they stop, and their threads end.
    Result m_result;
    CompareResultModel m_model;
    Filter m_filter;
    QString m_stats;
    TaskControl::Progress m_lastProgress;
    TaskSeries m_runs;
};

}  // namespace tessavo::compare
