#include "compare/compare_job.h"

#include "compare/live_comparison.h"
#include "core/background_task.h"
#include "db/connection_settings.h"
#include "db/data_module.h"

namespace tessavo::compare {

namespace {

// A connection of the run: its own login and time-outs, logged as the data module's.
// inUse follows the database the comparer works with: the comparer reads one after the
// other, so a failure comes from the one that opened or ran a statement last.
void setUp(db::Connection& connection, const db::ServerLogin& login, db::DbTarget target,
           db::DbTarget& inUse)
{
    connection.setLoginProvider([login, target, &inUse](db::Connection&) {
        inUse = target;
        return login;
    });
    connection.setLogHook(
        [target, &inUse](db::Connection& used, db::LogEvent kind, const QString& message) {
            inUse = target;
            db::logDatabaseEvent(used, kind, message);
        });
    connection.setConnectTimeoutSeconds(CompareJob::kConnectTimeoutSeconds);
    connection.setReadTimeoutSeconds(CompareJob::kReadTimeoutSeconds);
    connection.setWriteTimeoutSeconds(CompareJob::kWriteTimeoutSeconds);
}

// The server cannot be reached or refuses the login: the connection's settings (or the
// server itself) are what the user can look at.
bool isConnectionFailure(unsigned code)
{
    switch (code) {
        case 1040:  // too many connections
        case 1044:  // no access to the database
        case 1045:  // wrong user or password
        case 1049:  // no such database
        case 1129:  // host blocked
        case 1130:  // host not allowed
            return true;
        default:
            return code >= 2000 && code < 3000;  // the client library's own errors
    }
}

// The message of a run that failed on a database: which database, what the user can do
// about it, and then the error's own text.
QString failureMessage(db::DbTarget target, const db::DbError& error)
{
    const QString database = QString::fromUtf8(db::targetInfo(target).caption);
    // "数据库连接设置" is the button of the main window's top bar that opens the settings.
    const QString what = isConnectionFailure(error.code())
                             ? QStringLiteral(
                                   "无法连接%1，对比没有完成。请确认数据库服务器正在运行，"
                                   "并在“数据库连接设置”中检查%1的主机、端口、用户和密码。")
                                   .arg(database)
                             : QStringLiteral("读取%1时出错，对比没有完成。").arg(database);
    return what + QStringLiteral("\n错误信息：") + error.message();
}

}  // namespace

CompareJob::CompareJob(const Logins& logins, WallSeconds T0, WallSeconds T1,
                       std::shared_ptr<LiveComparison> live)
    : m_logins(logins), m_t0(T0), m_t1(T1), m_live(std::move(live))
{
}

CompareJob::Result CompareJob::operator()(TaskControl& control) const
{
    const auto& erpTarget = db::targetInfo(db::DbTarget::Erp);
    const auto& robotTarget = db::targetInfo(db::DbTarget::Robot);
    db::DbTarget inUse = db::DbTarget::Erp;
    db::Connection erp(erpTarget.databaseName(), erpTarget.defaultPort);
    db::Connection robots(robotTarget.databaseName(), robotTarget.defaultPort);
    setUp(erp, m_logins.erp, db::DbTarget::Erp, inUse);
    setUp(robots, m_logins.robots, db::DbTarget::Robot, inUse);
    const TaskControl::Interruption erpWaits = control.onCancel([&erp] { erp.interrupt(); });
    const TaskControl::Interruption robotWaits =
        control.onCancel([&robots] { robots.interrupt(); });

    try {
        Result result = m_live ? m_live->refresh(erp, robots, m_t0, m_t1, &control).result
                               : std::make_shared<const TCompsiteBrokenRecords>(erp, robots, m_t0,
                                                                                m_t1, &control);
        erp.close();
        robots.close();
        return result;
    } catch (const db::DbError& e) {
        // The server's own words stay, after which database failed and what to do.
        throw db::DbError(failureMessage(inUse, e), e.code());
    }
}

}  // namespace tessavo::compare
