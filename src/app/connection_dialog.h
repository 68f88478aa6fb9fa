#pragma once

#include <QDialog>
#include <memory>

#include "db/connection_settings.h"

namespace Ui {
class ConnectionDialog;
}
class QLineEdit;
class QSpinBox;

namespace tessavo {

// "数据库连接设置": host, port, user and password of the three databases, a test of
// each connection, and storing them (passwords in the system's credential store).
class ConnectionDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionDialog(db::ConnectionSettings& settings, QWidget* parent = nullptr);
    ~ConnectionDialog() override;

    // Shown when a connection is needed but not configured; true when the user saved.
    static bool askFor(db::ConnectionSettings& settings, db::DbTarget target, QWidget* parent);

    // The login of a connection, asked for when it is first opened: opens this dialog
    // first when that connection has not been set up yet (refusing if it is cancelled).
    static db::Connection::LoginProvider loginProvider(db::ConnectionSettings& settings,
                                                       db::DbTarget target);

    void accept() override;
    db::ServerLogin enteredLogin(db::DbTarget target) const;

private:
    struct Fields {
        QLineEdit* host;
        QSpinBox* port;
        QLineEdit* user;
        QLineEdit* password;
    };
    Fields fields(db::DbTarget target) const;
    void onTest(db::DbTarget target);

    std::unique_ptr<Ui::ConnectionDialog> ui;
    db::ConnectionSettings& m_settings;
};

}  // namespace tessavo
