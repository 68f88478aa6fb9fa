#pragma once

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/compare/compare_result_model.h"

class QDialog;
class QTimer;
class QModelIndex;
class QTableView;

namespace Ui {
class ComparePage;
}

namespace tessavo {
class TAppConfig;
}

namespace tessavo::db {
class TfmDM;
}

namespace tessavo::compare {

class TCompsiteBrokenRecords;
class CompareResultModel;
class CompareJob;
class AnalysisWindow;

// The second page "人工巡检/巡线车报告交叉对比": the span, the comparison of the manual
// records with the robot's reports, its filters and totals, and for a selected position
// cell the robot's report state with its photo.
class ComparePage : public QWidget {
    Q_OBJECT
public:
    // config keeps the analysis window's size and place.
    ComparePage(db::TfmDM& dm, TAppConfig& config, QWidget* parent = nullptr);
    ~ComparePage() override;

    // Shows model in grid as the page's result grid: delegate, column widths, sorting.
    static void setUpResultGrid(QTableView& grid, CompareResultModel& model);

    // First activation of the main window; now is the current local time.
    void prepare(const QDateTime& now);

    // How the explanation dialog is shown; by default modally (tests replace it).
    using DialogRunner = std::function<void(QDialog&)>;
    void setDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }

    // The current result, or null before the first comparison (and after a failed one).
    const TCompsiteBrokenRecords* compareRecords() const { return FCompareRecords.get(); }
    // A comparison is running in the background.
    bool isComparing() const { return m_job != nullptr; }
    // Runs whose threads have not ended yet: the current one and those cancelled or
    // superseded that are still stopping.
    int backgroundRunCount() const
    {
        return static_cast<int>(m_retiredJobs.size()) + (m_job ? 1 : 0);
    }
    // How often the progress bar follows the running comparison (tests shorten it).
    void setProgressIntervalMs(int ms);
    const CompareResultModel& resultModel() const { return *m_model; }
    // Shows only the rows of one machine or one robot ("无报告": rows without a report)
    // besides the other filters; Group::All shows every group again. A new comparison
    // result shows every group.
    using Group = CompareResultModel::Filter::Group;
    void showGroup(Group group, const QString& key);
    Group shownGroup() const { return m_group; }
    // The analysis window, once 统计分析 has opened it.
    AnalysisWindow* analysisWindow() const { return m_analysis; }
    qint64 lastPhotoKey() const { return FLastPhotoKey; }
    bool noPhotoShown() const { return FNoPhotoShown; }

signals:
    // A comparison started by sbtCompareClick has ended: its result is shown, or its
    // error was.
    void comparisonEnded();

public slots:
    void updatePrompt();
    // Starts a comparison of the span in the background; a running one is dropped.
    void sbtCompareClick();
    // Stops the running comparison; the previous result stays shown.
    void sbtCancelCompareClick();
    void showFilteredRec();
    void sbtClearGroupFilterClick();
    // Opens the analysis window of the current result, or brings it to the front.
    void sbtAnalysisClick();
    void sbtShowCompareExplainClick();
    void lbOpenProblemCodeClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Enter in dtpCompareT1 compares; answers whether the key was consumed.
    bool dtpCompareT1KeyPress(int key);
    void compareFinished(CompareJob* job);
    void showProgress();
    void setComparing(bool running);
    // Lets a job that is no longer wanted wind down; it is released when it ends.
    void retire(std::unique_ptr<CompareJob> job);
    void FillCompareResult();
    void showGroupFilterLine();
    // A new result, or none, shows every group (without refilling the grid).
    void clearGroup();
    void ClearCompareResult();
    void sgCompareResultSelection(const QModelIndex& current);
    void showReportOf(const QModelIndex& current);
    // Shows the photo of the associated report's state, or the placeholder with the
    // reason why there is none; never throws (a database error also goes to a box).
    void ShowPhoto(int slot);
    void ShowNoPhoto(const QString& reason = {});
    // Places the report's table, its photo name and the photo in Panel5.
    void layoutReport();
    // Answers whether the columns are wider than the table (it scrolls sideways).
    bool fitAssociatedColumns();
    void showError(const QString& message);
    void showErrorLater(const QString& message);
    void drawNoPhoto();
    void Panel5Resize();
    void paintPanel5Caption();
    void setReportVisible(bool visible);
    void applyLook();
    void setupAssociatedReport();
    void setupFilterStrips();
    // Shares the page's width between the grid and the report until the user moves the
    // handle.
    void placeSplit();

    std::unique_ptr<Ui::ComparePage> ui;
    db::TfmDM& m_dm;
    TAppConfig& m_config;
    AnalysisWindow* m_analysis = nullptr;
    CompareResultModel* m_model;
    std::unique_ptr<TCompsiteBrokenRecords> FCompareRecords;
    std::unique_ptr<CompareJob> m_job;
    std::vector<std::unique_ptr<CompareJob>> m_retiredJobs;
    QTimer* m_progressTimer;
    qint64 FLastPhotoKey = 0;
    bool FNoPhotoShown = true;
    bool m_selectionDetached = false;
    bool m_splitPlacedByUser = false;
    Group m_group = Group::All;
    QString m_groupKey;
    DialogRunner m_runDialog;
};

}  // namespace tessavo::compare
