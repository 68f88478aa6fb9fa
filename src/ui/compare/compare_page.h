#pragma once

#include <QDateTime>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ui/compare/compare_controller.h"
#include "ui/compare/compare_result_model.h"

class QDialog;
class QModelIndex;
class QTableView;
class QTimer;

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
class PhotoSource;
struct PhotoKey;
struct PhotoResult;
}  // namespace tessavo::compare

namespace tessavo::ui::compare {

// The comparison engine's names, as the pages' own.
using namespace tessavo::compare;

class CompareResultModel;
class AnalysisWindow;

// The second page "人工巡检/巡线车报告交叉对比": the span, the comparison of the manual
// records with the robot's reports, its filters and totals, and for a selected position
// cell the robot's report state with its photo. What it shows is the controller's (the
// result, the filters, the counts); the photos come from a photo source. Both work in
// the background: the page never waits on the network.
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

    // The clock of the live comparison (tests set their own).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // The interval of live refreshes; by default the configuration's, 60 s unless set.
    void setLiveInterval(std::chrono::milliseconds interval);
    // The configuration's names for the live span's hours and the refresh interval.
    static constexpr const char* kLiveHoursKey = "LiveCompareHours";
    static constexpr const char* kLiveRefreshKey = "LiveCompareRefreshSeconds";
    bool isLive() const;

    // The current result, or null before the first comparison (and after a failed one).
    const TCompsiteBrokenRecords* compareRecords() const;
    // A comparison is running in the background.
    bool isComparing() const;
    // Runs whose threads have not ended yet: the current one and those cancelled or
    // superseded that are still stopping.
    int backgroundRunCount() const;
    const CompareResultModel& resultModel() const;
    // Shows only the rows of one machine or one robot ("无报告": rows without a report)
    // besides the other filters; Group::All shows every group again. A new comparison
    // result shows every group.
    using Group = CompareResultModel::Filter::Group;
    void showGroup(Group group, const QString& key);
    Group shownGroup() const;
    // The analysis window, once 统计分析 has opened it.
    AnalysisWindow* analysisWindow() const { return m_analysis; }
    qint64 lastPhotoKey() const { return FLastPhotoKey; }
    bool noPhotoShown() const { return FNoPhotoShown; }
    // The line in the middle of the placeholder shown instead of a photo.
    const QString& placeholderText() const { return m_placeholderText; }
    // A photo is being fetched in the background, and the fetches whose threads have not
    // ended yet.
    bool isFetchingPhoto() const;
    int photoFetchCount() const;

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
    // 实时: the span follows the clock and refreshes by itself.
    void chbLiveClick(bool checked);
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
    void showProgress();
    void setComparing(bool running);
    // Sets the live span up to now and starts its refresh (quiet: the timer's).
    void refreshLive(bool quiet);
    // What a live refresh keeps of the grid: the current cell, the sort and the scrolling.
    void keepView();
    void restoreView();
    void resultChanged();
    void FillCompareResult();
    void showGroupFilterLine();
    void sgCompareResultSelection(const QModelIndex& current);
    void showReportOf(const QModelIndex& current);
    // Shows the photo of the report's state: the one on display stays, any other is
    // fetched in the background (photoFetched shows it, or the reason why there is none).
    void ShowPhoto(const PhotoKey& key);
    void photoFetched(const PhotoResult& photo);
    void ShowNoPhoto(const QString& reason = {});
    // The placeholder (no photo, or one being fetched) with the caption above it.
    void showPlaceholder(const QString& text, const QString& caption);
    // Places the report's table, its photo name and the photo in Panel5.
    void layoutReport();
    // Answers whether the columns are wider than the table (it scrolls sideways).
    bool fitAssociatedColumns();
    void showError(const QString& message);
    void showErrorLater(const QString& message);
    // The black placeholder of the photo with a line of text in its middle.
    void drawPlaceholder();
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
    CompareController* m_controller;
    PhotoSource* m_photos;
    AnalysisWindow* m_analysis = nullptr;
    qint64 FLastPhotoKey = 0;
    bool FNoPhotoShown = true;
    QString m_placeholderText;
    bool m_selectionDetached = false;
    bool m_splitPlacedByUser = false;
    DialogRunner m_runDialog;
    std::function<QDateTime()> m_clock;
    QTimer* m_liveTimer;
    std::optional<std::chrono::milliseconds> m_liveInterval;
    struct KeptView {
        bool valid = false;
        std::optional<CompareController::RowKey> current;  // its identity
        int column = 0;
        int sortColumn = -1;
        Qt::SortOrder sortOrder = Qt::AscendingOrder;
        int vertical = 0, horizontal = 0;
    } m_keptView;
};

}  // namespace tessavo::ui::compare
