#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "compare/analysis_table.h"
#include "core/background_task.h"

class QTableView;

namespace Ui {
class AnalysisWindow;
}

namespace tessavo {
class TAppConfig;
}

namespace tessavo::compare {
class AnalysisTableModel;
}  // namespace tessavo::compare

namespace tessavo::ui::compare {

// The comparison engine's names, as the pages' own.
using namespace tessavo::compare;

class DailyChartView;

// "统计分析": the totals, a daily chart and the tables by machine, position, robot and
// day of one comparison result, in a window of its own beside the comparison page.
// Choosing a machine or a robot asks the page to show only its rows; the window keeps
// its size and place in the configuration. The analysis of a result and its export run
// in the background: the window shows their progress, 取消 stops them, and it stays
// usable meanwhile.
class AnalysisWindow : public QWidget {
    Q_OBJECT
public:
    // A top-level window owned by parent (the comparison page).
    AnalysisWindow(TAppConfig& config, QWidget* parent);
    ~AnalysisWindow() override;

    using Result = std::shared_ptr<const TCompsiteBrokenRecords>;
    // Analyses a result in the background (analysed() follows), or shows nothing for
    // none. The window keeps the result until the next call, for the export; an export
    // that runs keeps its own.
    void setResult(Result result);
    // The analysis of the current result runs, or an export.
    bool isAnalysing() const { return m_analysis.isBusy(); }
    bool isExporting() const { return m_export.isBusy(); }

    QString totalsText() const;
    const AnalysisTableModel& table(AnalysisGroupBy by) const;
    QTableView* tableView(AnalysisGroupBy by) const;
    const DailyChartView& chart() const;

signals:
    // The tables and the chart show the analysis of the current result.
    void analysed();
    // An export has ended: written (and opened), failed (the error was shown) or
    // cancelled.
    void exportEnded();
    void machineSelected(const QString& machine);
    // robot: the robot's name, or "无报告" for the rows without a report.
    void robotSelected(const QString& robot);
    void groupFilterCleared();

public slots:
    void sbtExportExcelClick();
    void sbtShowAllClick();
    // Stops the running analysis or export.
    void sbtCancelWorkClick();

protected:
    void hideEvent(QHideEvent* event) override;
    // Shown again after its analysis was cancelled: it analyses again.
    void showEvent(QShowEvent* event) override;
    // Esc closes the window, as it does a dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    static constexpr const char* kGeometryKey = "AnalysisWindowGeometry";

    void startAnalysis();
    void analysisFinished(BackgroundTask* task);
    void exportFinished(BackgroundTask* task, const QString& path);
    // Shows analyses (empty ones for none) in the tables and the chart.
    void showAnalyses(std::shared_ptr<const AnalysisSet> analyses);
    void showWork();
    void showTotals();
    void tableSelectionChanged(AnalysisGroupBy by);
    void clearSelections(AnalysisGroupBy except);
    void restoreGeometryFromConfig();
    void saveGeometryToConfig();

    std::unique_ptr<Ui::AnalysisWindow> ui;
    TAppConfig& m_config;
    Result m_result;
    // The analyses of m_result, once worked out; shared with a running export.
    std::shared_ptr<const AnalysisSet> m_analyses;
    std::array<AnalysisTableModel*, kTableGroupings.size()> m_models{};
    bool m_clearingSelections = false;
    bool m_analysisCancelled = false;
    TaskSeries m_analysis;
    TaskSeries m_export;
};

}  // namespace tessavo::ui::compare
