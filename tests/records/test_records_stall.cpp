// The records page while the production server stalls (nothing comes back, the link stays
// open): the window keeps answering, 取消 ends the wait, closing asks and keeps the row
// that was being stored, and the next start looks that row up before it offers it again.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
#include "core/app_config.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "records/broken_rec_model.h"
#include "records/unsaved_row.h"
#include "support/commit_cutting_proxy.h"
#include "support/scripted_prompter.h"
#include "support/test_db.h"
#include "ui/records/broken_rec_grid.h"
#include "ui/records/records_page.h"
#include "ui/window_wait.h"
#include "ui_records_page.h"

using namespace tessavo;
using namespace tessavo::records;
using namespace tessavo::ui::records;

namespace {

using testsupport::q;

// Ticks of a 10 ms timer on the window's thread: how long the thread went without one.
class TickWatch {
public:
    TickWatch()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_clock.isValid())
                m_longestGap = std::max(m_longestGap, m_clock.restart());
            else
                m_clock.start();
            ++m_ticks;
        });
        m_timer.start();
    }
    qint64 longestGap() const { return m_longestGap; }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longestGap = 0;
    int m_ticks = 0;
};

class RecordsStallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearProductionTables();
        admin.exec(q("INSERT INTO ct_machine(`number`) VALUES ('M1'), ('M2')"));
        admin.exec(
            q("INSERT INTO ct_config(`code`, `name`, `value`) VALUES "
              "('断线记录代码', '断线记录代码', 'A=样例,B=样例')"));
        admin.exec(
            q("INSERT INTO yt_broken_rec(rec_time, machine_num, spindle_num) VALUES "
              "('2021-09-10 07:00:00', 'M1', 'L01S01')"));
        unsavedFile = dir.filePath(q("unsaved-row.json"));
        start();
    }
    void TearDown() override { window.reset(); }

    // The main window on a production connection through the proxy, prepared.
    void start()
    {
        window.reset();
        dm = testsupport::makeTestDataModule();
        db::ServerLogin login = testsupport::testLogin();
        login.port = proxy.port();
        dm->ErpDB().setLogin(login);
        config = std::make_unique<TAppConfig>(dir.filePath(q("Tessavo.cfg")), false);
        settings = std::make_unique<db::ConnectionSettings>(config.get(), nullptr);
        window = std::make_unique<TfmMain>(*dm, *config, *settings, q("2021-12-20 16:32:38"));
        window->setClock([] { return QDateTime(QDate(2021, 9, 11), QTime(10, 0)); });
        window->setEndProcess([this](int) {
            ++ended;
            // The test goes on: the wait is ended as the process would have been.
            window->windowWait().cancel();
        });
        page = window->findChild<RecordsPage*>();
        ASSERT_NE(page, nullptr);
        page->setUnsavedRowFile(unsavedFile);
        QSignalSpy prepared(window.get(), &TfmMain::prepared);
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(prepared.count() == 1 || prepared.wait(5000));
    }

    BrokenRecModel& model() { return page->qryBrokenRec(); }
    // A new row typed into the model as the grid does (time, machine, spindle, remark).
    void typeNewRow(const char* remark)
    {
        BrokenRecord initial;
        initial.setTime(toWall(2021, 9, 10, 8, 30, 0));
        initial.setValue(Field::Machine, q("M1"));
        const int row = model().append(initial);
        model().setFieldText(row, Field::Spindle, q("l1s1"));
        model().setFieldText(row, Field::Remark, q(remark));
    }
    void storeByTheNavigator() { page->dbnBrokenRecClick(BrokenRecNavigator::Post); }
    // Runs check once the banner of the wait is up (within 5 s).
    void whenTheBannerShows(std::function<void(QWidget&)> check)
    {
        auto* poll = new QTimer(window.get());
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, check] {
            if (QWidget* banner = window->windowWait().banner()) {
                poll->stop();
                poll->deleteLater();
                check(*banner);
            }
        });
        poll->start();
    }
    QString stored()
    {
        return admin
            .column(q("SELECT CONCAT_WS('|', rec_time, remark) FROM yt_broken_rec "
                      "ORDER BY rec_id"))
            .join(u';');
    }

    testsupport::PrompterGuard prompter;
    testsupport::AdminSession admin{QStringLiteral("newcrm")};
    testsupport::CommitCuttingProxy proxy{testsupport::testLogin().port};
    QTemporaryDir dir;
    QString unsavedFile;
    std::unique_ptr<db::TfmDM> dm;
    std::unique_ptr<TAppConfig> config;
    std::unique_ptr<db::ConnectionSettings> settings;
    std::unique_ptr<TfmMain> window;
    RecordsPage* page = nullptr;
    int ended = 0;
};

}  // namespace

TEST_F(RecordsStallTest, AStoreThatWaitsKeepsTheWindowAnsweringAndCancelEndsIt)
{
    typeNewRow("stalled");
    proxy.setStalled(true);
    QString bannerText;
    whenTheBannerShows([&bannerText](QWidget& banner) {
        bannerText = banner.findChild<QLabel*>(q("lbWaitPurpose"))->text();
        QTest::mouseClick(banner.findChild<QPushButton*>(q("sbtCancelWait")), Qt::LeftButton);
    });
    TickWatch ticks;
    QElapsedTimer clock;
    clock.start();
    storeByTheNavigator();
    const qint64 waited = clock.elapsed();

    EXPECT_EQ(bannerText, q("正在保存…"));
    EXPECT_GE(waited, 400) << "the banner comes after half a second";
    EXPECT_LT(waited, 5000);
    // The window's thread ran its timers all along (a frozen thread shows the whole wait).
    EXPECT_GT(ticks.ticks(), 20);
    EXPECT_LT(ticks.longestGap(), 400);
    ASSERT_EQ(prompter->errors.size(), 1);
    EXPECT_TRUE(prompter->errors[0].contains(q("已被取消"))) << prompter->errors[0].toStdString();
    EXPECT_EQ(model().state(), BrokenRecModel::State::Insert) << "the row stays in editing";
    EXPECT_EQ(window->windowWait().banner(), nullptr);

    // Once the server answers again, the row is stored once.
    proxy.setStalled(false);
    storeByTheNavigator();
    EXPECT_EQ(model().state(), BrokenRecModel::State::Browse);
    EXPECT_EQ(stored(), q("2021-09-10 07:00:00|;2021-09-10 08:30:00|stalled"));
}

TEST_F(RecordsStallTest, InputDuringTheWaitReachesNeitherTheGridNorTheButtons)
{
    typeNewRow("locked");
    const int rows = model().recordCount();
    proxy.setStalled(true);
    whenTheBannerShows([this](QWidget& banner) {
        // The navigator's 取消 and Escape in the grid would drop the row being stored: they
        // do nothing now.
        QTest::mouseClick(page->form().dbnBrokenRec->button(BrokenRecNavigator::Cancel),
                          Qt::LeftButton);
        QTest::keyClick(&page->grid(), Qt::Key_Escape);
        QTest::mouseClick(banner.findChild<QPushButton*>(q("sbtCancelWait")), Qt::LeftButton);
    });
    storeByTheNavigator();
    prompter->errors.clear();
    proxy.setStalled(false);
    // Only what the program itself did: the row in editing is still the one typed.
    EXPECT_EQ(model().recordCount(), rows);
    EXPECT_EQ(model().record(rows - 1).text(Field::Remark), q("locked"));
}

TEST_F(RecordsStallTest, ClosingDuringAStoreAsksKeepsTheRowAndTheNextStartOffersItOnce)
{
    typeNewRow("kept");
    proxy.setStalled(true);
    prompter->confirmAnswers = {false, true};  // 继续等待, then 关闭程序
    whenTheBannerShows([this](QWidget&) {
        window->close();
        EXPECT_EQ(ended, 0) << "继续等待 goes on waiting";
        window->close();
    });
    storeByTheNavigator();
    EXPECT_EQ(ended, 1);
    ASSERT_EQ(prompter->confirms.size(), 2);
    EXPECT_TRUE(prompter->confirms[0].startsWith(q("这一行正在保存，服务器没有回应")))
        << prompter->confirms[0].toStdString();
    prompter->errors.clear();  // the cancelled store, after the test's own end of the process
    const std::optional<UnsavedRow> kept = readUnsavedRow(unsavedFile);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->inserting);
    EXPECT_EQ(kept->values.text(Field::Remark), q("kept"));
    EXPECT_NE(kept->session, 0u);

    // The next start: the row is not in the table, so it is put back in editing.
    proxy.setStalled(false);
    start();
    ASSERT_EQ(prompter->infos.size(), 1);
    EXPECT_TRUE(prompter->infos[0].contains(q("没有保存，已放回表格中")))
        << prompter->infos[0].toStdString();
    EXPECT_FALSE(QFile::exists(unsavedFile));
    EXPECT_EQ(model().state(), BrokenRecModel::State::Insert);
    EXPECT_TRUE(page->storeRowInEditing());
    EXPECT_EQ(stored(), q("2021-09-10 07:00:00|;2021-09-10 08:30:00|kept"));

    // And once more: nothing is left to offer.
    start();
    EXPECT_EQ(prompter->infos.size(), 1);
    EXPECT_EQ(model().state(), BrokenRecModel::State::Browse);
}

TEST_F(RecordsStallTest, AnUnsavedRowThatTheTableHoldsIsReportedStoredAndNotOfferedAgain)
{
    UnsavedRow row;
    row.inserting = true;
    row.values.setTime(toWall(2021, 9, 10, 7, 0, 0));
    row.values.setValue(Field::Machine, q("M1"));
    row.values.setValue(Field::Spindle, q("L01S01"));
    row.closedAt = QDateTime::currentSecsSinceEpoch();
    writeUnsavedRow(unsavedFile, row);
    start();
    ASSERT_EQ(prompter->infos.size(), 1);
    EXPECT_TRUE(prompter->infos[0].contains(q("已经保存"))) << prompter->infos[0].toStdString();
    EXPECT_FALSE(QFile::exists(unsavedFile));
    EXPECT_EQ(model().state(), BrokenRecModel::State::Browse);
    EXPECT_EQ(stored(), q("2021-09-10 07:00:00|"));
}
