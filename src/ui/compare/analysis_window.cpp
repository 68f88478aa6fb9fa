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
#include "ui/busy_cursor.h"
#include "ui/compare/daily_chart.h"
#include "ui/prompter.h"
#include "ui_analysis_window.h"

namespace tessavo::compare {

namespace {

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
        m_models[slotOf(by)] = model;
        QTableView* view = tableView(by);
        view->setModel(model);
        view->verticalHeader()->hide();
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
        // Numbers as wide as they need; the group's name takes the rest.
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view->horizontalHeader()->setSectionResizeMode(acGroup, QHeaderView::Stretch);
        // Worst first until the user clicks a header.
        view->horizontalHeader()->setSortIndicator(acProblems, Qt::DescendingOrder);
        view->setSortingEnabled(true);
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, by] { tableSelectionChanged(by); });
    }
    connect(ui->sbtShowAll, &QToolButton::clicked, this, &AnalysisWindow::sbtShowAllClick);
    connect(ui->sbtExportExcel, &QToolButton::clicked, this, &AnalysisWindow::sbtExportExcelClick);

    restoreGeometryFromConfig();
    setResult(nullptr);
}

AnalysisWindow::~AnalysisWindow()
{
    if (isVisible())
        saveGeometryToConfig();
}

void AnalysisWindow::setResult(const TCompsiteBrokenRecords* result)
{
    m_result = result;
    m_analyses = result ? analyseAll(*result) : AnalysisSet{};
    for (const AnalysisGroupBy by : kTableGroupings)
        m_models[slotOf(by)]->setGroups(m_analyses.of(by).groups);
    ui->chDaily->setDays(m_analyses.byDay);
    showTotals();
    ui->sbtExportExcel->setEnabled(result != nullptr);
}

QString AnalysisWindow::totalsText() const
{
    return ui->lbTotals->text();
}

const AnalysisTableModel& AnalysisWindow::table(AnalysisGroupBy by) const
{
    return *m_models[slotOf(by)];
}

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

void AnalysisWindow::showTotals()
{
    if (!m_result) {
        ui->lbTotals->setText(QStringLiteral("没有对比结果。"));
        return;
    }
    const BreakCounts& t = m_analyses.byDay.total;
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
    emit groupFilterCleared();
}

void AnalysisWindow::sbtExportExcelClick()
{
    if (!m_result) {
        ui::prompter().information(this, QStringLiteral("没有数据需要导出"));
        return;
    }
    const QString proposed =
        QStringLiteral("断线对比统计分析-%1-%2.xlsx")
            .arg(fromWall(m_result->ManualT0).toString(QStringLiteral("yyyyMMdd")),
                 fromWall(m_result->RobotT1).toString(QStringLiteral("yyyyMMdd")));
    const QString path =
        ui::prompter().saveFileName(this, QStringLiteral("保存统计分析到"), proposed,
                                    QStringLiteral("电子表格文件(*.xlsx)"), QStringLiteral("xlsx"));
    if (path.isEmpty())
        return;
    try {
        {
            const ui::BusyCursor busy;
            writeAnalysisWorkbook(path, *m_result, m_analyses);
        }
        ui::prompter().openDocument(path);
    } catch (const std::exception& e) {
        ui::prompter().error(this, ui::withFullStop(errorMessage(e)));
    }
}

void AnalysisWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AnalysisWindow::hideEvent(QHideEvent* event)
{
    saveGeometryToConfig();
    QWidget::hideEvent(event);
}

void AnalysisWindow::restoreGeometryFromConfig()
{
    const QByteArray saved =
        QByteArray::fromBase64(m_config.GetValue(QString::fromLatin1(kGeometryKey)).toLatin1());
    if (saved.isEmpty() || !restoreGeometry(saved))
        resize(960, 640);
}

void AnalysisWindow::saveGeometryToConfig()
{
    m_config.SetValue(QString::fromLatin1(kGeometryKey),
                      QString::fromLatin1(saveGeometry().toBase64()));
}

}  // namespace tessavo::compare
