/*
 * Writes a comparison result and its analyses into one workbook. writeAnalysisWorkbook hands
 * xlsx::saveWorkbook a callback that adds the sheets in turn: a table for each grouping, the
 * result rows, then the daily figures with their charts. The sheets are filled through SheetWriter
 * with one shared set of Formats. The workbook is in constant-memory mode, where a row can no
 * longer be changed once a later one is begun, so each sheet must be written from top to bottom.
 */
#include "compare/analysis_xlsx.h"

#include <xlsxwriter.h>

#include <QDate>
#include <algorithm>

#include "core/background_task.h"
#include "core/xlsx_file.h"

namespace tessavo::compare {

using xlsx::check;
using xlsx::made;

namespace {

// Day 1 of the spreadsheet's calendar is 1900-01-01, counted from 1899-12-30 so that
// its phantom 1900-02-29 is skipped for every date from 1900-03-01 on.
const WallSeconds kSerialOrigin = QDate(1899, 12, 30).toJulianDay() * kSecondsPerDay;
// The first day whose serial agrees with the spreadsheet's, 61. The same subtraction gives 60 for
// 1900-02-28, which is the serial of the phantom day.
const WallSeconds kFirstExactSerialDay = QDate(1900, 3, 1).toJulianDay() * kSecondsPerDay;
// Exclusive: the last day a spreadsheet can show is 9999-12-31.
const WallSeconds kEndOfCalendar = QDate(10000, 1, 1).toJulianDay() * kSecondsPerDay;

constexpr const char* kFont = "Microsoft YaHei";

// Rows written between two looks at the control (a cancel, the progress); the rows take
// this share of the whole, writing the file the rest.
constexpr int kProgressRows = 1 << 12;
constexpr double kRowsShare = 0.9;

// The cell formats of the workbook, created once.
struct Formats {
    // The workbook owns the formats; these pointers are not freed here and end with it.
    lxw_format* heading;
    lxw_format* text;
    lxw_format* count;
    lxw_format* rate;
    lxw_format* date;
    lxw_format* dateTime;

    explicit Formats(lxw_workbook* wb)
        : heading(make(wb)),
          text(make(wb)),
          count(make(wb)),
          rate(make(wb)),
          date(make(wb)),
          dateTime(make(wb))
    {
        format_set_bold(heading);
        format_set_align(heading, LXW_ALIGN_CENTER);
        format_set_bg_color(heading, 0xDDEBF7);
        format_set_border(heading, LXW_BORDER_THIN);
        format_set_num_format(count, "0");
        // This format multiplies by 100 for display, so the cells must hold fractions: 0.125 shows
        // as 12.5%.
        format_set_num_format(rate, "0.0%");
        // The backslashes make the separators literal characters of the format.
        format_set_num_format(date, "yyyy\\-mm\\-dd");
        format_set_num_format(dateTime, "yyyy\\-mm\\-dd\\ hh:mm");
    }

private:
    static lxw_format* make(lxw_workbook* wb)
    {
        lxw_format* f = made(workbook_add_format(wb));
        format_set_font_name(f, kFont);
        format_set_font_size(f, 10);
        return f;
    }
};

// The bytes live only to the end of the calling expression when used as a temporary: pass
// constData() straight into a call and do not keep the pointer.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Fills one worksheet row by row, as the workbook's constant-memory mode requires.
class SheetWriter {
public:
    SheetWriter(lxw_workbook* wb, const Formats& formats, const QString& name)
        : m_ws(made(workbook_add_worksheet(wb, utf8(name).constData()))), m_formats(formats)
    {
    }

    lxw_worksheet* sheet() const { return m_ws; }

    // Fills row 0, so it has to run before any data row. widths needs an entry for each title, as
    // it is read without a bounds check.
    void headings(const std::vector<QString>& titles, const std::vector<double>& widths)
    {
        for (size_t c = 0; c < titles.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            check(worksheet_set_column(m_ws, col, col, widths[c], nullptr));
            check(worksheet_write_string(m_ws, 0, col, utf8(titles[c]).constData(),
                                         m_formats.heading));
        }
        worksheet_freeze_panes(m_ws, 1, 0);
    }

    void text(lxw_row_t row, lxw_col_t col, const QString& value)
    {
        // An empty value writes no cell at all.
        if (!value.isEmpty())
            check(worksheet_write_string(m_ws, row, col, utf8(value).constData(), m_formats.text));
    }
    void number(lxw_row_t row, lxw_col_t col, double value, lxw_format* format)
    {
        check(worksheet_write_number(m_ws, row, col, value, format));
    }
    // A date-time as a spreadsheet serial; as text where its calendar cannot show it.
    void time(lxw_row_t row, lxw_col_t col, WallSeconds t, lxw_format* format)
    {
        if (t < kFirstExactSerialDay || t >= kEndOfCalendar) {
            text(row, col, formatWallMinutes(t));
            return;
        }
        // Whole days since the origin with the time of day as the fraction: noon on 1900-03-01
        // gives 61.5. The cast comes before the division, which would otherwise drop the time.
        number(row, col, static_cast<double>(t - kSerialOrigin) / kSecondsPerDay, format);
    }

private:
    lxw_worksheet* m_ws;
    // Held by reference: the Formats must outlive the writer.
    const Formats& m_formats;
};

// Midnight of a day group's key, such as "2024-03-05", in the same count of seconds as
// kSerialOrigin, so that time() can subtract the two.
WallSeconds dayStart(const QString& dayKey)
{
    return QDate::fromString(dayKey, QStringLiteral("yyyy-MM-dd")).toJulianDay() * kSecondsPerDay;
}

void writeTable(lxw_workbook* wb, const Formats& f, const Analysis& analysis)
{
    SheetWriter sheet(wb, f, groupingTitle(analysis.by));
    std::vector<QString> titles;
    std::vector<double> widths;
    for (int c = 0; c < acColumnCount; ++c) {
        titles.push_back(analysisColumnTitle(c));
        // Two units for each character of the title, since Chinese characters are about twice as
        // wide as digits: a title of three gets 12.
        widths.push_back(c == acGroup ? 14.0 : 6.0 + 2.0 * analysisColumnTitle(c).size());
    }
    sheet.headings(titles, widths);

    // Days keep the analysis's order, so that the dates run on; the other groupings start with the
    // worst group. The pointers refer into the analysis, nothing is copied.
    std::vector<const AnalysisGroup*> groups;
    if (analysis.by == AnalysisGroupBy::Day)
        for (const AnalysisGroup& g : analysis.groups)
            groups.push_back(&g);
    else
        groups = worstFirst(analysis);

    lxw_row_t row = 1;
    for (const AnalysisGroup* g : groups) {
        if (analysis.by == AnalysisGroupBy::Day)
            sheet.time(row, acGroup, dayStart(g->key), f.date);
        else
            sheet.text(row, acGroup, g->key);
        for (int c = acRows; c < acColumnCount; ++c) {
            const double value = analysisNumber(g->counts, c);
            // Rates arrive in percent and are stored as fractions for the "0.0%" format: 12.5
            // becomes 0.125.
            sheet.number(row, static_cast<lxw_col_t>(c), isRateColumn(c) ? value / 100 : value,
                         isRateColumn(c) ? f.rate : f.count);
        }
        ++row;
    }
}

// Every row of the result as the comparison page lists it, with the report's number
// and robot, on as many sheets as the rows need.
void writeRows(lxw_workbook* wb, const Formats& f, const TCompsiteBrokenRecords& result,
               int sheetRows, TaskControl* control)
{
    const std::vector<QString> titles = {
        QStringLiteral("锭位"),         QStringLiteral("巡线车报告时间"),
        QStringLiteral("人工记录时间"), QStringLiteral("报告编号"),
        QStringLiteral("巡线车"),       QStringLiteral("兔子嘴"),
        QStringLiteral("皮压辊"),       QStringLiteral("铝筒管"),
        QStringLiteral("导丝钩")};
    const std::vector<double> widths = {14, 17, 17, 12, 10, 16, 16, 16, 16};
    constexpr int kPosColumn = 5;

    const int n = result.Count();
    // Rounds up: 2500 rows at 1000 a sheet give 3499 / 1000 = 3. Without rows, one sheet with only
    // headings remains. sheetRows must be at least 1, which the caller ensures.
    const int sheets = std::max(1, (n + sheetRows - 1) / sheetRows);
    int i = 0;
    for (int s = 0; s < sheets; ++s) {
        const QString name =
            s == 0 ? QStringLiteral("对比结果") : QStringLiteral("对比结果%1").arg(s + 1);
        SheetWriter sheet(wb, f, name);
        sheet.headings(titles, widths);
        const int end = std::min(n, i + sheetRows);
        // i runs on through all sheets, while row starts again below the headings of each.
        for (lxw_row_t row = 1; i < end; ++i, ++row) {
            // Also true at i = 0, so a cancel made earlier is noticed before the first row. n is
            // at least 1 inside this loop, so the division below is defined.
            if (control && i % kProgressRows == 0) {
                control->throwIfCancelled();
                control->setProgress(kRowsShare * i / n, i);
            }
            sheet.text(row, 0, result.rowSpindleId(i));
            if (result.rowHasRobot(i)) {
                sheet.time(row, 1, result.rowReportTime(i), f.dateTime);
                sheet.number(row, 3, static_cast<double>(result.rowReportId(i)), f.count);
                sheet.text(row, 4, result.rowRobotName(i));
            }
            // Column 2 may follow 3 and 4: constant memory fixes the order of rows, not of the
            // cells within the current row.
            if (result.rowHasManual(i))
                sheet.time(row, 2, result.rowRecTime(i), f.dateTime);
            // Slot 0 goes to column 5; the last slot index is left out and has no column.
            for (int slot = 0; slot < kSlotCount - 1; ++slot)
                sheet.text(row, static_cast<lxw_col_t>(kPosColumn + slot),
                           result.rowStateText(i, slot));
        }
    }
}

// Charts two neighbouring columns, firstColumn and the next, against the dates in column 0. Row 0
// names the series and rows 1 to lastRow hold the data. The caller still has to insert the chart
// into a sheet.
lxw_chart* dailyChart(lxw_workbook* wb, uint8_t type, const char* title, lxw_col_t firstColumn,
                      lxw_row_t lastRow)
{
    // Must stay equal to the sheet name in writeChartSheet, because the series find their cells by
    // it.
    static const char* const kSheet = "图表";
    lxw_chart* chart = made(workbook_add_chart(wb, type));
    chart_title_set_name(chart, title);
    for (lxw_col_t col = firstColumn; col < firstColumn + 2; ++col) {
        lxw_chart_series* series = made(chart_add_series(chart, nullptr, nullptr));
        chart_series_set_categories(series, kSheet, 1, 0, lastRow, 0);
        chart_series_set_values(series, kSheet, 1, col, lastRow, col);
        chart_series_set_name_range(series, kSheet, 0, col);
    }
    chart_axis_set_num_format(chart->x_axis, "mm\\-dd");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    return chart;
}

// The daily figures and two charts of them: the counts as columns, the rates as lines.
// (The library's charts have no second value axis to put both on one chart.)
void writeChartSheet(lxw_workbook* wb, const Formats& f, const Analysis& byDay)
{
    SheetWriter sheet(wb, f, QStringLiteral("图表"));
    sheet.headings({QStringLiteral("日期"), analysisColumnTitle(acOmissions),
                    analysisColumnTitle(acMisjudgements), analysisColumnTitle(acOmissionRate),
                    analysisColumnTitle(acMisjudgeRate)},
                   {12, 8, 8, 9, 9});
    lxw_row_t row = 1;
    for (const AnalysisGroup& g : byDay.groups) {
        sheet.time(row, 0, dayStart(g.key), f.date);
        sheet.number(row, 1, analysisNumber(g.counts, acOmissions), f.count);
        sheet.number(row, 2, analysisNumber(g.counts, acMisjudgements), f.count);
        sheet.number(row, 3, g.counts.omissionRate() / 100, f.rate);
        sheet.number(row, 4, g.counts.misjudgeRate() / 100, f.rate);
        ++row;
    }
    if (byDay.groups.empty())
        return;  // a chart needs data

    // row is one past the data by now: three days fill rows 1 to 3 and leave it at 4.
    const lxw_row_t lastRow = row - 1;
    lxw_chart* counts = dailyChart(wb, LXW_CHART_COLUMN, "每日漏判、错判数", 1, lastRow);
    chart_axis_set_num_format(counts->y_axis, "0");
    // From column 3 on, thus the two rates; the chart above takes the counts in columns 1 and 2.
    lxw_chart* rates = dailyChart(wb, LXW_CHART_LINE, "每日漏判率、错判率", 3, lastRow);
    chart_axis_set_num_format(rates->y_axis, "0.0%");

    lxw_chart_options placement{};
    placement.x_scale = 2.0;
    placement.y_scale = 1.3;
    check(worksheet_insert_chart_opt(sheet.sheet(), 1, 6, counts, &placement));
    // Row 22 clears the first chart: the library's default height of 288 pixels times 1.3 is about
    // 374, or 19 rows of the default 20 pixels, counted from row 1.
    check(worksheet_insert_chart_opt(sheet.sheet(), 22, 6, rates, &placement));
}

}  // namespace

// The result points into analysis.groups, so the analysis must outlive it unchanged. The sort is
// stable: groups with equal sums keep the analysis's order.
std::vector<const AnalysisGroup*> worstFirst(const Analysis& analysis)
{
    std::vector<const AnalysisGroup*> groups;
    for (const AnalysisGroup& g : analysis.groups)
        groups.push_back(&g);
    std::stable_sort(groups.begin(), groups.end(), [](const auto* a, const auto* b) {
        return a->counts.omissions + a->counts.misjudgements >
               b->counts.omissions + b->counts.misjudgements;
    });
    return groups;
}

void writeAnalysisWorkbook(const QString& path, const TCompsiteBrokenRecords& result,
                           const AnalysisSet& analyses, int sheetRows, TaskControl* control)
{
    xlsx::WorkbookOptions options;
    options.constantMemory = true;  // a million result rows stay on disk, not in memory
    xlsx::saveWorkbook(
        path, options,
        [&](lxw_workbook* wb) {
            // Created in the callback, where the workbook exists, and alive until the last sheet
            // is written.
            const Formats formats(wb);
            for (const AnalysisGroupBy by : kTableGroupings)
                writeTable(wb, formats, analyses.of(by));
            writeRows(wb, formats, result, std::max(1, sheetRows), control);
            writeChartSheet(wb, formats, analyses.byDay);
            if (control) {
                control->throwIfCancelled();
                // Reports the rows' share as done also for an empty result, for which writeRows
                // reports nothing.
                control->setProgress(kRowsShare, result.Count());
            }
        },
        control);
}

}  // namespace tessavo::compare
