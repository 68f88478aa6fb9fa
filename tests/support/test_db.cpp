/*
 * Gives tests their way to the MariaDB test server: logins read from the environment, side
 * sessions for raw SQL, tables emptied between tests, a server-side record of statements, and
 * stopping and starting the server. testLogin is the root of it: each AdminSession and the data
 * module take their login from there, so a missing environment shows up as a test failure wherever
 * a session is made. Server control goes through an external program named by other variables.
 * ProductionTablesTest ties the pieces together in SetUp: application object, empty tables, data
 * module, open connection.
 */
#include "support/test_db.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include "db/connection_settings.h"
#include "db/query.h"

namespace tessavo::testsupport {

db::ServerLogin testLogin()
{
    // Both must be set, since a host without its port is no usable address. The failure added
    // below is non-fatal, so the caller still gets a login and goes on.
    const bool configured = qEnvironmentVariableIsSet("TESSAVO_ERPDB_HOST") &&
                            qEnvironmentVariableIsSet("TESSAVO_ERPDB_PORT");
    const db::ServerLogin login = db::ConnectionSettings(nullptr, nullptr).login(db::DbTarget::Erp);
    if (!configured) {
        // Says exactly what to run: ctest started by hand in a build folder has no server.
        ADD_FAILURE() << "No test server (TESSAVO_ERPDB_HOST and TESSAVO_ERPDB_PORT are not set). "
                         "Run all tests with scripts/test, or start a server for this build "
                         "folder and run ctest again in the same shell:\n  cd "
                      << TESSAVO_SOURCE_DIR << " && scripts/mariadb-server start "
                      << TESSAVO_BINARY_DIR << "/test-mariadb && source " << TESSAVO_BINARY_DIR
                      << "/test-mariadb/env";
    }
    return login;
}

ClearedConnectionEnvironment::ClearedConnectionEnvironment()
{
    // Three targets times four fields make twelve names, such as TESSAVO_ERPDB_HOST. An unset
    // variable is saved as a null QByteArray, which the destructor reads as nothing to put back.
    for (const char* target : {"ERPDB", "ROBOTDB", "FILELIB"})
        for (const char* field : {"HOST", "PORT", "USER", "PASSWORD"}) {
            const QByteArray name = QByteArray("TESSAVO_") + target + "_" + field;
            m_saved.emplace_back(name, qgetenv(name.constData()));
            qunsetenv(name.constData());
        }
}

ClearedConnectionEnvironment::~ClearedConnectionEnvironment()
{
    for (const auto& [name, value] : m_saved)
        if (!value.isNull())
            qputenv(name.constData(), value);
}

AdminSession::AdminSession(const QString& database) : m_connection(database, 0)
{
    m_connection.setLogin(testLogin());
}

void AdminSession::exec(const QString& sql)
{
    m_connection.executeDirect(sql);
}

QString AdminSession::scalar(const QString& sql)
{
    db::Query q(m_connection);
    q.setSql(sql);
    q.open();
    return q.next() ? q.text(0) : QString();
}

QStringList AdminSession::column(const QString& sql)
{
    db::Query q(m_connection);
    q.setSql(sql);
    q.open();
    QStringList out;
    while (q.next())
        out << q.text(0);
    return out;
}

void clearProductionTables()
{
    AdminSession s(QStringLiteral("newcrm"));
    s.exec(QStringLiteral("DELETE FROM yt_broken_rec"));
    // DELETE leaves the counter where it was; without this the next row would continue from the
    // ids of earlier tests instead of starting at 1.
    s.exec(QStringLiteral("ALTER TABLE yt_broken_rec AUTO_INCREMENT=1"));
    s.exec(QStringLiteral("DELETE FROM ct_config"));
    s.exec(QStringLiteral("DELETE FROM ct_machine"));
}

void clearRobotTables()
{
    AdminSession s(QStringLiteral("robots"));
    for (const char* t : {"robot_report_states", "robot_report", "uploaded_file", "robot"})
        s.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
}

std::unique_ptr<db::TfmDM> makeTestDataModule()
{
    auto dm = std::make_unique<db::TfmDM>();
    // One call serves both connections, so a missing environment is reported once here. Neither
    // connection is opened; that is left to the caller.
    const db::ServerLogin login = testLogin();
    dm->ErpDB().setLogin(login);
    dm->RobotDB().setLogin(login);
    return dm;
}

static void controlTestServer(const QString& command)
{
    const QString ctl = qEnvironmentVariable("TESSAVO_TEST_MARIADB_CTL");
    const QString dir = qEnvironmentVariable("TESSAVO_TEST_MARIADB_DIR");
    // The ASSERT macros return from this function only: the test is marked failed, but
    // restartTestServer and its siblings still return normally to their callers.
    ASSERT_FALSE(ctl.isEmpty() || dir.isEmpty()) << "TESSAVO_TEST_MARIADB_CTL/DIR not set";
    QProcess p;
    p.start(ctl, {command, dir});
    // Up to two minutes. It is also false when the program cannot be started.
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

void restartTestServer()
{
    controlTestServer(QStringLiteral("restart"));
}

void stopTestServer()
{
    controlTestServer(QStringLiteral("stop"));
}

void startTestServer()
{
    controlTestServer(QStringLiteral("start"));
}

QString serverFilesDir()
{
    return qEnvironmentVariable("TESSAVO_TEST_FILES_DIR");
}

GeneralLog::GeneralLog() : m_admin(QStringLiteral("mysql"))
{
    // Order matters: the log goes to a table that can be queried, is emptied, and only then
    // switched on. These settings are server-wide, so other sessions are logged too and
    // statementsOf has to filter by thread.
    m_admin.exec(QStringLiteral("SET GLOBAL log_output='TABLE'"));
    m_admin.exec(QStringLiteral("TRUNCATE TABLE mysql.general_log"));
    m_admin.exec(QStringLiteral("SET GLOBAL general_log=1"));
}

GeneralLog::~GeneralLog()
{
    // An exception leaving a destructor would end the whole test program, so a server that is gone
    // by now is tolerated.
    try {
        m_admin.exec(QStringLiteral("SET GLOBAL general_log=0"));
    } catch (...) {
    }
}

QStringList GeneralLog::statementsOf(unsigned long threadId)
{
    db::Query q(m_admin.connection());
    // The argument column is binary, hence the conversion to text. Prepare entries are left out,
    // so a prepared statement counts when it is executed and not twice.
    q.setSql(QStringLiteral(
        "SELECT command_type, CONVERT(argument USING utf8mb4) FROM mysql.general_log "
        "WHERE thread_id=:tid AND command_type IN ('Query','Execute')"));
    q.bindInt64(QStringLiteral("tid"), static_cast<qint64>(threadId));
    q.open();
    QStringList out;
    while (q.next())
        out << q.text(1).simplified();
    return out;
}

QStringList statementsSentBy(GeneralLog& log, db::Connection& c)
{
    QStringList out;
    for (const QString& s : log.statementsOf(c.serverThreadId()))
        if (!s.startsWith(QLatin1String("SET ")) && !s.startsWith(QLatin1String("SHOW ")))
            out << s;
    return out;
}

void ensureCoreApplication()
{
    // One per process: another test may have made it first.
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps references to argc and argv, so they are static and must live as long
    // as the application.
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
}

void ProductionTablesTest::SetUp()
{
    ensureCoreApplication();
    clearProductionTables();
    dm = makeTestDataModule();
    dm->ErpDB().open();
}

}  // namespace tessavo::testsupport
