/*
 * Turns a list of break records into a one-sheet workbook whose columns follow the display order
 * of the grid. The column table drives the work: the requested order is checked against it and
 * turned into pointers to its entries, and headings, widths, formats and values are then taken
 * through those pointers. Inside the save callback a sheet object first writes the title, headings
 * and page setup, then one row per record. Formats and worksheet belong to the workbook, so the
 * sheet object is made afresh for each export and lives no longer than the callback.
 */
#include "records/xlsx_export.h"

#include <xlsxwriter.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "core/xlsx_file.h"
#include "records/broken_record.h"

namespace tessavo::records {
namespace {

// The kind decides two things: the format picked by forData() and the way writeRow() stores the
// value. Time goes through writeTime(), Machine may become a number, and the others stay text.
enum class CellKind { Time, Machine, Spindle, Code, Remark };

// One grid column, addressed by its design index.
struct ColumnLayout {
    const char* heading;
    double width;   // characters
    bool position;  // a self-break position: sub-heading under "断线位置"
    CellKind kind;
    // Must be set for every kind but Time, because writeRow() reads through it without a check.
    QString ExportRow::*field;  // null for the time
};

// The position in this table is the design index that callers pass in displayOrder, so moving an
// entry changes what their numbers mean. A new line inside a position heading also selects the
// wrapped sub-heading format.
const std::array<ColumnLayout, 9> kColumns{{
    {"时间", 19.43, false, CellKind::Time, nullptr},
    {"机台号", 8.98, false, CellKind::Machine, &ExportRow::machine},
    {"锭位号", 10.96, false, CellKind::Spindle, &ExportRow::spindle},
    {"人工打断", 6.21, false, CellKind::Code, &ExportRow::posx},
    {"氨纶\n导丝钩", 6.21, true, CellKind::Code, &ExportRow::pos4},
    {"铝筒管", 6.21, true, CellKind::Code, &ExportRow::pos3},
    {"皮压辊", 6.21, true, CellKind::Code, &ExportRow::pos2},
    {"兔子嘴", 6.21, true, CellKind::Code, &ExportRow::pos1},
    {"备注", 32.52, false, CellKind::Remark, &ExportRow::remark},
}};

constexpr const char* kTitle = "包覆生产人工巡检断线记录表";
constexpr const char* kPositionGroup = "断线位置";
constexpr const char* kHeadingFont = "Microsoft YaHei";
constexpr const char* kLatinFont = "Arial";
// Zero-based: row 0 holds the title, rows 1 and 2 the two levels of headings.
constexpr lxw_row_t kFirstDataRow = 3;  // sheet row 4
constexpr int kMaxExactDigits = 15;     // longer digit strings would lose digits as numbers

using xlsx::check;
using xlsx::made;

// The cell formats of the sheet, created once per workbook.
struct Formats {
    // The workbook owns the formats; these pointers are not freed here and end with it.
    lxw_format* title;
    lxw_format* heading;
    lxw_format* subHeading;
    lxw_format* subHeadingWrapped;
    lxw_format* serial;
    lxw_format* time;
    lxw_format* centred;
    lxw_format* spindle;
    lxw_format* remark;

    explicit Formats(lxw_workbook* wb)
    {
        // The title alone goes without a border, so it starts from font() and not from box().
        title = font(wb, kHeadingFont, 12);
        format_set_align(title, LXW_ALIGN_CENTER);
        format_set_align(title, LXW_ALIGN_VERTICAL_CENTER);

        // Wrapped so that 人工打断 fits its narrow column on two lines.
        heading = centredBox(wb, kHeadingFont, 12);
        format_set_text_wrap(heading);
        subHeading = centredBox(wb, kHeadingFont, 9);
        subHeadingWrapped = centredBox(wb, kHeadingFont, 9);
        format_set_text_wrap(subHeadingWrapped);

        // No horizontal alignment is set, so the serial numbers keep the spreadsheet's default for
        // numbers, which is to the right.
        serial = box(wb, kHeadingFont, 12);
        format_set_align(serial, LXW_ALIGN_VERTICAL_CENTER);
        time = centredBox(wb, kLatinFont, 12);
        // The backslashes make the hyphens and the space literal characters of the number format.
        // Only the display stops at minutes; the cell value written by writeTime() still has the
        // seconds.
        format_set_num_format(time, "yyyy\\-mm\\-dd\\ hh:mm");
        centred = centredBox(wb, kHeadingFont, 12);
        spindle = centredBox(wb, kLatinFont, 12);
        remark = box(wb, kHeadingFont, 12);
        format_set_align(remark, LXW_ALIGN_LEFT);
        format_set_align(remark, LXW_ALIGN_VERTICAL_CENTER);
    }

    // Machine and Code share the centred format after the switch. Without a default label a
    // compiler can warn when a new kind is not handled here.
    lxw_format* forData(CellKind kind) const
    {
        switch (kind) {
            case CellKind::Time:
                return time;
            case CellKind::Spindle:
                return spindle;
            case CellKind::Remark:
                return remark;
            case CellKind::Machine:
            case CellKind::Code:
                break;
        }
        return centred;
    }

private:
    static lxw_format* font(lxw_workbook* wb, const char* name, double size)
    {
        lxw_format* f = made(workbook_add_format(wb));
        format_set_font_name(f, name);
        format_set_font_size(f, size);
        return f;
    }
    static lxw_format* box(lxw_workbook* wb, const char* name, double size)
    {
        lxw_format* f = font(wb, name, size);
        format_set_border(f, LXW_BORDER_THIN);
        return f;
    }
    static lxw_format* centredBox(lxw_workbook* wb, const char* name, double size)
    {
        lxw_format* f = box(wb, name, size);
        format_set_align(f, LXW_ALIGN_CENTER);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        return f;
    }
};

// Resolves the display order into table entries. A shorter list is accepted and gives a narrower
// sheet: {0, 8} yields the time and the remark only, while {0, 0} or {9} throws. The pointers stay
// valid because the table is static.
std::vector<const ColumnLayout*> columnsInOrder(const std::vector<int>& displayOrder)
{
    std::vector<const ColumnLayout*> columns;
    std::array<bool, kColumns.size()> seen{};
    for (int index : displayOrder) {
        // The range tests must come first, as seen[index] is read only when they have passed.
        if (index < 0 || index >= static_cast<int>(kColumns.size()) || seen[index])
            throw std::invalid_argument("invalid grid column order for the export");
        seen[index] = true;
        columns.push_back(&kColumns[index]);
    }
    return columns;
}

// Accepts 1 to 15 ASCII digits and nothing else: "12" passes, while "12A", "-3" and full-width
// digits do not and stay text.
bool isDigits(const QString& text)
{
    if (text.isEmpty() || text.size() > kMaxExactDigits)
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Fills the single worksheet: title, headings, page setup and the data rows.
class BrokenRecSheet {
public:
    BrokenRecSheet(lxw_workbook* wb, std::vector<const ColumnLayout*> columns)
        : m_ws(made(workbook_add_worksheet(wb, "Sheet1"))),
          m_formats(wb),
          m_columns(std::move(columns))
    {
    }

    void writeLayout()
    {
        // Column 0 holds the serial number, so the last sheet column equals the number of grid
        // columns: nine columns end at index 9, column J.
        const lxw_col_t lastCol = static_cast<lxw_col_t>(m_columns.size());
        mergeOrWrite(0, 0, 0, lastCol, kTitle, m_formats.title);
        check(worksheet_set_row(m_ws, 0, 24.6, nullptr));
        check(worksheet_set_row(m_ws, 2, 25.05, nullptr));

        // Ordinary headings span both heading rows; position columns use the lower row for their
        // own heading and leave the upper one to the shared group heading.
        mergeOrWrite(1, 0, 2, 0, "序号", m_formats.heading);
        check(worksheet_set_column(m_ws, 0, 0, 6.51, nullptr));
        for (lxw_col_t col = 1; col <= lastCol; ++col) {
            const ColumnLayout& layout = *m_columns[col - 1];
            check(worksheet_set_column(m_ws, col, col, layout.width, nullptr));
            if (!layout.position) {
                mergeOrWrite(1, col, 2, col, layout.heading, m_formats.heading);
                continue;
            }
            const bool wrapped = std::strchr(layout.heading, '\n') != nullptr;
            check(worksheet_write_string(
                m_ws, 2, col, layout.heading,
                wrapped ? m_formats.subHeadingWrapped : m_formats.subHeading));
            // Adjacent position columns share one "断线位置" above them.
            if (col == 1 || !m_columns[col - 2]->position) {
                // Sheet column c is m_columns[c - 1], so m_columns[runEnd] is the column after
                // runEnd. In design order the run starts at col 5, grows to 8 and stops at the
                // remark, which merges F2:I2. If another column splits the positions, each run
                // gets its own group heading.
                lxw_col_t runEnd = col;
                while (runEnd < lastCol && m_columns[runEnd]->position)
                    ++runEnd;
                mergeOrWrite(1, col, 1, runEnd, kPositionGroup, m_formats.heading);
            }
        }
        // Width only: a column format would stretch the sheet's used range to XFD.
        if (lastCol + 1 < LXW_COL_MAX)
            check(worksheet_set_column(m_ws, lastCol + 1, LXW_COL_MAX - 1, 10.96, nullptr));

        // Title and both heading rows are printed again at the top of each page.
        check(worksheet_repeat_rows(m_ws, 0, 2));
        worksheet_set_paper(m_ws, 9);  // A4
        worksheet_set_portrait(m_ws);
        // One page wide; the 0 lets the height take as many pages as the rows need.
        worksheet_fit_to_pages(m_ws, 1, 0);
        check(worksheet_set_footer(m_ws, "&C第 &P 页/共 &N 页"));
    }

    // r counts from 0: the first record lands in sheet row 4 with serial number 1.
    void writeRow(std::size_t r, const ExportRow& row)
    {
        const lxw_row_t sheetRow = kFirstDataRow + static_cast<lxw_row_t>(r);
        check(worksheet_write_number(m_ws, sheetRow, 0, static_cast<double>(r + 1),
                                     m_formats.serial));
        for (lxw_col_t col = 1; col <= m_columns.size(); ++col) {
            const ColumnLayout& layout = *m_columns[col - 1];
            lxw_format* format = m_formats.forData(layout.kind);
            // Time has to be split off before the field is read, since its member pointer is null.
            if (layout.kind == CellKind::Time)
                writeTime(sheetRow, col, row, format);
            else
                writeText(sheetRow, col, row.*layout.field, layout.kind == CellKind::Machine,
                          format);
        }
    }

private:
    // The library refuses to merge a single cell. That case arises when a position column stands
    // alone, or when the title has no grid columns to span.
    void mergeOrWrite(lxw_row_t r1, lxw_col_t c1, lxw_row_t r2, lxw_col_t c2, const char* text,
                      lxw_format* format)
    {
        if (r1 == r2 && c1 == c2)
            check(worksheet_write_string(m_ws, r1, c1, text, format));
        else
            check(worksheet_merge_range(m_ws, r1, c1, r2, c2, text, format));
    }

    void writeTime(lxw_row_t sheetRow, lxw_col_t col, const ExportRow& row, lxw_format* format)
    {
        // A blank cell written with a format keeps its border, so the grid lines stay unbroken.
        if (!row.hasTime) {
            check(worksheet_write_blank(m_ws, sheetRow, col, format));
            return;
        }
        const QDate date = wallDate(row.recTime);
        // What remains after whole days is the second of the day. For example 34530 gives 34530 /
        // 3600 = 9 hours, 575 % 60 = 35 minutes and 30 seconds.
        const WallSeconds secOfDay = row.recTime - date.toJulianDay() * kSecondsPerDay;
        lxw_datetime dt{date.year(),
                        date.month(),
                        date.day(),
                        static_cast<int>(secOfDay / 3600),
                        static_cast<int>(secOfDay / 60 % 60),
                        static_cast<double>(secOfDay % 60)};
        if (dt.year < 1900 || dt.year > 9999)  // outside the spreadsheet's calendar
            check(worksheet_write_string(
                m_ws, sheetRow, col, formatWallMinutes(row.recTime).toUtf8().constData(), format));
        else
            check(worksheet_write_datetime(m_ws, sheetRow, col, &dt, format));
    }

    // Only the machine column asks for numbers; digits in the other columns remain text. The
    // temporary UTF-8 bytes live until the end of the call that reads them.
    void writeText(lxw_row_t sheetRow, lxw_col_t col, const QString& text, bool numeric,
                   lxw_format* format)
    {
        if (text.isEmpty())
            check(worksheet_write_blank(m_ws, sheetRow, col, format));
        else if (numeric && isDigits(text))
            check(worksheet_write_number(m_ws, sheetRow, col, text.toDouble(), format));
        else
            check(worksheet_write_string(m_ws, sheetRow, col, text.toUtf8().constData(), format));
    }

    lxw_worksheet* m_ws;
    Formats m_formats;
    std::vector<const ColumnLayout*> m_columns;
};

}  // namespace

void writeBrokenRecWorkbook(const QString& path, const std::vector<int>& displayOrder,
                            const std::vector<ExportRow>& rows,
                            const std::function<void(int done)>& progress)
{
    // Checked before the save begins, so a bad order throws without the path being touched.
    std::vector<const ColumnLayout*> columns = columnsInOrder(displayOrder);

    xlsx::saveWorkbook(path, {}, [&](lxw_workbook* wb) {
        // The columns are moved out here, so this callback can serve one call only.
        BrokenRecSheet sheet(wb, std::move(columns));
        sheet.writeLayout();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            sheet.writeRow(r, rows[r]);
            // Calling an empty std::function would throw, hence the test. The count includes the
            // row just written, so the first call passes 1.
            if (progress)
                progress(static_cast<int>(r + 1));
        }
    });
}

// Without a time recTime keeps its default 0; readers must go by hasTime, as writeTime() does.
ExportRow exportRowOf(const BrokenRecord& record)
{
    ExportRow row;
    if (const auto t = record.time()) {
        row.recTime = *t;
        row.hasTime = true;
    }
    row.machine = record.text(Field::Machine);
    row.spindle = record.text(Field::Spindle);
    row.posx = record.text(Field::Posx);
    row.pos4 = record.text(Field::Pos4);
    row.pos3 = record.text(Field::Pos3);
    row.pos2 = record.text(Field::Pos2);
    row.pos1 = record.text(Field::Pos1);
    row.remark = record.text(Field::Remark);
    return row;
}

}  // namespace tessavo::records
