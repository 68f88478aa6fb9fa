/*
 * Shows, tests and stores the logins of the database targets. The constructor fills the fields
 * from the settings and locks those that the environment gives. Testing and saving both read the
 * fields through enteredLogin, so a test tries what saving would pass on. loginProvider links this
 * to the connections: its callback opens the dialog through askFor when a target is not
 * configured, and throws if it still is not afterwards.
 */
#include "app/connection_dialog.h"

#include <QApplication>
#include <QPushButton>

#include "core/error.h"
#include "ui/busy_cursor.h"
#include "ui/prompter.h"
#include "ui_connection_dialog.h"

namespace tessavo {

using db::DbTarget;

// The targets that are loaded and saved. A new one also needs a case in fields, which otherwise
// hands out the FileLib widgets.
static constexpr DbTarget kTargets[] = {DbTarget::Erp, DbTarget::Robot, DbTarget::FileLib};

// Only a reference to settings is kept, so they must outlive the dialog.
ConnectionDialog::ConnectionDialog(db::ConnectionSettings& settings, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::ConnectionDialog>()), m_settings(settings)
{
    ui->setupUi(this);
    for (DbTarget target : kTargets) {
        const Fields f = fields(target);
        const db::ServerLogin login = settings.login(target);
        f.host->setText(login.host);
        f.port->setValue(login.port);
        f.user->setText(login.user);
        f.password->setText(login.password);
        // Values that the environment gives are shown greyed, named by their variable,
        // and never stored; a password from there is not even put into the field.
        const std::pair<QWidget*, const char*> parts[] = {
            {f.host, "Host"}, {f.port, "Port"}, {f.user, "User"}, {f.password, "Password"}};
        for (const auto& [widget, field] : parts) {
            if (!settings.isFromEnvironment(target, field))
                continue;
            widget->setEnabled(false);
            widget->setToolTip(QStringLiteral("由环境变量 %1 给出")
                                   .arg(db::ConnectionSettings::environmentName(target, field)));
        }
        // Takes out the text set above; enteredLogin therefore fetches this password from the
        // settings.
        if (settings.isFromEnvironment(target, "Password")) {
            f.password->clear();
            f.password->setPlaceholderText(QStringLiteral("（由环境变量给出）"));
        }
    }
    connect(ui->btnErpTest, &QPushButton::clicked, this, [this] { onTest(DbTarget::Erp); });
    connect(ui->btnRobotTest, &QPushButton::clicked, this, [this] { onTest(DbTarget::Robot); });
    connect(ui->btnFileLibTest, &QPushButton::clicked, this, [this] { onTest(DbTarget::FileLib); });
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &ConnectionDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &ConnectionDialog::reject);
    ui->lbPasswordNote->setText(
        QStringLiteral("密码保存在系统的密码库中，不写入任何文件。灰色的项目由环境变量给出。"));
}

ConnectionDialog::~ConnectionDialog() = default;

ConnectionDialog::Fields ConnectionDialog::fields(DbTarget target) const
{
    // There is no default, so a compiler can warn about a target without a case. FileLib leaves
    // the switch and gets the return below it.
    switch (target) {
        case DbTarget::Erp:
            return {ui->edErpHost, ui->spErpPort, ui->edErpUser, ui->edErpPassword};
        case DbTarget::Robot:
            return {ui->edRobotHost, ui->spRobotPort, ui->edRobotUser, ui->edRobotPassword};
        case DbTarget::FileLib:
            break;
    }
    return {ui->edFileLibHost, ui->spFileLibPort, ui->edFileLibUser, ui->edFileLibPassword};
}

db::ServerLogin ConnectionDialog::enteredLogin(DbTarget target) const
{
    // Host and user lose surrounding spaces, but the password is taken exactly as typed, since
    // spaces may belong to it. The port is narrowed to 16 bits, so the spin box must not allow
    // more than 65535.
    const Fields f = fields(target);
    db::ServerLogin login{f.host->text().trimmed(), static_cast<quint16>(f.port->value()),
                          f.user->text().trimmed(), f.password->text()};
    if (m_settings.isFromEnvironment(target, "Password"))
        login.password = m_settings.login(target).password;  // not shown in the field
    return login;
}

void ConnectionDialog::onTest(DbTarget target)
{
    // Carries the error text out of the try block, so that the message box opens only after the
    // busy cursor object is gone.
    QString failure;
    try {
        const ui::BusyCursor busy;
        db::checkConnection(target, enteredLogin(target));
    } catch (const std::exception& e) {
        failure = errorMessage(e);
    }
    const QString caption = QString::fromUtf8(db::targetInfo(target).caption);
    if (failure.isEmpty())
        ui::prompter().information(this, QStringLiteral("%1：连接成功。").arg(caption));
    else
        ui::prompter().error(this, QStringLiteral("%1：连接失败：%2").arg(caption, failure));
}

void ConnectionDialog::accept()
{
    QStringList problems;
    for (DbTarget target : kTargets) {
        const db::ServerLogin login = enteredLogin(target);
        // Only what the user can type counts as entered; the settings never store
        // the values that the environment gives.
        const Fields f = fields(target);
        // A target is skipped when its host, user and password are each locked or empty and its
        // port is locked or unchanged. A port changed from 3306 to 3307 is enough on its own to
        // have the target stored.
        if ((!f.host->isEnabled() || login.host.isEmpty()) &&
            (!f.user->isEnabled() || login.user.isEmpty()) &&
            (!f.password->isEnabled() || login.password.isEmpty()) &&
            (!f.port->isEnabled() || login.port == m_settings.login(target).port))
            continue;
        // A returned reason does not end the loop: the remaining targets are still stored, and the
        // reasons are shown together.
        if (auto reason = m_settings.store(target, login))
            problems << *reason;
    }
    if (!problems.isEmpty()) {
        // Several targets can fail for the same reason, which is then named once.
        problems.removeDuplicates();
        ui::prompter().information(
            this, QStringLiteral(
                      "无法使用系统密码库（%1），密码只在本次运行中有效，下次启动时需要重新输入。")
                      .arg(problems.join(QStringLiteral("；"))));
    }
    // Also reached when there were problems, since the passwords still hold for this run.
    QDialog::accept();
}

db::Connection::LoginProvider ConnectionDialog::loginProvider(db::ConnectionSettings& settings,
                                                              DbTarget target)
{
    // The callback runs later, when a login is needed, and holds settings by reference, so they
    // must outlive each connection that keeps it.
    return [&settings, target](db::Connection&) {
        // The dialog opens only for a target that is not configured. Cancelling it leads to the
        // throw, so no login is returned.
        if (!settings.isConfigured(target) &&
            !askFor(settings, target, QApplication::activeWindow())) {
            throw Error(QStringLiteral("没有设置%1的连接")
                            .arg(QString::fromUtf8(db::targetInfo(target).caption)));
        }
        return settings.login(target);
    };
}

bool ConnectionDialog::askFor(db::ConnectionSettings& settings, DbTarget target, QWidget* parent)
{
    ConnectionDialog dialog(settings, parent);
    dialog.fields(target).host->setFocus();
    // Asked for in the middle of an operation that may show the busy cursor.
    ui::NormalCursorForDialog normalCursor;
    // Saving is not enough: the dialog can be accepted with empty fields, so the target is checked
    // again.
    return dialog.exec() == QDialog::Accepted && settings.isConfigured(target);
}

}  // namespace tessavo
