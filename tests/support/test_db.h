#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/data_module.h"

// Access to the private MariaDB server that scripts/test starts (see its env file).
namespace tessavo::testsupport {

// The login of the test server, from TESSAVO_ERPDB_* (the same server holds all three
// databases). Fails the calling test when the variables are missing.
db::ServerLogin testLogin();

// Removes the TESSAVO_* connection variables for its lifetime (and puts them back).
class ClearedConnectionEnvironment {
public:
    ClearedConnectionEnvironment();
    ~ClearedConnectionEnvironment();

private:
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
};

// A separate administrative session on one database of the test server.
class AdminSession {
public:
    explicit AdminSession(const QString& database);
    void exec(const QString& sql);
    // First column of the first row, as text (empty when there is none).
    QString scalar(const QString& sql);
    QStringList column(const QString& sql);
    db::Connection& connection() { return m_connection; }

private:
    db::Connection m_connection;
};

// Empties the tables of newcrm and robots that the tests fill.
void clearProductionTables();
void clearRobotTables();

// A data module whose connections log in to the test server.
std::unique_ptr<db::TfmDM> makeTestDataModule();

// Restarts the test server (same port); waits until it answers again.
void restartTestServer();
// Stops the test server, and starts it again on the same port.
void stopTestServer();
void startTestServer();

// Stops the test server for its lifetime (and starts it again, also when a test fails).
class StoppedTestServer {
public:
    StoppedTestServer() { stopTestServer(); }
    ~StoppedTestServer()
    {
        if (!m_started)
            startTestServer();
    }
    void start()
    {
        m_started = true;
        startTestServer();
    }
    StoppedTestServer(const StoppedTestServer&) = delete;
    StoppedTestServer& operator=(const StoppedTestServer&) = delete;

private:
    bool m_started = false;
};

// A folder whose files the test server may read with LOAD_FILE.
QString serverFilesDir();

// Runs ctx with the server's general log on, returning the statements that the
// session with thread id threadId sent while it ran.
class GeneralLog {
public:
    GeneralLog();
    ~GeneralLog();
    QStringList statementsOf(unsigned long threadId);

private:
    AdminSession m_admin;
};

// What the session of c sent while log was on, without the client's own SET and SHOW.
QStringList statementsSentBy(GeneralLog& log, db::Connection& c);

// The process's QCoreApplication, made by the first test that needs one.
void ensureCoreApplication();

// A data module on the test server with empty production tables and its production
// connection open.
class ProductionTablesTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::unique_ptr<db::TfmDM> dm;
};

}  // namespace tessavo::testsupport
