// The records page driven through the keyboard, against the test server.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_config.h"
#include "db/data_module.h"
#include "records/broken_rec_model.h"
#include "support/commit_cutting_proxy.h"
#include "support/model_checker.h"
#include "support/scripted_prompter.h"
#include "support/test_db.h"
#include "ui/records/broken_code_editor.h"
#include "ui/records/broken_rec_grid.h"
#include "ui/records/records_page.h"
#include "ui_records_page.h"

using namespace tessavo;
using namespace tessavo::records;
using namespace tessavo::ui::records;

namespace {

using testsupport::q;

// Drives the records page with key presses and button calls and checks what the grid, the model,
// the recorded prompts and the database then hold. Input goes from the focused widget through the
// grid and the model to the test server, while the admin session reads and changes the same tables
// outside the page. openPage builds and shows the window and then prepares the page with this
// fixed time, so rows and settings that the page should find at its start go in before that call.
// destroyPage writes the column order back to the configuration, which outlives the page within a
// test.
const QDateTime kNow(QDate(2021, 9, 11), QTime(10, 0));  // yesterday is 2021-09-10

class RecordsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearProductionTables();
        // Put in out of order on purpose: the pick list is expected sorted as text, "10", "M1",
        // "M2".
        admin.exec(q("INSERT INTO ct_machine(`number`) VALUES ('M1'), ('M2'), ('10')"));
        admin.exec(
            q("INSERT INTO ct_config(`code`, `name`, `value`) VALUES "
              "('断线记录代码', '断线记录代码', 'A=样例,B=样例')"));
        dm = testsupport::makeTestDataModule();
        config = std::make_unique<TAppConfig>(dir.filePath(q("t.cfg")), false);
    }

    void TearDown() override { destroyPage(); }

    // The page in a window of its own, next to another control that can take the focus.
    void createPage()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        page = new RecordsPage(*dm, *config, pb, window.get());
        // Attached before prepare() fills the model, so the first load is watched too.
        checker = std::make_unique<testsupport::ModelChecker>(&page->qryBrokenRec());
        other = new QLineEdit(window.get());
        layout->addWidget(page);
        layout->addWidget(other);
        window->resize(1074, 564);
        page->LoadColumnOrder();
        window->show();
        QApplication::setActiveWindow(window.get());
        // QApplication::focusWidget() is null while no window of the application is active, and
        // type() and press() send their keys to that widget. A failed ASSERT here ends createPage,
        // not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void openPage()
    {
        createPage();
        page->prepare(kNow);
    }

    void destroyPage()
    {
        // The null check lets TearDown call this again after a test has destroyed the page itself.
        if (page)
            page->SaveColumnOrder();
        // The checker was given the address of the page's model, so it goes first. The window then
        // deletes the page as its child, which is why the pointer is cleared afterwards.
        checker.reset();
        window.reset();
        page = nullptr;
    }

    BrokenRecGrid& grid() { return page->grid(); }
    BrokenRecModel& model() { return page->qryBrokenRec(); }
    Ui::RecordsPage& form() { return page->form(); }
    ui::BrokenCodeEditor& codeEditor() { return page->brokenCodeEditor(); }

    QWidget* focus() { return QApplication::focusWidget(); }
    // Asks for the focus widget again before each character: the first key on a cell may open an
    // editor that takes the focus, and the rest of the text has to go there.
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClicks(focus(), QString(c));
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(focus(), key, mods);
    }
    // Addresses the cell by its design column, which stays the same when the user moves columns on
    // the screen.
    void goTo(int row, Field f) { grid().setCurrentIndex(model().index(row, designIndexOf(f))); }
    QString cell(int row, Field f) { return model().record(row).text(f); }
    QString db(const char* sql) { return admin.scalar(q(sql)); }

    // Sets three columns and leaves the break codes and the remark to the table's defaults. It
    // writes through the admin session, so an open page does not list the row until it refreshes.
    void addRow(const char* time, const char* machine, const char* spindle)
    {
        admin.exec(q("INSERT INTO yt_broken_rec(rec_time, machine_num, spindle_num) VALUES ('%1', "
                     "'%2', '%3')")
                       .arg(q(time), q(machine), q(spindle)));
    }

    testsupport::PrompterGuard prompter;
    testsupport::AdminSession admin{QStringLiteral("newcrm")};
    // Declared before config, so the directory is removed after the object whose file lies in it.
    QTemporaryDir dir;
    std::unique_ptr<db::TfmDM> dm;
    std::unique_ptr<TAppConfig> config;
    // Handed to the page, and declared before window so that it outlives the page.
    QProgressBar pb;
    std::unique_ptr<QWidget> window;
    // Owned by window through Qt's parent link; null whenever there is no page.
    RecordsPage* page = nullptr;
    std::unique_ptr<testsupport::ModelChecker> checker;
    QLineEdit* other = nullptr;
};

TEST_F(RecordsPageTest, PreparationLoadsListsAndOpensInputMode)
{
    openPage();
    // The table is empty, so the date comes from kNow: the day before 2021-09-11.
    EXPECT_EQ(form().dtpDefaultDate->date(), QDate(2021, 9, 10));
    EXPECT_EQ(page->newRecTime(), toWall(2021, 9, 10, 0, 0, 0));
    // The query span starts as one day from 08:00 yesterday to 08:00 today.
    EXPECT_EQ(form().dtpQryT0->dateTime(), QDateTime(QDate(2021, 9, 10), QTime(8, 0)));
    EXPECT_EQ(form().dtpQryT1->dateTime(), QDateTime(QDate(2021, 9, 11), QTime(8, 0)));
    EXPECT_EQ(grid().pickList(designIndexOf(Field::Machine)),
              (QStringList{q("10"), q("M1"), q("M2")}));
    const QStringList codes{q("A=样例"), q("B=样例")};
    for (const Field f : {Field::Posx, Field::Pos4, Field::Pos3, Field::Pos2, Field::Pos1})
        EXPECT_EQ(grid().pickList(designIndexOf(f)), codes);
    EXPECT_EQ(page->brokenCodeLines(), codes);
    EXPECT_TRUE(form().rbInputMode->isChecked());
    EXPECT_TRUE(model().isOpen());
    EXPECT_FALSE(model().isReadOnly());
    EXPECT_TRUE(form().sbtExportBrokenRec->isEnabled());
    EXPECT_FALSE(form().pnQueryBrokenRecCtrls->isEnabled());
    // Loading the lists and the rows must not leave a transaction open.
    EXPECT_FALSE(dm->ErpDBTran().isActive());
    // Integer arithmetic: a row height of 30 gives a header of 48, which leaves room for captions
    // of two lines such as the one checked below.
    EXPECT_EQ(grid().horizontalHeader()->height(),
              grid().verticalHeader()->defaultSectionSize() * 16 / 10);
    EXPECT_TRUE(grid().horizontalHeader()->sectionsMovable());
    EXPECT_TRUE(form().sb->currentMessage().startsWith(q("输入时间时")));
    EXPECT_FALSE(form().gbxBrokenCode->isVisible());
    EXPECT_TRUE(codeEditor().memo().isReadOnly());
    EXPECT_TRUE(codeEditor().editButton().isEnabled());
    EXPECT_FALSE(codeEditor().saveButton().isEnabled());
    EXPECT_EQ(
        model().headerData(designIndexOf(Field::Pos4), Qt::Horizontal, Qt::DisplayRole).toString(),
        q("氨纶导丝钩\n位置自己断"));
}

TEST_F(RecordsPageTest, ShortTimeTypedIntoANewRowIsStoredOnTheDefaultDate)
{
    openPage();
    ASSERT_EQ(model().recordCount(), 0);
    grid().setFocus();
    press(Qt::Key_Insert);
    ASSERT_EQ(model().recordCount(), 1);
    EXPECT_EQ(cell(0, Field::RecTime), q("2021-09-10 00:00"));  // the default date at 00:00
    EXPECT_EQ(cell(0, Field::Machine), q(""));
    EXPECT_EQ(grid().currentIndex().row(), 0);

    goTo(0, Field::RecTime);
    // Four digits are taken as hour and minute on the default date: "0830" becomes 2021-09-10
    // 08:30.
    type(q("0830"));
    press(Qt::Key_Tab);
    EXPECT_EQ(grid().currentDesignColumn(), designIndexOf(Field::Machine));
    // The list holds "M1". The lower-case entry is accepted and, unlike the spindle and the break
    // code, kept as typed: the table later shows "m1".
    type(q("m1"));
    press(Qt::Key_Tab);
    EXPECT_TRUE(form().sb->currentMessage().startsWith(q("输入锭位号时")));
    // Upper-cased and padded to two digits, so "l8s8" turns into "L08S08". Tab then leads to Posx,
    // where the "a" typed next becomes the code A.
    type(q("l8s8"));
    press(Qt::Key_Tab);
    type(q("a"));
    press(Qt::Key_Enter);
    // Enter in a cell finishes that cell; the row itself is not stored until it is left or posted.
    EXPECT_EQ(model().state(), BrokenRecModel::State::Insert);
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();

    // Down from the last row stores it and appends the next one.
    press(Qt::Key_Down);
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();
    EXPECT_EQ(db("SELECT CONCAT(rec_time, '|', machine_num, '|', spindle_num, '|', posx) FROM "
                 "yt_broken_rec"),
              q("2021-09-10 08:30:00|m1|L08S08|A"));
    ASSERT_EQ(model().recordCount(), 2);
    EXPECT_EQ(cell(1, Field::RecTime), q("2021-09-10 08:30"));  // repeats the row above
    EXPECT_EQ(cell(1, Field::Machine), q("m1"));
    EXPECT_EQ(grid().currentIndex().row(), 1);

    // Leaving the untouched new row drops it.
    press(Qt::Key_Up);
    EXPECT_EQ(model().recordCount(), 1);
    EXPECT_EQ(model().state(), BrokenRecModel::State::Browse);
    // The dropped row never reached the table; the one counted is the row stored by the Down key.
    EXPECT_EQ(db("SELECT COUNT(*) FROM yt_broken_rec"), q("1"));
}

TEST_F(RecordsPageTest, RefusedEntriesKeepTheRowInEditing)
{
    openPage();
    grid().setFocus();
    press(Qt::Key_Insert);
    goTo(0, Field::RecTime);
    // Hour 24 is out of range, so the entry is refused in the cell, before any attempt to store
    // the row.
    type(q("2400"));
    press(Qt::Key_Enter);
    EXPECT_EQ(prompter->errors, QStringList{q("时间格式不正确")});
    ASSERT_NE(grid().cellEditor(), nullptr);  // type again
    // The focus may sit on the editor itself or on a child widget inside it; both let the user go
    // on typing.
    EXPECT_TRUE(grid().cellEditor()->isAncestorOf(focus()) || grid().cellEditor() == focus());
    EXPECT_EQ(cell(0, Field::RecTime), q("2021-09-10 00:00"));
    // Gives up the refused text. The editor would otherwise stay open on this cell while the test
    // moves to the next one.
    press(Qt::Key_Escape);

    goTo(0, Field::Spindle);
    type(q("r12x3"));
    press(Qt::Key_Enter);
    EXPECT_EQ(cell(0, Field::Spindle), q("R12X03"));

    // The machine number of a new row in an empty table is empty: refused at the store.
    page->dbnBrokenRecClick(BrokenRecNavigator::Post);
    EXPECT_EQ(prompter->errors.last(), q("机台号不存在"));
    // A refused store leaves the row in Insert with its entries, so the corrections below go into
    // the same row rather than a new one.
    EXPECT_EQ(model().state(), BrokenRecModel::State::Insert);
    EXPECT_EQ(cell(0, Field::Spindle), q("R12X03"));
    EXPECT_EQ(db("SELECT COUNT(*) FROM yt_broken_rec"), q("0"));
    EXPECT_TRUE(grid().hasFocus() || grid().isAncestorOf(focus()));

    // A code that the list does not define is taken in the cell and refused at the store.
    goTo(0, Field::Machine);
    type(q("M2"));
    press(Qt::Key_Enter);
    goTo(0, Field::Pos1);
    type(q("c"));
    press(Qt::Key_Enter);
    EXPECT_EQ(cell(0, Field::Pos1), q("C"));
    page->dbnBrokenRecClick(BrokenRecNavigator::Post);
    // The list defines A and B only, so C fails. The message names the column in two lines, and
    // the line break is part of the compared text.
    EXPECT_EQ(prompter->errors.last(), q("兔子嘴位置\n自己断的断线代码不存在"));
    goTo(0, Field::Pos1);
    type(q("b"));
    press(Qt::Key_Enter);
    page->dbnBrokenRecClick(BrokenRecNavigator::Post);
    EXPECT_EQ(model().state(), BrokenRecModel::State::Browse);
    EXPECT_EQ(db("SELECT CONCAT(machine_num, '|', spindle_num, '|', pos1) FROM yt_broken_rec"),
              q("M2|R12X03|B"));
}

TEST_F(RecordsPageTest, NewRowsAreAppendedWithTheBottomRowsTimeAndMachine)
{
    addRow("2021-08-01 07:00:00", "M2", "L01S01");
    addRow("2021-08-01 09:45:00", "10", "L01S02");
    openPage();
    EXPECT_EQ(form().dtpDefaultDate->date(), QDate(2021, 8, 1));  // the newest row's date
    EXPECT_EQ(grid().currentIndex().row(), 1);
    // Differs from the bottom row's day, so the check on the new row can tell which source was
    // used: it shows 2021-08-01 09:45, not a time on September 1.
    form().dtpDefaultDate->setDate(QDate(2021, 9, 1));
    // The cursor stands on the first row, yet the new row is expected at the bottom with the
    // values of row 1, not of row 0.
    goTo(0, Field::Spindle);
    grid().setFocus();
    press(Qt::Key_Insert);
    ASSERT_EQ(model().recordCount(), 3);
    EXPECT_EQ(grid().currentIndex().row(), 2);
    EXPECT_EQ(cell(2, Field::RecTime), q("2021-08-01 09:45"));
    EXPECT_EQ(cell(2, Field::Machine), q("10"));
    type(q("l2s3"));
    // The navigator's new button stores this row and appends the next.
    press(Qt::Key_Tab);
    page->dbnBrokenRecClick(BrokenRecNavigator::Insert);
    ASSERT_EQ(model().recordCount(), 4);
    // Two rows from the start plus the one just stored; the fourth row of the model exists only on
    // the page.
    EXPECT_EQ(db("SELECT COUNT(*) FROM yt_broken_rec"), q("3"));
    EXPECT_EQ(model().state(), BrokenRecModel::State::Insert);

    // Losing the focus to another control drops the untouched new row.
    other->setFocus();
    // The row was appended but not typed into, so it disappears without an error or a question.
    EXPECT_EQ(model().recordCount(), 3);
    EXPECT_EQ(model().state(), BrokenRecModel::State::Browse);
}

TEST_F(RecordsPageTest, StoringARowOfAnotherDayMovesTheDefaultDate)
{
    addRow("2021-09-10 07:00:00", "M1", "L01S01");
    openPage();
    grid().setFocus();
    goTo(0, Field::RecTime);
    // A full date and time is taken as it stands and the default date is not applied to it.
    type(q("2021-08-15 06:30"));
    press(Qt::Key_Enter);
    page->dbnBrokenRecClick(BrokenRecNavigator::Post);
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();
    // The default date follows the stored row, from 2021-09-10 to 2021-08-15, so short times typed
    // next fall on that day.
    EXPECT_EQ(form().dtpDefaultDate->date(), QDate(2021, 8, 15));
    EXPECT_EQ(db("SELECT rec_time FROM yt_broken_rec"), q("2021-08-15 06:30:00"));
}

TEST_F(RecordsPageTest, AChangeMadeElsewhereIsReportedAndNotOverwritten)
{
    addRow("2021-09-10 07:00:00", "M1", "L01S01");
    addRow("2021-09-10 08:00:00", "M1", "L01S02");
    openPage();
    grid().setFocus();
    goTo(0, Field::Spindle);
    type(q("l9s9"));
    press(Qt::Key_Enter);  // on to the next cell of the same row
    goTo(0, Field::Remark);
    type(q("mine"));
    press(Qt::Key_Escape);  // the editor is closed unwritten; the row keeps its change
    EXPECT_EQ(model().state(), BrokenRecModel::State::Edit);
    // The other client changes the remark while the page has changed the spindle. The store is
    // still refused, so the row is compared beyond the columns that the page itself changed.
    admin.exec(q("UPDATE yt_broken_rec SET remark='theirs' WHERE rec_id=1"));
    press(Qt::Key_Down);  // leaving the row stores it
    EXPECT_EQ(prompter->errors, QStringList{BrokenRecStore::kConcurrentChangeMessage});
    // The cursor is held on the refused row, and the change stays in the cell for another try.
    EXPECT_EQ(grid().currentIndex().row(), 0);
    EXPECT_EQ(model().state(), BrokenRecModel::State::Edit);
    EXPECT_EQ(cell(0, Field::Spindle), q("L09S09"));
    // The table keeps the other client's row whole: neither the new spindle nor a mix of both
    // changes got in.
    EXPECT_EQ(db("SELECT CONCAT(spindle_num, '|', remark) FROM yt_broken_rec WHERE rec_id=1"),
              q("L01S01|theirs"));
    // The refresh button tries the store once more, then drops the change when the user
    // agrees, and shows the stored row.
    prompter->confirmAnswers = {true};
    page->dbnBrokenRecClick(BrokenRecNavigator::Refresh);
    // Two equal messages: one from leaving the row, one from the attempt that the refresh makes
    // before it asks.
    EXPECT_EQ(prompter->errors, QStringList(2, BrokenRecStore::kConcurrentChangeMessage));
    EXPECT_EQ(prompter->confirms, QStringList{q("当前行的修改没有保存，要放弃修改并刷新列表吗？")});
    EXPECT_EQ(cell(0, Field::Remark), q("theirs"));
    EXPECT_EQ(model().state(), BrokenRecModel::State::Browse);
}

TEST_F(RecordsPageTest, LegacyRowGetsATimeTypedWithATwoDigitYear)
{
    // A row of another client: the zero date and a remark with 𠮷 (four bytes in UTF-8).
    admin.exec(
        q("INSERT INTO yt_broken_rec(rec_time, machine_num, spindle_num, remark) VALUES "
          "('0000-00-00 00:00:00', 'M1', 'L01S01', CONVERT(X'E697A9F0A0AEB7E5AEB6' USING "
          "utf8mb4))"));
    // A workstation whose short format is "M/d/yy h:mm AP", for this test only.
    struct DefaultLocale {
        // Initialised before the constructor's body runs, so it holds the default locale from
        // before the change.
        QLocale previous;
        explicit DefaultLocale(const QLocale& l) { QLocale::setDefault(l); }
        // Runs however the test body ends, a failed ASSERT included, so the following tests see
        // the old locale again.
        ~DefaultLocale() { QLocale::setDefault(previous); }
    } const us(QLocale(QLocale::English, QLocale::UnitedStates));
    // Called after the locale is switched, so the page is built and prepared under it.
    openPage();
    // Reads the text through the grid's own model, as the view displays it, rather than from the
    // record.
    const auto shown = [&](Field f) {
        return grid().model()->index(0, designIndexOf(f)).data(Qt::DisplayRole).toString();
    };
    // The zero date is no valid date and appears as an empty cell instead of an error.
    EXPECT_EQ(shown(Field::RecTime), q(""));
    EXPECT_EQ(shown(Field::Remark), q("早\xF0\xA0\xAE\xB7家"));
    grid().setFocus();
    goTo(0, Field::RecTime);
    // February 29 exists in 2000 but not in 1900, so the entry is valid only if the year 00 is
    // read as 2000.
    type(q("2/29/00 9:05 AM"));
    press(Qt::Key_Enter);
    page->dbnBrokenRecClick(BrokenRecNavigator::Post);
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();
    EXPECT_EQ(shown(Field::RecTime), q("2000-02-29 09:05"));
    // HEX compares the stored bytes, so a four-byte character damaged on the way to the page and
    // back would show here.
    EXPECT_EQ(db("SELECT CONCAT(rec_time, '|', HEX(remark)) FROM yt_broken_rec"),
              q("2000-02-29 09:05:00|E697A9F0A0AEB7E5AEB6"));
}

TEST_F(RecordsPageTest, DeletingAsksFirst)
{
    addRow("2021-09-10 07:00:00", "M1", "L01S01");
    addRow("2021-09-10 08:00:00", "M1", "L01S02");
    openPage();
    grid().setFocus();
    goTo(0, Field::Machine);
    // Answers are used in order: the key press is declined, the button after it is confirmed.
    prompter->confirmAnswers = {false, true};
    press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(db("SELECT COUNT(*) FROM yt_broken_rec"), q("2"));
    page->dbnBrokenRecClick(BrokenRecNavigator::Delete);
    EXPECT_EQ(prompter->confirms,
              (QStringList{q("确定要删除当前行吗？"), q("确定要删除当前行吗？")}));
    // The cursor was on the first row, so L01S01 is the one to go.
    EXPECT_EQ(db("SELECT GROUP_CONCAT(spindle_num) FROM yt_broken_rec"), q("L01S02"));
    EXPECT_EQ(model().recordCount(), 1);
}

TEST_F(RecordsPageTest, QueryModeListsTheSpanReadOnly)
{
    // One row on each end of the default span and one inside it, to show which end counts.
    addRow("2021-09-10 08:00:00", "M1", "L01S01");
    addRow("2021-09-10 12:00:00", "M1", "L01S02");
    addRow("2021-09-11 08:00:00", "M1", "L01S03");
    openPage();
    form().rbQueryMode->setChecked(true);
    EXPECT_TRUE(model().isReadOnly());
    EXPECT_FALSE(form().dtpDefaultDate->isEnabled());
    EXPECT_TRUE(form().pnQueryBrokenRecCtrls->isEnabled());
    ASSERT_EQ(model().recordCount(), 2);  // 08:00 included, next day 08:00 excluded
    EXPECT_EQ(cell(0, Field::Spindle), q("L01S01"));

    // One minute later than the first row, so of the two listed before only the one at 12:00
    // remains.
    form().dtpQryT0->setDateTime(QDateTime(QDate(2021, 9, 10), QTime(8, 1)));
    form().dtpQryT1->setFocus();
    press(Qt::Key_Enter);
    EXPECT_EQ(model().recordCount(), 1);
    // The Insert key pressed next goes to the focused widget, so it reaches the grid only because
    // Enter has moved the focus there.
    EXPECT_TRUE(grid().hasFocus());

    press(Qt::Key_Insert);
    EXPECT_EQ(prompter->errors, QStringList{q("查询模式下不能新增记录.")});
    EXPECT_EQ(model().recordCount(), 1);

    form().rbInputMode->setChecked(true);
    EXPECT_FALSE(model().isReadOnly());
    // Input mode is not bound to the query span: the row at 08:00 of the next day is listed again.
    EXPECT_EQ(model().recordCount(), 3);
}

TEST_F(RecordsPageTest, ColumnOrderIsKeptInTheConfiguration)
{
    // Design column numbers in the order shown from left to right. Set before the page is opened
    // because createPage loads the order.
    config->SetValue(q("断线记录表列顺序"), q("8,7,6,5,4,3,2,1,0"));
    openPage();
    EXPECT_EQ(grid().displayOrder(), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // The result is the design column, still 8 although the remark is now shown first.
    EXPECT_EQ(page->ColumnByTitle(q("备注")), 8);
    try {
        page->ColumnByTitle(q("不存在的列"));
        // Without this line the test would pass if no error were thrown.
        FAIL() << "no error for an unknown title";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), q("列标题不存在：不存在的列"));
    }
    // moveSection takes positions on the screen, not design columns. Position 8 holds design
    // column 0, so the order 8,7,...,1,0 becomes 0,8,7,...,1.
    grid().horizontalHeader()->moveSection(8, 0);  // 时间 to the front by dragging
    destroyPage();
    EXPECT_EQ(config->GetValue(q("断线记录表列顺序")), q("0,8,7,6,5,4,3,2,1"));

    createPage();  // the next creation applies it
    EXPECT_EQ(grid().displayOrder(), (std::vector<int>{0, 8, 7, 6, 5, 4, 3, 2, 1}));
    page->SpeedButton3Click();
    // The button puts the columns back into design order, and the destroyPage below saves that
    // order over the dragged one.
    EXPECT_EQ(grid().displayOrder(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    destroyPage();
    EXPECT_EQ(config->GetValue(q("断线记录表列顺序")), q("0,1,2,3,4,5,6,7,8"));
}

TEST_F(RecordsPageTest, BreakCodeListIsEditedSavedAndDiscarded)
{
    openPage();
    // Changed behind the open page, which has loaded A and B alone; C can only appear if showing
    // the editor reads the list again.
    admin.exec(
        q("UPDATE ct_config SET `value`='A=样例,B=样例,C=其他' WHERE `name`='断线记录代码'"));
    form().tbxBrokenCode->click();
    EXPECT_TRUE(form().gbxBrokenCode->isVisible());
    EXPECT_EQ(codeEditor().memo().toPlainText(),
              q("A=样例\nB=样例\nC=其他"));  // reloaded on showing
    // Grey marks the list as read-only; the edit button turns the background white.
    EXPECT_EQ(codeEditor().memo().palette().color(QPalette::Base), QColor(170, 170, 170));

    codeEditor().editButton().click();
    EXPECT_FALSE(codeEditor().memo().isReadOnly());
    EXPECT_EQ(codeEditor().memo().palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_FALSE(codeEditor().editButton().isEnabled());
    codeEditor().memo().setPlainText(q("A=样例\nD=有 空格"));
    codeEditor().saveButton().click();
    // Lines are joined with commas, and an entry containing a space is put in double quotes.
    EXPECT_EQ(db("SELECT `value` FROM ct_config WHERE `name`='断线记录代码'"),
              q("A=样例,\"D=有 空格\""));
    // Saving refreshes the grid's pick lists at once, and there the entry stands without the
    // quotes.
    EXPECT_EQ(grid().pickList(designIndexOf(Field::Pos2)),
              (QStringList{q("A=样例"), q("D=有 空格")}));
    EXPECT_TRUE(codeEditor().memo().isReadOnly());

    codeEditor().editButton().click();
    codeEditor().memo().setPlainText(q("X=临时"));
    codeEditor().discardButton().click();
    // Discarding returns to the list saved last, not to the one from when the editor was first
    // shown; X never reaches the pick lists either.
    EXPECT_EQ(codeEditor().memo().toPlainText(), q("A=样例\nD=有 空格"));
    EXPECT_EQ(grid().pickList(designIndexOf(Field::Pos2)),
              (QStringList{q("A=样例"), q("D=有 空格")}));

    form().tbxBrokenCode->click();
    EXPECT_FALSE(form().gbxBrokenCode->isVisible());
}

TEST_F(RecordsPageTest, ExportWritesTheListedRowsAndOpensTheFile)
{
    openPage();
    // A fixed clock makes the proposed file name predictable: 2021-12-20 16:32:38 gives
    // 20211220_163238.
    page->setClock([] { return QDateTime(QDate(2021, 12, 20), QTime(16, 32, 38)); });
    page->sbtExportBrokenRecClick();
    EXPECT_EQ(prompter->infos, QStringList{q("没有数据需要导出")});
    // An empty list is reported before any file name is asked for.
    EXPECT_TRUE(prompter->saveRequests.empty());

    addRow("2021-09-10 07:00:00", "M1", "L01S01");
    addRow("2021-09-10 08:00:00", "10", "L01S02");
    // The rows were added past the page, so it has to reload before there is something to export.
    page->dbnBrokenRecClick(BrokenRecNavigator::Refresh);
    ASSERT_EQ(model().recordCount(), 2);
    const QString path = dir.filePath(q("out.xlsx"));
    // The empty name stands for a cancelled dialog; the second call gets the real path.
    prompter->saveAnswers = {QString(), path};
    page->sbtExportBrokenRecClick();  // cancelled
    EXPECT_FALSE(QFileInfo::exists(path));
    page->sbtExportBrokenRecClick();
    // Both calls asked for a name. ASSERT, because back() on an empty list would be undefined.
    ASSERT_EQ(prompter->saveRequests.size(), 2u);
    const auto& request = prompter->saveRequests.back();
    EXPECT_EQ(request.title, q("保存断线记录到"));
    EXPECT_EQ(request.proposedName, q("包覆生产人工巡检断线记录-20211220_163238.xlsx"));
    EXPECT_EQ(request.filter, q("电子表格文件(*.xlsx)"));
    EXPECT_EQ(request.defaultSuffix, q("xlsx"));
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();
    EXPECT_TRUE(QFileInfo(path).size() > 0);
    EXPECT_EQ(prompter->opened, QStringList{path});
    EXPECT_EQ(pb.maximum(), 100);
    // The progress bar is back at zero after the export, ready for the next one.
    EXPECT_EQ(pb.value(), 0);
    EXPECT_EQ(grid().currentIndex().row(), 0);
}

// The answer of the store's COMMIT is lost (the server stored the row) and the server cannot
// be reached to look: the box says so; 刷新列表, once the server is back, looks the row up
// before anything else and lists it once.
TEST_F(RecordsPageTest, ARowWhoseStoreCouldNotBeSettledIsLookedUpByTheRefreshAndListedOnce)
{
    db::ServerLogin login = testsupport::testLogin();
    testsupport::CommitCuttingProxy proxy(login.port);
    login.port = proxy.port();
    // Set before the page opens, so its traffic runs through this test's own proxy; the fixture
    // connects the module without one.
    dm->ErpDB().setLogin(login);
    addRow("2021-09-10 07:00:00", "M1", "L01S01");
    openPage();
    grid().setFocus();
    press(Qt::Key_Insert);
    // The new row follows the existing one, so it has index 1.
    goTo(1, Field::RecTime);
    type(q("0830"));
    press(Qt::Key_Tab);
    type(q("m1"));
    press(Qt::Key_Tab);
    type(q("l8s8"));
    press(Qt::Key_Tab);

    proxy.cutNextCommit(testsupport::CommitCuttingProxy::Cut::AfterAnswer);
    // Refusing connections keeps the page from looking the row up after the cut. With the cut
    // alone it could still reach the server and find out what became of the row.
    proxy.setRefusing(true);
    press(Qt::Key_Up);  // leaving the row stores it
    ASSERT_EQ(prompter->errors.size(), 1);
    EXPECT_TRUE(prompter->errors.first().contains(q("无法确定这一行是否已经保存")))
        << prompter->errors.first().toStdString();
    EXPECT_TRUE(prompter->errors.first().contains(q("刷新列表")));
    EXPECT_EQ(grid().currentIndex().row(), 1);
    EXPECT_TRUE(model().isUnsettled());
    // Read past the proxy: the row is in the table although the page cannot know it yet.
    EXPECT_EQ(db("SELECT COUNT(*) FROM yt_broken_rec"), q("2"));

    proxy.setRefusing(false);
    QTest::mouseClick(form().dbnBrokenRec->button(BrokenRecNavigator::Refresh), Qt::LeftButton);
    // Still the one message from before: settling the row brings neither a new error nor a
    // question about dropping changes.
    EXPECT_EQ(prompter->errors.size(), 1) << prompter->errors.join(u'|').toStdString();
    EXPECT_TRUE(prompter->confirms.isEmpty());
    EXPECT_EQ(model().state(), BrokenRecModel::State::Browse);
    // The row found in the table takes the place of the unsettled one; inserting it again would
    // give a third row.
    ASSERT_EQ(model().recordCount(), 2);
    EXPECT_EQ(cell(1, Field::Spindle), q("L08S08"));
    EXPECT_EQ(db("SELECT GROUP_CONCAT(CONCAT(rec_id, '|', spindle_num) ORDER BY rec_id) FROM "
                 "yt_broken_rec"),
              q("1|L01S01,2|L08S08"));
}

}  // namespace
