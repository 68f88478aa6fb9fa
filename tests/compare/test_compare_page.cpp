// The comparison page against the private test server: filters, colours, totals, the
// associated report with its photo, and the two aids (explanation, problem codes).
#include <gtest/gtest.h>

#include <zlib.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStringDecoder>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "app/connection_dialog.h"
#include "compare/analysis_table_model.h"
#include "compare/broken_comparer.h"
#include "compare/problem_code.h"
#include "core/app_config.h"
#include "core/error.h"
#include "core/private_temp.h"
#include "db/connection_settings.h"
#include "support/model_checker.h"
#include "support/scripted_prompter.h"
#include "support/test_db.h"
#include "ui/compare/analysis_window.h"
#include "ui/compare/compare_page.h"
#include "ui/compare/compare_result_model.h"
#include "ui/compare/dlg_compare_explain.h"
#include "ui/compare/photo_view.h"
#include "ui/date_time_picker.h"
#include "ui/eliding_label.h"

using namespace tessavo;
using namespace tessavo::compare;
using namespace tessavo::ui::compare;
using testsupport::AdminSession;
using Model = CompareResultModel;

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// A photo whose top-left corner is red and the rest blue, so that its turn shows.
QByteArray makePhotoPng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kBlue);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixelColor(x, y, kRed);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// An RGB PNG of width × height, blue with a red square of side corner at the top left,
// written row by row (the image itself never exists in memory).
QByteArray makeLargePng(int width, int height, int corner)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&png](const char* type, const QByteArray& data) {
        const quint32 n = qToBigEndian(quint32(data.size()));
        png.append(reinterpret_cast<const char*>(&n), 4);
        QByteArray body = QByteArray(type, 4) + data;
        png.append(body);
        const quint32 crc = qToBigEndian(
            quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
        png.append(reinterpret_cast<const char*>(&crc), 4);
    };
    QByteArray ihdr(13, '\0');
    const quint32 w = qToBigEndian(quint32(width)), h = qToBigEndian(quint32(height));
    memcpy(ihdr.data(), &w, 4);
    memcpy(ihdr.data() + 4, &h, 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // RGB
    chunk("IHDR", ihdr);

    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    QByteArray idat, row(1 + 3 * width, '\0'), out(1 << 16, '\0');
    for (int y = 0; y <= height; ++y) {
        if (y < height) {
            for (int x = 0; x < width; ++x) {
                const bool red = x < corner && y < corner;
                row[1 + 3 * x] = red ? char(255) : 0;
                row[2 + 3 * x] = 0;
                row[3 + 3 * x] = red ? 0 : char(255);
            }
            z.next_in = reinterpret_cast<Bytef*>(row.data());
            z.avail_in = uInt(row.size());
        }
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            idat.append(out.constData(), out.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

QString writeServerFile(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(testsupport::serverFilesDir()).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// Restores an environment variable when the scope ends.
class EnvGuard {
public:
    explicit EnvGuard(const char* name)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_value;
};

// The span of the page after prepare(2024-03-12 10:00): 2024-03-10 08:00 to 03-11 08:00.
// Five rows, in the comparison's order (spindle, then time):
//   01L01S01  report 101 09:00, 兔子头 broken, manual 10:00 pos1   -> 兔子嘴 一致
//   01L01S02  report 102 09:30, 兔子头 and 皮压辊 broken (one photo) -> 错判 twice
//   01L01S03  report 103 10:00, "没有纱卷" and 兔子头 broken        -> empty spindle
//   01L01S04  report 104 11:00, only 防圈器 broken                  -> 错判 in slot 4
//   01L01S05  manual 12:00 pos2 only                                -> 皮压辊 漏判
class ComparePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearProductionTables();
        testsupport::clearRobotTables();
        dm = testsupport::makeTestDataModule();
        ASSERT_TRUE(configDir.isValid());
        config = std::make_unique<TAppConfig>(configDir.filePath(QStringLiteral("t.cfg")), false);
        page = std::make_unique<ComparePage>(*dm, *config);
        checker =
            std::make_unique<testsupport::ModelChecker>(const_cast<Model*>(&page->resultModel()));
        page->resize(1280, 720);
        page->show();
        page->prepare(QDateTime(QDate(2024, 3, 12), QTime(10, 0)));
    }

    void TearDown() override
    {
        checker.reset();
        page.reset();
        for (const QString& name : {QStringLiteral("photo_b.png"), QStringLiteral("photo_a.png")})
            QFile::remove(QDir(testsupport::serverFilesDir()).filePath(name));
        for (const QString& path : extraFiles)
            QFile::remove(path);
    }

    void loadScenario()
    {
        photoB = writeServerFile(QStringLiteral("photo_b.png"), makePhotoPng(40, 20));
        photoA = writeServerFile(QStringLiteral("photo_a.png"), makePhotoPng(30, 10));
        AdminSession erp(QStringLiteral("newcrm"));
        erp.exec(QStringLiteral(
            "INSERT INTO yt_broken_rec (rec_time, machine_num, spindle_num, pos1, pos2) VALUES "
            "('2024-03-10 10:00:00','01','L01S01','A',''),"
            "('2024-03-10 12:00:00','01','L01S05','','B')"));
        AdminSession robots(QStringLiteral("robots"));
        robots.exec(QStringLiteral("INSERT INTO robot VALUES (1,'巡线车1')"));
        robots.exec(
            QStringLiteral("INSERT INTO uploaded_file (file_id, pathname_on_srv) VALUES "
                           "(1,'%1'),(2,'%2'),(3,'%3')")
                .arg(photoA, photoB, QDir(testsupport::serverFilesDir()).filePath("missing.png")));
        robots.exec(QStringLiteral(
            "INSERT INTO robot_report (report_id, robot_id, report_time, spindle_id) VALUES "
            "(101,1,'2024-03-10 09:00:00','BF01L01-S01'),"
            "(102,1,'2024-03-10 09:30:00','BF01L01-S02'),"
            "(103,1,'2024-03-10 10:00:00','BF01L01-S03'),"
            "(104,1,'2024-03-10 11:00:00','BF01L01-S04')"));
        robots.exec(QStringLiteral(
            "INSERT INTO robot_report_states "
            "(report_id, `ord`, state_group, state_text, is_broken, attachment_file_id) VALUES "
            "(101,1,'兔子头','兔子头断纱{501}',1,1),(101,2,'皮压辊','{}',0,NULL),"
            "(101,3,'铝筒管','{}',0,NULL),(101,4,'导丝钩','{}',0,NULL),"
            "(102,1,'兔子头','兔子头断纱{501}',1,2),(102,2,'皮压辊','皮压辊断纱{401}',1,2),"
            "(102,3,'铝筒管','{}',0,NULL),(102,4,'导丝钩','{}',0,NULL),"
            "(103,1,'兔子头','兔子头断纱{501}',1,3),(103,2,'皮压辊','{}',0,NULL),"
            "(103,6,'纱卷','没有纱卷{601}',0,NULL),"
            "(104,1,'兔子头','{}',0,NULL),(104,5,'防圈器','防圈器偏左{304}',1,NULL)"));
    }

    template <typename T>
    T* child(const char* name)
    {
        T* w = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTableView* grid() { return child<QTableView>("sgCompareResult"); }
    QTableWidget* report() { return child<QTableWidget>("sgAssociatedReport"); }
    PhotoView* image() { return child<PhotoView>("Image1"); }
    QString stats() { return child<QLabel>("lbSompStats")->text(); }
    const Model& model() { return page->resultModel(); }

    QStringList shownSpindles()
    {
        QStringList out;
        for (int r = 0; r < model().rowCount(); ++r)
            out << model().data(model().index(r, Model::colSpindle)).toString();
        return out;
    }
    int rowOf(const QString& spindle) { return shownSpindles().indexOf(spindle); }
    void select(const QString& spindle, int column)
    {
        const int row = rowOf(spindle);
        ASSERT_GE(row, 0) << spindle.toStdString();
        grid()->setCurrentIndex(model().index(row, column));
        waitForPhoto();
    }
    QStringList reportTexts()
    {
        QStringList out;
        for (int c = 0; c < report()->columnCount(); ++c)
            out << report()->item(0, c)->text();
        return out;
    }

    void setStateFilters(bool ident, bool empty, bool omission, bool misjudge)
    {
        child<QCheckBox>("chbShowIdent")->setChecked(ident);
        child<QCheckBox>("chbShowEmpty")->setChecked(empty);
        child<QCheckBox>("chbShowOmission")->setChecked(omission);
        child<QCheckBox>("chbShowMisJudge")->setChecked(misjudge);
    }

    // Points file 1 (the photo of report 101, state 1) at a file of these bytes.
    void replacePhotoA(const QString& name, const QByteArray& bytes)
    {
        const QString path = writeServerFile(name, bytes);
        extraFiles << path;
        AdminSession(QStringLiteral("robots"))
            .exec(QStringLiteral("UPDATE uploaded_file SET pathname_on_srv='%1' WHERE file_id=1")
                      .arg(path));
    }

    // A mouse click on a cell, as the user selects it.
    void clickCell(const QString& spindle, int column)
    {
        const int row = rowOf(spindle);
        ASSERT_GE(row, 0) << spindle.toStdString();
        const QModelIndex idx = model().index(row, column);
        grid()->scrollTo(idx);
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->visualRect(idx).center());
        waitForPhoto();
    }
    // The photo of a selected state is fetched in the background.
    void waitForPhoto()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !page->isFetchingPhoto(); }, 30000))
            << "the photo did not come";
    }
    // The analysis window works out a result in the background.
    static void waitForAnalysis(const AnalysisWindow* window)
    {
        EXPECT_TRUE(QTest::qWaitFor([window] { return !window->isAnalysing(); }, 30000))
            << "the analysis did not end";
    }

    // Colour painted in a cell, clear of its centred text and of the style's focus frame
    // (which tints the current cell while the grid has the focus).
    QColor paintedAt(const QString& spindle, int column)
    {
        grid()->clearFocus();
        const QRect cell = grid()->visualRect(model().index(rowOf(spindle), column));
        return grid()->viewport()->grab().toImage().pixelColor(
            QPoint(cell.left() + 6, cell.center().y()));
    }

    // Runs the comparison of the page's span and waits until its result is shown.
    void compare()
    {
        page->sbtCompareClick();
        waitForComparison();
    }
    void waitForComparison()
    {
        QDeadlineTimer deadline(30000);
        while (page->isComparing() && !deadline.hasExpired())
            QTest::qWait(5);
        ASSERT_FALSE(page->isComparing()) << "the comparison did not end";
    }

    void expectPlaceholder()
    {
        EXPECT_TRUE(page->noPhotoShown());
        const QImage shown = image()->picture().toImage();
        EXPECT_EQ(shown.size(), image()->size());
        EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::black));
    }

    testsupport::PrompterGuard prompter;
    std::unique_ptr<db::TfmDM> dm;
    QTemporaryDir configDir;
    std::unique_ptr<TAppConfig> config;
    std::unique_ptr<ComparePage> page;
    std::unique_ptr<testsupport::ModelChecker> checker;
    QString photoA, photoB;
    QStringList extraFiles;
};

const QString kAllStats = QStringLiteral(
    "对比统计：共5行，过滤后%1行。其中人工记录断线数 2，漏判 1(50.0%); "
    "机器人报告断线数 4，错判 3(75.0%)。");

TEST_F(ComparePageTest, PrepareSetsTheSpanAndTheActualQuerySpans)
{
    EXPECT_EQ(child<QDateTimeEdit>("dtpCompareT0")->dateTime(),
              QDateTime(QDate(2024, 3, 10), QTime(8, 0)));
    EXPECT_EQ(child<QDateTimeEdit>("dtpCompareT1")->dateTime(),
              QDateTime(QDate(2024, 3, 11), QTime(8, 0)));
    EXPECT_EQ(child<QLabel>("lbActualTimeRageR")->text(),
              QStringLiteral("实际查询巡线车报告时间：2024-03-10 03:00 ~ 2024-03-11 08:00"));
    EXPECT_EQ(child<QLabel>("lbActualTimeRageM")->text(),
              QStringLiteral("实际查询人工记录时间：2024-03-10 08:00 ~ 2024-03-11 13:00"));

    child<QDateTimeEdit>("dtpCompareT1")->setDateTime(QDateTime(QDate(2024, 3, 12), QTime(0, 30)));
    EXPECT_EQ(child<QLabel>("lbActualTimeRageM")->text(),
              QStringLiteral("实际查询人工记录时间：2024-03-10 08:00 ~ 2024-03-12 05:30"));
}

TEST_F(ComparePageTest, BeforeAnyComparisonTheGridHasOneBlankRow)
{
    EXPECT_EQ(model().rowCount(), 1);
    EXPECT_FALSE(model().record(0));
    EXPECT_EQ(stats(), QStringLiteral("对比统计："));
    EXPECT_TRUE(image()->isHidden());
    child<QCheckBox>("chbShowEmpty")->click();
    EXPECT_EQ(model().rowCount(), 1);
    EXPECT_FALSE(model().record(0));
    EXPECT_EQ(stats(), QStringLiteral("对比统计："));
}

TEST_F(ComparePageTest, EnterInTheEndPickerRunsTheComparison)
{
    loadScenario();
    QTest::keyClick(child<QDateTimeEdit>("dtpCompareT1"), Qt::Key_Return);
    waitForComparison();
    ASSERT_NE(page->compareRecords(), nullptr);
    EXPECT_EQ(shownSpindles(),
              QStringList({"01L01S01", "01L01S02", "01L01S03", "01L01S04", "01L01S05"}));
    EXPECT_EQ(stats(), kAllStats.arg(5));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The end picker kept its value: the key went to the comparison only.
    EXPECT_EQ(child<QDateTimeEdit>("dtpCompareT1")->dateTime(),
              QDateTime(QDate(2024, 3, 11), QTime(8, 0)));
}

TEST_F(ComparePageTest, CellsShowTheRecordsTextsAndRowNumbers)
{
    loadScenario();
    child<QToolButton>("sbtCompare")->click();
    waitForComparison();
    const QStringList expected[] = {
        {"01L01S01", "2024-03-10 09:00", "2024-03-10 10:00", "一致", "", "", ""},
        {"01L01S02", "2024-03-10 09:30", "", "错判", "错判", "", ""},
        {"01L01S03", "2024-03-10 10:00", "", "断线", "空锭", "空锭", "空锭"},
        {"01L01S04", "2024-03-10 11:00", "", "", "", "", ""},
        {"01L01S05", "", "2024-03-10 12:00", "", "漏判", "", ""},
    };
    ASSERT_EQ(model().rowCount(), 5);
    for (int r = 0; r < 5; ++r) {
        QStringList cells;
        for (int c = 0; c < Model::colCount; ++c)
            cells << model().data(model().index(r, c)).toString();
        EXPECT_EQ(cells, expected[r]) << "row " << r;
        EXPECT_EQ(model().headerData(r, Qt::Vertical).toInt(), r + 1);
    }
    EXPECT_EQ(model().headerData(0, Qt::Vertical, Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight | Qt::AlignVCenter));
    QStringList titles;
    for (int c = 0; c < Model::colCount; ++c)
        titles << model().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, QStringList({"锭位", "巡线车报告时间", "人工记录时间", "兔子嘴", "皮压辊",
                                   "铝筒管", "导丝钩"}));
}

TEST_F(ComparePageTest, PositionCellsAreColouredByState)
{
    loadScenario();
    compare();
    struct Case {
        const char* spindle;
        int column;
        QColor normal, selected;  // invalid: the grid's default
    };
    const Case cases[] = {
        {"01L01S01", Model::colPos0, QColor(0, 255, 0), QColor(0, 255, 255)},
        {"01L01S02", Model::colPos1, QColor(255, 0, 0), QColor(255, 0, 255)},
        {"01L01S05", Model::colPos1, QColor(128, 128, 128), QColor(128, 128, 255)},
        {"01L01S05", Model::colPos0, QColor(), QColor()},  // no state
        {"01L01S03", Model::colPos0, QColor(), QColor()},  // empty spindle
        {"01L01S02", Model::colSpindle, QColor(), QColor()},
    };
    for (const Case& c : cases) {
        const QModelIndex idx = model().index(rowOf(c.spindle), c.column);
        const QVariant normal = model().data(idx, Qt::BackgroundRole);
        const QVariant selected = model().data(idx, Model::SelectedBackgroundRole);
        SCOPED_TRACE(std::string(c.spindle) + " column " + std::to_string(c.column));
        EXPECT_EQ(normal.isValid(), c.normal.isValid());
        EXPECT_EQ(selected.isValid(), c.selected.isValid());
        if (c.normal.isValid()) {
            EXPECT_EQ(normal.value<QColor>(), c.normal);
            EXPECT_EQ(selected.value<QColor>(), c.selected);
        }
    }
}

TEST_F(ComparePageTest, FiltersChooseTheRowsAndKeepTheTotals)
{
    loadScenario();
    compare();
    struct Case {
        const char* name;
        bool ident, empty, omission, misjudge;
        std::array<bool, 4> incPos;
        bool excHasManual;
        QStringList rows;
    };
    const std::array<bool, 4> all{true, true, true, true};
    const Case cases[] = {
        {"all",
         true,
         true,
         true,
         true,
         all,
         false,
         {"01L01S01", "01L01S02", "01L01S03", "01L01S04", "01L01S05"}},
        {"no misjudgements",
         true,
         true,
         true,
         false,
         all,
         false,
         {"01L01S01", "01L01S03", "01L01S05"}},
        // The slot-4-only misjudgement (S04) passes although no cell reads 错判.
        {"misjudgements only", false, false, false, true, all, false, {"01L01S02", "01L01S04"}},
        {"empty only", false, true, false, false, all, false, {"01L01S03"}},
        {"ident only", true, false, false, false, all, false, {"01L01S01"}},
        {"omission only", false, false, true, false, all, false, {"01L01S05"}},
        // Unchecked 兔子嘴错判 hides 一致 and the empty spindle broken there too.
        {"no rabbit-mouth",
         true,
         true,
         true,
         true,
         {false, true, true, true},
         false,
         {"01L01S04", "01L01S05"}},
        {"no roller",
         true,
         true,
         true,
         true,
         {true, false, true, true},
         false,
         {"01L01S01", "01L01S03", "01L01S04", "01L01S05"}},
        {"without manual", true, true, true, true, all, true, {"01L01S02", "01L01S03", "01L01S04"}},
    };
    const char* posBoxes[] = {"chbIncPos0", "chbIncPos1", "chbIncPos2", "chbIncPos3"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setStateFilters(c.ident, c.empty, c.omission, c.misjudge);
        for (int p = 0; p < 4; ++p)
            child<QCheckBox>(posBoxes[p])->setChecked(c.incPos[p]);
        child<QCheckBox>("chbExcHasManual")->setChecked(c.excHasManual);
        page->showFilteredRec();
        EXPECT_EQ(shownSpindles(), c.rows);
        EXPECT_EQ(stats(), kAllStats.arg(c.rows.size()));
        for (int r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(model().record(r)->SpindleId, c.rows[r]);
    }
}

TEST_F(ComparePageTest, AMachineOrRobotGroupNarrowsTheRowsUntilShowAll)
{
    loadScenario();
    compare();
    using Group = ComparePage::Group;
    const QStringList all = {"01L01S01", "01L01S02", "01L01S03", "01L01S04", "01L01S05"};
    const struct {
        Group group;
        const char* key;
        QStringList rows;
        const char* line;
    } cases[] = {
        {Group::Robot,
         "巡线车1",
         {"01L01S01", "01L01S02", "01L01S03", "01L01S04"},
         "只显示 巡线车1 的报告所在的行"},
        {Group::Robot, "无报告", {"01L01S05"}, "只显示没有巡线车报告的行"},
        {Group::Robot, "巡线车2", {}, "只显示 巡线车2 的报告所在的行"},
        {Group::Machine, "01", all, "只显示机台 01 的行"},
        {Group::Machine, "0", {}, "只显示机台 0 的行"},
    };
    auto* line = child<QFrame>("pnGroupFilter");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        page->showGroup(c.group, QString::fromUtf8(c.key));
        // An empty grid shows one blank row.
        EXPECT_EQ(shownSpindles(), c.rows.isEmpty() ? QStringList{QString()} : c.rows);
        EXPECT_EQ(stats(), kAllStats.arg(c.rows.size()));
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(child<QLabel>("lbGroupFilter")->text(), QString::fromUtf8(c.line));
    }

    // The group and the state filters apply together.
    page->showGroup(Group::Robot, QStringLiteral("巡线车1"));
    setStateFilters(false, false, true, false);
    page->showFilteredRec();
    EXPECT_EQ(stats(), kAllStats.arg(0));
    setStateFilters(true, true, true, true);
    page->showFilteredRec();

    QTest::mouseClick(child<QToolButton>("sbtClearGroupFilter"), Qt::LeftButton);
    EXPECT_EQ(shownSpindles(), all);
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(page->shownGroup(), Group::All);

    // A new result shows every group.
    page->showGroup(Group::Robot, QStringLiteral("无报告"));
    compare();
    EXPECT_EQ(shownSpindles(), all);
    EXPECT_FALSE(line->isVisible());
}

// 统计分析 over the scenario: 巡线车1 has S01..S04, S05 has no report.
TEST_F(ComparePageTest, TheAnalysisWindowFollowsTheResultAndChoosesTheGridsRows)
{
    loadScenario();
    compare();
    QTest::mouseClick(child<QToolButton>("sbtAnalysis"), Qt::LeftButton);
    AnalysisWindow* window = page->analysisWindow();
    ASSERT_NE(window, nullptr);
    waitForAnalysis(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    const AnalysisTableModel& robots = window->table(AnalysisGroupBy::Robot);
    QStringList keys;
    for (int r = 0; r < robots.rowCount(); ++r)
        keys << robots.key(r);
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"巡线车1", "无报告"}));
    EXPECT_TRUE(window->totalsText().contains(QStringLiteral("5 行")))
        << window->totalsText().toStdString();

    // Choosing a robot in the window chooses the grid's rows; 显示全部 there shows all.
    QTableView* robotView = window->tableView(AnalysisGroupBy::Robot);
    for (int r = 0; r < robots.rowCount(); ++r)
        if (robots.key(r) == QStringLiteral("无报告"))
            robotView->selectRow(r);
    EXPECT_EQ(shownSpindles(), QStringList{"01L01S05"});
    EXPECT_EQ(page->shownGroup(), ComparePage::Group::Robot);
    window->findChild<QAbstractButton*>(QStringLiteral("sbtShowAll"))->click();
    EXPECT_EQ(shownSpindles().size(), 5);

    // The page's own 显示全部 also lets go of the window's choice.
    window->tableView(AnalysisGroupBy::Machine)->selectRow(0);
    EXPECT_EQ(page->shownGroup(), ComparePage::Group::Machine);
    QTest::mouseClick(child<QToolButton>("sbtClearGroupFilter"), Qt::LeftButton);
    EXPECT_EQ(page->shownGroup(), ComparePage::Group::All);
    EXPECT_FALSE(window->tableView(AnalysisGroupBy::Machine)->selectionModel()->hasSelection());

    // A new comparison renews the window; a failed one empties it.
    AdminSession(QStringLiteral("newcrm"))
        .exec(QStringLiteral("INSERT INTO yt_broken_rec (rec_time, machine_num, spindle_num, "
                             "pos1) VALUES ('2024-03-10 13:00:00','02','L01S01','A')"));
    compare();
    waitForAnalysis(window);
    EXPECT_TRUE(window->totalsText().contains(QStringLiteral("6 行")))
        << window->totalsText().toStdString();
    EXPECT_EQ(window->table(AnalysisGroupBy::Machine).rowCount(), 2);
    // A failed comparison leaves no group chosen either.
    window->tableView(AnalysisGroupBy::Machine)->selectRow(0);
    EXPECT_TRUE(child<QFrame>("pnGroupFilter")->isVisible());
    {
        testsupport::StoppedTestServer stopped;
        compare();
        stopped.start();
    }
    EXPECT_EQ(prompter->unhandled.size(), 1);
    EXPECT_EQ(window->table(AnalysisGroupBy::Machine).rowCount(), 0);
    EXPECT_EQ(page->compareRecords(), nullptr);
    EXPECT_EQ(page->shownGroup(), ComparePage::Group::All);
    EXPECT_FALSE(child<QFrame>("pnGroupFilter")->isVisible());
}

TEST_F(ComparePageTest, EmptyFiltersLeaveOneBlankRow)
{
    loadScenario();
    compare();

    // A filter that hides every row: the totals stay, with 0 rows shown.
    setStateFilters(true, false, false, false);
    child<QCheckBox>("chbExcHasManual")->click();
    EXPECT_EQ(model().rowCount(), 1);
    EXPECT_FALSE(model().record(0));
    EXPECT_EQ(model().data(model().index(0, Model::colSpindle)).toString(), QString());
    EXPECT_EQ(stats(), kAllStats.arg(0));

    // No state checked at all: only the caption of the statistics.
    setStateFilters(true, true, true, true);
    child<QCheckBox>("chbShowIdent")->click();
    child<QCheckBox>("chbShowEmpty")->click();
    child<QCheckBox>("chbShowOmission")->click();
    EXPECT_EQ(model().rowCount(), 2);
    child<QCheckBox>("chbShowMisJudge")->click();
    EXPECT_EQ(model().rowCount(), 1);
    EXPECT_FALSE(model().record(0));
    EXPECT_EQ(stats(), QStringLiteral("对比统计："));
}

TEST_F(ComparePageTest, TitleClickSortsByTextAndRowsKeepTheirRecords)
{
    loadScenario();
    compare();
    grid()->sortByColumn(Model::colPos0, Qt::AscendingOrder);
    // "" < 一致 < 断线 < 错判 as texts; equal texts keep their order.
    EXPECT_EQ(shownSpindles(),
              QStringList({"01L01S04", "01L01S05", "01L01S01", "01L01S03", "01L01S02"}));
    EXPECT_EQ(model().record(4)->SpindleId, QStringLiteral("01L01S02"));
    EXPECT_EQ(model().data(model().index(4, Model::colPos0), Qt::BackgroundRole).value<QColor>(),
              QColor(255, 0, 0));
    EXPECT_EQ(model().headerData(4, Qt::Vertical).toInt(), 5);

    grid()->sortByColumn(Model::colSpindle, Qt::DescendingOrder);
    EXPECT_EQ(shownSpindles().first(), QStringLiteral("01L01S05"));
    // The selection follows the record of the row, not its former place.
    select(QStringLiteral("01L01S02"), Model::colPos1);
    EXPECT_EQ(report()->item(0, 2)->text(), QStringLiteral("102"));
    EXPECT_EQ(report()->item(0, 5)->text(), QStringLiteral("皮压辊断纱{401}"));

    // Refiltering shows the comparison's order again.
    child<QCheckBox>("chbShowIdent")->click();
    child<QCheckBox>("chbShowIdent")->click();
    EXPECT_EQ(shownSpindles(),
              QStringList({"01L01S01", "01L01S02", "01L01S03", "01L01S04", "01L01S05"}));
}

TEST_F(ComparePageTest, AtTheWindowsDefaultSizeTheGridShowsEveryColumnAndTheReportScrolls)
{
    // The page's share of the main window at its default size (1074 x 564 less the top
    // bar and the progress bar).
    page->resize(1074, 564 - 34 - 12);
    loadScenario();
    compare();
    select(QStringLiteral("01L01S02"), Model::colPos0);
    QCoreApplication::processEvents();

    // The grid's panel at its designed width, every column of the grid whole in sight.
    EXPECT_EQ(child<QWidget>("Panel6")->width(), 722);
    for (int c = 0; c < Model::colCount; ++c) {
        SCOPED_TRACE(model().headerData(c, Qt::Horizontal).toString().toStdString());
        EXPECT_GE(grid()->columnViewportPosition(c), 0);
        EXPECT_LE(grid()->columnViewportPosition(c) + grid()->columnWidth(c),
                  grid()->viewport()->width());
    }

    // The report's narrower panel: its table starts at its first column and scrolls
    // sideways to 状态描述, which then shows whole.
    QTableWidget* table = report();
    const int stateText = table->columnCount() - 1;
    ASSERT_EQ(table->horizontalHeaderItem(stateText)->text(), QStringLiteral("状态描述"));
    QScrollBar* sideways = table->horizontalScrollBar();
    EXPECT_EQ(sideways->value(), 0);
    EXPECT_GT(sideways->maximum(), 0);
    sideways->setValue(sideways->maximum());
    const int left = table->horizontalHeader()->sectionViewportPosition(stateText);
    EXPECT_GE(left, 0);
    EXPECT_GE(table->viewport()->width() - left, table->columnWidth(stateText))
        << "状态描述 is cut off at " << left;
    EXPECT_GE(table->columnWidth(stateText),
              static_cast<QAbstractItemView*>(table)->sizeHintForColumn(stateText));
    // What is out of sight keeps its full text at hand.
    for (int c = 0; c < stateText; ++c)
        EXPECT_EQ(table->item(0, c)->toolTip(), table->item(0, c)->text()) << c;
}

TEST_F(ComparePageTest, SelectionShowsTheReportAndThePhotoTurned)
{
    loadScenario();
    compare();

    select(QStringLiteral("01L01S02"), Model::colPos0);
    EXPECT_EQ(reportTexts(), QStringList({"巡线车1", "2024-03-10 09:30", "102", "1", "兔子嘴",
                                          "兔子头断纱{501}"}));
    EXPECT_FALSE(report()->isHidden());
    EXPECT_FALSE(image()->isHidden());
    EXPECT_EQ(child<QLabel>("lbPicName")->text(), QStringLiteral("photo_b.png"));
    EXPECT_EQ(page->lastPhotoKey(), 102 * 10000 + 1);
    EXPECT_FALSE(page->noPhotoShown());
    {
        // Counter-clockwise: the top-left corner goes to the bottom-left.
        const QImage shown = image()->picture().toImage();
        ASSERT_EQ(shown.size(), QSize(20, 40));
        EXPECT_EQ(shown.pixelColor(0, 39), kRed);
        EXPECT_EQ(shown.pixelColor(19, 0), kBlue);
    }

    select(QStringLiteral("01L01S02"), Model::colPos1);
    EXPECT_EQ(reportTexts(), QStringList({"巡线车1", "2024-03-10 09:30", "102", "2", "皮压辊",
                                          "皮压辊断纱{401}"}));
    EXPECT_EQ(page->lastPhotoKey(), 102 * 10000 + 2);
    {
        // Clockwise: the top-left corner goes to the top-right.
        const QImage shown = image()->picture().toImage();
        ASSERT_EQ(shown.size(), QSize(20, 40));
        EXPECT_EQ(shown.pixelColor(19, 0), kRed);
        EXPECT_EQ(shown.pixelColor(0, 39), kBlue);
    }
}

TEST_F(ComparePageTest, ThePhotoOnDisplayIsNotFetchedAgain)
{
    loadScenario();
    compare();
    select(QStringLiteral("01L01S01"), Model::colPos0);
    ASSERT_EQ(image()->picture().size(), QSize(10, 30));

    // Were it fetched again, the missing file would show the placeholder.
    AdminSession(QStringLiteral("robots")).exec(QStringLiteral("DELETE FROM uploaded_file"));
    select(QStringLiteral("01L01S05"), Model::colPos1);  // hides the photo area
    EXPECT_TRUE(image()->isHidden());
    child<QCheckBox>("chbShowMisJudge")->click();  // survives refiltering and comparing
    compare();
    select(QStringLiteral("01L01S01"), Model::colPos0);
    EXPECT_FALSE(image()->isHidden());
    EXPECT_FALSE(page->noPhotoShown());
    EXPECT_EQ(image()->picture().size(), QSize(10, 30));
    EXPECT_EQ(child<QLabel>("lbPicName")->text(), QStringLiteral("photo_a.png"));

    // Another state is fetched.
    select(QStringLiteral("01L01S03"), Model::colPos0);
    EXPECT_TRUE(page->noPhotoShown());
}

// A cell of the result grid to select, and why.
struct CellCase {
    const char* why;
    const char* spindle;
    int column;
};

TEST_F(ComparePageTest, NoPhotoAndAnUnreadablePhotoShowTheirOwnPlaceholders)
{
    loadScenario();
    compare();
    const QString missing = QDir(testsupport::serverFilesDir()).filePath("missing.png");
    const struct {
        const char* why;
        const char* spindle;
        int column;
        std::function<void()> arrange;  // before the cell is selected
        QString placeholder;            // the line in the black placeholder
        QString caption;                // the line above it
        QString toolTip;                // the caption's
    } cases[] = {
        {"state without attachment", "01L01S04", Model::colPos0, [] {}, QStringLiteral("没有照片"),
         QString(), QString()},
        {"file missing on the server", "01L01S03", Model::colPos0, [] {},
         QStringLiteral("照片文件无法读取"), QStringLiteral("照片文件无法读取：missing.png"),
         QStringLiteral("数据库服务器读不到 %1（文件不存在、无权读取或者太大）").arg(missing)},
        {"file record missing", "01L01S03", Model::colPos0,
         [] {
             AdminSession(QStringLiteral("robots"))
                 .exec(QStringLiteral("DELETE FROM uploaded_file WHERE file_id=3"));
         },
         QStringLiteral("照片文件无法读取"),
         QStringLiteral("照片文件无法读取：没有编号为 3 的照片文件记录"),
         QStringLiteral("没有编号为 3 的照片文件记录")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        select(QStringLiteral("01L01S02"), Model::colPos0);  // a real photo first
        ASSERT_FALSE(page->noPhotoShown());
        c.arrange();
        select(QString::fromLatin1(c.spindle), c.column);
        EXPECT_TRUE(page->noPhotoShown());
        EXPECT_EQ(page->placeholderText(), c.placeholder);
        EXPECT_EQ(child<QLabel>("lbPicName")->text(), c.caption);
        EXPECT_EQ(child<QLabel>("lbPicName")->toolTip(), c.toolTip);
        const QImage shown = image()->picture().toImage();
        EXPECT_EQ(shown.size(), image()->size());
        EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::black));
        bool yellow = false;
        for (int y = 0; y < shown.height() && !yellow; ++y)
            for (int x = 0; x < shown.width() && !yellow; ++x)
                yellow = shown.pixelColor(x, y) == QColor(255, 255, 0);
        EXPECT_TRUE(yellow) << "the placeholder's line is drawn in yellow";
        // Neither is an error.
        EXPECT_TRUE(prompter->errors.isEmpty());
    }
    // Resizing redraws the placeholder at the new size, and the image keeps its share.
    page->resize(1100, 600);
    QApplication::processEvents();
    EXPECT_EQ(image()->picture().size(), image()->size());
    QWidget* panel = child<QWidget>("Panel5");
    const int rowHeight = report()->verticalHeader()->defaultSectionSize();
    const int expected =
        std::max(panel->height() - report()->geometry().top() - 7 * rowHeight, panel->height() / 2);
    EXPECT_EQ(image()->height(), expected);

    // A photo shown again takes the reason's tooltip away.
    select(QStringLiteral("01L01S02"), Model::colPos0);
    EXPECT_EQ(child<QLabel>("lbPicName")->text(), QStringLiteral("photo_b.png"));
    EXPECT_EQ(child<QLabel>("lbPicName")->toolTip(), QString());
}

TEST_F(ComparePageTest, CellsWithoutReportHideTheReport)
{
    loadScenario();
    compare();
    const CellCase cases[] = {
        {"manual-only row", "01L01S05", Model::colPos1},
        {"spindle column", "01L01S02", Model::colSpindle},
        {"report time column", "01L01S02", Model::colReportTime},
        {"record time column", "01L01S01", Model::colRecTime},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.why);
        select(QStringLiteral("01L01S02"), Model::colPos0);
        ASSERT_FALSE(report()->isHidden());
        select(QString::fromLatin1(c.spindle), c.column);
        EXPECT_TRUE(report()->isHidden());
        EXPECT_TRUE(image()->isHidden());
        EXPECT_TRUE(child<QLabel>("lbPicName")->isHidden());
    }
}

// Renames a table of the robot database while it lives.
class RenamedRobotTable {
public:
    explicit RenamedRobotTable(const QString& table) : m_table(table)
    {
        m_robots.exec(QStringLiteral("RENAME TABLE %1 TO %1_away").arg(m_table));
    }
    ~RenamedRobotTable()
    {
        m_robots.exec(QStringLiteral("RENAME TABLE %1_away TO %1").arg(m_table));
    }
    RenamedRobotTable(const RenamedRobotTable&) = delete;
    RenamedRobotTable& operator=(const RenamedRobotTable&) = delete;

private:
    AdminSession m_robots{QStringLiteral("robots")};
    QString m_table;
};

const QString kCannotConnectRobots = QStringLiteral(
    "无法连接巡线车数据库（robots），对比没有完成。请确认数据库服务器正在运行，并在“数据库连接设置”"
    "中检查巡线车数据库（robots）的主机、端口、用户和密码。\n错误信息：");

TEST_F(ComparePageTest, FailedComparisonLeavesAClearedPageAndSaysWhichDatabaseAndWhatToDo)
{
    loadScenario();
    const QString cannotConnectErp = QStringLiteral(
        "无法连接生产数据库（newcrm），对比没有完成。请确认数据库服务器正在运行，并在“数据库连接设"
        "置”"
        "中检查生产数据库（newcrm）的主机、端口、用户和密码。\n错误信息：");
    enum class Fault { ClosedPort, WrongPassword, MissingTable };
    const struct {
        const char* why;
        db::DbTarget target;
        Fault fault;
        QString begins;  // the message: which database and what to do, then the server's words
    } cases[] = {
        {"robot database on a closed port", db::DbTarget::Robot, Fault::ClosedPort,
         kCannotConnectRobots + QStringLiteral("Can't connect")},
        {"production database on a closed port", db::DbTarget::Erp, Fault::ClosedPort,
         cannotConnectErp + QStringLiteral("Can't connect")},
        {"robot database refusing the password", db::DbTarget::Robot, Fault::WrongPassword,
         kCannotConnectRobots + QStringLiteral("Access denied for user")},
        // Not a matter of the connection: which database, then the server's words.
        {"robot database without its state table", db::DbTarget::Robot, Fault::MissingTable,
         QStringLiteral("读取巡线车数据库（robots）时出错，对比没有完成。\n错误信息：View "
                        "'robots.vwBFProdReport' references invalid table")},
    };
    const db::ServerLogin login = testsupport::testLogin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        compare();
        ASSERT_EQ(model().rowCount(), 5);

        db::Connection& connection = c.target == db::DbTarget::Robot ? dm->RobotDB() : dm->ErpDB();
        db::ServerLogin faulty = login;
        if (c.fault == Fault::ClosedPort)
            faulty.port = 1;
        if (c.fault == Fault::WrongPassword)
            faulty.password = QStringLiteral("not the password");
        connection.close();
        connection.setLogin(faulty);
        {
            std::optional<RenamedRobotTable> away;
            if (c.fault == Fault::MissingTable)
                away.emplace(QStringLiteral("robot_report_states"));
            EXPECT_NO_THROW(child<QToolButton>("sbtCompare")->click());
            waitForComparison();
        }
        connection.close();
        connection.setLogin(login);

        EXPECT_EQ(page->compareRecords(), nullptr);
        EXPECT_EQ(model().rowCount(), 1);
        EXPECT_FALSE(model().record(0));
        EXPECT_EQ(stats(), QStringLiteral("对比统计："));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // The box of the program's general error handling (继续 / 结束程序), not a plain one.
        ASSERT_EQ(prompter->unhandled.size(), 1);
        const QString message = prompter->unhandled[0];
        EXPECT_TRUE(message.startsWith(c.begins)) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QLatin1Char('.'))) << message.toStdString();
        EXPECT_EQ(message.contains(QStringLiteral("数据库连接设置")),
                  c.fault != Fault::MissingTable);
        EXPECT_TRUE(prompter->errors.isEmpty());
        prompter->unhandled.clear();
    }
}

TEST_F(ComparePageTest, CompareWithTheServerStoppedShowsTheErrorAndWorksOnceItIsBack)
{
    loadScenario();
    compare();  // both connections are open when the server goes away
    ASSERT_EQ(model().rowCount(), 5);
    {
        testsupport::StoppedTestServer stopped;
        EXPECT_NO_THROW(child<QToolButton>("sbtCompare")->click());
        waitForComparison();
        EXPECT_EQ(page->compareRecords(), nullptr);
        EXPECT_EQ(model().rowCount(), 1);
        EXPECT_FALSE(model().record(0));
        EXPECT_EQ(stats(), QStringLiteral("对比统计："));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        ASSERT_EQ(prompter->unhandled.size(), 1);
        // The production database is read first: it is the one that fails.
        EXPECT_TRUE(prompter->unhandled[0].startsWith(
            QStringLiteral("无法连接生产数据库（newcrm），对比没有完成。")))
            << prompter->unhandled[0].toStdString();
        EXPECT_TRUE(prompter->errors.isEmpty());
        stopped.start();
    }
    child<QToolButton>("sbtCompare")->click();
    waitForComparison();
    EXPECT_EQ(prompter->unhandled.size(), 1) << prompter->unhandled.join('\n').toStdString();
    EXPECT_TRUE(prompter->errors.isEmpty());
    EXPECT_EQ(shownSpindles(),
              QStringList({"01L01S01", "01L01S02", "01L01S03", "01L01S04", "01L01S05"}));
}

TEST_F(ComparePageTest, SelectedCellsArePaintedInTheirSelectedColours)
{
    loadScenario();
    compare();
    EXPECT_EQ(paintedAt(QStringLiteral("01L01S01"), Model::colPos0), QColor(0, 255, 0));
    EXPECT_EQ(paintedAt(QStringLiteral("01L01S02"), Model::colPos0), QColor(255, 0, 0));
    EXPECT_EQ(paintedAt(QStringLiteral("01L01S05"), Model::colPos1), QColor(128, 128, 128));
    const struct {
        const char* spindle;
        int column;
        QColor selected;
    } cases[] = {
        {"01L01S01", Model::colPos0, QColor(0, 255, 255)},
        {"01L01S02", Model::colPos1, QColor(255, 0, 255)},
        {"01L01S05", Model::colPos1, QColor(128, 128, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spindle);
        clickCell(QString::fromLatin1(c.spindle), c.column);
        const QModelIndex idx = model().index(rowOf(QString::fromLatin1(c.spindle)), c.column);
        EXPECT_TRUE(grid()->selectionModel()->isSelected(idx));
        EXPECT_EQ(paintedAt(QString::fromLatin1(c.spindle), c.column), c.selected);
    }
}

TEST_F(ComparePageTest, StateTextIsDarkOnTheStateColoursSelectedOrNot)
{
    loadScenario();
    compare();
    const struct {
        const char* spindle;
        int column;
        QColor normal, selected;
    } cases[] = {
        {"01L01S01", Model::colPos0, QColor(0, 255, 0), QColor(0, 255, 255)},        // 一致
        {"01L01S02", Model::colPos1, QColor(255, 0, 0), QColor(255, 0, 255)},        // 错判
        {"01L01S05", Model::colPos1, QColor(128, 128, 128), QColor(128, 128, 255)},  // 漏判
    };
    for (const auto& c : cases) {
        for (const bool selected : {false, true}) {
            SCOPED_TRACE(std::string(c.spindle) + (selected ? " selected" : " not selected"));
            // Another cell selected, or this one, by a click.
            clickCell(QString::fromLatin1(selected ? c.spindle : "01L01S04"),
                      selected ? c.column : Model::colSpindle);
            const QModelIndex idx = model().index(rowOf(QString::fromLatin1(c.spindle)), c.column);
            ASSERT_EQ(grid()->selectionModel()->isSelected(idx), selected);
            grid()->clearFocus();
            const QImage shot = grid()->viewport()->grab().toImage();
            const QRect cell = grid()->visualRect(idx).adjusted(2, 2, -2, -2);
            const QColor background = selected ? c.selected : c.normal;
            ASSERT_EQ(shot.pixelColor(cell.left() + 4, cell.center().y()), background);
            // The text's pixels are those not of the background; its core is dark.
            int textPixels = 0;
            int darkest = 255;
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                for (int x = cell.left(); x <= cell.right(); ++x) {
                    const QColor p = shot.pixelColor(x, y);
                    if (p == background)
                        continue;
                    ++textPixels;
                    darkest = std::min(darkest, qGray(p.rgb()));
                }
            }
            EXPECT_GT(textPixels, 0);
            EXPECT_LT(darkest, 80) << "the text is drawn light on its state's colour";
        }
    }
}

TEST_F(ComparePageTest, PhotoThatCannotBeDecodedShowsThePlaceholderWithTheReason)
{
    loadScenario();
    compare();
    const QByteArray png = makePhotoPng(200, 100);
    const struct {
        const char* why;
        const char* file;
        QByteArray bytes;
        const char* caption;  // beginning of the caption
    } cases[] = {
        {"bytes that are no image", "bad.png", "this is no picture at all",
         "照片“bad.png”：无法识别的图像格式"},
        {"a PNG cut off after its header", "cut.png", png.left(60), "照片“cut.png”：图像数据损坏"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        replacePhotoA(QString::fromLatin1(c.file), c.bytes);
        clickCell(QStringLiteral("01L01S02"), Model::colPos0);  // a good photo first
        ASSERT_EQ(child<QLabel>("lbPicName")->text(), QStringLiteral("photo_b.png"));

        EXPECT_NO_THROW(clickCell(QStringLiteral("01L01S01"), Model::colPos0));
        QApplication::processEvents();
        // The clicked cell is selected, and the report and the photo area are its own.
        const QModelIndex idx = model().index(rowOf(QStringLiteral("01L01S01")), Model::colPos0);
        EXPECT_EQ(grid()->currentIndex(), idx);
        EXPECT_TRUE(grid()->selectionModel()->isSelected(idx));
        EXPECT_EQ(paintedAt(QStringLiteral("01L01S01"), Model::colPos0), QColor(0, 255, 255));
        EXPECT_EQ(reportTexts().mid(2, 2), QStringList({"101", "1"}));
        expectPlaceholder();
        EXPECT_TRUE(child<QLabel>("lbPicName")->text().startsWith(QString::fromUtf8(c.caption)))
            << child<QLabel>("lbPicName")->text().toStdString();
        EXPECT_TRUE(prompter->errors.isEmpty()) << "a broken photo is no error box";
        EXPECT_TRUE(prompter->unhandled.isEmpty());

        // The reason stays with the placeholder when the panel is resized.
        page->resize(page->width() - 20, page->height());
        QApplication::processEvents();
        EXPECT_TRUE(child<QLabel>("lbPicName")->text().startsWith(QString::fromUtf8(c.caption)));

        // Back to the good photo: its name over its picture.
        clickCell(QStringLiteral("01L01S02"), Model::colPos0);
        EXPECT_EQ(child<QLabel>("lbPicName")->text(), QStringLiteral("photo_b.png"));
        EXPECT_FALSE(page->noPhotoShown());
        EXPECT_EQ(image()->picture().size(), QSize(20, 40));
        page->resize(page->width() + 20, page->height());
    }
}

TEST_F(ComparePageTest, PhotoFromAStoppedRobotDatabaseShowsTheReasonAndAnErrorBox)
{
    loadScenario();
    compare();
    clickCell(QStringLiteral("01L01S02"), Model::colPos0);
    ASSERT_FALSE(page->noPhotoShown());

    const db::ServerLogin login = testsupport::testLogin();
    db::ServerLogin unreachable = login;
    unreachable.port = 1;
    dm->RobotDB().close();
    dm->RobotDB().setLogin(unreachable);
    EXPECT_NO_THROW(clickCell(QStringLiteral("01L01S01"), Model::colPos0));
    const QModelIndex idx = model().index(rowOf(QStringLiteral("01L01S01")), Model::colPos0);
    EXPECT_TRUE(grid()->selectionModel()->isSelected(idx));
    EXPECT_EQ(reportTexts().mid(2, 2), QStringList({"101", "1"}));
    expectPlaceholder();
    const QString caption = child<QLabel>("lbPicName")->text();
    EXPECT_TRUE(caption.startsWith(QStringLiteral("无法读取照片：Can't connect")))
        << caption.toStdString();
    QApplication::processEvents();  // the box follows once the click is handled
    ASSERT_EQ(prompter->errors.size(), 1);
    EXPECT_EQ(prompter->errors[0],
              ui::withFullStop(caption.mid(QStringLiteral("无法读取照片：").size())));
    EXPECT_TRUE(prompter->unhandled.isEmpty());

    // Going back does not show the old photo under the old name: it is fetched again.
    clickCell(QStringLiteral("01L01S02"), Model::colPos0);
    QApplication::processEvents();
    expectPlaceholder();
    EXPECT_TRUE(child<QLabel>("lbPicName")->text().startsWith(QStringLiteral("无法读取照片：")));
    EXPECT_EQ(prompter->errors.size(), 2);

    // With the database back, selecting the failed state again fetches its photo.
    dm->RobotDB().close();
    dm->RobotDB().setLogin(login);
    clickCell(QStringLiteral("01L01S01"), Model::colPos0);
    EXPECT_FALSE(page->noPhotoShown());
    EXPECT_EQ(child<QLabel>("lbPicName")->text(), QStringLiteral("photo_a.png"));
    EXPECT_EQ(image()->picture().size(), QSize(10, 30));
}

TEST_F(ComparePageTest, LargePhotoIsDecodedScaledAndTurned)
{
    loadScenario();
    compare();
    // 12000 × 12000 pixels: far beyond Qt's default allocation limit once decoded.
    replacePhotoA(QStringLiteral("large.png"), makeLargePng(12000, 12000, 1200));
    const int limitBefore = QImageReader::allocationLimit();
    clickCell(QStringLiteral("01L01S01"), Model::colPos0);
    QApplication::processEvents();
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('\n').toStdString();
    ASSERT_FALSE(page->noPhotoShown()) << child<QLabel>("lbPicName")->text().toStdString();
    EXPECT_EQ(child<QLabel>("lbPicName")->text(), QStringLiteral("large.png"));
    const QImage shown = image()->picture().toImage();
    EXPECT_EQ(shown.size(), QSize(2048, 2048));
    // Counter-clockwise: the red top-left corner goes to the bottom-left.
    EXPECT_EQ(shown.pixelColor(20, 2027), kRed);
    EXPECT_EQ(shown.pixelColor(20, 20), kBlue);
    EXPECT_EQ(shown.pixelColor(2027, 2027), kBlue);
    EXPECT_EQ(QImageReader::allocationLimit(), limitBefore);
}

TEST_F(ComparePageTest, DialogsShowTheNormalCursorWhileTheComparisonIsBusy)
{
    loadScenario();
    QTemporaryDir dir;
    testsupport::ClearedConnectionEnvironment noEnvironment;
    TAppConfig settingsConfig(QDir(dir.path()).filePath(QStringLiteral("Tessavo.cfg")), false);
    db::ConnectionSettings settings(&settingsConfig, nullptr);
    dm->RobotDB().close();
    dm->RobotDB().setLoginProvider(ConnectionDialog::loginProvider(settings, db::DbTarget::Robot));

    std::optional<Qt::CursorShape> shapeOverDialog;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        if (const QCursor* c = QGuiApplication::overrideCursor())
            shapeOverDialog = c->shape();
        dialog->close();
    });
    child<QToolButton>("sbtCompare")->click();
    waitForComparison();
    // The login is asked before the comparison starts: no busy cursor over the dialog.
    EXPECT_TRUE(!shapeOverDialog || *shapeOverDialog == Qt::ArrowCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(prompter->errors,
              QStringList({QStringLiteral("没有设置巡线车数据库（robots）的连接.")}));

    // The program's own boxes do the same.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    shapeOverDialog.reset();
    QTimer::singleShot(0, [&] {
        shapeOverDialog = QGuiApplication::overrideCursor()->shape();
        QApplication::activeModalWidget()->close();
    });
    ui::Prompter().error(nullptr, QStringLiteral("x"));
    EXPECT_EQ(shapeOverDialog, Qt::ArrowCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QGuiApplication::restoreOverrideCursor();
}

const QStringList kExplanation = {
    "1. 空锭",
    "    "
    "巡线车报告中如果出现“没有纱卷”，或者4个位置都是断线，则认为是空锭。因为人工记录没有空锭信息，"
    "所以空锭不参与比较。",
    "    在显示结果的表格中，空锭所在的行显示报告的内容（\"没有纱卷\" 或者 \"断线\"），"
    "而不显示对比结果（因为没有对比）。",
    "",
    "2. 一致",
    "    对报告中的断线，检查人工记录，自报告时间开始的5个小时内如果有对应的人工记录，"
    "则认为巡线车与人工记录\"一致\"。",
    "",
    "3. 错判",
    "    对报告中的断线，检查人工记录，自报告时间开始的5个小时内如果*没有*对应的人工记录，"
    "则认为巡线车\"错判\"。",
    "    提示：巡检人员发现断线后要及时处理，否则在巡检后巡线车再次报告断线，"
    "报告时间晚于巡检的记录时间。会让系统误认为巡线车错判了。",
    "",
    "4. 漏判",
    "    检查人工记录时间的前5个小时内有无对应的断线报告，如果没有，则认为巡线车\"漏判\"",
};

TEST_F(ComparePageTest, ExplanationDialogShowsTheRulesEveryTime)
{
    int shown = 0;
    page->setDialogRunner([&](QDialog& dialog) {
        ++shown;
        EXPECT_EQ(dialog.objectName(), QStringLiteral("dlgCompareExplain"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("断线对比说明"));
        EXPECT_EQ(dialog.parent(), nullptr);
        // The user can make it larger (or smaller) to read it.
        EXPECT_LT(dialog.minimumWidth(), dialog.maximumWidth());
        EXPECT_LT(dialog.minimumHeight(), dialog.maximumHeight());
        auto* memo = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        ASSERT_NE(memo, nullptr);
        EXPECT_TRUE(memo->isReadOnly());
        EXPECT_EQ(memo->toPlainText().split(QLatin1Char('\n')), kExplanation);
        memo->ensurePolished();
        EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(51, 51, 51));
        EXPECT_EQ(memo->palette().color(QPalette::Text), QColor(174, 255, 174));
        EXPECT_EQ(memo->font().pixelSize(), 19);
    });
    child<QToolButton>("sbtShowCompareExplain")->click();
    child<QToolButton>("sbtShowCompareExplain")->click();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(child<QToolButton>("sbtShowCompareExplain")->toolTip(),
              QStringLiteral("断线对比说明"));
}

class ProblemCodePageTest : public ComparePageTest {
protected:
    void clickLabel()
    {
        QLabel* label = child<QLabel>("lbOpenProblemCode");
        QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    }
    QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    EnvGuard temp{"TEMP"}, tmp{"TMP"};
};

// The text of GB2312 bytes; fails the test when they are not. Qt decodes GB2312 with ICU;
// a Windows build without ICU asks the system (code page 936, a superset of GB2312).
QString fromGb2312(const QByteArray& bytes)
{
#ifdef _WIN32
    const int size = ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.constData(),
                                           static_cast<int>(bytes.size()), nullptr, 0);
    EXPECT_GT(size, 0) << "not GB2312";
    std::wstring text(static_cast<size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes.constData(),
                          static_cast<int>(bytes.size()), text.data(), size);
    return QString::fromStdWString(text);
#else
    QStringDecoder gb2312("GB2312");
    EXPECT_TRUE(gb2312.isValid());
    const QString text = gb2312(bytes);
    EXPECT_FALSE(gb2312.hasError());
    return text;
#endif
}

TEST_F(ProblemCodePageTest, PageIsGb2312WithTheCodes)
{
    const QByteArray bytes = problemCodePage();
    const QString text = fromGb2312(bytes);
    EXPECT_TRUE(
        bytes.contains("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"));
    EXPECT_TRUE(text.contains(QStringLiteral("<title>巡线车报告项目描述</title>")));
    EXPECT_TRUE(text.contains(QStringLiteral("文件版本: 20210922-1")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("例如{101;104}表示同时存在无导丝钩和氨纶没过预牵伸罗拉2个问题")));
    for (const char* code : {"101", "102", "103", "104", "201", "301", "302", "303", "304", "305",
                             "401", "402", "403", "501", "502", "601"})
        EXPECT_TRUE(text.contains(QStringLiteral(">%1<").arg(QLatin1String(code)))) << code;
    EXPECT_TRUE(text.contains(QStringLiteral("防圈器偏高(标准%0.1f;差值:%0.1f)")));
    // The bytes really are GB2312, not UTF-8.
    EXPECT_FALSE(bytes.contains(QStringLiteral("巡线车报告项目描述").toUtf8()));
    EXPECT_TRUE(QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter));
}

TEST_F(ProblemCodePageTest, ClickWritesThePageToTempAndOpensIt)
{
    QTemporaryDir dir;
    qputenv("TEMP", dir.path().toLocal8Bit());
    qunsetenv("TMP");
    const QString path = privateTempFolder(dir.path()) + QStringLiteral("巡线车问题代码定义.html");
    {
        QFile edited(path);
        ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
        edited.write("edited copy");
    }
    clickLabel();
    EXPECT_EQ(readFile(path), problemCodePage());
    ASSERT_EQ(prompter->opened.size(), 1);
    EXPECT_EQ(QFileInfo(prompter->opened[0]).canonicalFilePath(),
              QFileInfo(path).canonicalFilePath());
    clickLabel();
    EXPECT_EQ(prompter->opened.size(), 2);
    EXPECT_TRUE(prompter->errors.isEmpty());
}

TEST_F(ProblemCodePageTest, WithoutTempTheTmpFolderIsUsed)
{
    QTemporaryDir dir;
    qunsetenv("TEMP");
    qputenv("TMP", dir.path().toLocal8Bit());
    clickLabel();
    const QString path = privateTempFolder(dir.path()) + QStringLiteral("巡线车问题代码定义.html");
    EXPECT_EQ(readFile(path), problemCodePage());
    EXPECT_EQ(prompter->opened.size(), 1);
}

#ifndef _WIN32
// Links and the folder of the user's id: the POSIX shared temporary folder.
TEST_F(ProblemCodePageTest, WhatOthersPlaceInTheSharedFolderIsNeitherFollowedNorOpened)
{
    struct Case {
        const char* why;
        bool link;  // else a file of another content
    };
    for (const Case& c : {Case{"a dangling link under the page's name", true},
                          Case{"a file of another content under the page's name", false}}) {
        SCOPED_TRACE(c.why);
        QTemporaryDir dir;
        qputenv("TEMP", dir.path().toLocal8Bit());
        const QString shared = QDir(dir.path()).filePath(QStringLiteral("巡线车问题代码定义.html"));
        const QString target = QDir(dir.path()).filePath(QStringLiteral("chosen-by-someone"));
        if (c.link) {
            ASSERT_TRUE(QFile::link(target, shared));
        } else {
            QFile planted(shared);
            ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
            planted.write("<html>someone else's page</html>");
        }
        prompter->opened.clear();
        clickLabel();
        EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('\n').toStdString();
        ASSERT_EQ(prompter->opened.size(), 1);
        const QString opened = prompter->opened[0];
        EXPECT_NE(QFileInfo(opened).absoluteFilePath(), QFileInfo(shared).absoluteFilePath());
        EXPECT_FALSE(QFileInfo(opened).isSymLink());
        EXPECT_EQ(QFileInfo(opened).fileName(), QStringLiteral("巡线车问题代码定义.html"));
        EXPECT_EQ(readFile(opened), problemCodePage());
        EXPECT_FALSE(QFileInfo::exists(target));
        if (c.link)
            EXPECT_TRUE(QFileInfo(shared).isSymLink());
        else
            EXPECT_EQ(readFile(shared), QByteArray("<html>someone else's page</html>"));
    }

    // Nor is a folder of the user's name that someone else prepared.
    QTemporaryDir dir, elsewhere;
    qputenv("TEMP", dir.path().toLocal8Bit());
    ASSERT_TRUE(
        QFile::link(elsewhere.path(),
                    QDir(dir.path()).filePath(QStringLiteral("Tessavo-%1").arg(::geteuid()))));
    prompter->opened.clear();
    clickLabel();
    EXPECT_TRUE(prompter->opened.isEmpty());
    ASSERT_EQ(prompter->errors.size(), 1);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}
#endif

TEST_F(ProblemCodePageTest, AnUndeletableOldCopyIsLeftAloneSilently)
{
    QTemporaryDir dir;
    qputenv("TEMP", dir.path().toLocal8Bit());
    // A folder under the page's name cannot be deleted as a file.
    ASSERT_TRUE(
        QDir(privateTempFolder(dir.path())).mkdir(QStringLiteral("巡线车问题代码定义.html")));
    clickLabel();
    EXPECT_TRUE(prompter->opened.isEmpty());
    EXPECT_TRUE(prompter->errors.isEmpty());
}

TEST_F(ProblemCodePageTest, AnUnwritableFolderShowsTheError)
{
    QTemporaryDir dir;
    qputenv("TEMP", QDir(dir.path()).filePath(QStringLiteral("no/such/folder")).toLocal8Bit());
    clickLabel();
    EXPECT_TRUE(prompter->opened.isEmpty());
    ASSERT_EQ(prompter->errors.size(), 1);
    EXPECT_TRUE(prompter->errors[0].contains(QStringLiteral("巡线车问题代码定义.html")));
}

}  // namespace

// Holds the robot's state table locked, so that a comparison waits on the server
// until the lock is released (or the comparison is stopped).
class LockedRobotStates {
public:
    LockedRobotStates() : m_robots(QStringLiteral("robots"))
    {
        m_robots.exec(QStringLiteral("LOCK TABLES robot_report_states WRITE"));
    }
    ~LockedRobotStates() { release(); }
    void release()
    {
        if (!m_locked)
            return;
        m_locked = false;
        m_robots.exec(QStringLiteral("UNLOCK TABLES"));
    }

private:
    AdminSession m_robots;
    bool m_locked = true;
};

TEST_F(ComparePageTest, ARunningComparisonLeavesThePageUsableAndCancelKeepsThePreviousResult)
{
    loadScenario();
    compare();
    ASSERT_EQ(model().rowCount(), 5);
    const TCompsiteBrokenRecords* previous = page->compareRecords();

    LockedRobotStates lock;
    child<QToolButton>("sbtCompare")->click();
    QTest::qWait(200);
    ASSERT_TRUE(page->isComparing());
    EXPECT_TRUE(child<QProgressBar>("pbCompareProgress")->isVisible());
    EXPECT_TRUE(child<QToolButton>("sbtCancelCompare")->isVisible());
    // Busy over the page only, and the previous result can still be worked with.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(page->cursor().shape(), Qt::BusyCursor);
    child<QCheckBox>("chbShowMisJudge")->click();
    EXPECT_EQ(model().rowCount(), 3);
    child<QCheckBox>("chbShowMisJudge")->click();
    EXPECT_EQ(model().rowCount(), 5);

    child<QToolButton>("sbtCancelCompare")->click();
    EXPECT_FALSE(page->isComparing());
    EXPECT_FALSE(child<QProgressBar>("pbCompareProgress")->isVisible());
    EXPECT_FALSE(child<QToolButton>("sbtCancelCompare")->isVisible());
    EXPECT_EQ(page->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(page->compareRecords(), previous);
    EXPECT_EQ(model().rowCount(), 5);
    EXPECT_EQ(stats(), kAllStats.arg(5));

    // The stopped run ends by itself, without a word and without touching the page.
    lock.release();
    QTest::qWait(300);
    EXPECT_EQ(page->compareRecords(), previous);
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
}

TEST_F(ComparePageTest, ANewerComparisonSupersedesTheRunningOne)
{
    loadScenario();
    LockedRobotStates lock;
    // First a span without any data, then the scenario's span while the first waits.
    const QDateTime t0 = child<QDateTimeEdit>("dtpCompareT0")->dateTime();
    const QDateTime t1 = child<QDateTimeEdit>("dtpCompareT1")->dateTime();
    child<QDateTimeEdit>("dtpCompareT0")->setDateTime(t0.addYears(-1));
    child<QDateTimeEdit>("dtpCompareT1")->setDateTime(t1.addYears(-1));
    child<QToolButton>("sbtCompare")->click();
    child<QDateTimeEdit>("dtpCompareT0")->setDateTime(t0);
    child<QDateTimeEdit>("dtpCompareT1")->setDateTime(t1);
    child<QToolButton>("sbtCompare")->click();
    ASSERT_TRUE(page->isComparing());
    lock.release();
    waitForComparison();
    QTest::qWait(200);  // the first run has long ended: nothing of it may show
    ASSERT_NE(page->compareRecords(), nullptr);
    EXPECT_EQ(page->compareRecords()->Count(), 5);
    EXPECT_EQ(stats(), kAllStats.arg(5));
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
}

TEST_F(ComparePageTest, TheProgressBarCountsTheRowsRead)
{
    loadScenario();
    compare();
    // Finished runs hide the bar; its last words counted every state row read.
    QProgressBar* bar = child<QProgressBar>("pbCompareProgress");
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->format(), QStringLiteral("已读取 13 行"));
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The page as a user meets it with the keyboard and the mouse: focus order, the report's
// columns, the splitter, the colours under the focus, the progress in the top row.
class ComparePageUseTest : public ComparePageTest {
protected:
    void activate()
    {
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }
    static QString focusName()
    {
        const QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    }
    // Presses key (with modifiers) on whatever has the focus until the focus has been on
    // count different controls (or too many presses); answers their names in order.
    static QStringList focusChain(Qt::Key key, Qt::KeyboardModifiers modifiers, int count)
    {
        QStringList names{focusName()};
        for (int press = 0; press < 200 && names.size() < count; ++press) {
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            if (focusName() != names.last())
                names << focusName();
        }
        return names;
    }
    // The splitter's handle dragged by the mouse so that the grid's panel is about width
    // pixels wide.
    void dragSplitterTo(int width)
    {
        auto* splitter = child<QSplitter>("Splitter1");
        QSplitterHandle* handle = splitter->handle(1);
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        const QPoint to = handle->mapFromGlobal(
            splitter->mapToGlobal(QPoint(width + handle->width() / 2, grip.y())));
        QTest::mouseMove(handle, to);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
        QApplication::processEvents();
    }
    // Colour of a cell as the grid, which has the focus, paints it.
    QColor paintedWithFocus(int row, int column)
    {
        const QRect cell = grid()->visualRect(model().index(row, column));
        const QPoint at =
            grid()->viewport()->mapTo(grid(), QPoint(cell.left() + 6, cell.center().y()));
        return grid()->grab().toImage().pixelColor(at);
    }
};

const QStringList kForwardFocus = {"dtpCompareT0",
                                   "dtpCompareT1",
                                   "sbtCompare",
                                   "chbLive",
                                   "sbtAnalysis",
                                   "chbShowIdent",
                                   "chbShowEmpty",
                                   "chbShowOmission",
                                   "chbShowMisJudge",
                                   "chbIncPos0",
                                   "chbIncPos1",
                                   "chbIncPos2",
                                   "chbIncPos3",
                                   "chbExcHasManual",
                                   "sgCompareResult",
                                   "sgAssociatedReport",
                                   "sbtShowCompareExplain",
                                   "dtpCompareT0"};

TEST_F(ComparePageUseTest, TabGoesRoundThePageInOrderAndLeavesTheGrids)
{
    loadScenario();
    compare();
    clickCell(QStringLiteral("01L01S02"), Model::colPos0);  // shows the report's table
    activate();
    child<QDateTimeEdit>("dtpCompareT0")->setFocus(Qt::TabFocusReason);

    EXPECT_EQ(focusChain(Qt::Key_Tab, Qt::NoModifier, kForwardFocus.size()), kForwardFocus);
    QStringList backward = kForwardFocus;
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(focusChain(Qt::Key_Backtab, Qt::ShiftModifier, backward.size()), backward);
}

TEST_F(ComparePageUseTest, ArrowsMoveBetweenCellsAndTabLeavesTheGridEitherWay)
{
    loadScenario();
    compare();
    activate();
    grid()->setFocus(Qt::TabFocusReason);
    grid()->setCurrentIndex(model().index(0, Model::colPos0));
    QTest::keyClick(grid(), Qt::Key_Right);
    QTest::keyClick(grid(), Qt::Key_Down);
    EXPECT_EQ(grid()->currentIndex(), model().index(1, Model::colPos1));
    EXPECT_EQ(reportTexts()[5], QStringLiteral("皮压辊断纱{401}"));

    QTest::keyClick(grid(), Qt::Key_Tab);
    EXPECT_EQ(focusName(), QStringLiteral("sgAssociatedReport"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusName(), QStringLiteral("sgCompareResult"));
    QTest::keyClick(grid(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusName(), QStringLiteral("chbExcHasManual"));
    // The grid's cell stayed where the arrows left it.
    EXPECT_EQ(grid()->currentIndex(), model().index(1, Model::colPos1));
}

TEST_F(ComparePageUseTest, SelectedCellsShowTheirExactColoursUnderTheKeyboardFocus)
{
    loadScenario();
    compare();
    activate();
    // Into the grid with Tab, as a keyboard user comes: the style then frames the focus.
    child<QCheckBox>("chbExcHasManual")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(grid()->hasFocus());
    grid()->setCurrentIndex(model().index(0, 0));
    const struct {
        const char* spindle;
        int column;
        QColor selected;
    } cases[] = {
        {"01L01S02", Model::colPos1, QColor(255, 0, 255)},    // 错判
        {"01L01S05", Model::colPos1, QColor(128, 128, 255)},  // 漏判
        {"01L01S01", Model::colPos0, QColor(0, 255, 255)},    // 一致
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spindle);
        const int row = rowOf(QString::fromLatin1(c.spindle));
        // Arrow keys to the cell.
        while (grid()->currentIndex().row() != row)
            QTest::keyClick(grid(), grid()->currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
        while (grid()->currentIndex().column() != c.column)
            QTest::keyClick(
                grid(), grid()->currentIndex().column() < c.column ? Qt::Key_Right : Qt::Key_Left);
        ASSERT_TRUE(grid()->selectionModel()->isSelected(model().index(row, c.column)));
        ASSERT_TRUE(grid()->hasFocus());
        EXPECT_EQ(paintedWithFocus(row, c.column), c.selected);
    }
}

TEST_F(ComparePageUseTest, TheReportsColumnsKeepTheirWidthsAndTheTableScrollsSideways)
{
#ifdef _WIN32
    // Measured against the Linux fonts; under wine the text of these widgets measures up to
    // two thirds wider (to be looked at on a Windows machine).
    GTEST_SKIP() << "layout measured against the Linux build's fonts";
#endif
    loadScenario();
    compare();
    clickCell(QStringLiteral("01L01S04"), Model::colPos0);  // no report in this cell
    clickCell(QStringLiteral("01L01S02"), Model::colPos0);
    QApplication::processEvents();
    QTableWidget* table = report();
    QHeaderView* header = table->horizontalHeader();
    auto* view = static_cast<QAbstractItemView*>(table);
    const int widths[] = {64, 120, 90, 64, 80};
    const int stateText = 5;

    const struct {
        const char* when;
        int gridPanel;  // width to drag the splitter to; 0: as the page starts
        bool scrolls;
    } cases[] = {{"as the page starts", 0, false},
                 {"report panel narrow", 1280 - 300, true},
                 {"report panel wide", 400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        if (c.gridPanel > 0)
            dragSplitterTo(c.gridPanel);
        for (int col = 0; col < stateText; ++col)
            EXPECT_EQ(header->sectionSize(col), widths[col]) << col;
        // Every title and every cell's text is whole (no "…").
        for (int col = 0; col < table->columnCount(); ++col) {
            EXPECT_GE(header->sectionSize(col), header->sectionSizeHint(col)) << col;
            EXPECT_GE(header->sectionSize(col), view->sizeHintForColumn(col)) << col;
        }
        // 状态描述 takes what is left, or the table scrolls sideways to it.
        const int total = header->length();
        if (c.scrolls) {
            EXPECT_GT(total, table->viewport()->width());
            EXPECT_EQ(table->horizontalScrollBar()->maximum(), total - table->viewport()->width());
        } else {
            EXPECT_EQ(total, table->viewport()->width());
            EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
        }
        // The row stays in view, above the scroll bar.
        EXPECT_GE(table->viewport()->height(), table->rowHeight(0));
    }
}

TEST_F(ComparePageUseTest, TheSplitterNarrowsTheGridsPanelAndTheFilterStripsWrap)
{
    loadScenario();
    compare();
    auto* panel = child<QWidget>("Panel6");
    auto* stateStrip = child<QFrame>("pnQueryBrokenRecCtrls1");
    auto* posStrip = child<QFrame>("Panel4");
    const int oneLine = posStrip->height();
    dragSplitterTo(290);
    EXPECT_LE(panel->width(), 300);
    EXPECT_GT(posStrip->height(), oneLine);  // wrapped
    // Every filter is whole within its strip, and its strip within the panel.
    for (QFrame* strip : {stateStrip, posStrip}) {
        EXPECT_LE(strip->geometry().right(), panel->rect().right());
        for (QWidget* control : strip->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_TRUE(strip->rect().contains(control->geometry()));
            EXPECT_GE(control->width(), control->sizeHint().width());
        }
    }
    // And they still work.
    QCheckBox* misjudge = child<QCheckBox>("chbShowMisJudge");
    QTest::mouseClick(misjudge, Qt::LeftButton, {}, QPoint(8, misjudge->height() / 2));
    EXPECT_EQ(model().rowCount(), 3);
}

TEST_F(ComparePageUseTest, TheReportsPanelKeepsItsMinimumWidthWhateverTheHandleDoes)
{
    loadScenario();
    compare();
    clickCell(QStringLiteral("01L01S02"), Model::colPos0);
    auto* splitter = child<QSplitter>("Splitter1");
    auto* panel = child<QWidget>("Panel5");
    const int minimum = 240;
    for (const int width : {1280, 1074}) {
        SCOPED_TRACE(width);
        page->resize(width, 600);
        QApplication::processEvents();
        // The handle dragged to the page's right edge, and beyond.
        for (const int to : {width, width + 200}) {
            dragSplitterTo(to);
            EXPECT_EQ(panel->width(), minimum);
            EXPECT_EQ(splitter->sizes().value(1), minimum);
            EXPECT_FALSE(splitter->isCollapsible(1));
            // The report and the photo stay in sight.
            EXPECT_TRUE(report()->isVisible());
            EXPECT_GT(report()->width(), 0);
            EXPECT_TRUE(image()->isVisible());
            EXPECT_EQ(image()->width(), minimum);
            EXPECT_EQ(image()->picture().size(), QSize(20, 40));
        }
        // The report's table starts at its source and time, the rest a scroll away.
        EXPECT_EQ(report()->horizontalScrollBar()->value(), 0);
        EXPECT_GT(report()->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(report()->columnWidth(0) + report()->columnWidth(1),
                  report()->viewport()->width());
    }
    // A narrow window narrows the grid's panel, not the report's below its minimum.
    page->resize(600, 600);
    QApplication::processEvents();
    EXPECT_GE(panel->width(), minimum);
}

TEST_F(ComparePageUseTest, TheProgressFitsTheTopRowAndTheWindowKeepsItsWidth)
{
#ifdef _WIN32
    // Measured against the Linux fonts; under wine the text of these widgets measures up to
    // two thirds wider (to be looked at on a Windows machine).
    GTEST_SKIP() << "layout measured against the Linux build's fonts";
#endif
    loadScenario();
    for (const int width : {1074, 1280}) {
        SCOPED_TRACE(width);
        page->resize(width, 564 - 34 - 12);
        QApplication::processEvents();
        ASSERT_EQ(page->window()->width(), width);
        ASSERT_LE(page->minimumSizeHint().width(), width);

        LockedRobotStates lock;
        QTest::mouseClick(child<QToolButton>("sbtCompare"), Qt::LeftButton);
        ASSERT_TRUE(page->isComparing());
        QApplication::processEvents();
        QProgressBar* bar = child<QProgressBar>("pbCompareProgress");
        QToolButton* cancel = child<QToolButton>("sbtCancelCompare");
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(cancel->isVisible());
        EXPECT_LE(page->minimumSizeHint().width(), width);
        EXPECT_EQ(page->window()->width(), width);
        // Both whole and inside the page.
        for (QWidget* w : {static_cast<QWidget*>(bar), static_cast<QWidget*>(cancel)}) {
            const QRect onPage(w->mapTo(page.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(page->rect().contains(onPage)) << w->objectName().toStdString();
            EXPECT_GE(w->width(), w->minimumSizeHint().width());
        }
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_FALSE(page->isComparing());
        EXPECT_EQ(page->window()->width(), width);
    }
}

TEST_F(ComparePageUseTest, TheExplanationFitsItsTextOrScrollsAtTheDefaultAndALargerFont)
{
#ifdef _WIN32
    // Measured against the Linux fonts; under wine the text of these widgets measures up to
    // two thirds wider (to be looked at on a Windows machine).
    GTEST_SKIP() << "layout measured against the Linux build's fonts";
#endif
    const struct {
        const char* font;
        int pixels;  // 0: as designed
    } cases[] = {{"default", 0}, {"larger", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.font);
        bool ran = false;
        page->setDialogRunner([&](QDialog& dialog) {
            ran = true;
            auto* memo = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
            ASSERT_NE(memo, nullptr);
            if (c.pixels > 0)
                memo->setStyleSheet(memo->styleSheet().replace(
                    QStringLiteral("19px"), QStringLiteral("%1px").arg(c.pixels)));
            dialog.show();
            QApplication::processEvents();
            if (c.pixels > 0) {
                EXPECT_EQ(memo->font().pixelSize(), c.pixels);
            }
            // Within the screen.
            const QRect screen = dialog.screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(dialog.geometry()))
                << dialog.geometry().width() << "x" << dialog.geometry().height();
            QScrollBar* vertical = memo->verticalScrollBar();
            if (c.pixels == 0) {
                // All of it in view, nothing to scroll.
                EXPECT_EQ(vertical->maximum(), 0);
                EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0);
            }
            // Whatever is not in view is reached by scrolling: at the end the last line
            // shows.
            vertical->setValue(vertical->maximum());
            QTextCursor end(memo->document());
            end.movePosition(QTextCursor::End);
            const QRect last = memo->cursorRect(end);
            EXPECT_GE(last.top(), 0);
            EXPECT_LE(last.bottom(), memo->viewport()->height());
            dialog.close();
        });
        QTest::mouseClick(child<QToolButton>("sbtShowCompareExplain"), Qt::LeftButton);
        EXPECT_TRUE(ran);
    }
}

// ---- the live comparison --------------------------------------------------------------

namespace {

// The page with 实时 checked at 14:00 of the scenario's day (the span 06:00 to 14:00, robot
// reports from 01:00): the scenario's rows and 40 more manual records, so that the grid
// scrolls. The clock moves a minute with every refresh.
class LiveComparePageTest : public ComparePageTest {
protected:
    void SetUp() override
    {
        ComparePageTest::SetUp();
        loadScenario();
        QStringList values;
        for (int i = 0; i < 40; ++i)
            values << QStringLiteral("('2024-03-10 %1:%2:00','02','L02S%3','','','C')")
                          .arg(7 + i / 10)
                          .arg((i % 10) * 5, 2, 10, QLatin1Char('0'))
                          .arg(i, 2, 10, QLatin1Char('0'));
        AdminSession(QStringLiteral("newcrm"))
            .exec(QStringLiteral("INSERT INTO yt_broken_rec (rec_time, machine_num, spindle_num, "
                                 "pos1, pos2, pos3) VALUES ") +
                  values.join(','));
        page->setClock([this] { return now; });
        // The timer is slow: the tests make the refreshes they want with nextRefresh().
        page->setLiveInterval(std::chrono::hours(1));
    }
    void checkLive()
    {
        QTest::mouseClick(child<QCheckBox>("chbLive"), Qt::LeftButton);
        ASSERT_TRUE(page->isLive());
        waitForComparison();
        ASSERT_NE(page->compareRecords(), nullptr);
    }
    // The next minute's refresh, as the timer starts it, and its result.
    void nextRefresh()
    {
        now = now.addSecs(60);
        page->setLiveInterval(std::chrono::milliseconds(1));
        const TCompsiteBrokenRecords* before = page->compareRecords();
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->isComparing(); }, 10000));
        page->setLiveInterval(std::chrono::hours(1));
        waitForComparison();
        EXPECT_NE(page->compareRecords(), before) << "no new result";
    }
    bool boldAt(int row)
    {
        return model()
            .data(model().index(row, Model::colSpindle), Qt::FontRole)
            .value<QFont>()
            .bold();
    }
    QDateTime now{QDate(2024, 3, 10), QTime(14, 0)};
};

}  // namespace

TEST_F(LiveComparePageTest, CheckingShowsTheLastHoursUpToNowInReadOnlyPickers)
{
    config->SetValue(QString::fromLatin1(ComparePage::kLiveHoursKey), QStringLiteral("6"));
    checkLive();
    auto* t0 = child<QDateTimeEdit>("dtpCompareT0");
    auto* t1 = child<QDateTimeEdit>("dtpCompareT1");
    EXPECT_EQ(t0->dateTime(), QDateTime(QDate(2024, 3, 10), QTime(8, 0)));
    EXPECT_EQ(t1->dateTime(), now);
    EXPECT_TRUE(t0->isReadOnly());
    EXPECT_TRUE(t1->isReadOnly());
    // 01L01S01's report at 09:00 is in; the record at 07:xx are not (before 08:00).
    EXPECT_EQ(page->compareRecords()->ManualT0, toWall(2024, 3, 10, 8, 0, 0));
    EXPECT_EQ(page->compareRecords()->RobotT1, toWall(2024, 3, 10, 14, 0, 0));

    QTest::mouseClick(child<QCheckBox>("chbLive"), Qt::LeftButton);
    EXPECT_FALSE(page->isLive());
    EXPECT_FALSE(t0->isReadOnly());
    EXPECT_FALSE(t1->isReadOnly());
    EXPECT_NE(page->compareRecords(), nullptr) << "unchecking keeps the result";
}

TEST_F(LiveComparePageTest, ARefreshKeepsFiltersSortSelectionPhotoScrollAndFocus)
{
    checkLive();
    child<QCheckBox>("chbShowIdent")->click();  // hides 01L01S01
    QTest::mouseClick(
        grid()->horizontalHeader()->viewport(), Qt::LeftButton, {},
        QPoint(grid()->horizontalHeader()->sectionViewportPosition(Model::colPos0) + 5, 5));
    const int sortColumn = grid()->horizontalHeader()->sortIndicatorSection();
    ASSERT_EQ(sortColumn, int(Model::colPos0));
    clickCell(QStringLiteral("01L01S02"), Model::colPos1);
    ASSERT_FALSE(page->noPhotoShown());
    const qint64 photo = page->lastPhotoKey();
    const QStringList reportBefore = reportTexts();
    const int rowBefore = grid()->currentIndex().row();
    grid()->verticalScrollBar()->setValue(3);
    grid()->setFocus();
    const QStringList rowsBefore = shownSpindles();

    nextRefresh();

    EXPECT_FALSE(child<QCheckBox>("chbShowIdent")->isChecked());
    EXPECT_EQ(shownSpindles(), rowsBefore);
    EXPECT_EQ(grid()->horizontalHeader()->sortIndicatorSection(), sortColumn);
    ASSERT_TRUE(grid()->currentIndex().isValid());
    EXPECT_EQ(grid()->currentIndex().row(), rowBefore);
    EXPECT_EQ(grid()->currentIndex().column(), int(Model::colPos1));
    EXPECT_EQ(model().data(model().index(rowBefore, Model::colSpindle)).toString(),
              QStringLiteral("01L01S02"));
    EXPECT_EQ(reportTexts(), reportBefore);
    EXPECT_EQ(page->lastPhotoKey(), photo);
    EXPECT_FALSE(page->noPhotoShown());
    EXPECT_EQ(grid()->verticalScrollBar()->value(), 3);
    EXPECT_EQ(page->focusWidget(), grid());
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
}

TEST_F(LiveComparePageTest, NewRowsAreMarkedAndCountedUntilSelected)
{
    checkLive();
    for (int row = 0; row < model().rowCount(); ++row)
        EXPECT_FALSE(boldAt(row)) << "the first refresh marks nothing";
    EXPECT_TRUE(stats().contains(QStringLiteral("新增漏判 0，新增错判 0")))
        << stats().toStdString();

    // A report that the robot got wrong, and a break it missed.
    AdminSession robots(QStringLiteral("robots"));
    robots.exec(
        QStringLiteral("INSERT INTO robot_report (report_id, robot_id, report_time, "
                       "spindle_id) VALUES (201,1,'2024-03-10 13:59:00','BF03L01-S01')"));
    robots.exec(
        QStringLiteral("INSERT INTO robot_report_states (report_id, `ord`, state_group, "
                       "state_text, is_broken) VALUES (201,1,'兔子头','兔子头断纱{501}',1)"));
    AdminSession(QStringLiteral("newcrm"))
        .exec(QStringLiteral("INSERT INTO yt_broken_rec (rec_time, machine_num, spindle_num, pos1, "
                             "pos2, pos3, pos4) VALUES ('2024-03-10 13:59:30','03','L01S02','','',"
                             "'','D')"));
    nextRefresh();
    const int misjudged = rowOf(QStringLiteral("03L01S01"));
    const int missed = rowOf(QStringLiteral("03L01S02"));
    ASSERT_GE(misjudged, 0);
    ASSERT_GE(missed, 0);
    for (int row = 0; row < model().rowCount(); ++row)
        EXPECT_EQ(boldAt(row), row == misjudged || row == missed) << row;
    EXPECT_EQ(model().headerData(misjudged, Qt::Vertical, Qt::BackgroundRole).value<QColor>(),
              Model::markBand());
    EXPECT_TRUE(stats().contains(QStringLiteral("新增漏判 1，新增错判 1")))
        << stats().toStdString();

    clickCell(QStringLiteral("03L01S02"), Model::colSpindle);
    EXPECT_FALSE(boldAt(rowOf(QStringLiteral("03L01S02"))));
    EXPECT_TRUE(boldAt(rowOf(QStringLiteral("03L01S01"))));

    // The mark lasts for three more refreshes; a selected row stays unmarked.
    for (int refresh = 0; refresh < 3; ++refresh) {
        nextRefresh();
        EXPECT_TRUE(boldAt(rowOf(QStringLiteral("03L01S01")))) << refresh;
        EXPECT_FALSE(boldAt(rowOf(QStringLiteral("03L01S02")))) << refresh;
    }
    EXPECT_TRUE(stats().contains(QStringLiteral("新增漏判 0，新增错判 0")));
    nextRefresh();
    EXPECT_FALSE(boldAt(rowOf(QStringLiteral("03L01S01"))));
}

TEST_F(LiveComparePageTest, AFailedRefreshKeepsTheResultAndSaysSoWithoutABox)
{
    checkLive();
    const int rows = model().rowCount();
    AdminSession robots(QStringLiteral("robots"));
    robots.exec(QStringLiteral("RENAME TABLE robot_report_states TO robot_report_states_away"));
    now = now.addSecs(60);
    page->setLiveInterval(std::chrono::milliseconds(1));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return stats().contains(QStringLiteral("刷新失败")); }, 10000))
        << stats().toStdString();
    page->setLiveInterval(std::chrono::hours(1));
    waitForComparison();
    EXPECT_EQ(model().rowCount(), rows);
    EXPECT_TRUE(stats().contains(QStringLiteral("14:01:00 刷新失败"))) << stats().toStdString();
    EXPECT_TRUE(stats().contains(QStringLiteral("显示的是 14:00:00 的结果")))
        << stats().toStdString();
    EXPECT_TRUE(prompter->errors.isEmpty());
    EXPECT_TRUE(prompter->unhandled.isEmpty());

    robots.exec(QStringLiteral("RENAME TABLE robot_report_states_away TO robot_report_states"));
    nextRefresh();
    EXPECT_FALSE(stats().contains(QStringLiteral("刷新失败"))) << stats().toStdString();
    EXPECT_EQ(model().rowCount(), rows);
}

// The statistics line of a live page (its counts, or a failed refresh's reason) is longer
// than a narrow window: its end gives way instead of widening the window past the screen.
TEST_F(LiveComparePageTest, ALongStatisticsLineNeverWidensTheWindow)
{
#ifdef _WIN32
    GTEST_SKIP() << "layout measured against the Linux build's fonts";
#endif
    constexpr int kWidth = 1074;
    page->resize(kWidth, 564 - 34 - 12);
    checkLive();
    AdminSession robots(QStringLiteral("robots"));
    robots.exec(QStringLiteral("RENAME TABLE robot_report_states TO robot_report_states_away"));
    now = now.addSecs(60);
    page->setLiveInterval(std::chrono::milliseconds(1));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return stats().contains(QStringLiteral("刷新失败")); }, 10000));
    page->setLiveInterval(std::chrono::hours(1));
    waitForComparison();
    robots.exec(QStringLiteral("RENAME TABLE robot_report_states_away TO robot_report_states"));
    QApplication::processEvents();
    auto* label = child<ui::ElidingLabel>("lbSompStats");
    ASSERT_GT(label->fontMetrics().horizontalAdvance(stats()), kWidth) << "not a long line";
    EXPECT_LE(page->minimumSizeHint().width(), kWidth);
    EXPECT_EQ(page->window()->width(), kWidth);
    EXPECT_TRUE(label->isElided());
    EXPECT_TRUE(stats().startsWith(QStringLiteral("对比统计："))) << "the text itself is whole";
}

TEST_F(LiveComparePageTest, ARefreshStillRunningIsNotDoubled)
{
    checkLive();
    LockedRobotStates lock;
    page->setLiveInterval(std::chrono::milliseconds(5));
    QTest::qWait(300);
    EXPECT_TRUE(page->isComparing());
    EXPECT_EQ(page->backgroundRunCount(), 1);
    // The clock's refresh shows no progress over the page.
    EXPECT_FALSE(child<QProgressBar>("pbCompareProgress")->isVisible());
    page->setLiveInterval(std::chrono::hours(1));
    lock.release();
    waitForComparison();
    EXPECT_TRUE(prompter->errors.isEmpty());
}

// How a text gets into a picker, and how the edit ends there.
enum class Entry {
    OverTheWholeThenTab,       // Ctrl+A, the text typed, Tab to the next control
    OverTheWholeThenEnter,     // Ctrl+A, the text typed, Enter
    OverTheFirstFieldThenTab,  // Tab into the picker (its year selected), the text typed, Tab
    PastedThenTab,             // Ctrl+A, Ctrl+V of the text, Tab
    PastedFromTheMenuThenTab,  // Ctrl+A, 粘贴 of the picker's context menu, Tab
};

const char* entryName(Entry how)
{
    switch (how) {
        case Entry::OverTheWholeThenTab:
            return "typed over the whole, then Tab";
        case Entry::OverTheWholeThenEnter:
            return "typed over the whole, then Enter";
        case Entry::OverTheFirstFieldThenTab:
            return "typed over the first field, then Tab";
        case Entry::PastedThenTab:
            return "pasted, then Tab";
        case Entry::PastedFromTheMenuThenTab:
            return "pasted from the menu, then Tab";
    }
    return "";
}

class ComparePagePickerTest : public ComparePageUseTest {
protected:
    ui::DateTimePicker* picker(const char* name) { return child<ui::DateTimePicker>(name); }

    // Puts text into the picker the way how says, with real keys.
    static void enter(ui::DateTimePicker* edit, Entry how, const QString& text)
    {
        if (how == Entry::OverTheFirstFieldThenTab) {
            edit->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(edit->hasFocus());
            QTest::keyClicks(edit, text);
        } else {
            edit->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(edit->hasFocus());
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            if (how == Entry::PastedThenTab) {
                QGuiApplication::clipboard()->setText(text);
                QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            } else if (how == Entry::PastedFromTheMenuThenTab) {
                QGuiApplication::clipboard()->setText(text);
                pasteFromTheMenu(edit);
            } else {
                QTest::keyClicks(edit, text);
            }
        }
        QTest::keyClick(edit, how == Entry::OverTheWholeThenEnter ? Qt::Key_Return : Qt::Key_Tab);
        // A refusal's box comes once the key is handled.
        QApplication::processEvents();
    }

    // Opens the picker's context menu (the menu key) and chooses its paste action.
    static void pasteFromTheMenu(QWidget* edit)
    {
        bool pasted = false;
        QTimer::singleShot(0, [&pasted] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            // The line edit's own paste, under the program's Chinese translation.
            for (QAction* action : menu->actions()) {
                if (action->text().startsWith(QStringLiteral("粘贴"))) {
                    ASSERT_TRUE(action->isEnabled());
                    pasted = true;
                    action->trigger();
                    break;
                }
            }
            menu->close();
        });
        const QPoint at(4, edit->height() / 2);
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, at, edit->mapToGlobal(at));
        QApplication::sendEvent(edit, &menuKey);
        ASSERT_TRUE(pasted);
        // The offscreen platform leaves no window active once the menu has gone.
        edit->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(edit->window()));
        ASSERT_TRUE(edit->hasFocus());
    }

    // The picker is framed in red while its last text stands refused.
    static bool framedRed(QWidget* edit)
    {
        const QColor c = edit->grab().toImage().pixelColor(1, edit->height() / 2);
        return c.red() > 180 && c.green() < 60 && c.blue() < 60;
    }

    const QDateTime kStart{QDate(2024, 3, 10), QTime(8, 0)};
};

QDateTime minutes(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"));
}

// A picker's value to the second, and its text, as the messages of a failure show them.
std::string valueOf(const QDateTimeEdit* edit)
{
    return formatWallSeconds(toWall(edit->dateTime())).toStdString();
}
std::string textOf(const QDateTimeEdit* edit)
{
    return edit->text().toStdString();
}

TEST_F(ComparePagePickerTest, ATypedOrPastedTimeIsTakenAsTypedOrRefusedAndTheValueKept)
{
    activate();
    const struct {
        const char* text;
        const char* taken;  // the picker's value afterwards; nullptr: refused
    } cases[] = {
        {"2020-11-05 06:30", "2020-11-05 06:30"},  // every field as typed, the year too
        {"2021-12-02 00:00", "2021-12-02 00:00"},  // no field skipped after a separator
        {"2021/9/3 7:05", "2021-09-03 07:05"},
        {"2021.09.03 07:05:40", "2021-09-03 07:05"},  // to the minute, as the picker shows
        {" 2022-01-31 23:59 ", "2022-01-31 23:59"},
        {"0830", "2024-03-10 08:30"},  // the records page's short forms, on the picker's date
        {"17:45", "2024-03-10 17:45"},
        {"2021-09-11", "2021-09-11 00:00"},  // a date alone
        {"2021-02-30 08:00", nullptr},
        {"2021-13-01 08:00", nullptr},
        {"2021-11-05 24:00", nullptr},
        {"2400", nullptr},
        {"abc", nullptr},
        {"2021-11-05 06:30 x", nullptr},
        {"1700-01-01 08:00", nullptr},  // before the picker's earliest date
    };
    ui::DateTimePicker* t0 = picker("dtpCompareT0");
    ASSERT_FALSE(framedRed(t0));
    for (const Entry how :
         {Entry::OverTheWholeThenTab, Entry::OverTheWholeThenEnter, Entry::OverTheFirstFieldThenTab,
          Entry::PastedThenTab, Entry::PastedFromTheMenuThenTab}) {
        for (const auto& c : cases) {
            const QString text = QString::fromLatin1(c.text);
            // Typing over the year field goes field by field until the first separator:
            // only texts that begin with a year.
            if (how == Entry::OverTheFirstFieldThenTab &&
                !QRegularExpression(QStringLiteral("^[0-9]{4}[-/.]")).match(text).hasMatch())
                continue;
            SCOPED_TRACE(std::string(entryName(how)) + ": \"" + c.text + "\"");
            t0->setDateTime(kStart);
            enter(t0, how, text);
            if (c.taken) {
                EXPECT_EQ(valueOf(t0), std::string(c.taken) + ":00");
                EXPECT_EQ(textOf(t0), c.taken);
                EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
                EXPECT_TRUE(t0->refusal().isEmpty());
                EXPECT_FALSE(framedRed(t0));
            } else {
                // Refused: the value from before the text, shown, and the reason said.
                EXPECT_EQ(valueOf(t0), "2024-03-10 08:00:00");
                EXPECT_EQ(textOf(t0), "2024-03-10 08:00");
                ASSERT_EQ(prompter->errors.size(), 1);
                EXPECT_TRUE(prompter->errors[0].contains(text))
                    << prompter->errors[0].toStdString();
                EXPECT_EQ(prompter->errors[0], ui::withFullStop(t0->refusal()));
                EXPECT_EQ(t0->toolTip(), t0->refusal());
                EXPECT_TRUE(framedRed(t0));
                prompter->errors.clear();
            }
            // The span shown above the grid follows the value.
            EXPECT_TRUE(child<QLabel>("lbActualTimeRageM")
                            ->text()
                            .contains(t0->dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
        }
    }
    // A value set afterwards answers the refusal.
    enter(t0, Entry::OverTheWholeThenTab, QStringLiteral("abc"));
    ASSERT_TRUE(framedRed(t0));
    prompter->errors.clear();
    t0->setDateTime(kStart.addDays(1));
    EXPECT_FALSE(framedRed(t0));
    EXPECT_TRUE(t0->refusal().isEmpty());
    EXPECT_TRUE(t0->toolTip().isEmpty());
}

TEST_F(ComparePagePickerTest, DigitsStillGoFieldByFieldAndEscapeDropsATypedText)
{
    activate();
    ui::DateTimePicker* t0 = picker("dtpCompareT0");
    t0->setDateTime(kStart);
    t0->setFocus(Qt::TabFocusReason);  // the year selected
    QTest::keyClicks(t0, QStringLiteral("2023"));
    EXPECT_EQ(valueOf(t0), "2023-03-10 08:00:00");
    // The year done, the month is next: the arrows step it.
    QTest::keyClick(t0, Qt::Key_Up);
    EXPECT_EQ(valueOf(t0), "2023-04-10 08:00:00");
    QTest::keyClicks(t0, QStringLiteral("11"));
    EXPECT_EQ(valueOf(t0), "2023-11-10 08:00:00");

    // Escape drops a text typed over the whole: the value and its text as they were.
    QTest::keyClick(t0, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(t0, QStringLiteral("2020-01-0"));
    EXPECT_EQ(textOf(t0), "2020-01-0");
    QTest::keyClick(t0, Qt::Key_Escape);
    EXPECT_EQ(textOf(t0), "2023-11-10 08:00");
    EXPECT_EQ(valueOf(t0), "2023-11-10 08:00:00");
    // And the arrows step a typed text once it is taken.
    QTest::keyClick(t0, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(t0, QStringLiteral("2022-06-15 10:20"));
    QTest::keyClick(t0, Qt::Key_Home);
    QTest::keyClick(t0, Qt::Key_Up);
    EXPECT_EQ(valueOf(t0), "2023-06-15 10:20:00");
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();

    // A read-only picker takes neither a typed nor a pasted text.
    t0->setReadOnly(true);
    for (const Entry how : {Entry::OverTheWholeThenTab, Entry::PastedThenTab}) {
        SCOPED_TRACE(entryName(how));
        enter(t0, how, QStringLiteral("2020-11-05 06:30"));
        EXPECT_EQ(textOf(t0), "2023-06-15 10:20");
        EXPECT_EQ(valueOf(t0), "2023-06-15 10:20:00");
    }
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join('|').toStdString();
}

TEST_F(ComparePagePickerTest, TheComparisonTakesTheTypedSpanOrNoneAtAll)
{
    loadScenario();
    activate();
    ui::DateTimePicker* t0 = picker("dtpCompareT0");
    ui::DateTimePicker* t1 = picker("dtpCompareT1");

    // Enter in the end picker takes its text first, then compares.
    t1->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(t1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(t1, QStringLiteral("2024-03-10 09:45"));
    QTest::keyClick(t1, Qt::Key_Return);
    waitForComparison();
    ASSERT_NE(page->compareRecords(), nullptr);
    EXPECT_EQ(valueOf(t1), "2024-03-10 09:45:00");
    EXPECT_EQ(page->compareRecords()->RobotT1, toWall(minutes("2024-03-10 09:45")));
    EXPECT_EQ(page->compareRecords()->ManualT0, toWall(kStart));

    // 对比 takes no focus: the text still in the start picker is taken all the same.
    t0->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(t0, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(t0, QStringLiteral("2024-03-10 09:00"));
    QTest::mouseClick(child<QToolButton>("sbtCompare"), Qt::LeftButton);
    EXPECT_TRUE(t0->hasFocus());
    waitForComparison();
    ASSERT_NE(page->compareRecords(), nullptr);
    EXPECT_EQ(valueOf(t0), "2024-03-10 09:00:00");
    EXPECT_EQ(page->compareRecords()->ManualT0, toWall(minutes("2024-03-10 09:00")));
    const TCompsiteBrokenRecords* shown = page->compareRecords();

    // A text that is no time compares nothing: the result and the pickers stay.
    for (ui::DateTimePicker* edit : {t0, t1}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        const std::string before = valueOf(edit);
        edit->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QStringLiteral("2024-03-10 25:00"));
        if (edit == t1)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::mouseClick(child<QToolButton>("sbtCompare"), Qt::LeftButton);
        EXPECT_FALSE(page->isComparing());
        EXPECT_EQ(page->compareRecords(), shown);
        EXPECT_EQ(valueOf(edit), before);
        ASSERT_EQ(prompter->errors.size(), 1);
        EXPECT_EQ(prompter->errors[0],
                  ui::withFullStop(QStringLiteral("时间格式不正确：“2024-03-10 25:00”")));
        prompter->errors.clear();
    }
}
