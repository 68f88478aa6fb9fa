#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "compare/analysis_table.h"

class QTableView;

namespace Ui {
class AnalysisWindow;
}

namespace tessavo {
class TAppConfig;
}

namespace tessavo::compare {

class AnalysisTableModel;
class DailyChartView;

// "统计分析": the totals, a daily chart and the tables by machine, position, robot and
// day of one comparison result, in a window of its own beside the comparison page.
// Choosing a machine or a robot asks the page to show only its rows; the window keeps
// its size and place in the configuration.
class AnalysisWindow : public QWidget {
    Q_OBJECT
public:
    // A top-level window owned by parent (the comparison page).
    AnalysisWindow(TAppConfig& config, QWidget* parent);
    ~AnalysisWindow() override;

    // Analyses a result, or shows nothing for none. The window keeps only what it has
    // worked out, and the result itself until the next call, for the export: call
    // setResult(nullptr) (or with the next result) before freeing it.
    void setResult(const TCompsiteBrokenRecords* result);

    QString totalsText() const;
    const AnalysisTableModel& table(AnalysisGroupBy by) const;
    QTableView* tableView(AnalysisGroupBy by) const;
    const DailyChartView& chart() const;

signals:
    void machineSelected(const QString& machine);
    // robot: the robot's name, or "无报告" for the rows without a report.
    void robotSelected(const QString& robot);
    void groupFilterCleared();

public slots:
    void sbtExportExcelClick();
    void sbtShowAllClick();

protected:
    void hideEvent(QHideEvent* event) override;
    // Esc closes the window, as it does a dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    static constexpr const char* kGeometryKey = "AnalysisWindowGeometry";

    void showTotals();
    void tableSelectionChanged(AnalysisGroupBy by);
    void clearSelections(AnalysisGroupBy except);
    void restoreGeometryFromConfig();
    void saveGeometryToConfig();

    std::unique_ptr<Ui::AnalysisWindow> ui;
    TAppConfig& m_config;
    const TCompsiteBrokenRecords* m_result = nullptr;
    AnalysisSet m_analyses;
    std::array<AnalysisTableModel*, kTableGroupings.size()> m_models{};
    bool m_clearingSelections = false;
};

}  // namespace tessavo::compare
