// The break-record workbook, read back with openpyxl (Debian's /usr/bin/python3) through
// check_xlsx.py, which prints the workbook's cells, merges and page setup as JSON.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <stdexcept>

#include "core/error.h"
#include "records/broken_record.h"
#include "records/xlsx_export.h"

// Readable gtest output for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

using tessavo::records::ExportRow;
using tessavo::records::writeBrokenRecWorkbook;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kPositionGroup = QStringLiteral("断线位置");
const QString kTimeFormat = QStringLiteral("yyyy\\-mm\\-dd\\ hh:mm");
const QString kYaHei = QStringLiteral("Microsoft YaHei");
const QString kArial = QStringLiteral("Arial");

// The grid columns by design index, as the sheet shows them.
struct ColumnExpect {
    QString heading;
    // True for the break positions: they share a group heading in row 2 and have their own
    // headings in row 3, where the other columns merge both rows into one heading.
    bool position;
    // In characters, as the exporter is expected to ask for it; storedWidth turns it into the
    // number found in the file.
    double width;
    QString font;
    QString horizontal;
};
// The index here is the design index that the display orders below refer to; 4 to 7 are the break
// positions.
const ColumnExpect kColumns[9] = {
    {"时间", false, 19.43, kArial, "center"},       {"机台号", false, 8.98, kYaHei, "center"},
    {"锭位号", false, 10.96, kArial, "center"},     {"人工打断", false, 6.21, kYaHei, "center"},
    {"氨纶\n导丝钩", true, 6.21, kYaHei, "center"}, {"铝筒管", true, 6.21, kYaHei, "center"},
    {"皮压辊", true, 6.21, kYaHei, "center"},       {"兔子嘴", true, 6.21, kYaHei, "center"},
    {"备注", false, 32.52, kYaHei, "left"},
};

QString colName(int col)  // 0 -> A (the sheets here never pass column Z)
{
    return QString(QChar(u'A' + col));
}

// The column counts from 0 but the row is the sheet's own number from 1, so cellName(1, 4) is B4.
QString cellName(int col, int row)
{
    return colName(col) + QString::number(row);
}

// The width that the file stores for a width in characters (7-pixel digits, 5 pixels
// of padding, 1/256 steps), which openpyxl reports.
double storedWidth(double chars)
{
    // For 10.96 characters: 76.72 pixels round to 77, the padding makes 82, and 82 / 7 cut down to
    // 1/256 steps is 2998 / 256 = 11.7109375.
    const double pixels = std::floor(chars * 7 + 0.5) + 5;
    return std::floor(pixels / 7 * 256) / 256;
}

// The positions come in design order, pos4 down to pos1. All the texts have one type, so two
// swapped arguments would still compile and put a value under the wrong heading.
ExportRow makeRow(tessavo::WallSeconds t, bool hasTime, QString machine, QString spindle,
                  QString posx, QString pos4, QString pos3, QString pos2, QString pos1,
                  QString remark)
{
    ExportRow row;
    row.recTime = t;
    row.hasTime = hasTime;
    row.machine = machine;
    row.spindle = spindle;
    row.posx = posx;
    row.pos4 = pos4;
    row.pos3 = pos3;
    row.pos2 = pos2;
    row.pos1 = pos1;
    row.remark = remark;
    return row;
}

// Between them the rows cover a machine number of digits, one with a letter, one with leading
// zeros, a row without a time, and both filled and empty positions.
std::vector<ExportRow> threeRows()
{
    using tessavo::toWall;
    return {
        makeRow(toWall(2021, 9, 10, 10, 6, 0), true, "12", "L08S08", "", "A", "", "B", "C",
                "第一行"),
        makeRow(toWall(2021, 12, 31, 23, 59, 0), true, "A1", "R01X02", "K", "", "D", "", "", ""),
        makeRow(0, false, "007", "L10S01", "", "", "", "", "E", "remark 3"),
    };
}

// What the cell of a field must hold: its type and value in the JSON of check_xlsx.py.
QJsonObject expectedField(const ExportRow& row, int designIndex)
{
    // An empty text must give a blank cell with a null value, not a string cell of length 0.
    auto text = [](const QString& s) {
        return s.isEmpty() ? QJsonObject{{"type", "blank"}, {"value", QJsonValue()}}
                           : QJsonObject{{"type", "string"}, {"value", s}};
    };
    switch (designIndex) {
        case 0:
            if (!row.hasTime)
                return text({});
            return {{"type", "datetime"}, {"value", tessavo::formatWallSeconds(row.recTime)}};
        case 1: {
            // A machine number made of digits alone is expected as a number, so "007" reads back
            // as 7 while "A1" stays text. An empty one starts as false here and ends up as a blank
            // cell.
            bool digits = !row.machine.isEmpty();
            for (QChar c : row.machine)
                digits = digits && c.isDigit();
            if (digits)
                return {{"type", "number"}, {"value", row.machine.toDouble()}};
            return text(row.machine);
        }
        case 2:
            return text(row.spindle);
        case 3:
            return text(row.posx);
        case 4:
            return text(row.pos4);
        case 5:
            return text(row.pos3);
        case 6:
            return text(row.pos2);
        case 7:
            return text(row.pos1);
        case 8:
            return text(row.remark);
    }
    return {};
}

// Each test has a folder of its own, removed with the fixture, so a listing of it shows just what
// the test and the export put there.
class XlsxExportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The default name is partly Chinese, so writing and reading back both go through a path
    // outside ASCII.
    QString target(const QString& name = "包覆生产人工巡检断线记录-20211220_163238.xlsx") const
    {
        return m_dir.filePath(name);
    }

    // Reads the workbook back; fails the test when python or openpyxl is missing.
    void readBack(const QString& path, QJsonObject& out)
    {
#ifdef _WIN32
        // A Windows build has the workbook but not the build machine's python3 to read it.
        QFile book(path);
        ASSERT_TRUE(book.open(QIODevice::ReadOnly)) << path.toStdString();
        // An xlsx file is a zip package, which starts with these four bytes. The length is given
        // because the check compares raw bytes, not a text.
        ASSERT_TRUE(book.read(4) == QByteArray("PK\x03\x04", 4)) << "not a workbook";
        Q_UNUSED(out);
        // This leaves readBack alone and is no failure, so each caller has to ask IsSkipped()
        // before it looks at the book, which is still empty.
        GTEST_SKIP() << "the workbook is read back by the build machine's python3 with openpyxl";
#endif
        ASSERT_TRUE(QFile::exists(kPython))
            << "Debian's " << kPython.toStdString()
            << " with python3-openpyxl is needed to read the exported workbook";
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Makes the script print UTF-8 whatever the locale, since QJsonDocument reads its input as
        // UTF-8.
        env.insert("PYTHONIOENCODING", "utf-8");
        p.setProcessEnvironment(env);
        p.start(kPython, {QStringLiteral(TESSAVO_XLSX_CHECKER), path});
        ASSERT_TRUE(p.waitForFinished(60000)) << "check_xlsx.py did not finish";
        // Read before the checks on the exit, so that their messages can show what the script
        // complained about.
        const QByteArray err = p.readAllStandardError();
        // Comes before the checks of the exit code, which means nothing after a crash.
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
        // Exit code 3 stands for the missing module. It is tested ahead of the general check for 0
        // so that the message names the package to install.
        ASSERT_NE(p.exitCode(), 3) << "python3-openpyxl is missing: " << err.toStdString();
        ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &parseError);
        ASSERT_EQ(parseError.error, QJsonParseError::NoError)
            << parseError.errorString().toStdString();
        out = doc.object();
    }

    // Hidden files are listed too, so a leftover scratch file with a leading dot would show up.
    QStringList filesInDir() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir m_dir;
};

// A cell that the workbook does not hold comes back as an empty object, and its texts and numbers
// then read as "" and 0 without an error.
QJsonObject cell(const QJsonObject& book, const QString& name)
{
    return book["cells"].toObject()[name].toObject();
}

void expectBoxFont(const QJsonObject& c, const QString& name, const QString& font, double size)
{
    EXPECT_EQ(c["font"].toString(), font) << name.toStdString();
    EXPECT_DOUBLE_EQ(c["size"].toDouble(), size) << name.toStdString();
    EXPECT_EQ(c["border"].toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}))
        << name.toStdString();
}

// The checks that hold for every display order: headings, merges, formats, data under the
// heading of the grid column it comes from, widths, heights and page setup.
void checkWorkbook(const QJsonObject& book, const std::vector<int>& order,
                   const std::vector<ExportRow>& rows)
{
    // The serial numbers take sheet column 0, so the count of grid columns is also the index of
    // the last sheet column: nine columns end at index 9, which is J.
    const int lastCol = static_cast<int>(order.size());
    EXPECT_EQ(book["sheets"].toArray(), QJsonArray{"Sheet1"});
    // Three rows of title and headings stand above the data, so three records fill A1:J6 in the
    // full layout.
    EXPECT_EQ(book["maxRow"].toInt(), 3 + static_cast<int>(rows.size()));
    EXPECT_EQ(book["maxColumn"].toString(), colName(lastCol));
    EXPECT_EQ(book["storedDimension"].toString(),
              "A1:" + cellName(lastCol, 3 + static_cast<int>(rows.size())));

    const QJsonObject title = cell(book, "A1");
    EXPECT_EQ(title["value"].toString(), "包覆生产人工巡检断线记录表");
    EXPECT_EQ(title["font"].toString(), kYaHei);
    EXPECT_DOUBLE_EQ(title["size"].toDouble(), 12);
    EXPECT_EQ(title["horizontal"].toString(), "center");

    const QJsonObject serialHead = cell(book, "A2");
    EXPECT_EQ(serialHead["value"].toString(), "序号");
    expectBoxFont(serialHead, "A2", kYaHei, 12);
    EXPECT_EQ(serialHead["horizontal"].toString(), "center");

    // Headings: each sheet column names the grid column displayed there.
    for (int k = 0; k < lastCol; ++k) {
        // order[k] is the design index of the column displayed at place k; everything expected of
        // sheet column k + 1 is looked up through it.
        const ColumnExpect& expected = kColumns[order[k]];
        const int col = k + 1;
        const QJsonObject top = cell(book, cellName(col, 2));
        SCOPED_TRACE(cellName(col, 2).toStdString());
        if (expected.position) {
            const QJsonObject sub = cell(book, cellName(col, 3));
            EXPECT_EQ(sub["value"].toString(), expected.heading);
            expectBoxFont(sub, cellName(col, 3), kYaHei, 9);
            EXPECT_EQ(sub["horizontal"].toString(), "center");
            // Only a heading with a line break needs wrapping, as Excel shows the break just in
            // wrapped cells.
            EXPECT_EQ(sub["wrap"].toBool(), expected.heading.contains('\n'));
            // A position opens a new group when it comes first or follows another kind of column.
            // In the order 4, 0, 5, 6 the places 0 and 2 open groups, and place 3 continues the
            // second one.
            const bool runStart = k == 0 || !kColumns[order[k - 1]].position;
            if (runStart) {
                EXPECT_EQ(top["value"].toString(), kPositionGroup);
                expectBoxFont(top, cellName(col, 2), kYaHei, 12);
            } else {
                EXPECT_EQ(top["type"].toString(), "blank");  // inside the merged group
            }
        } else {
            EXPECT_EQ(top["value"].toString(), expected.heading);
            expectBoxFont(top, cellName(col, 2), kYaHei, 12);
            EXPECT_EQ(top["horizontal"].toString(), "center");
        }
    }

    // Data rows.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int sheetRow = 4 + static_cast<int>(r);
        const QJsonObject serial = cell(book, cellName(0, sheetRow));
        EXPECT_EQ(serial["type"].toString(), "number");
        // Serial numbers count from 1 in display order and do not depend on the record.
        EXPECT_EQ(serial["value"].toDouble(), r + 1.0);
        expectBoxFont(serial, cellName(0, sheetRow), kYaHei, 12);
        EXPECT_EQ(serial["vertical"].toString(), "center");
        for (int k = 0; k < lastCol; ++k) {
            const QString name = cellName(k + 1, sheetRow);
            SCOPED_TRACE(name.toStdString());
            const QJsonObject c = cell(book, name);
            const QJsonObject want = expectedField(rows[r], order[k]);
            // Type and value are compared as JSON values, so the number 12 and the text "12"
            // differ, and a blank needs a null.
            EXPECT_EQ(c["type"], want["type"]);
            EXPECT_EQ(c["value"], want["value"]);
            // Font and alignment belong to the grid column, so they move with it when the display
            // order changes.
            const ColumnExpect& expected = kColumns[order[k]];
            expectBoxFont(c, name, expected.font, 12);
            EXPECT_EQ(c["horizontal"].toString(), expected.horizontal);
            EXPECT_EQ(c["vertical"].toString(), "center");
            // The time format is expected even where the time is missing, because it follows the
            // column and not the content.
            EXPECT_EQ(c["numberFormat"].toString(), order[k] == 0 ? kTimeFormat : "General");
        }
    }

    // Column widths, by sheet column.
    const QJsonObject widths = book["columnWidths"].toObject();
    auto expectWidth = [&](int col, double chars) {
        const QJsonObject w = widths[colName(col)].toObject();
        // The entry's min counts sheet columns from 1. It shows that the width starts at this very
        // column; a missing entry reads as 0 and fails here.
        EXPECT_EQ(w["min"].toInt(), col + 1) << colName(col).toStdString();
        EXPECT_NEAR(w["width"].toDouble(), storedWidth(chars), 1e-9) << colName(col).toStdString();
    };
    expectWidth(0, 6.51);
    for (int k = 0; k < lastCol; ++k)
        expectWidth(k + 1, kColumns[order[k]].width);
    // One more entry right after the last used column sets the width of all the remaining ones, up
    // to 16384, the last column of an xlsx sheet.
    const QJsonObject rest = widths[colName(lastCol + 1)].toObject();
    EXPECT_EQ(rest["max"].toInt(), 16384);
    EXPECT_NEAR(rest["width"].toDouble(), storedWidth(10.96), 1e-9);

    const QJsonObject heights = book["rowHeights"].toObject();
    EXPECT_DOUBLE_EQ(heights["1"].toDouble(), 24.6);
    EXPECT_DOUBLE_EQ(heights["3"].toDouble(), 25.05);

    EXPECT_EQ(book["printTitleRows"].toString(), "1:3");
    EXPECT_EQ(book["paperSize"].toInt(), 9);
    EXPECT_EQ(book["orientation"].toString(), "portrait");
    EXPECT_EQ(book["fitToWidth"].toInt(), 1);
    // With one page across, a height of 0 lets the list run over as many pages as it needs.
    EXPECT_EQ(book["fitToHeight"].toInt(), 0);
    // Excel heeds the two page counts above only when this flag is set.
    EXPECT_TRUE(book["fitToPage"].toBool());
    // Excel replaces &P with the page number and &N with the number of pages.
    EXPECT_EQ(book["footerCenter"].toString(), "第 &P 页/共 &N 页");
    EXPECT_TRUE(book["footerLeft"].isNull());
    EXPECT_TRUE(book["footerRight"].isNull());
}

// A set, because the order in which the file lists its merged ranges does not matter.
QSet<QString> mergedOf(const QJsonObject& book)
{
    QSet<QString> set;
    for (const QJsonValue& v : book["merged"].toArray())
        set.insert(v.toString());
    return set;
}

struct OrderCase {
    const char* name;
    // Design indexes from left to right as the grid displays them.
    std::vector<int> order;
    // The complete set of merged ranges, so a range too many fails as well as a missing one.
    QSet<QString> merged;
};

// Lets gtest print the name of the case instead of the bytes of the struct.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class XlsxOrderTest : public XlsxExportTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(XlsxOrderTest, HeadingsStandAboveTheirDataInAnyOrder)
{
    const OrderCase& c = GetParam();
    const std::vector<ExportRow> rows = threeRows();
    std::vector<int> progress;
    writeBrokenRecWorkbook(target(), c.order, rows, [&](int done) { progress.push_back(done); });
    // Progress is reported once per record, with the number of records finished so far.
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));

    QJsonObject book;
    // A failed ASSERT inside readBack returns from readBack alone; this wrapper ends the test too,
    // before an empty book is checked.
    ASSERT_NO_FATAL_FAILURE(readBack(target(), book));
    if (IsSkipped())
        return;
    EXPECT_EQ(mergedOf(book), c.merged);
    checkWorkbook(book, c.order, rows);
}

// In the design order the serial number and four plain columns fill A to E, so the four positions
// share F2:I2. Each plain column merges its rows 2 and 3; a position keeps row 3 for its own
// heading.
INSTANTIATE_TEST_SUITE_P(
    Orders, XlsxOrderTest,
    ::testing::Values(
        OrderCase{"Design",
                  {0, 1, 2, 3, 4, 5, 6, 7, 8},
                  {"A1:J1", "A2:A3", "B2:B3", "C2:C3", "D2:D3", "E2:E3", "F2:I2", "J2:J3"}},
        OrderCase{"PositionsLikeThePaperForm",
                  {0, 1, 2, 7, 6, 5, 4, 8, 3},
                  {"A1:J1", "A2:A3", "B2:B3", "C2:C3", "D2:D3", "E2:H2", "I2:I3", "J2:J3"}},
        // Positions apart: a lone one gets its own unmerged "断线位置", a pair shares one.
        OrderCase{"PositionsScattered",
                  {4, 0, 5, 6, 1, 7, 8, 2, 3},
                  {"A1:J1", "A2:A3", "C2:C3", "D2:E2", "F2:F3", "H2:H3", "I2:I3", "J2:J3"}},
        OrderCase{"PositionsAtTheEnd",
                  {8, 3, 2, 1, 0, 4, 5, 6, 7},
                  {"A1:J1", "A2:A3", "B2:B3", "C2:C3", "D2:D3", "E2:E3", "F2:F3", "G2:J2"}}),
    [](const ::testing::TestParamInfo<OrderCase>& testCase) {
        // The name becomes part of the test's name, so it has to be unique and made of letters,
        // digits and underscores.
        return std::string(testCase.param.name);
    });

TEST_F(XlsxExportTest, OneRowWithEmptyFieldsGivesBorderedBlankCells)
{
    const std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7, 8};
    // A default record has no time and no texts, yet it counts as a row: it gets its serial number
    // and one progress call.
    const std::vector<ExportRow> rows{ExportRow{}};
    std::vector<int> progress;
    writeBrokenRecWorkbook(target(), order, rows, [&](int done) { progress.push_back(done); });
    EXPECT_EQ(progress, std::vector<int>{1});

    QJsonObject book;
    ASSERT_NO_FATAL_FAILURE(readBack(target(), book));
    if (IsSkipped())
        return;
    checkWorkbook(book, order, rows);  // every field blank, formats as for filled cells
    EXPECT_EQ(cell(book, "B4")["numberFormat"].toString(), kTimeFormat);
    EXPECT_TRUE(cell(book, "J4")["styled"].toBool());
    EXPECT_TRUE(cell(book, "K4").isEmpty());  // nothing beyond the grid's columns
}

TEST_F(XlsxExportTest, NoRowsStillWritesTheHeadings)
{
    const std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7, 8};
    // Also covers a null progress callback, which the export has to accept.
    writeBrokenRecWorkbook(target(), order, {}, nullptr);
    QJsonObject book;
    ASSERT_NO_FATAL_FAILURE(readBack(target(), book));
    if (IsSkipped())
        return;
    checkWorkbook(book, order, {});
}

TEST_F(XlsxExportTest, ReplacesAnExistingFile)
{
    {
        // The block closes the file before the export starts; Windows may refuse to replace a file
        // that is still open.
        QFile old(target());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a workbook");
    }
    const std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7, 8};
    writeBrokenRecWorkbook(target(), order, threeRows(), nullptr);
    QJsonObject book;
    ASSERT_NO_FATAL_FAILURE(readBack(target(), book));
    if (IsSkipped())
        return;
    checkWorkbook(book, order, threeRows());
    // The target must be the only file left, so nothing temporary stays beside it.
    EXPECT_EQ(filesInDir(), QStringList{QFileInfo(target()).fileName()});
}

TEST_F(XlsxExportTest, UnwritableFolderRaisesAndLeavesNoFile)
{
    // A folder that does not exist, and a "folder" that is a file (both refuse even root).
    {
        // Opening for writing creates the file, so "plain/out.xlsx" asks for a folder where a file
        // stands.
        QFile plain(m_dir.filePath("plain"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    for (const QString& path :
         {m_dir.filePath("missing/out.xlsx"), m_dir.filePath("plain/out.xlsx")}) {
        SCOPED_TRACE(path.toStdString());
        try {
            writeBrokenRecWorkbook(path, {0, 1, 2, 3, 4, 5, 6, 7, 8}, threeRows(), nullptr);
            // Reached only if the export returns normally; the failure is noted and the loop goes
            // on to the next path.
            ADD_FAILURE() << "no error";
        } catch (const tessavo::Error& e) {
            EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(path))) << e.what();
            // The message must be longer than the path and a few separators, which shows that it
            // also gives the system's reason.
            EXPECT_GT(e.message().size(), path.size() + 3) << "no system message: " << e.what();
        }
        EXPECT_FALSE(QFile::exists(path));
    }
    EXPECT_EQ(filesInDir(), QStringList{"plain"});
}

TEST_F(XlsxExportTest, FailureWhileWritingKeepsTheOldFile)
{
    {
        QFile old(target());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content");
    }
    // The system's temporary folder is shared and may hold such files already, so the test
    // compares the listing before and after instead of expecting none.
    const QStringList scratchBefore =
        QDir::temp().entryList({"tessavo-export-*"}, QDir::Files | QDir::Hidden);
    std::vector<ExportRow> rows = threeRows();
    // Excel allows 32767 characters in a cell. The text sits in the last row so that the export
    // fails after it has already handled two.
    rows[2].remark = QString(40000, u'x');  // more than a cell can hold
    std::vector<int> progress;
    EXPECT_THROW(writeBrokenRecWorkbook(target(), {0, 1, 2, 3, 4, 5, 6, 7, 8}, rows,
                                        [&](int done) { progress.push_back(done); }),
                 tessavo::Error);
    // The row that fails is not reported as done.
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));

    QFile old(target());
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The old content survives because the target is not touched until the whole workbook has been
    // written.
    EXPECT_EQ(old.readAll(), "old content");
    EXPECT_EQ(filesInDir(), QStringList{QFileInfo(target()).fileName()});
    EXPECT_EQ(QDir::temp().entryList({"tessavo-export-*"}, QDir::Files | QDir::Hidden),
              scratchBefore);
}

TEST_F(XlsxExportTest, InvalidColumnOrderIsRefusedBeforeWriting)
{
    // A column named twice, an index past the last column 8, and a negative one.
    for (const std::vector<int>& order :
         {std::vector<int>{0, 1, 1}, std::vector<int>{0, 9}, std::vector<int>{-1}}) {
        EXPECT_THROW(writeBrokenRecWorkbook(target(), order, threeRows(), nullptr),
                     std::invalid_argument);
    }
    EXPECT_TRUE(filesInDir().isEmpty());
}

}  // namespace

// Each field of a listed record lands in the export row's own field; a missing time (also
// the zero date of old rows) leaves no time, a null field is empty text.
TEST(ExportRowTest, EachFieldOfTheRecordLandsInItsOwnPlace)
{
    using tessavo::records::BrokenRecord;
    using tessavo::records::Field;
    BrokenRecord full;
    full.setTime(tessavo::toWall(2021, 9, 10, 8, 30, 0));
    // Every field gets a different value, so two fields swapped in the conversion would show.
    const std::pair<Field, const char*> values[] = {
        {Field::Machine, "M1"}, {Field::Spindle, "L08S08"}, {Field::Posx, "X"},
        {Field::Pos4, "D"},     {Field::Pos3, "C"},         {Field::Pos2, "B"},
        {Field::Pos1, "A"},     {Field::Remark, "备注 𠮷"}};
    // The last character of the remark lies outside the basic plane and takes two QChars, so the
    // conversion has to keep the pair together.
    for (const auto& [field, text] : values)
        full.setValue(field, QString::fromUtf8(text));
    const ExportRow row = tessavo::records::exportRowOf(full);
    EXPECT_TRUE(row.hasTime);
    EXPECT_EQ(row.recTime, tessavo::toWall(2021, 9, 10, 8, 30, 0));
    // Pointers to members let the same table check the filled row here and the blank rows below.
    const std::pair<QString ExportRow::*, const char*> expected[] = {
        {&ExportRow::machine, "M1"}, {&ExportRow::spindle, "L08S08"}, {&ExportRow::posx, "X"},
        {&ExportRow::pos4, "D"},     {&ExportRow::pos3, "C"},         {&ExportRow::pos2, "B"},
        {&ExportRow::pos1, "A"},     {&ExportRow::remark, "备注 𠮷"}};
    for (const auto& [member, text] : expected)
        EXPECT_EQ(row.*member, QString::fromUtf8(text));

    BrokenRecord empty;
    BrokenRecord zeroDate;
    zeroDate.zeroTime = true;
    for (const BrokenRecord& record : {empty, zeroDate}) {
        const ExportRow blank = tessavo::records::exportRowOf(record);
        EXPECT_FALSE(blank.hasTime);
        for (const auto& [member, text] : expected)
            EXPECT_TRUE((blank.*member).isEmpty());
    }
}
