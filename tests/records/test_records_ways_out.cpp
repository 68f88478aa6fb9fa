// Every way out of the record list stores the row in editing first, in the main window
// against the test server: the row ends up in the table, or the user saw why not, stayed
// where they were, and a question came before anything was dropped.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QApplication>
#include <QDateEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "app/main_window.h"
#include "core/app_config.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "records/broken_rec_model.h"
#include "support/scripted_prompter.h"
#include "support/test_db.h"
#include "ui/records/broken_rec_grid.h"
#include "ui/records/records_page.h"
#include "ui_records_page.h"

using namespace tessavo;
using namespace tessavo::records;
using namespace tessavo::ui::records;

namespace {

using testsupport::q;

class WaysOutTest : public ::testing::Test {
public:  // the ways out below reach into the fixture
    void TearDown() override { window.reset(); }

    // A fresh table with one stored row and the main window prepared on it.
    void start()
    {
        window.reset();
        testsupport::clearProductionTables();
        testsupport::clearRobotTables();
        admin.exec(q("INSERT INTO ct_machine(`number`) VALUES ('M1'), ('M2')"));
        admin.exec(
            q("INSERT INTO ct_config(`code`, `name`, `value`) VALUES "
              "('断线记录代码', '断线记录代码', 'A=样例,B=样例')"));
        admin.exec(
            q("INSERT INTO yt_broken_rec(rec_time, machine_num, spindle_num) VALUES "
              "('2021-09-10 07:00:00', 'M1', 'L01S01')"));
        dm = testsupport::makeTestDataModule();
        config = std::make_unique<TAppConfig>(dir.filePath(q("Tessavo.cfg")), false);
        settings = std::make_unique<db::ConnectionSettings>(config.get(), nullptr);
        window = std::make_unique<TfmMain>(*dm, *config, *settings, q("2021-12-20 16:32:38"));
        window->setClock([] { return QDateTime(QDate(2021, 9, 11), QTime(10, 0)); });
        QSignalSpy prepared(window.get(), &TfmMain::prepared);
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(prepared.count() == 1 || prepared.wait(5000));
        page = window->findChild<RecordsPage*>();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(model().recordCount(), 1);
        *prompter = testsupport::ScriptedPrompter();
    }

    BrokenRecGrid& grid() { return page->grid(); }
    BrokenRecModel& model() { return page->qryBrokenRec(); }
    Ui::RecordsPage& form() { return page->form(); }
    QStackedWidget& pages() { return *window->findChild<QStackedWidget*>(q("pc")); }
    QToolButton& pageButton(const char* name) { return *window->findChild<QToolButton*>(q(name)); }

    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
    void typeInto(int row, Field f, const char* text)
    {
        grid().setFocus();
        grid().setCurrentIndex(model().index(row, designIndexOf(f)));
        type(q(text));
    }
    QString cell(int row, Field f)
    {
        return row < model().recordCount() ? model().record(row).text(f) : q("(no row)");
    }
    QString stored()
    {
        return admin
            .column(q("SELECT CONCAT_WS('|', rec_time, machine_num, "
                      "spindle_num, pos1, remark) FROM yt_broken_rec "
                      "ORDER BY rec_id"))
            .join(u';');
    }

    testsupport::PrompterGuard prompter;
    testsupport::AdminSession admin{QStringLiteral("newcrm")};
    QTemporaryDir dir;
    std::unique_ptr<db::TfmDM> dm;
    std::unique_ptr<TAppConfig> config;
    std::unique_ptr<db::ConnectionSettings> settings;
    std::unique_ptr<TfmMain> window;
    RecordsPage* page = nullptr;
};

// A way out of the list, how to tell that it was taken, and the question that comes
// before a row that could not be stored is dropped (none: the user just stays).
struct WayOut {
    const char* name;
    std::function<void(WaysOutTest&)> take;
    std::function<bool(WaysOutTest&)> taken;
    const char* discardQuestion;
};

class WaysOut : public WaysOutTest {
protected:
    std::vector<WayOut> ways()
    {
        return {
            {"查询模式",
             [](WaysOutTest& t) { QTest::mouseClick(t.form().rbQueryMode, Qt::LeftButton); },
             [](WaysOutTest& t) {
                 const bool query = t.form().rbQueryMode->isChecked();
                 EXPECT_EQ(t.form().rbInputMode->isChecked(), !query);  // the buttons agree
                 EXPECT_EQ(t.model().isReadOnly(), query);              // with the list
                 return query;
             },
             nullptr},
            {"刷新列表",
             [](WaysOutTest& t) {
                 t.form().dbnBrokenRec->button(BrokenRecNavigator::Refresh)->click();
             },
             [](WaysOutTest& t) { return t.model().state() == BrokenRecModel::State::Browse; },
             "当前行的修改没有保存，要放弃修改并刷新列表吗？"},
            {"关闭窗口", [](WaysOutTest& t) { t.window->close(); },
             [](WaysOutTest& t) { return !t.window->isVisible(); },
             "当前行的修改没有保存，要放弃修改并关闭吗？"},
            {"切换页面",
             [](WaysOutTest& t) {
                 QTest::mouseClick(&t.pageButton("SpeedButton2"), Qt::LeftButton);
             },
             [](WaysOutTest& t) {
                 const bool other = t.pages().currentIndex() == 1;
                 EXPECT_EQ(t.pageButton("SpeedButton2").isChecked(), other);
                 EXPECT_EQ(t.pageButton("SpeedButton1").isChecked(), !other);
                 return other;
             },
             nullptr},
        };
    }
};

TEST_F(WaysOut, StoreAValidRowFirst)
{
    for (const WayOut& way : ways()) {
        SCOPED_TRACE(way.name);
        start();
        // A new row whose spindle number is still in the open cell editor.
        grid().setFocus();
        press(Qt::Key_Insert);
        typeInto(1, Field::Spindle, "l2s2");
        ASSERT_NE(grid().cellEditor(), nullptr);
        way.take(*this);
        EXPECT_TRUE(way.taken(*this));
        EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();
        EXPECT_TRUE(prompter->confirms.isEmpty());
        EXPECT_EQ(stored(), q("2021-09-10 07:00:00|M1|L01S01||;2021-09-10 07:00:00|M1|L02S02||"));
    }
}

TEST_F(WaysOut, StayWhenTheStoreIsRefused)
{
    struct Refusal {
        const char* name;
        std::function<void(WaysOutTest&)> change;  // a change of row 0 that cannot be stored
        QString message;
        QString cellAfter;  // the changed cell, kept while the user stays
        Field field;
    };
    const Refusal refusals[] = {
        {"record check", [](WaysOutTest& t) { t.typeInto(0, Field::Pos1, "c"); },
         q("兔子嘴位置\n自己断的断线代码不存在"), q("C"), Field::Pos1},
        {"changed elsewhere",
         [](WaysOutTest& t) {
             t.typeInto(0, Field::Spindle, "l9s9");
             t.press(Qt::Key_Enter);
             t.admin.exec(q("UPDATE yt_broken_rec SET remark='theirs'"));
         },
         BrokenRecStore::kConcurrentChangeMessage, q("L09S09"), Field::Spindle},
    };
    for (const WayOut& way : ways()) {
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(std::string(way.name) + ", " + refusal.name);
            start();
            refusal.change(*this);
            const QString before = stored();
            if (way.discardQuestion)
                prompter->confirmAnswers = {false};
            way.take(*this);
            EXPECT_FALSE(way.taken(*this));
            EXPECT_EQ(prompter->errors, QStringList{refusal.message});
            EXPECT_EQ(prompter->confirms,
                      way.discardQuestion ? QStringList{q(way.discardQuestion)} : QStringList());
            EXPECT_EQ(model().state(), BrokenRecModel::State::Edit);
            EXPECT_EQ(cell(0, refusal.field), refusal.cellAfter);
            EXPECT_EQ(stored(), before);
            if (!way.discardQuestion)
                continue;
            // Asked again, the user drops the row: the way is taken, the table unchanged.
            prompter->confirmAnswers = {true};
            way.take(*this);
            EXPECT_TRUE(way.taken(*this));
            EXPECT_EQ(prompter->confirms.size(), 2);
            EXPECT_EQ(stored(), before);
        }
    }
}

TEST_F(WaysOutTest, OtherActionsKeepTheRowInEditing)
{
    start();
    grid().setFocus();
    press(Qt::Key_Insert);
    typeInto(1, Field::Spindle, "l3s3");
    press(Qt::Key_Enter);
    ASSERT_EQ(model().state(), BrokenRecModel::State::Insert);

    // Changing the default date, an idle tick and another copy's message touch no row.
    form().dtpDefaultDate->setFocus();
    form().dtpDefaultDate->setDate(QDate(2021, 9, 1));
    ASSERT_TRUE(QMetaObject::invokeMethod(&window->itmChecker(), "timeout"));
    window->ServerReceivedParams();
    // The query button belongs to query mode, where no row can be in editing.
    EXPECT_FALSE(form().sbtQueryBrokenRec->isEnabled());
    EXPECT_TRUE(form().rbInputMode->isChecked());
    EXPECT_EQ(model().state(), BrokenRecModel::State::Insert);
    EXPECT_EQ(cell(1, Field::Spindle), q("L03S03"));

    // Leaving the row in the grid stores it as typed.
    grid().setFocus();
    press(Qt::Key_Up);
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(u'|').toStdString();
    EXPECT_EQ(stored(), q("2021-09-10 07:00:00|M1|L01S01||;2021-09-10 07:00:00|M1|L03S03||"));
}

}  // namespace
