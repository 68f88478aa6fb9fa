/*
 * Shows the analysis of one comparison result as totals, chart and tables, and exports it to a
 * workbook. A new result clears the display and starts a background run; when that run ends, its
 * outcome fills the tables and the chart and analysed() is emitted. Analysis and export have a
 * task series each, and a finish handler ignores a task that is no longer current in its series.
 * The result and its analyses are shared, constant objects, so a running export keeps its own
 * while the window moves on. After a change of state showTotals() and showWork() bring the text,
 * progress bar and buttons into line.
 */
#include "ui/compare/analysis_window.h"

#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>

#include "compare/analysis_table_model.h"
#include "compare/analysis_xlsx.h"
#include "compare/broken_comparer.h"
#include "core/app_config.h"
#include "core/error.h"
#include "ui/compare/daily_chart.h"
#include "ui/prompter.h"
#include "ui_analysis_window.h"

namespace tessavo::ui::compare {

namespace {

// Maps a grouping to its place in m_models. A grouping that is not in the list falls back to slot
// 0.
size_t slotOf(AnalysisGroupBy by)
{
    for (size_t i = 0; i < kTableGroupings.size(); ++i)
        if (kTableGroupings[i] == by)
            return i;
    return 0;
}

}  // namespace

AnalysisWindow::AnalysisWindow(TAppConfig& config, QWidget* parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::AnalysisWindow>()), m_config(config)
{
    ui->setupUi(this);
    ui->spChartAndTables->setStretchFactor(0, 3);
    ui->spChartAndTables->setStretchFactor(1, 2);

    for (const AnalysisGroupBy by : kTableGroupings) {
        auto* model = new AnalysisTableModel(this);
        // The window owns the models as their QObject parent; the array only points to them.
        m_models[slotOf(by)] = model;
        QTableView* view = tableView(by);
        // setModel() gives the view a new selection model, so the connection to selectionChanged
        // below has to come after it.
        view->setModel(model);
        view->verticalHeader()->hide();
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
        // Numbers as wide as they need; the group's name takes the rest.
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        // Must follow the call for all sections, which would overwrite it, and needs the model in
        // place so that the section exists.
        view->horizontalHeader()->setSectionResizeMode(acGroup, QHeaderView::Stretch);
        // Worst first until the user clicks a header.
        view->horizontalHeader()->setSortIndicator(acProblems, Qt::DescendingOrder);
        // Turning sorting on sorts at once by the header's indicator, which is why the indicator
        // is set first.
        view->setSortingEnabled(true);
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, by] { tableSelectionChanged(by); });
    }
    connect(ui->sbtShowAll, &QToolButton::clicked, this, &AnalysisWindow::sbtShowAllClick);
    connect(ui->sbtExportExcel, &QToolButton::clicked, this, &AnalysisWindow::sbtExportExcelClick);
    connect(ui->sbtCancelWork, &QToolButton::clicked, this, &AnalysisWindow::sbtCancelWorkClick);

    restoreGeometryFromConfig();
    // Puts the labels, the progress bar and the export button into their empty state; it uses the
    // models, so it comes after the loop.
    setResult(nullptr);
}

// A hidden window has already saved its geometry in hideEvent(). One destroyed while visible must
// do it here, as the override is no longer reached from the base destructor.
AnalysisWindow::~AnalysisWindow()
{
    if (isVisible())
        saveGeometryToConfig();
}

// The old run is cancelled and the tables are emptied before the new analysis starts, so that
// figures of the former result do not stand beside the new one. Clearing the cancelled flag keeps
// showEvent() from acting on the former result's cancellation.
void AnalysisWindow::setResult(Result result)
{
    m_analysis.cancel();
    m_result = std::move(result);
    m_analysisCancelled = false;
    showAnalyses(nullptr);
    if (m_result)
        startAnalysis();
    showTotals();
    showWork();
}

// Also called by showEvent() to repeat a cancelled analysis of the same result.
void AnalysisWindow::startAnalysis()
{
    BackgroundTask& task = m_analysis.next();
    connect(&task, &BackgroundTask::progressChanged, this, &AnalysisWindow::showWork);
    // The signals are connected before start() so that none is missed. The captured address tells
    // analysisFinished() which run has ended.
    connect(&task, &BackgroundTask::finished, this, [this, run = &task] { analysisFinished(run); });
    // The work holds its own pointer to the result and does not touch the window, so m_result may
    // be replaced while it runs.
    task.start([result = m_result](TaskControl& control) {
        return std::make_shared<const AnalysisSet>(analyseAll(*result, &control));
    });
    m_analysisCancelled = false;
    showTotals();
    showWork();
}

void AnalysisWindow::analysisFinished(BackgroundTask* task)
{
    // The end of a cancelled or superseded run must not overwrite what the window shows now.
    if (!m_analysis.isCurrent(task))
        return;
    onOutcome<std::shared_ptr<const AnalysisSet>>(
        *task,
        [this](std::shared_ptr<const AnalysisSet> analyses) { showAnalyses(std::move(analyses)); },
        [this](const QString& message) { ui::prompter().failure(this, message); });
    showTotals();
    showWork();
    // A failed run leaves m_analyses null, since setResult() cleared it, and so emits nothing.
    if (m_analyses)
        emit analysed();
}

void AnalysisWindow::showAnalyses(std::shared_ptr<const AnalysisSet> analyses)
{
    m_analyses = std::move(analyses);
    // Stands in when there are no analyses, so the tables and the chart are emptied by the same
    // path that fills them.
    const AnalysisSet none;
    const AnalysisSet& shown = m_analyses ? *m_analyses : none;
    for (const AnalysisGroupBy by : kTableGroupings)
        m_models[slotOf(by)]->setGroups(shown.of(by).groups);
    ui->chDaily->setDays(shown.byDay);
}

void AnalysisWindow::showWork()
{
    // An export comes before an analysis when both run; sbtCancelWorkClick() keeps the same order,
    // so the cancel button stops the work that is shown.
    const bool exporting = m_export.isBusy();
    const BackgroundTask* task =
        exporting ? m_export.current() : (m_analysis.isBusy() ? m_analysis.current() : nullptr);
    ui->pbWork->setVisible(task != nullptr);
    ui->sbtCancelWork->setVisible(task != nullptr);
    if (task) {
        // The share is scaled to the bar's own maximum: 0.25 on a bar that ends at 100 sets 25.
        ui->pbWork->setValue(static_cast<int>(task->progress().share * ui->pbWork->maximum()));
        ui->pbWork->setFormat(exporting ? QStringLiteral("正在导出… %p%")
                                        : QStringLiteral("正在分析… %p%"));
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
    ui->sbtExportExcel->setEnabled(m_analyses && !exporting);
}

QString AnalysisWindow::totalsText() const
{
    return ui->lbTotals->text();
}

const AnalysisTableModel& AnalysisWindow::table(AnalysisGroupBy by) const
{
    return *m_models[slotOf(by)];
}

// Day leaves the switch and shares the final return, so there is a view for any value passed.
QTableView* AnalysisWindow::tableView(AnalysisGroupBy by) const
{
    switch (by) {
        case AnalysisGroupBy::Machine:
            return ui->tvByMachine;
        case AnalysisGroupBy::Position:
            return ui->tvByPosition;
        case AnalysisGroupBy::Robot:
            return ui->tvByRobot;
        case AnalysisGroupBy::Day:
            break;
    }
    return ui->tvByDay;
}

const DailyChartView& AnalysisWindow::chart() const
{
    return *ui->chDaily;
}

// Goes through three stages: no result, a result without analyses, and the figures. Callers set
// m_analysisCancelled first, because it chooses the text of the middle stage.
void AnalysisWindow::showTotals()
{
    if (!m_result) {
        ui->lbTotals->setText(QStringLiteral("没有对比结果。"));
        return;
    }
    if (!m_analyses) {
        ui->lbTotals->setText(m_analysis.isBusy()   ? QStringLiteral("正在统计分析…")
                              : m_analysisCancelled ? QStringLiteral("统计分析已取消。")
                                                    : QStringLiteral("没有统计分析。"));
        return;
    }
    const BreakCounts& t = m_analyses->byDay.total;
    // The first arg() fills %1 and %2 together. Each later one replaces the lowest marker left, so
    // the calls must stay in the order %3 to %9.
    ui->lbTotals->setText(
        QStringLiteral("对比时段：%1 至 %2，共 %3 行。人工记录断线数 %4，漏判 %5 (%6)；"
                       "机器人报告断线数 %7，错判 %8 (%9)。")
            .arg(formatWallMinutes(m_result->ManualT0), formatWallMinutes(m_result->RobotT1))
            .arg(t.rows)
            .arg(t.manualBreaks)
            .arg(t.omissions)
            .arg(formatRate(t.omissionRate()))
            .arg(t.robotBreaks)
            .arg(t.misjudgements)
            .arg(formatRate(t.misjudgeRate())));
}

void AnalysisWindow::tableSelectionChanged(AnalysisGroupBy by)
{
    if (m_clearingSelections)
        return;
    const QModelIndexList rows = tableView(by)->selectionModel()->selectedRows();
    // Removing a selection does not lift the page's filter; sbtShowAllClick() does that.
    if (rows.isEmpty())
        return;
    const QString key = m_models[slotOf(by)]->key(rows.first().row());
    if (by == AnalysisGroupBy::Machine) {
        // The page shows one group's rows at a time: the other choice goes.
        clearSelections(by);
        emit machineSelected(key);
    } else if (by == AnalysisGroupBy::Robot) {
        clearSelections(by);
        emit robotSelected(key);
    }
}

void AnalysisWindow::clearSelections(AnalysisGroupBy except)
{
    // clearSelection() emits selectionChanged before it returns, so the flag has to be up around
    // the loop to keep tableSelectionChanged() out.
    m_clearingSelections = true;
    for (const AnalysisGroupBy by : {AnalysisGroupBy::Machine, AnalysisGroupBy::Robot})
        if (by != except)
            tableView(by)->clearSelection();
    m_clearingSelections = false;
}

void AnalysisWindow::sbtShowAllClick()
{
    m_clearingSelections = true;
    for (const AnalysisGroupBy by : kTableGroupings)
        tableView(by)->clearSelection();
    m_clearingSelections = false;
    // Emitted once after the tables are cleared, and also when nothing was selected.
    emit groupFilterCleared();
}

void AnalysisWindow::sbtExportExcelClick()
{
    if (!m_result) {
        ui::prompter().information(this, QStringLiteral("没有数据需要导出"));
        return;
    }
    // The button waits for the analysis, and for the export that runs.
    if (!m_analyses || m_export.isBusy())
        return;
    const QString proposed =
        QStringLiteral("断线对比统计分析-%1-%2.xlsx")
            .arg(fromWall(m_result->ManualT0).toString(QStringLiteral("yyyyMMdd")),
                 fromWall(m_result->RobotT1).toString(QStringLiteral("yyyyMMdd")));
    const QString path =
        ui::prompter().saveFileName(this, QStringLiteral("保存统计分析到"), proposed,
                                    QStringLiteral("电子表格文件(*.xlsx)"), QStringLiteral("xlsx"));
    // An empty path means that no file was chosen.
    if (path.isEmpty())
        return;
    BackgroundTask& task = m_export.next();
    connect(&task, &BackgroundTask::progressChanged, this, &AnalysisWindow::showWork);
    connect(&task, &BackgroundTask::finished, this,
            [this, run = &task, path] { exportFinished(run, path); });
    // Captures shared pointers by value: a new result set during the export changes neither what
    // is written nor how long it lives.
    task.start([path, result = m_result, analyses = m_analyses](TaskControl& control) {
        writeAnalysisWorkbook(path, *result, *analyses, kMaxSheetDataRows, &control);
    });
    showWork();
}

void AnalysisWindow::exportFinished(BackgroundTask* task, const QString& path)
{
    // For a cancelled export sbtCancelWorkClick() has already emitted exportEnded(); returning
    // here avoids a second one.
    if (!m_export.isCurrent(task))
        return;
    showWork();
    // Opening the written document can fail too. The error is shown here, so it does not leave the
    // slot and exportEnded() still follows.
    try {
        onOutcome(
            *task, [&path] { ui::prompter().openDocument(path); },
            [this](const QString& message) { ui::prompter().failure(this, message); });
    } catch (const std::exception& e) {
        ui::prompter().failure(this, e);
    }
    emit exportEnded();
}

// One click stops one piece of work: with an export and an analysis both running, the first click
// ends the export and a second one the analysis.
void AnalysisWindow::sbtCancelWorkClick()
{
    if (m_export.isBusy()) {
        // The file is left as it was: a cancelled export is never committed.
        m_export.cancel();
        showWork();
        emit exportEnded();
        return;
    }
    if (m_analysis.isBusy()) {
        m_analysis.cancel();
        // Set before showTotals(), which reads it, and kept so that showEvent() can start the
        // analysis again.
        m_analysisCancelled = true;
        showTotals();
        showWork();
    }
}

void AnalysisWindow::keyPressEvent(QKeyEvent* event)
{
    // Only the bare key closes the window; Shift+Esc, for example, goes on to QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AnalysisWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only a cancelled analysis is repeated. A failed one is not, so its error does not come back
    // each time the window is shown.
    if (m_result && !m_analyses && !m_analysis.isBusy() && m_analysisCancelled)
        startAnalysis();
}

// Closing hides the window as well, so this covers both.
void AnalysisWindow::hideEvent(QHideEvent* event)
{
    saveGeometryToConfig();
    QWidget::hideEvent(event);
}

void AnalysisWindow::restoreGeometryFromConfig()
{
    const QByteArray saved =
        QByteArray::fromBase64(m_config.GetValue(QString::fromLatin1(kGeometryKey)).toLatin1());
    // Used when nothing is stored or when Qt rejects the stored bytes.
    if (saved.isEmpty() || !restoreGeometry(saved))
        resize(960, 640);
}

void AnalysisWindow::saveGeometryToConfig()
{
    // The geometry is binary; Base64 lets it be kept as a text value.
    m_config.SetValue(QString::fromLatin1(kGeometryKey),
                      QString::fromLatin1(saveGeometry().toBase64()));
}

}  // namespace tessavo::ui::compare
