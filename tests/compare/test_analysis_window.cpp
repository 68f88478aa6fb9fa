// The analysis window over a result built from records in memory, and its workbook read
// back with openpyxl through check_analysis_xlsx.py.
#include <gtest/gtest.h>

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QSet>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QValueAxis>
#include <memory>

#include "compare/analysis_table_model.h"
#include "compare/analysis_xlsx.h"
#include "compare/broken_comparer.h"
#include "core/app_config.h"
#include "support/model_checker.h"
#include "support/scripted_prompter.h"
#include "ui/compare/analysis_window.h"
#include "ui/compare/daily_chart.h"

// These printers stand in the global namespace because GoogleTest looks them up by the argument's
// namespace, and that of QString is the global one. Inside the unnamed namespace below they would
// not be found.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}

using namespace tessavo;
using namespace tessavo::compare;
using namespace tessavo::ui::compare;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

WallSeconds at(int month, int day, int hour)
{
    return toWall(2024, month, day, hour, 0, 0);
}

// marks must have at least four characters, one per slot; a blank leaves the slot empty. "A  D"
// sets slots 0 and 3, which are 兔子嘴 and 导丝钩.
TManualBrokenRec manual(WallSeconds t, const QString& spindle, const char* marks)
{
    TManualBrokenRec m;
    m.RecTime = t;
    m.SpindleId = spindle;
    for (int slot = 0; slot < 4; ++slot)
        if (marks[slot] != ' ')
            m.Pos[slot] = QString(QLatin1Char(marks[slot]));
    return m;
}

// broken needs kSlotCount characters, and a '1' marks a broken slot: "01000" breaks slot 1, 皮压辊.
// Flag and text are set together so that they agree, and the order numbers count from 1.
TRobotBrokenRec robot(qint64 id, WallSeconds t, const QString& spindle, const QString& name,
                      const char* broken)
{
    TRobotBrokenRec r;
    r.ReportId = id;
    r.ReportTime = t;
    r.SpindleId = spindle;
    r.RobotName = name;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        r.StateOrd[slot] = slot + 1;
        r.IsBroken[slot] = broken[slot] == '1';
        r.StateText[slot] =
            r.IsBroken[slot] ? QStringLiteral("断线{101}") : QStringLiteral("正常{}");
    }
    return r;
}

// Sixteen rows over two days on machines M1..M4 (spindle ids: machine + six characters).
//   M1: an omission at 兔子嘴 (no report), a misjudgement at 皮压辊 by 巡线车1
//   M2: 铝筒管 confirmed (巡线车2 and a record), omissions at 兔子嘴 and 导丝钩 (no report)
//   M3: misjudgements at 兔子嘴 and 皮压辊 (巡线车2), an omission at 皮压辊 (no report)
//   M4: ten omissions at 兔子嘴 (no report)
std::shared_ptr<TCompsiteBrokenRecords> knownResult()
{
    // 14 records and 3 reports make 16 rows, because one record and one report share a row:
    // M2L01S01 at 10:00 and 11:00. The breaks are 15 manual and 4 reported. Only 铝筒管 on that
    // shared row is confirmed, which leaves 14 omissions and 3 misjudgements.
    TManualBrokenRecArray m = {
        manual(at(3, 1, 8), "M1L01S01", "A   "),
        manual(at(3, 2, 11), "M2L01S01", "  C "),
        manual(at(3, 2, 12), "M2L01S02", "A  D"),
        manual(at(3, 2, 14), "M3L01S02", " B  "),
    };
    // The number is padded to two digits because the machine is what remains before the last six
    // characters; "M4L01S1" would be cut to "M". These records of March 1 follow those of March 2,
    // so the input is not in time order.
    for (int s = 1; s <= 10; ++s)
        m.push_back(manual(at(3, 1, 15), QStringLiteral("M4L01S%1").arg(s, 2, 10, QLatin1Char('0')),
                           "A   "));
    const TRobotBrokenRecArray r = {
        robot(501, at(3, 1, 9), "M1L01S02", "巡线车1", "01000"),
        robot(502, at(3, 2, 10), "M2L01S01", "巡线车2", "00100"),
        robot(503, at(3, 2, 13), "M3L01S01", "巡线车2", "11000"),
    };
    return std::make_shared<TCompsiteBrokenRecords>(m, r, at(3, 1, 0), at(3, 3, 0));
}

// One manual omission a day for a number of days from 2023-06-01.
std::shared_ptr<TCompsiteBrokenRecords> dailyResult(int days)
{
    // With days = 0 there are no records and the span is empty, which gives a result without rows.
    // The records lie exactly one day apart at 08:00, so each falls on a day of its own.
    TManualBrokenRecArray m;
    const WallSeconds first = toWall(2023, 6, 1, 8, 0, 0);
    for (int d = 0; d < days; ++d)
        m.push_back(manual(first + d * kSecondsPerDay, "M1L01S01", "A   "));
    return std::make_shared<TCompsiteBrokenRecords>(m, TRobotBrokenRecArray{}, first,
                                                    first + days * kSecondsPerDay);
}

// One omission on each of rows spindles (a hundred per machine) on 2024-03-01: enough
// rows that counting and writing them takes a while.
std::shared_ptr<TCompsiteBrokenRecords> largeResult(int rows)
{
    TManualBrokenRecArray m;
    m.reserve(static_cast<size_t>(rows));
    const WallSeconds first = at(3, 1, 0);
    // Row i gets a spindle of its own: row 12345 becomes M0123L01S45. The time wraps after 86400
    // rows, so all rows stay on one day however many there are. Four digits are enough for 10000
    // machines, that is a million rows.
    for (int i = 0; i < rows; ++i)
        m.push_back(manual(first + i % kSecondsPerDay,
                           QStringLiteral("M%1L01S%2")
                               .arg(i / 100, 4, 10, QLatin1Char('0'))
                               .arg(i % 100, 2, 10, QLatin1Char('0')),
                           "A   "));
    return std::make_shared<TCompsiteBrokenRecords>(m, TRobotBrokenRecArray{}, first,
                                                    first + kSecondsPerDay);
}

// The displayed text of every cell of a table, row by row.
std::vector<QStringList> tableText(const AnalysisTableModel& model)
{
    std::vector<QStringList> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c)
            cells << model.index(r, c).data().toString();
        rows.push_back(cells);
    }
    return rows;
}

// The group keys from top to bottom as the table is sorted at the moment, which makes a sort order
// easy to compare.
QStringList groupColumn(const AnalysisTableModel& model)
{
    QStringList keys;
    for (int r = 0; r < model.rowCount(); ++r)
        keys << model.key(r);
    return keys;
}

// The window under test with its own settings file in a temporary folder. The order of the members
// matters: they are destroyed in reverse, so the checkers go before the window whose models they
// watch, the window before the config it refers to, and the folder last.
class AnalysisWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        config = std::make_unique<TAppConfig>(dir.filePath(QStringLiteral("t.cfg")), false);
        window = std::make_unique<AnalysisWindow>(*config, nullptr);
        // table() hands out const models while the checker takes a modifiable one, hence the cast.
        // The checkers stay attached during the test, so each reset and sort of the tables is
        // checked too.
        for (const AnalysisGroupBy by : kTableGroupings)
            checkers.push_back(std::make_unique<testsupport::ModelChecker>(
                const_cast<AnalysisTableModel*>(&window->table(by))));
    }

    // Waits until the window's analysis and export (they run in the background) have
    // ended.
    void settle()
    {
        // qWaitFor() runs the event loop while it waits, which lets the results of background work
        // reach the window; a plain sleep would block them. A timeout fails the test but does not
        // end it, because this is an EXPECT.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return !window->isAnalysing() && !window->isExporting(); }, 60000))
            << "the analysis or the export did not end";
    }

    QToolButton* button(const char* name) const
    {
        // Gives nullptr when no button has this object name; the callers use the pointer without a
        // check, so a renamed button crashes the test.
        return window->findChild<QToolButton*>(QString::fromLatin1(name));
    }

    // Reads a workbook back; fails the test when python or openpyxl is missing.
    void readBack(const QString& path, QJsonObject& out)
    {
#ifdef _WIN32
        // A Windows build has the workbook but not the build machine's python3 to read it.
        QFile workbook(path);
        ASSERT_TRUE(workbook.open(QIODevice::ReadOnly)) << path.toStdString();
        ASSERT_TRUE(workbook.read(4) == QByteArray("PK\x03\x04", 4)) << "not a workbook";
        Q_UNUSED(out);
        // The skip returns only from this helper. Callers therefore ask IsSkipped() afterwards and
        // return before they look at the JSON, which stays empty here.
        GTEST_SKIP() << "the workbook is read back by the build machine's python3 with openpyxl";
#endif
        // The ASSERT macros return from the function without a value, so it has to be void and
        // hands its result over in out. They end only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QFile::exists(kPython)) << "python3 with python3-openpyxl is needed";
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The checker prints sheet names and cells in Chinese and QJsonDocument reads UTF-8.
        // Without this setting Python would choose the encoding by the locale.
        env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
        p.setProcessEnvironment(env);
        p.start(kPython, {QStringLiteral(TESSAVO_ANALYSIS_XLSX_CHECKER), path});
        ASSERT_TRUE(p.waitForFinished(120000)) << "check_analysis_xlsx.py did not finish";
        const QByteArray err = p.readAllStandardError();
        // The exit code means something only after a normal exit, so this comes first. Code 3 is
        // checked on its own to tell a missing openpyxl from a workbook that could not be checked.
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
        ASSERT_NE(p.exitCode(), 3) << "python3-openpyxl is missing: " << err.toStdString();
        ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &parseError);
        ASSERT_EQ(parseError.error, QJsonParseError::NoError)
            << parseError.errorString().toStdString();
        out = doc.object();
    }

    QTemporaryDir dir;
    std::unique_ptr<TAppConfig> config;
    std::unique_ptr<AnalysisWindow> window;
    // Qt's model tester on the window's four tables.
    std::vector<std::unique_ptr<testsupport::ModelChecker>> checkers;
};

TEST_F(AnalysisWindowTest, TablesShowTheGroupsWorstFirst)
{
    const auto result = knownResult();
    window->setResult(result);
    settle();

    EXPECT_EQ(
        window->totalsText(),
        QStringLiteral("对比时段：2024-03-01 00:00 至 2024-03-03 00:00，共 16 行。"
                       "人工记录断线数 15，漏判 14 (93.3%)；机器人报告断线数 4，错判 3 (75.0%)。"));

    struct Case {
        AnalysisGroupBy by;
        std::vector<QStringList> rows;
    };
    // Columns: group, rows, manual breaks, omissions and their rate, robot breaks, misjudgements
    // and their rate, problems. Problems are omissions plus misjudgements: M3 has 1 + 2 = 3. The
    // position rows add up to 18 instead of 16, because two rows (M2L01S02 and M3L01S01) are
    // broken at two positions each.
    const Case cases[] = {
        {AnalysisGroupBy::Machine,
         {{"M4", "10", "10", "10", "100.0%", "0", "0", "0.0%", "10"},
          {"M3", "2", "1", "1", "100.0%", "2", "2", "100.0%", "3"},
          // Equal problems: ascending by machine.
          {"M1", "2", "1", "1", "100.0%", "1", "1", "100.0%", "2"},
          {"M2", "2", "3", "2", "66.7%", "1", "0", "0.0%", "2"}}},
        {AnalysisGroupBy::Robot,
         {{"无报告", "13", "14", "14", "100.0%", "0", "0", "0.0%", "14"},
          {"巡线车2", "2", "1", "0", "0.0%", "3", "2", "66.7%", "2"},
          {"巡线车1", "1", "0", "0", "0.0%", "1", "1", "100.0%", "1"}}},
        {AnalysisGroupBy::Position,
         {{"兔子嘴", "13", "12", "12", "100.0%", "1", "1", "100.0%", "13"},
          {"皮压辊", "3", "1", "1", "100.0%", "2", "2", "100.0%", "3"},
          {"导丝钩", "1", "1", "1", "100.0%", "0", "0", "0.0%", "1"},
          {"铝筒管", "1", "1", "0", "0.0%", "1", "0", "0.0%", "0"},
          {"其他", "0", "0", "0", "0.0%", "0", "0", "0.0%", "0"}}},
        {AnalysisGroupBy::Day,
         {{"2024-03-01", "12", "11", "11", "100.0%", "1", "1", "100.0%", "12"},
          {"2024-03-02", "4", "4", "3", "75.0%", "3", "2", "66.7%", "5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(groupingTitle(c.by).toStdString());
        EXPECT_EQ(tableText(window->table(c.by)), c.rows);
        // The header must show the order the table starts with, or the first click on a column
        // would act on a wrong indicator.
        const QHeaderView* header = window->tableView(c.by)->horizontalHeader();
        EXPECT_EQ(header->sortIndicatorSection(), acProblems);
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    }
    const AnalysisTableModel& machines = window->table(AnalysisGroupBy::Machine);
    EXPECT_EQ(machines.headerData(acGroup, Qt::Horizontal).toString(), QStringLiteral("分组"));
    EXPECT_EQ(machines.headerData(acProblems, Qt::Horizontal).toString(), QStringLiteral("问题数"));
    EXPECT_EQ(machines.index(0, acRows).data(Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight | Qt::AlignVCenter));
    // Row 3 is M2 with 2 omissions in 3 breaks. The value role gives the unrounded percentage,
    // 66.666..., while the cell shows "66.7%"; sorting and comparing need the number.
    EXPECT_DOUBLE_EQ(
        machines.index(3, acOmissionRate).data(AnalysisTableModel::ValueRole).toDouble(),
        200.0 / 3);
}

TEST_F(AnalysisWindowTest, HeadersSortByNumberNotText)
{
    const auto result = knownResult();
    window->setResult(result);
    settle();
    QTableView* view = window->tableView(AnalysisGroupBy::Machine);
    const AnalysisTableModel& model = window->table(AnalysisGroupBy::Machine);
    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList groups;
    };
    // The tied rows tell whether the tie rule holds in both directions. M1, M2 and M3 have 2 rows
    // each, and in descending order they still follow M4 as M1, M2, M3, not reversed.
    const Case cases[] = {
        // "10" rows would come first as text; ties stay ascending by machine.
        {acRows, Qt::AscendingOrder, {"M1", "M2", "M3", "M4"}},
        {acRows, Qt::DescendingOrder, {"M4", "M1", "M2", "M3"}},
        // "100.0%" before "66.7%" as text.
        {acOmissionRate, Qt::AscendingOrder, {"M2", "M1", "M3", "M4"}},
        {acMisjudgeRate, Qt::DescendingOrder, {"M1", "M3", "M2", "M4"}},
        {acManualBreaks, Qt::DescendingOrder, {"M4", "M2", "M1", "M3"}},
        {acGroup, Qt::DescendingOrder, {"M4", "M3", "M2", "M1"}},
        {acProblems, Qt::AscendingOrder, {"M1", "M2", "M3", "M4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        view->sortByColumn(c.column, c.order);
        EXPECT_EQ(groupColumn(model), c.groups);
    }

    // A header click sorts the clicked column; the selected group stays selected.
    view->selectRow(0);
    // The last sort above put M1 in row 0. Robot breaks are M3 2, M1 1, M2 1 and M4 0, so M1 moves
    // to row 1; a selection kept by row number would now point to M3.
    const QString selected = model.key(0);
    // Changing the indicator makes the view sort, which is what a click on the header does as
    // well.
    view->horizontalHeader()->setSortIndicator(acRobotBreaks, Qt::DescendingOrder);
    EXPECT_EQ(groupColumn(model), (QStringList{"M3", "M1", "M2", "M4"}));
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(model.key(rows.first().row()), selected);
}

TEST_F(AnalysisWindowTest, ChoosingAGroupAsksForItsRows)
{
    const auto result = knownResult();
    window->setResult(result);
    settle();
    QSignalSpy machines(window.get(), &AnalysisWindow::machineSelected);
    QSignalSpy robots(window.get(), &AnalysisWindow::robotSelected);
    QSignalSpy cleared(window.get(), &AnalysisWindow::groupFilterCleared);

    QTableView* machineView = window->tableView(AnalysisGroupBy::Machine);
    QTableView* robotView = window->tableView(AnalysisGroupBy::Robot);
    machineView->selectRow(1);  // M3 (worst first)
    ASSERT_EQ(machines.size(), 1);
    // takeFirst() empties the spy again, so the next size check counts only signals that came
    // after this one.
    EXPECT_EQ(machines.takeFirst().at(0).toString(), QStringLiteral("M3"));

    robotView->selectRow(0);
    ASSERT_EQ(robots.size(), 1);
    EXPECT_EQ(robots.takeFirst().at(0).toString(), QStringLiteral("无报告"));
    // One group at a time: the machine's choice went without a signal.
    EXPECT_FALSE(machineView->selectionModel()->hasSelection());
    // The robot table is sorted worst first: 无报告 with 14 problems, 巡线车2 with 2, 巡线车1 with 1. Row 2
    // is therefore 巡线车1.
    robotView->selectRow(2);
    ASSERT_EQ(robots.size(), 1);
    EXPECT_EQ(robots.takeFirst().at(0).toString(), QStringLiteral("巡线车1"));

    // Days and positions filter nothing.
    window->tableView(AnalysisGroupBy::Day)->selectRow(0);
    window->tableView(AnalysisGroupBy::Position)->selectRow(0);
    EXPECT_TRUE(machines.isEmpty());
    EXPECT_TRUE(robots.isEmpty());
    // Choosing a day or a position must also leave the chosen robot alone, since its filter still
    // applies.
    EXPECT_TRUE(robotView->selectionModel()->hasSelection());

    button("sbtShowAll")->click();
    EXPECT_EQ(cleared.size(), 1);
    // Clearing the selections must not look like a new choice: the button sends one
    // groupFilterCleared, and the two checks after the loop expect no machine or robot signal.
    for (const AnalysisGroupBy by : kTableGroupings)
        EXPECT_FALSE(window->tableView(by)->selectionModel()->hasSelection());
    EXPECT_TRUE(machines.isEmpty());
    EXPECT_TRUE(robots.isEmpty());
}

TEST_F(AnalysisWindowTest, NoResultShowsNothingAndForgetsTheResult)
{
    auto result = knownResult();
    window->setResult(result);
    settle();
    window->tableView(AnalysisGroupBy::Machine)->selectRow(0);
    // The window has to let go of the old result here. The test then drops its own pointer, so the
    // sorting below would touch freed rows if a table still referred to them.
    window->setResult(nullptr);
    result.reset();  // the page frees it

    EXPECT_EQ(window->totalsText(), QStringLiteral("没有对比结果。"));
    for (const AnalysisGroupBy by : kTableGroupings) {
        EXPECT_EQ(window->table(by).rowCount(), 0);
        EXPECT_FALSE(window->tableView(by)->selectionModel()->hasSelection());
        window->tableView(by)->sortByColumn(acRows, Qt::AscendingOrder);
    }
    EXPECT_EQ(window->chart().dayCount(), 0);
    EXPECT_FALSE(button("sbtExportExcel")->isEnabled());

    testsupport::PrompterGuard prompter;
    // Called directly because the button is disabled, and click() does nothing on a disabled
    // button. The handler has to answer for itself: it gives a message and does not ask for a file
    // name.
    window->sbtExportExcelClick();
    EXPECT_EQ(prompter->infos, QStringList{QStringLiteral("没有数据需要导出")});
    EXPECT_TRUE(prompter->saveRequests.empty());
}

// The value labels of a short chart (the window's split gives it little height) stand apart,
// so the chart draws each one whole instead of "…"; a tall one gets the full scale.
TEST_F(AnalysisWindowTest, ChartValueLabelsFitTheChartsHeight)
{
    window->setResult(knownResult());
    window->show();
    auto* view = window->findChild<DailyChartView*>(QStringLiteral("chDaily"));
    ASSERT_NE(view, nullptr);
    const DailyChartView& chart = *view;
    // The heights run from cramped to roomy; the number of ticks has to follow the height of the
    // plot, not the data, which stay the same.
    for (const int height : {160, 240, 480}) {
        SCOPED_TRACE(height);
        view->setFixedHeight(height);
        settle();
        const qreal plot = chart.chart()->plotArea().height();
        const auto* counts = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).value(0));
        ASSERT_NE(counts, nullptr);
        const int ticks = counts->tickCount();
        ASSERT_GE(ticks, 2);
        // n ticks leave n - 1 gaps: 6 ticks on a plot of 200 pixels stand 40 apart. Each gap must
        // hold one and a half lines of the chart's font.
        const qreal apart = plot / (ticks - 1);
        EXPECT_GE(apart, chart.fontMetrics().height() * 1.5)
            << "plot " << plot << ", ticks " << ticks;
        if (height == 480) {
            EXPECT_EQ(ticks, 6);
        }
        // All vertical axes start at 0 and have the same number of ticks, so their labels stand at
        // the same heights and one set of grid lines serves them all.
        for (QAbstractAxis* axis : chart.chart()->axes(Qt::Vertical)) {
            const auto* values = qobject_cast<QValueAxis*>(axis);
            ASSERT_NE(values, nullptr);
            EXPECT_EQ(values->min(), 0);
            EXPECT_EQ(values->tickCount(), ticks);
        }
    }
    window->hide();
}

TEST_F(AnalysisWindowTest, ChartHasOneCategoryPerDay)
{
    window->resize(900, 600);
    window->show();
    // These are the edge cases: no day, a single day, the two days of knownResult(), and a year
    // with more days than there is room for labels.
    for (const int days : {0, 1, 2, 366}) {
        SCOPED_TRACE(days);
        const auto result = days == 2 ? knownResult() : dailyResult(days);
        window->setResult(result);
        settle();
        const DailyChartView& chart = window->chart();
        EXPECT_EQ(chart.dayCount(), days);
        EXPECT_EQ(window->table(AnalysisGroupBy::Day).rowCount(), days);

        // The bar series has to be the first one in the chart. It holds two sets with one value
        // per day each; thinning applies to the labels, not to the bars.
        const auto* bars = qobject_cast<QBarSeries*>(chart.chart()->series().value(0));
        ASSERT_NE(bars, nullptr);
        ASSERT_EQ(bars->barSets().size(), 2);
        EXPECT_EQ(bars->barSets()[0]->count(), days);
        EXPECT_EQ(bars->barSets()[1]->count(), days);

        const QStringList labels = chart.dayLabels();
        if (days == 0) {
            EXPECT_TRUE(labels.isEmpty());
        } else if (days <= 2) {
            EXPECT_EQ(labels.size(), days);
            EXPECT_EQ(labels.first(),
                      days == 2 ? QStringLiteral("03-01") : QStringLiteral("06-01"));
        } else {
            // Thinned to what fits, every label distinct, the first day labelled.
            EXPECT_GE(labels.size(), 5);
            // 900 / 40 = 22: the window is 900 pixels wide, and a label may not get less than 40
            // of them.
            EXPECT_LE(labels.size(), 900 / 40);
            // The labels show month and day without the year. 366 days from 2023-06-01 end on
            // 2024-05-31, because that span contains February 29, so no month and day comes twice.
            EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
            EXPECT_EQ(labels.first(), QStringLiteral("06-01"));
        }
        // Empties the window between rounds, so each number of days is built up from nothing and
        // not from the previous chart.
        window->setResult(nullptr);
    }
    window->hide();
}

TEST_F(AnalysisWindowTest, EscapeClosesTheWindowAlsoFromATable)
{
    window->show();
    QTableView* machines = window->tableView(AnalysisGroupBy::Machine);
    machines->setFocus();
    // The key goes to the table, not to the window: a focused table sees Escape first and must not
    // keep it for itself.
    QTest::keyClick(machines, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(AnalysisWindowTest, RemembersItsSize)
{
    window->resize(710, 480);
    window->show();
    // Hiding is enough to store the geometry; the check on the next line runs before the window is
    // destroyed.
    window->hide();
    EXPECT_FALSE(config->GetValue(QStringLiteral("AnalysisWindowGeometry")).isEmpty());
    window.reset();

    // Uses the same config object as the first window, so the size can only have come through the
    // stored value.
    AnalysisWindow again(*config, nullptr);
    EXPECT_EQ(again.size(), QSize(710, 480));
    EXPECT_TRUE(again.windowFlags() & Qt::Window);
    EXPECT_EQ(again.objectName(), QStringLiteral("fmAnalysis"));
    EXPECT_EQ(again.windowTitle(), QStringLiteral("统计分析"));
}

// --- the workbook ---------------------------------------------------------------------------

QJsonArray sheetRows(const QJsonObject& book, const QString& sheet)
{
    // A sheet that does not exist gives an empty array instead of an error, because toObject() and
    // toArray() return empty values for anything else. A misspelt name therefore shows up as a
    // wrong row count.
    return book["sheets"].toObject()[sheet].toObject()["rows"].toArray();
}

QJsonObject cell(const QJsonObject& book, const QString& sheet, int row, int column)
{
    // Rows and columns count from 0, and row 0 holds the headings, so the first group is in row 1.
    // The cell must exist: indexing a JSON array beyond its end is not allowed, so sizes are
    // checked first where they may differ.
    return sheetRows(book, sheet)[row].toArray()[column].toObject();
}

TEST_F(AnalysisWindowTest, ExportWritesTheWorkbook)
{
    const auto result = knownResult();
    window->setResult(result);
    settle();
    const QString path = dir.filePath(QStringLiteral("分析.xlsx"));
    {
        testsupport::PrompterGuard prompter;
        // The answer has to be in place before the click, because the file name is asked for at
        // once and the export then runs in the background.
        prompter->saveAnswers = {path};
        button("sbtExportExcel")->click();
        settle();
        ASSERT_EQ(prompter->saveRequests.size(), 1u);
        // The proposed name carries the first and last day of the compared span, 2024-03-01 00:00
        // to 2024-03-03 00:00, and not the last day that has rows.
        EXPECT_EQ(prompter->saveRequests[0].proposedName,
                  QStringLiteral("断线对比统计分析-20240301-20240303.xlsx"));
        EXPECT_EQ(prompter->saveRequests[0].defaultSuffix, QStringLiteral("xlsx"));
        EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();
        EXPECT_EQ(prompter->opened, QStringList{path});
    }
    QJsonObject book;
    ASSERT_NO_FATAL_FAILURE(readBack(path, book));
    if (IsSkipped())
        return;

    EXPECT_EQ(book["sheetNames"].toArray(),
              QJsonArray({"按日", "按机台", "按位置", "按巡线车", "对比结果", "图表"}));

    // Headings, then the groups worst first, real numbers and percentages.
    QJsonArray heading;
    for (int c = 0; c < acColumnCount; ++c)
        heading << cell(book, "按机台", 0, c)["value"];
    EXPECT_EQ(heading, QJsonArray({"分组", "行数", "人工记录断线数", "漏判", "漏判率",
                                   "机器人报告断线数", "错判", "错判率", "问题数"}));
    // One heading row and the four machines.
    EXPECT_EQ(sheetRows(book, "按机台").size(), 5);
    EXPECT_EQ(cell(book, "按机台", 1, acGroup)["value"], "M4");
    EXPECT_EQ(cell(book, "按机台", 4, acGroup)["value"], "M2");
    const QJsonObject rate = cell(book, "按机台", 4, acOmissionRate);
    EXPECT_EQ(rate["type"], "number");
    // The workbook stores the fraction 2/3 and leaves it to the format "0.0%" to show 66.7%. The
    // table model's ValueRole gives the same rate as 66.666..., so one of the two has to be
    // converted by a factor of 100.
    EXPECT_NEAR(rate["value"].toDouble(), 2.0 / 3, 1e-12);
    EXPECT_EQ(rate["format"], "0.0%");
    EXPECT_EQ(cell(book, "按机台", 4, acManualBreaks)["value"].toDouble(), 3);
    EXPECT_EQ(cell(book, "按巡线车", 1, acGroup)["value"], "无报告");
    EXPECT_EQ(cell(book, "按巡线车", 1, acProblems)["value"].toDouble(), 14);
    EXPECT_EQ(cell(book, "按位置", 5, acGroup)["value"], "其他");
    // Days by date, as dates.
    EXPECT_EQ(cell(book, "按日", 1, acGroup)["type"], "datetime");
    EXPECT_EQ(cell(book, "按日", 1, acGroup)["value"], "2024-03-01 00:00:00");
    // Row 2 is 2024-03-02, with 2 misjudgements in 3 reported breaks.
    EXPECT_NEAR(cell(book, "按日", 2, acMisjudgeRate)["value"].toDouble(), 2.0 / 3, 1e-12);

    // Every row of the result, in its order, as the page lists it.
    const QJsonArray rows = sheetRows(book, "对比结果");
    ASSERT_EQ(rows.size(), 1 + result->Count());
    QJsonArray rowHeading;
    for (const QJsonValue& c : rows[0].toArray())
        rowHeading << c.toObject()["value"];
    EXPECT_EQ(rowHeading, QJsonArray({"锭位", "巡线车报告时间", "人工记录时间", "报告编号",
                                      "巡线车", "兔子嘴", "皮压辊", "铝筒管", "导丝钩"}));
    for (int i = 0; i < result->Count(); ++i) {
        SCOPED_TRACE(i);
        const QJsonArray row = rows[i + 1].toArray();
        EXPECT_EQ(row[0].toObject()["value"].toString(), result->rowSpindleId(i));
        // Only the first four slots have columns here, starting at column 5; the fifth slot, 其他,
        // is not written to this sheet.
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ(row[5 + slot].toObject()["value"].toString(), result->rowStateText(i, slot));
        // The one row with both a report and a record has both times filled. Its break is at slot
        // 2, so the agreement stands in column 5 + 2 = 7.
        if (result->rowSpindleId(i) == QStringLiteral("M2L01S01")) {  // the confirmed pair
            EXPECT_EQ(row[1].toObject()["type"], "datetime");
            EXPECT_EQ(row[1].toObject()["value"], "2024-03-02 10:00:00");
            EXPECT_EQ(row[2].toObject()["value"], "2024-03-02 11:00:00");
            EXPECT_EQ(row[3].toObject()["value"].toDouble(), 502);
            EXPECT_EQ(row[4].toObject()["value"], "巡线车2");
            EXPECT_EQ(row[7].toObject()["value"], "一致");
        }
        // Without a report the cells stay blank; a 0 or an empty text would be taken for a value
        // when the sheet is filtered or sorted.
        if (!result->rowHasRobot(i)) {
            EXPECT_EQ(row[1].toObject()["type"], "blank");
            EXPECT_EQ(row[3].toObject()["type"], "blank");
        }
    }

    // The daily figures and their charts.
    const QJsonArray chartRows = sheetRows(book, "图表");
    // A heading and one row for each of the two days. Column 1 holds the omissions and column 2
    // the misjudgements, 3 and 2 on the second day.
    ASSERT_EQ(chartRows.size(), 3);
    EXPECT_EQ(cell(book, "图表", 2, 0)["value"], "2024-03-02 00:00:00");
    EXPECT_EQ(cell(book, "图表", 2, 1)["value"].toDouble(), 3);
    EXPECT_EQ(cell(book, "图表", 2, 2)["value"].toDouble(), 2);
    EXPECT_EQ(cell(book, "图表", 2, 3)["format"], "0.0%");
    const QJsonArray charts = book["sheets"].toObject()["图表"].toObject()["charts"].toArray();
    ASSERT_EQ(charts.size(), 2);
    EXPECT_EQ(charts[0].toObject()["type"], "barChart");
    // The references cover rows 2 to 3, just the two days. The bars use the counts in B and C, the
    // lines the rates in D and E. A range that included row 1 would plot the heading.
    EXPECT_EQ(charts[0].toObject()["series"], QJsonArray({"'图表'!$B$2:$B$3", "'图表'!$C$2:$C$3"}));
    EXPECT_EQ(charts[1].toObject()["type"], "lineChart");
    EXPECT_EQ(charts[1].toObject()["series"], QJsonArray({"'图表'!$D$2:$D$3", "'图表'!$E$2:$E$3"}));
}

TEST_F(AnalysisWindowTest, RowsContinueOnFurtherSheets)
{
    const auto result = knownResult();
    const QString path = dir.filePath(QStringLiteral("split.xlsx"));
    // The last argument limits the data rows per sheet; the heading is not counted. 16 rows with a
    // limit of 5 make sheets of 5, 5, 5 and 1, where the first has no number and the next ones
    // count from 2.
    writeAnalysisWorkbook(path, *result, analyseAll(*result), 5);
    QJsonObject book;
    ASSERT_NO_FATAL_FAILURE(readBack(path, book));
    if (IsSkipped())
        return;
    EXPECT_EQ(book["sheetNames"].toArray(),
              QJsonArray({"按日", "按机台", "按位置", "按巡线车", "对比结果", "对比结果2",
                          "对比结果3", "对比结果4", "图表"}));
    const int sizes[] = {5, 5, 5, 1};
    // Runs on across the sheets, so the rows have to continue exactly where the previous sheet
    // ended, with none lost or repeated.
    int i = 0;
    for (int s = 0; s < 4; ++s) {
        const QString sheet =
            s ? QStringLiteral("对比结果%1").arg(s + 1) : QStringLiteral("对比结果");
        const QJsonArray rows = sheetRows(book, sheet);
        ASSERT_EQ(rows.size(), 1 + sizes[s]) << sheet.toStdString();
        EXPECT_EQ(rows[0].toArray()[0].toObject()["value"], "锭位");
        for (int r = 1; r < rows.size(); ++r, ++i)
            EXPECT_EQ(rows[r].toArray()[0].toObject()["value"].toString(), result->rowSpindleId(i));
    }
}

TEST_F(AnalysisWindowTest, EmptyResultStillMakesAWorkbook)
{
    const auto result = dailyResult(0);
    const QString path = dir.filePath(QStringLiteral("empty.xlsx"));
    writeAnalysisWorkbook(path, *result, analyseAll(*result));
    QJsonObject book;
    ASSERT_NO_FATAL_FAILURE(readBack(path, book));
    if (IsSkipped())
        return;
    EXPECT_EQ(book["sheetNames"].toArray(),
              QJsonArray({"按日", "按机台", "按位置", "按巡线车", "对比结果", "图表"}));
    // Only the heading. The sheet is written even without rows, so the workbook has the same
    // sheets as a full one.
    EXPECT_EQ(sheetRows(book, "对比结果").size(), 1);
    EXPECT_EQ(sheetRows(book, "按位置").size(), 6);  // the five positions are always there
}

TEST_F(AnalysisWindowTest, FailedExportShowsTheErrorAndLeavesNoFile)
{
    const auto result = knownResult();
    window->setResult(result);
    settle();
    // A folder that already bears the chosen name makes saving fail at the target itself; the
    // second path fails because its parent folder does not exist.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.xlsx")));
    const QString intoFolder = dir.filePath(QStringLiteral("folder.xlsx"));
    const QString missingFolder = dir.filePath(QStringLiteral("missing/a.xlsx"));
    for (const QString& path : {intoFolder, missingFolder}) {
        SCOPED_TRACE(path.toStdString());
        // A new guard for each path, so the error count of 1 covers this export alone.
        testsupport::PrompterGuard prompter;
        prompter->saveAnswers = {path};
        window->sbtExportExcelClick();
        settle();
        ASSERT_EQ(prompter->errors.size(), 1);
        EXPECT_TRUE(prompter->errors.first().startsWith(
            QStringLiteral("无法保存文件“%1”").arg(QDir::toNativeSeparators(path))))
            << prompter->errors.first().toStdString();
        EXPECT_TRUE(prompter->opened.isEmpty());
    }
    // The folder in the way must be neither replaced nor filled, and no partial file may be left
    // next to it. The listing covers the whole temporary folder, so it also shows that the
    // settings file has not been written yet.
    EXPECT_TRUE(QFileInfo(intoFolder).isDir());
    EXPECT_EQ(QDir(intoFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
    // A failed export must not leave a wait cursor set for the whole application.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// --- work in the background ---------------------------------------------------------------

TEST_F(AnalysisWindowTest, TheAnalysisRunsInTheBackgroundShowsItsProgressAndCanBeCancelled)
{
    // The window has to be shown first: isVisible() is true for a child only while its window is
    // visible, so the checks on the bar and the cancel button depend on it.
    window->show();
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("pbWork"));
    ASSERT_NE(bar, nullptr);
    // Large enough that the count is still running when the next lines look at the window; with a
    // few rows it could end before they do.
    const auto result = largeResult(200000);

    // setResult returns at once: the rows are counted elsewhere, the window says so.
    window->setResult(result);
    EXPECT_TRUE(window->isAnalysing());
    EXPECT_EQ(window->totalsText(), QStringLiteral("正在统计分析…"));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->format(), QStringLiteral("正在分析… %p%"));
    EXPECT_TRUE(button("sbtCancelWork")->isVisible());
    EXPECT_FALSE(button("sbtExportExcel")->isEnabled());
    EXPECT_EQ(window->cursor().shape(), Qt::BusyCursor);

    button("sbtCancelWork")->click();
    // The window stops being busy within the click itself, without waiting for the background work
    // to wind down.
    EXPECT_FALSE(window->isAnalysing());
    EXPECT_EQ(window->totalsText(), QStringLiteral("统计分析已取消。"));
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(button("sbtCancelWork")->isHidden());
    EXPECT_FALSE(button("sbtExportExcel")->isEnabled());
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    settle();
    // Work that was already under way when it was cancelled must not deliver its rows afterwards.
    EXPECT_EQ(window->table(AnalysisGroupBy::Machine).rowCount(), 0);

    // Shown again, it analyses again, and the bar follows the rows counted.
    int most = 0;
    QObject::connect(bar, &QProgressBar::valueChanged,
                     [&most](int v) { most = std::max(most, v); });
    // Connected before the window is shown again, because showing it starts the analysis. The
    // result was kept when the first run was cancelled, so setResult() is not needed again.
    QSignalSpy analysed(window.get(), &AnalysisWindow::analysed);
    window->hide();
    window->show();
    EXPECT_TRUE(window->isAnalysing());
    settle();
    EXPECT_EQ(analysed.size(), 1);
    EXPECT_GT(most, 0);
    EXPECT_LE(most, bar->maximum());
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(window->totalsText().startsWith(QStringLiteral("对比时段：2024-03-01 00:00")))
        << window->totalsText().toStdString();
    // 200000 rows with a hundred per machine make 2000 machines, all of them on one day.
    EXPECT_EQ(window->table(AnalysisGroupBy::Machine).rowCount(), 2000);
    EXPECT_EQ(window->table(AnalysisGroupBy::Day).rowCount(), 1);
    EXPECT_TRUE(button("sbtExportExcel")->isEnabled());
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(AnalysisWindowTest, AnotherResultReplacesTheAnalysisStillRunning)
{
    const auto large = largeResult(200000);
    window->setResult(large);
    const auto known = knownResult();
    // Set without waiting in between, so the first analysis is still under way when its result is
    // replaced.
    window->setResult(known);
    settle();
    // Only the second result's analysis shows, however the first one ended.
    EXPECT_EQ(window->table(AnalysisGroupBy::Machine).rowCount(), 4);
    EXPECT_TRUE(window->totalsText().contains(QStringLiteral("共 16 行")))
        << window->totalsText().toStdString();
}

TEST_F(AnalysisWindowTest, TheExportRunsInTheBackgroundWithItsProgress)
{
    window->show();
    const auto result = largeResult(200000);
    window->setResult(result);
    settle();
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("pbWork"));
    int most = 0;
    QObject::connect(bar, &QProgressBar::valueChanged,
                     [&most](int v) { most = std::max(most, v); });
    const QString path = dir.filePath(QStringLiteral("大.xlsx"));
    // The guard has to live until settle() is done, because the finished workbook is opened
    // through the prompter only at the end of the export.
    testsupport::PrompterGuard prompter;
    prompter->saveAnswers = {path};
    QSignalSpy ended(window.get(), &AnalysisWindow::exportEnded);
    button("sbtExportExcel")->click();
    EXPECT_TRUE(window->isExporting());
    EXPECT_FALSE(button("sbtExportExcel")->isEnabled());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->format(), QStringLiteral("正在导出… %p%"));
    // The file must not be opened while it is still being written.
    EXPECT_TRUE(prompter->opened.isEmpty());
    settle();
    // One signal per export, sent after success here and after a cancel in the next test.
    EXPECT_EQ(ended.size(), 1);
    EXPECT_GT(most, 0);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(button("sbtExportExcel")->isEnabled());
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();
    EXPECT_EQ(prompter->opened, QStringList{path});
    EXPECT_GT(QFileInfo(path).size(), 0);
}

TEST_F(AnalysisWindowTest, ACancelledExportLeavesNoFile)
{
    const auto result = largeResult(200000);
    window->setResult(result);
    settle();
    const QString path = dir.filePath(QStringLiteral("取消.xlsx"));
    {
        testsupport::PrompterGuard prompter;
        prompter->saveAnswers = {path};
        QSignalSpy ended(window.get(), &AnalysisWindow::exportEnded);
        button("sbtExportExcel")->click();
        ASSERT_TRUE(window->isExporting());
        button("sbtCancelWork")->click();
        // The cancel ends the export for the window at once, and the signal has already come when
        // click() returns.
        EXPECT_EQ(ended.size(), 1);
        EXPECT_FALSE(window->isExporting());
        EXPECT_TRUE(button("sbtExportExcel")->isEnabled());
        // Delivers whatever the stopped export may still have queued; a late message must neither
        // show an error nor open the file.
        QCoreApplication::processEvents();
        EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();
        EXPECT_TRUE(prompter->opened.isEmpty());
    }
    // The window waits for the stopped export as it goes: nothing of it stays.
    checkers.clear();
    window.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
    // The pattern also matches names that continue after ".xlsx", and hidden files are listed too,
    // so a temporary file written beside the target would be noticed.
    EXPECT_EQ(
        QDir(dir.path())
            .entryList({QStringLiteral("*.xlsx*")}, QDir::Files | QDir::Hidden | QDir::System),
        QStringList{});
}

}  // namespace
