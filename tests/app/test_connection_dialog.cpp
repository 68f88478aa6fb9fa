/*
 * Drives the real connection dialog through its widgets' object names, over a configuration file
 * in a temporary folder and with no credential store. What is entered comes from the test server's
 * login, so both the test buttons and a connection that asks for its login reach a real server.
 * Message boxes are replaced by a scripted prompter, whose lists show what the user would have
 * been told. Where opening a connection blocks in the modal dialog, a zero timer set beforehand
 * acts as the user from within the dialog's event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include "app/connection_dialog.h"
#include "core/app_config.h"
#include "support/scripted_prompter.h"
#include "support/test_db.h"

using namespace tessavo;
using db::DbTarget;

namespace {

// Gives each test an empty configuration and an environment without connection variables, so that
// values shown by the dialog are defaults or come from the test itself.
class ConnectionDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        login = testsupport::testLogin();  // read before the variables are cleared
        env = std::make_unique<testsupport::ClearedConnectionEnvironment>();
        config = std::make_unique<TAppConfig>(dir.filePath(QStringLiteral("Tessavo.cfg")), false);
        // The settings work on the configuration through a plain pointer, so the configuration is
        // made first and, by the order of the members, destroyed last.
        settings = std::make_unique<db::ConnectionSettings>(config.get(), nullptr);
    }

    static void fill(QWidget& dialog, const char* key, const db::ServerLogin& l)
    {
        // The key completes the object names: "Erp" gives "edErpHost", "spErpPort", "edErpUser"
        // and "edErpPassword". The lookups are not checked for null, so the key must be one the
        // dialog uses.
        const QString k = QString::fromLatin1(key);
        dialog.findChild<QLineEdit*>(QStringLiteral("ed%1Host").arg(k))->setText(l.host);
        dialog.findChild<QSpinBox*>(QStringLiteral("sp%1Port").arg(k))->setValue(l.port);
        dialog.findChild<QLineEdit*>(QStringLiteral("ed%1User").arg(k))->setText(l.user);
        dialog.findChild<QLineEdit*>(QStringLiteral("ed%1Password").arg(k))->setText(l.password);
    }

    QTemporaryDir dir;
    db::ServerLogin login;
    std::unique_ptr<testsupport::ClearedConnectionEnvironment> env;
    std::unique_ptr<TAppConfig> config;
    std::unique_ptr<db::ConnectionSettings> settings;
    testsupport::PrompterGuard prompter;
};

}  // namespace

TEST_F(ConnectionDialogTest, TestsEachConnectionWithWhatWasEntered)
{
    ConnectionDialog dialog(*settings);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("数据库连接设置"));
    // Nothing is configured, so these are the default ports, and they differ between the two
    // databases.
    EXPECT_EQ(dialog.findChild<QSpinBox*>(QStringLiteral("spErpPort"))->value(), 33066);
    EXPECT_EQ(dialog.findChild<QSpinBox*>(QStringLiteral("spRobotPort"))->value(), 3306);

    // The production fields are still empty here; the success shows that the button uses the
    // fields of its own connection.
    fill(dialog, "Robot", login);
    dialog.findChild<QPushButton*>(QStringLiteral("btnRobotTest"))->click();
    EXPECT_EQ(prompter->infos, QStringList{QStringLiteral("巡线车数据库（robots）：连接成功。")});

    db::ServerLogin wrong = login;
    // Only the password is wrong, so the server is reached and refuses the login itself. A wrong
    // host would give another message than "Access denied".
    wrong.password += QStringLiteral("x");
    fill(dialog, "Erp", wrong);
    dialog.findChild<QPushButton*>(QStringLiteral("btnErpTest"))->click();
    ASSERT_EQ(prompter->errors.size(), 1);
    EXPECT_TRUE(prompter->errors[0].startsWith(
        QStringLiteral("生产数据库（newcrm）：连接失败：Access denied")))
        << prompter->errors[0].toStdString();
}

TEST_F(ConnectionDialogTest, OpensByItselfWhenAConnectionIsNeededAndNotSetUp)
{
    db::Connection connection(QStringLiteral("newcrm"), 33066);
    // No login is set on the connection; the provider is asked when it opens, and shows the dialog
    // because the settings have none.
    connection.setLoginProvider(ConnectionDialog::loginProvider(*settings, DbTarget::Erp));
    QTimer::singleShot(0, [this] {
        auto* dialog = qobject_cast<ConnectionDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        fill(*dialog, "Erp", login);
        dialog->accept();
    });
    connection.open();  // asks, stores and connects
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(config->GetValue(QStringLiteral("ERPDB.Host")), login.host);
    EXPECT_EQ(config->GetValue(QStringLiteral("ERPDB.User")), login.user);
    // Host and user go into the configuration file, the password must not.
    EXPECT_TRUE(config->GetValue(QStringLiteral("ERPDB.Password")).isEmpty());
    // No credential store here: the dialog said the password lasts for this run only.
    ASSERT_EQ(prompter->infos.size(), 1);
    EXPECT_TRUE(prompter->infos[0].contains(QStringLiteral("密码只在本次运行中有效")));

    db::Connection robot(QStringLiteral("robots"), 3306);
    robot.setLoginProvider(ConnectionDialog::loginProvider(*settings, DbTarget::Robot));
    // Closing the dialog counts as cancelling. The error must then name the database that has no
    // connection, and no attempt to connect may succeed.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    try {
        robot.open();
        FAIL() << "a cancelled dialog must refuse the connection";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("没有设置巡线车数据库（robots）的连接"));
    }
    EXPECT_FALSE(robot.isConnected());
}

TEST_F(ConnectionDialogTest, OkStoresOnlyWhatWasEnteredNotWhatTheEnvironmentGives)
{
    qputenv("TESSAVO_ERPDB_HOST", "env-host");
    qputenv("TESSAVO_ERPDB_USER", "env-user");
    qputenv("TESSAVO_ERPDB_PASSWORD", "env-password");
    // The variables have to be set before this call and before the dialog is built, as both take
    // their values from the environment.
    settings->takePasswordsFromEnvironment();
    ConnectionDialog dialog(*settings);
    auto* host = dialog.findChild<QLineEdit*>(QStringLiteral("edErpHost"));
    auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("edErpUser"));
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("edErpPassword"));
    auto* port = dialog.findChild<QSpinBox*>(QStringLiteral("spErpPort"));
    // Shown as coming from the environment, the password not at all.
    EXPECT_EQ(host->text(), QStringLiteral("env-host"));
    EXPECT_FALSE(host->isEnabled());
    EXPECT_TRUE(host->toolTip().contains(QStringLiteral("TESSAVO_ERPDB_HOST")));
    EXPECT_FALSE(user->isEnabled());
    EXPECT_FALSE(password->isEnabled());
    EXPECT_TRUE(password->text().isEmpty());
    // No variable gives the port, so it stays open for editing, and it is the one value the test
    // enters.
    EXPECT_TRUE(port->isEnabled());

    port->setValue(3399);
    dialog.accept();
    EXPECT_EQ(config->GetValue(QStringLiteral("ERPDB.Port")), QStringLiteral("3399"));
    // Accepting must not copy the displayed "env-host" into the file: it would stay in force after
    // the variable is gone. Connections that were not touched get no entries either.
    for (const char* key : {"ERPDB.Host", "ERPDB.User", "ROBOTDB.Host", "FILELIB.Host"})
        EXPECT_EQ(config->GetValue(QString::fromLatin1(key)), QString()) << key;
    // Searching the whole text also catches an environment value stored under a key not named
    // above.
    const QString file = config->lines().join(QLatin1Char('\n'));
    EXPECT_FALSE(file.contains(QStringLiteral("env-"))) << file.toStdString();
    // No password went to a store, so nothing was said about the store either.
    EXPECT_TRUE(prompter->infos.isEmpty()) << prompter->infos.join(QLatin1Char('|')).toStdString();
    // The password left out of the file must still be in use after accepting.
    EXPECT_EQ(settings->login(DbTarget::Erp).password, QStringLiteral("env-password"));
    qunsetenv("TESSAVO_ERPDB_HOST");
    qunsetenv("TESSAVO_ERPDB_USER");
}
