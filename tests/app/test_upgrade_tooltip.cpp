// The disabled 升级 button tells why no upgrade is offered: when the file library could
// last be read, and its last error.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

#include "app/main_window.h"
#include "core/app_config.h"
#include "core/wall_time.h"
#include "db/connection_settings.h"
#include "distrib/file_lib_fixture.h"
#include "distrib/file_server.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::distrib;
using tessavo::filelibtest::eventually;
using tessavo::filelibtest::libraryLogin;

namespace {

// A login of this machine where nothing listens: every connect is refused at once.
db::ServerLogin refusedLogin()
{
    // Port 0 lets the system pick a free port. It has to be read before close(), because
    // serverPort() returns 0 once the server no longer listens; after close() the number is free
    // again, so a connect finds no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return {QStringLiteral("127.0.0.1"), port, QStringLiteral("nobody"), QString()};
}

QString timeText(const QDateTime& time)
{
    return formatWallSeconds(toWall(time));
}

class UpgradeToolTip : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed connect is retried after 10 ms, so the first error is recorded quickly. The
        // hour between refreshes keeps a second successful read out of the test, which waits for a
        // refresh count of exactly 1.
        manager = std::make_unique<TFileSerevrManager>(
            refusedLogin(),
            TFileSerevrManager::Timing{
                .refreshIntervalMs = 3600000, .retrySleepMs = 10, .retryMaxSleepMs = 10},
            [](const QString&) {});
        ASSERT_EQ(FileServerManager(), manager.get());
        dm = testsupport::makeTestDataModule();
        config = std::make_unique<TAppConfig>(dir.filePath(QStringLiteral("Tessavo.cfg")), false);
        settings = std::make_unique<db::ConnectionSettings>(config.get(), nullptr);
        // The running build is never older than a library entry: 升级 stays disabled.
        window = std::make_unique<TfmMain>(*dm, *config, *settings,
                                           QStringLiteral("2021-12-20 16:32:38"));
        window->itmChecker().stop();  // the test ticks
        upgrade = window->findChild<QPushButton*>(QStringLiteral("sbtUpgradeSelf"));
        ASSERT_NE(upgrade, nullptr);
    }
    void TearDown() override
    {
        // The window goes before the manager, so it never ticks against a manager that is being
        // destroyed.
        window.reset();
        manager.reset();
    }

    QTemporaryDir dir;
    std::unique_ptr<TFileSerevrManager> manager;
    std::unique_ptr<db::TfmDM> dm;
    std::unique_ptr<TAppConfig> config;
    std::unique_ptr<db::ConnectionSettings> settings;
    std::unique_ptr<TfmMain> window;
    // Owned by the window and found by object name; it dangles once the window is reset.
    QPushButton* upgrade = nullptr;
};

}  // namespace

TEST_F(UpgradeToolTip, ShowsTheLibrarysLastErrorAndWhenItWasLastRead)
{
    // The tooltip has an error to show only after the first connect has failed, and that happens
    // outside this test's control, so wait for it before ticking.
    ASSERT_TRUE(eventually([&] { return manager->GetStatus().lastFailure.isValid(); }));
    window->itmCheckerTimer();
    const TFileServerStatus refused = manager->GetStatus();
    EXPECT_FALSE(upgrade->isEnabled());
    EXPECT_EQ(upgrade->toolTip(), QStringLiteral("文件库尚未读取成功\n最近一次错误（%1）：%2")
                                      .arg(timeText(refused.lastFailure), refused.lastError));
    EXPECT_TRUE(
        refused.lastError.startsWith(QStringLiteral("Can't connect to server on '127.0.0.1'")))
        << refused.lastError.toStdString();

    // Readable again: when it was read, and the error that came before.
    testsupport::AdminSession(QStringLiteral("file_lib")).exec(QStringLiteral("DELETE FROM files"));
    // The table is emptied before the login changes, so the first successful read finds no files.
    // The earlier failure must survive that success, as the second tooltip shows both times.
    manager->SetLogin(libraryLogin());
    ASSERT_TRUE(eventually([&] { return manager->GetRefreshCount() == 1; }));
    window->itmCheckerTimer();
    const TFileServerStatus read = manager->GetStatus();
    EXPECT_FALSE(upgrade->isEnabled());
    // The arg() overload with several strings fills all places in one pass, so a "%1" inside the
    // error text would not be taken for a place marker.
    EXPECT_EQ(upgrade->toolTip(),
              QStringLiteral("文件库最近一次读取成功：%1\n最近一次错误（%2）：%3")
                  .arg(timeText(read.lastSuccess), timeText(read.lastFailure), read.lastError));
}

TEST_F(UpgradeToolTip, SaysSoWhenTheLibraryIsNotStarted)
{
    // The window stays alive without a manager here, and the tick must cope with that. The reset
    // in TearDown then finds an empty pointer and does nothing.
    manager.reset();
    window->itmCheckerTimer();
    EXPECT_EQ(upgrade->toolTip(), QStringLiteral("文件库未启动"));
}
