/*
 * Tests the main window against the test database: its caption, its page buttons, the one-time
 * preparation of its pages, and its return to the front when a second copy reports. The first
 * activation prepares the pages and emits a signal; when that fails, the error goes to the error
 * box and the preparation can be completed later. The tests count that signal and read the
 * scripted prompter's list of unhandled errors. The last test leaves the window out and sends
 * exceptions from an ordinary object's event handler to the same box.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/application.h"
#include "app/main_window.h"
#include "core/app_config.h"
#include "core/app_paths.h"
#include "core/build_stamp.h"
#include "db/connection_settings.h"
#include "distrib/own_build.h"
#include "support/scripted_prompter.h"
#include "support/test_db.h"

using namespace tessavo;

namespace {

// The window is built but not shown, so a test can still change the login or attach a signal spy
// before the first activation prepares the pages.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearProductionTables();
        testsupport::clearRobotTables();
        dm = testsupport::makeTestDataModule();
        config = std::make_unique<TAppConfig>(dir.filePath(QStringLiteral("Tessavo.cfg")), false);
        settings = std::make_unique<db::ConnectionSettings>(config.get(), nullptr);
        window = std::make_unique<TfmMain>(*dm, *config, *settings,
                                           QStringLiteral("2021-12-20 16:32:38"));
        // A fixed time keeps the pages independent of the day the test runs. It is set before the
        // window is shown, ahead of the first activation.
        window->setClock([] { return QDateTime(QDate(2021, 12, 20), QTime(16, 32, 38)); });
    }

    template <typename T>
    T* child(const char* name)
    {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        // A missing widget is reported by name, but the test goes on with a null pointer, so a
        // caller that uses the result at once needs an existing name.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    void showAndActivate()
    {
        window->show();
        window->activateWindow();
        // Makes the window active from within Qt, so the activation does not depend on a window
        // manager granting the request above.
        QApplication::setActiveWindow(window.get());
    }

    // The window holds on to the objects declared before it. Members are destroyed in reverse
    // order, so it must stay the last one.
    QTemporaryDir dir;
    std::unique_ptr<db::TfmDM> dm;
    std::unique_ptr<TAppConfig> config;
    std::unique_ptr<db::ConnectionSettings> settings;
    std::unique_ptr<TfmMain> window;
};

}  // namespace

TEST(MainWindowCaption, IsTitleThenVersionInBrackets)
{
    EXPECT_EQ(TfmMain::captionFor(QStringLiteral("Tessavo"), QStringLiteral("2021-12-20 16:32:38")),
              QStringLiteral("Tessavo【版本：2021-12-20 16:32:38】"));
    // The stamp built into the program must have the form that the caption shows as its version.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromLatin1(buildStamp()))
                    .hasMatch());
#ifdef _WIN32
    EXPECT_STREQ(buildTarget(), "WIN64");
#else
    EXPECT_STREQ(buildTarget(), "LINUX64");
#endif
}

// A build that trusts a development key says so after the version; a release build's
// caption is exactly title and version.
TEST(MainWindowCaption, ADevelopmentBuildSaysSoAfterTheVersion)
{
    EXPECT_EQ(
        TfmMain::captionFor(QStringLiteral("Tessavo"), QStringLiteral("2021-12-20 16:32:38"), true),
        QStringLiteral("Tessavo【版本：2021-12-20 16:32:38】（开发版）"));
    EXPECT_EQ(TfmMain::captionFor(QStringLiteral("Tessavo"), QStringLiteral("2021-12-20 16:32:38"),
                                  false),
              QStringLiteral("Tessavo【版本：2021-12-20 16:32:38】"));
    // This test build trusts its folder's key unless a release key was configured.
    EXPECT_EQ(isDevelopmentBuild(), !QStringLiteral(TESSAVO_DEV_KEY).isEmpty());
}

TEST_F(MainWindowTest, FrameShowsTheFirstPageAndSwitchesWithThePageButtons)
{
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("Tessavo【版本：2021-12-20 16:32:38】") +
                  (isDevelopmentBuild() ? QStringLiteral("（开发版）") : QString()));
    EXPECT_EQ(window->size(), QSize(1074, 564));
    auto* pc = child<QStackedWidget>("pc");
    auto* b1 = child<QToolButton>("SpeedButton1");
    auto* b2 = child<QToolButton>("SpeedButton2");
    EXPECT_FALSE(
        child<QPushButton>("sbtUploadSelf")->isVisibleTo(window.get()));  // no "admin" option
    EXPECT_FALSE(child<QPushButton>("sbtUpgradeSelf")->isEnabled());
    EXPECT_EQ(b1->text(), QStringLiteral("查看/录入断线记录"));
    EXPECT_EQ(b2->text(), QStringLiteral("人工巡检/巡线车报告交叉对比"));
    EXPECT_EQ(pc->currentIndex(), 0);
    EXPECT_EQ(pc->currentWidget()->objectName(), QStringLiteral("tsBrokenRec"));
    EXPECT_TRUE(b1->isChecked());

    // The clicks need a visible window; the checks above describe the state before it is first
    // shown.
    showAndActivate();
    QTest::mouseClick(b2, Qt::LeftButton);
    EXPECT_EQ(pc->currentIndex(), 1);
    EXPECT_EQ(pc->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
    // The two buttons exclude each other: checking one must release the other, or the frame would
    // mark two pages as current.
    EXPECT_TRUE(b2->isChecked());
    EXPECT_FALSE(b1->isChecked());
    QTest::mouseClick(b1, Qt::LeftButton);
    EXPECT_EQ(pc->currentIndex(), 0);
}

TEST_F(MainWindowTest, OnlyTheFirstActivationPreparesThePages)
{
    // The spy has to exist before the window is activated, or it would miss a signal emitted
    // during the activation.
    QSignalSpy prepared(window.get(), &TfmMain::prepared);
    showAndActivate();
    // The signal may have come already while the window was activated. Waiting without looking at
    // the count first would then run for the full 5 s and fail.
    ASSERT_TRUE(prepared.count() == 1 || prepared.wait(5000));
    QWidget other;
    other.show();
    // Activating another window and coming back gives the main window a second activation, which
    // must not prepare the pages again.
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
    EXPECT_EQ(prepared.count(), 1);
}

TEST_F(MainWindowTest, AFailedPreparationIsCompletedAfterTheConnectionIsSetUp)
{
    testsupport::PrompterGuard prompter;
    const db::ServerLogin good = testsupport::testLogin();
    db::ServerLogin bad = good;
    bad.password += QStringLiteral("-wrong");
    // The wrong login must be in place before the window is shown, because the first activation
    // already uses the connection.
    dm->ErpDB().setLogin(bad);
    QSignalSpy prepared(window.get(), &TfmMain::prepared);
    showAndActivate();
    QApplication::processEvents();
    ASSERT_EQ(prompter->unhandled.size(), 1);
    EXPECT_TRUE(prompter->unhandled[0].startsWith(QStringLiteral("Access denied")));
    // A failed preparation neither emits the signal nor marks the window as prepared; that is what
    // allows the later call to do the work.
    EXPECT_EQ(prepared.count(), 0);
    EXPECT_FALSE(window->isPrepared());

    dm->ErpDB().setLogin(good);  // what the settings dialog stores
    window->completePreparation();
    EXPECT_EQ(prepared.count(), 1);
    window->completePreparation();  // nothing more once prepared
    EXPECT_EQ(prepared.count(), 1);
}

// The window itself ends a failed first preparation in the general error box: the
// activation's error never goes on into Qt's event handling.
TEST_F(MainWindowTest, AFailedFirstActivationEndsInTheErrorBoxAtTheWindow)
{
    testsupport::PrompterGuard prompter;
    db::ServerLogin bad = testsupport::testLogin();
    bad.password += QStringLiteral("-wrong");
    dm->ErpDB().setLogin(bad);
    QEvent activation(QEvent::WindowActivate);
    // Calling event() directly goes round QApplication::notify(), so a handler for the whole
    // application cannot catch the error first. The QObject reference is used because event() is
    // public there, while widgets declare it protected.
    QObject& target = *window;
    EXPECT_NO_THROW(target.event(&activation));
    ASSERT_EQ(prompter->unhandled.size(), 1);
    EXPECT_TRUE(prompter->unhandled[0].startsWith(QStringLiteral("Access denied")))
        << prompter->unhandled[0].toStdString();
    EXPECT_FALSE(window->isPrepared());
}

TEST_F(MainWindowTest, ASecondCopysMessageRestoresAndRaisesTheWindow)
{
    showAndActivate();
    window->showMinimized();
    // Lets the minimised state take effect first, so that the call below really has something to
    // restore.
    QApplication::processEvents();
    window->ServerReceivedParams();
    QApplication::processEvents();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

namespace {
// Throws from inside event handling, with the event type choosing the error: User gives a database
// error without a full stop, User + 1 an error that already ends in a Chinese one.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw db::DbError(QStringLiteral("Lost connection to server during query"), 2013);
        if (e->type() == QEvent::User + 1)
            throw Error(QStringLiteral("已经有句号。"));
        return QObject::event(e);
    }
};
}  // namespace

TEST(UnhandledErrors, ReachTheErrorBoxWithAFullStop)
{
    testsupport::PrompterGuard prompter;
    ThrowingObject target;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Posted events are delivered only by processEvents() below, and Qt deletes them. Two are
    // queued so that the second also shows that delivery goes on after the first has thrown.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::processEvents();
    // A full stop is added only where none stands: the first text gets ".", while the second keeps
    // its "。" and gets nothing more.
    EXPECT_EQ(prompter->unhandled,
              (QStringList{QStringLiteral("Lost connection to server during query."),
                           QStringLiteral("已经有句号。")}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the busy cursor does not stay
}
