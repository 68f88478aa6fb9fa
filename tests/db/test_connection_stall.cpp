// Connections against a server that stalls: a connect or a read that never gets an
// answer ends by its time-out, or at once when another thread interrupts it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "db/connection.h"
#include "db/host_lookup.h"
#include "db/query.h"
#include "support/commit_cutting_proxy.h"
#include "support/silent_server.h"
#include "support/test_db.h"

using namespace tessavo;
using namespace tessavo::db;
using namespace std::chrono_literals;

namespace {

// Runs open() on this thread and interrupt() from another after `delay`; returns the
// seconds that open() took and the message it failed with.
std::pair<double, QString> openInterruptedAfter(Connection& c, std::chrono::milliseconds delay)
{
    std::thread stopper([&c, delay] {
        std::this_thread::sleep_for(delay);
        c.interrupt();
    });
    QElapsedTimer clock;
    clock.start();
    QString message;
    try {
        c.open();
    } catch (const DbError& e) {
        message = e.message();
    }
    const double seconds = clock.elapsed() / 1000.0;
    stopper.join();
    return {seconds, message};
}

}  // namespace

// The connect would wait out its 300 s against the silent server; the interrupt ends it.
TEST(ConnectionStallTest, InterruptEndsAConnectThatASilentServerHoldsUp)
{
    testsupport::SilentServer server;
    Connection c(QStringLiteral("robots"), 0);
    c.setLogin(server.login());
    const auto [seconds, message] = openInterruptedAfter(c, 300ms);
    EXPECT_TRUE(message.contains(QStringLiteral("已被取消"))) << message.toStdString();
    EXPECT_LT(seconds, 3.0) << "the interrupt did not reach the connect";
    EXPECT_FALSE(c.isConnected());
}

// Without an interrupt, the connect time-out ends the wait with the library's reason.
TEST(ConnectionStallTest, ConnectTimeOutEndsTheWaitOnASilentServer)
{
    testsupport::SilentServer server;
    Connection c(QStringLiteral("robots"), 0);
    c.setLogin(server.login());
    c.setConnectTimeoutSeconds(1);
    QElapsedTimer clock;
    clock.start();
    try {
        c.open();
        FAIL() << "connected to a server that never answers";
    } catch (const DbError& e) {
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_FALSE(e.message().contains(QStringLiteral("已被取消")));
    }
    EXPECT_LT(clock.elapsed(), 30000) << "the connect time-out was not applied";
    EXPECT_FALSE(c.isConnected());
}

// A connection to a real server still opens and works through the interruptible connect,
// also with its read and write time-outs set.
TEST(ConnectionStallTest, TimeOutsLeaveANormalSessionWorking)
{
    Connection c(QStringLiteral("newcrm"), 0);
    c.setLogin(testsupport::testLogin());
    c.setConnectTimeoutSeconds(5);
    c.setReadTimeoutSeconds(5);
    c.setWriteTimeoutSeconds(5);
    c.open();
    Query q(c);
    q.setSql(QStringLiteral("SELECT SLEEP(1), 42"));
    q.open();
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.text(1), QStringLiteral("42"));
}

// An answer that takes longer than the read time-out fails the statement instead of
// holding the thread.
TEST(ConnectionStallTest, ReadTimeOutEndsAStatementWithoutAnswer)
{
    Connection c(QStringLiteral("newcrm"), 0);
    c.setLogin(testsupport::testLogin());
    c.setReadTimeoutSeconds(1);
    c.open();
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(
        {
            Query q(c);
            q.setSql(QStringLiteral("SELECT SLEEP(20)"));
            q.open();
            q.next();
        },
        DbError);
    EXPECT_LT(clock.elapsed(), 15000) << "the read time-out was not applied";
}

namespace {

// Where a wait on the network is when another thread interrupts it.
struct InterruptCase {
    const char* name;
    // Runs on the connection's thread and waits until interrupted.
    std::function<void(Connection&)> wait;
    bool silentServer = false;
};

}  // namespace

// Wherever the connection's thread waits (connecting, a prepared statement's answer, a
// text statement's answer), interrupt() from another thread ends the wait within a moment
// with the cancel message, and the connection does not open again.
TEST(ConnectionStallTest, InterruptEndsEveryKindOfWaitWithTheCancelMessage)
{
    const InterruptCase cases[] = {
        {"connect to a silent server", [](Connection& c) { c.open(); }, true},
        {"prepared statement",
         [](Connection& c) {
             Query q(c);
             q.setSql(QStringLiteral("SELECT SLEEP(30)"));
             q.open();
         }},
        {"text statement", [](Connection& c) { c.executeDirect(QStringLiteral("DO SLEEP(30)")); }},
    };
    for (const InterruptCase& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::SilentServer silent;
        Connection c(QStringLiteral("newcrm"), 0);
        c.setLogin(test.silentServer ? silent.login() : testsupport::testLogin());
        if (!test.silentServer)
            c.open();
        std::thread stopper([&c] {
            std::this_thread::sleep_for(400ms);
            c.interrupt();
        });
        QElapsedTimer clock;
        clock.start();
        QString message;
        try {
            test.wait(c);
        } catch (const DbError& e) {
            message = e.message();
        }
        const qint64 ms = clock.elapsed();
        stopper.join();
        EXPECT_TRUE(message.contains(QStringLiteral("已被取消"))) << message.toStdString();
        EXPECT_LT(ms, 3000) << "the interrupt did not end the wait";
        EXPECT_THROW(c.executeDirect(QStringLiteral("DO 1")), DbError);
        EXPECT_FALSE(c.isConnected());
    }
}

// interrupt() leaves the socket to the connection's own thread: an idle session is not shut
// down from outside (another thread's wait may be using the socket), and the owner's next
// call ends it, failing at once.
TEST(ConnectionStallTest, InterruptLeavesTheSocketToTheConnectionsThread)
{
    Connection c(QStringLiteral("newcrm"), 0);
    c.setLogin(testsupport::testLogin());
    c.open();
    std::thread([&c] { c.interrupt(); }).join();
    EXPECT_TRUE(c.isConnected());
    EXPECT_FALSE(c.sessionEndedByServer()) << "the socket was shut down by the other thread";
    QElapsedTimer clock;
    clock.start();
    try {
        c.executeDirect(QStringLiteral("DO 1"));
        FAIL() << "a statement ran after the interrupt";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("已被取消"))) << e.message().toStdString();
    }
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(c.isConnected());
}

// A connect to a port where nothing listens fails at once with the library's reason, on
// every platform (Winsock's WSAPoll does not report a refused connect on older Windows).
TEST(ConnectionStallTest, ConnectToAClosedPortFailsAtOnce)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    Connection c(QStringLiteral("newcrm"), 0);
    c.setLogin({QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("nobody"), QString()});
    c.setConnectTimeoutSeconds(60);
    QElapsedTimer clock;
    clock.start();
    try {
        c.open();
        FAIL() << "connected to a closed port";
    } catch (const DbError& e) {
        EXPECT_FALSE(e.message().contains(QStringLiteral("已被取消"))) << e.message().toStdString();
        EXPECT_NE(e.code(), 0u);
    }
    // Windows itself tries a refused connect again for about a second.
    EXPECT_LT(clock.elapsed(), 3000) << "the refused connect waited for its time-out";
    EXPECT_FALSE(c.isConnected());
}

// ---- a wait observer on the connection's thread -------------------------------------------

namespace {

// Counts the observer's calls; after `cancelAfter` slices of one wait it runs `onSlice`
// once (by default: cancels the call, as 取消 does).
class CountingObserver : public ClientWaitObserver {
public:
    explicit CountingObserver(int cancelAfter) : m_cancelAfter(cancelAfter)
    {
        setClientWaitObserver(this);
    }
    ~CountingObserver() override { setClientWaitObserver(nullptr); }
    void waitBegins(Connection&) override
    {
        ++begins;
        m_slices = 0;
    }
    void waitGoesOn(Connection& c) override
    {
        ++slices;
        if (++m_slices == m_cancelAfter) {
            if (onSlice)
                onSlice(c);
            else
                c.cancelCall();
        }
    }
    void waitEnds(Connection&) override { ++ends; }

    std::function<void(Connection&)> onSlice;
    int begins = 0, slices = 0, ends = 0;

private:
    int m_cancelAfter;
    int m_slices = 0;
};

QString failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const DbError& e) {
        return e.message();
    }
    return {};
}

}  // namespace

TEST(ConnectionWaitObserverTest, RunsBetweenSlicesAndItsCancelEndsTheConnect)
{
    testsupport::SilentServer server;
    Connection c(QStringLiteral("robots"), 0);
    c.setLogin(server.login());
    CountingObserver observer(20);
    QElapsedTimer clock;
    clock.start();
    const QString message = failureOf([&c] { c.open(); });
    EXPECT_TRUE(message.contains(QStringLiteral("已被取消"))) << message.toStdString();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_GE(observer.slices, 20);
    EXPECT_EQ(observer.begins, observer.ends);
    EXPECT_FALSE(c.isWaiting());
    // Only that call: the connection is not interrupted for good.
    EXPECT_FALSE(c.isInterrupted());
}

TEST(ConnectionWaitObserverTest, ACancelledStatementLeavesTheConnectionUsable)
{
    testsupport::CommitCuttingProxy proxy(testsupport::testLogin().port);
    ServerLogin login = testsupport::testLogin();
    login.port = proxy.port();
    Connection c(QStringLiteral("robots"), 0);
    c.setLogin(login);
    c.open();
    CountingObserver observer(30);
    proxy.setStalled(true);
    const QString message = failureOf([&c] { c.executeDirect(QStringLiteral("SELECT 1")); });
    EXPECT_TRUE(message.contains(QStringLiteral("已被取消"))) << message.toStdString();
    proxy.setStalled(false);
    // The next statement opens a new session.
    EXPECT_EQ(failureOf([&c] { c.executeDirect(QStringLiteral("SELECT 1")); }), QString());
    EXPECT_TRUE(c.isConnected());
}

TEST(ConnectionWaitObserverTest, AConnectionThatWaitsRefusesWorkOfTheObserver)
{
    testsupport::SilentServer server;
    Connection c(QStringLiteral("robots"), 0);
    c.setLogin(server.login());
    CountingObserver observer(5);
    QString nested;
    observer.onSlice = [&nested](Connection& waiting) {
        nested = failureOf([&waiting] { waiting.executeDirect(QStringLiteral("SELECT 1")); });
        waiting.cancelCall();
    };
    const QString message = failureOf([&c] { c.open(); });
    EXPECT_TRUE(nested.contains(QStringLiteral("正在等待服务器的回应"))) << nested.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("已被取消"))) << message.toStdString();
}

// ---- host names whose look-up does not answer ------------------------------------------

namespace {

// A name server that does not answer until released (at the latest after 30 s).
class SilentNameServer {
public:
    SilentNameServer()
    {
        setHostLookup([state = m_state](const std::string&) -> std::string {
            std::unique_lock lock(state->mutex);
            state->released.wait_for(lock, std::chrono::seconds(30), [&] { return state->free; });
            throw std::runtime_error("no answer");
        });
    }
    ~SilentNameServer()
    {
        setHostLookup(nullptr);
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->free = true;
        }
        m_state->released.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool free = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

ServerLogin namedLogin(const char* host)
{
    ServerLogin login = testsupport::testLogin();
    login.host = QString::fromLatin1(host);
    return login;
}

}  // namespace

TEST(HostLookupTest, AnInterruptEndsALookUpThatNeverAnswers)
{
    SilentNameServer names;
    Connection c(QStringLiteral("robots"), 0);
    c.setLogin(namedLogin("db.tessavo.invalid"));
    const auto [seconds, message] = openInterruptedAfter(c, 300ms);
    EXPECT_TRUE(message.contains(QStringLiteral("已被取消"))) << message.toStdString();
    EXPECT_LT(seconds, 2.0) << "the interrupt waited for the name server";
}

TEST(HostLookupTest, CancelFromTheWindowsThreadEndsALookUpThatNeverAnswers)
{
    SilentNameServer names;
    Connection c(QStringLiteral("robots"), 0);
    c.setLogin(namedLogin("db.tessavo.invalid"));
    CountingObserver observer(20);
    QElapsedTimer clock;
    clock.start();
    const QString message = failureOf([&c] { c.open(); });
    EXPECT_TRUE(message.contains(QStringLiteral("已被取消"))) << message.toStdString();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(observer.begins, observer.ends);
    EXPECT_GE(observer.slices, 20) << "the window's thread did not get its turns";
}

TEST(HostLookupTest, ALookUpThatNeverAnswersEndsWithTheConnectTimeOut)
{
    SilentNameServer names;
    Connection c(QStringLiteral("robots"), 0);
    c.setLogin(namedLogin("db.tessavo.invalid"));
    c.setConnectTimeoutSeconds(1);
    QElapsedTimer clock;
    clock.start();
    const QString message = failureOf([&c] { c.open(); });
    EXPECT_TRUE(message.contains(QStringLiteral("db.tessavo.invalid"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("没有回答"))) << message.toStdString();
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(HostLookupTest, TheLookedUpAddressIsWhereTheConnectionGoes)
{
    setHostLookup([](const std::string& host) {
        return host == "db.tessavo.test" ? std::string("127.0.0.1") : std::string("192.0.2.1");
    });
    Connection c(QStringLiteral("robots"), 0);
    c.setLogin(namedLogin("db.tessavo.test"));
    EXPECT_EQ(failureOf([&c] { c.executeDirect(QStringLiteral("SELECT 1")); }), QString());
    setHostLookup(nullptr);
    // Addresses and "localhost" are taken as they are.
    EXPECT_TRUE(isAddressOrLocal("127.0.0.1"));
    EXPECT_TRUE(isAddressOrLocal("::1"));
    EXPECT_TRUE(isAddressOrLocal("localhost"));
    EXPECT_FALSE(isAddressOrLocal("db.tessavo.test"));
    EXPECT_FALSE(isAddressOrLocal("127.0.0.1.example"));
}
