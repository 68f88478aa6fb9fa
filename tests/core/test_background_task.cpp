// The one way to work in the background: results, errors and progress reach the owner's
// thread as signals, a cancel breaks the work's waits (a stalled connection too), and the
// owner never waits for a task it has dropped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

#include "core/background_task.h"
#include "core/error.h"
#include "db/connection.h"
#include "support/silent_server.h"

using namespace tessavo;
using namespace std::chrono_literals;
using Outcome = BackgroundTask::Outcome;

namespace {

// Longer than any test may take: a work that waits this long was never interrupted.
constexpr auto kForever = std::chrono::hours(1);

bool waitForEnd(const BackgroundTask& task)
{
    return QTest::qWaitFor([&task] { return !task.isRunning(); }, 30000);
}

TEST(BackgroundTask, TheResultComesOnTheOwnersThreadFromAnotherThread)
{
    BackgroundTask task;
    QThread* owner = QThread::currentThread();
    QThread* ranOn = nullptr;
    QThread* deliveredOn = nullptr;
    QObject::connect(&task, &BackgroundTask::finished,
                     [&deliveredOn] { deliveredOn = QThread::currentThread(); });
    task.start([&ranOn](TaskControl&) {
        ranOn = QThread::currentThread();
        return QStringLiteral("四十二");
    });
    EXPECT_EQ(task.outcome(), Outcome::Running);
    ASSERT_TRUE(waitForEnd(task));

    EXPECT_EQ(deliveredOn, owner);
    EXPECT_NE(ranOn, owner);
    EXPECT_EQ(task.outcome(), Outcome::Done);
    EXPECT_TRUE(task.errorMessage().isEmpty());
    EXPECT_EQ(task.takeResult<QString>(), QStringLiteral("四十二"));
    // The result is handed over once.
    EXPECT_THROW(task.takeResult<QString>(), Error);
}

TEST(BackgroundTask, WhatTheWorkThrowsIsTheMessageOfItsFailure)
{
    const struct {
        const char* why;
        std::function<void()> fail;
        QString message;
    } cases[] = {
        {"our own error", [] { throw Error(QStringLiteral("服务器拒绝了连接")); },
         QStringLiteral("服务器拒绝了连接")},
        {"another exception, UTF-8", [] { throw std::runtime_error("磁盘已满"); },
         QStringLiteral("磁盘已满")},
        {"not an exception", [] { throw 7; }, QStringLiteral("后台处理时发生未知错误")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BackgroundTask task;
        QSignalSpy finished(&task, &BackgroundTask::finished);
        task.start([fail = c.fail](TaskControl&) -> int {
            fail();
            return 1;
        });
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_EQ(finished.size(), 1);
        EXPECT_EQ(task.outcome(), Outcome::Failed);
        EXPECT_EQ(task.errorMessage(), c.message);
        EXPECT_THROW(task.takeResult<int>(), Error);
    }
}

// The connection would wait an hour for the silent server; the cancel ends the wait.
TEST(BackgroundTask, CancelInterruptsAConnectThatAStalledServerHoldsUp)
{
    testsupport::SilentServer server;
    const db::ServerLogin login = server.login();
    std::promise<void> connecting;
    std::atomic<bool> connectEnded{false};
    BackgroundTask task;
    task.start([&](TaskControl& control) {
        db::Connection connection(QStringLiteral("robots"), 0);
        connection.setLogin(login);
        connection.setConnectTimeoutSeconds(3600);
        const TaskControl::Interruption waits =
            control.onCancel([&connection] { connection.interrupt(); });
        connecting.set_value();
        try {
            connection.open();
        } catch (const db::DbError&) {
            connectEnded = true;
            throw;
        }
    });
    connecting.get_future().wait();
    task.cancel();
    ASSERT_TRUE(waitForEnd(task)) << "the connect still waits on the silent server";
    EXPECT_TRUE(connectEnded);
    // Failed by the interrupt, it counts as a stop: no error for anyone.
    EXPECT_EQ(task.outcome(), Outcome::Cancelled);
    EXPECT_TRUE(task.errorMessage().isEmpty());
}

TEST(BackgroundTask, AResultAfterTheCancelIsDropped)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    BackgroundTask task;
    task.start([released](TaskControl&) {
        released.wait();
        return 5;
    });
    task.cancel();
    release.set_value();
    ASSERT_TRUE(waitForEnd(task));
    EXPECT_EQ(task.outcome(), Outcome::Cancelled);
    EXPECT_THROW(task.takeResult<int>(), Error);
}

TEST(BackgroundTask, DestroyingTheTaskEndsItsWorkAndNothingArrivesAfter)
{
    std::atomic<bool> sawCancel{false};
    int finishedCount = 0;
    QObject receiver;
    {
        BackgroundTask task;
        QObject::connect(&task, &BackgroundTask::finished, &receiver,
                         [&finishedCount] { ++finishedCount; });
        std::promise<void> started;
        task.start([&](TaskControl& control) {
            started.set_value();
            // An hour's pause that only the cancel of the destructor ends.
            sawCancel = !control.pause(kForever);
        });
        started.get_future().wait();
    }
    // The destructor waited for the thread, which had seen the cancel.
    EXPECT_TRUE(sawCancel);
    QCoreApplication::processEvents();
    EXPECT_EQ(finishedCount, 0);
}

// The end of the program: one call stops every task of the process (the series' too, and
// a stalled connect), and the wait for their threads has a bound that a work deaf to the
// cancel does not stretch; once that work has ended, the wait says so.
TEST(BackgroundTask, TheEndOfTheProgramStopsEveryTaskAndWaitsForThemAtMostItsBound)
{
    testsupport::SilentServer silent;
    std::atomic<int> stopped{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TaskSeries series;
    series.next().start([&stopped](TaskControl& control) {
        if (!control.pause(kForever))
            ++stopped;
    });
    BackgroundTask connecting;
    connecting.start([&stopped, login = silent.login()](TaskControl& control) {
        db::Connection connection(QStringLiteral("robots"), 0);
        connection.setLogin(login);
        connection.setConnectTimeoutSeconds(3600);
        const TaskControl::Interruption waits =
            control.onCancel([&connection] { connection.interrupt(); });
        try {
            connection.open();
        } catch (const std::exception&) {
            ++stopped;
        }
    });
    BackgroundTask deaf;
    deaf.start([released](TaskControl&) { released.wait(); });
    EXPECT_FALSE(BackgroundTask::waitForAll(50ms));

    BackgroundTask::cancelAll();
    EXPECT_TRUE(series.current()->isCancelled());
    EXPECT_TRUE(connecting.isCancelled());
    EXPECT_TRUE(deaf.isCancelled());
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(BackgroundTask::waitForAll(300ms));
    EXPECT_LT(waited.elapsed(), 2000) << "the wait was not bounded";
    // The others end on the cancel.
    EXPECT_TRUE(QTest::qWaitFor([&stopped] { return stopped == 2; }, 30000));
    EXPECT_FALSE(BackgroundTask::waitForAll(0ms));

    release.set_value();
    EXPECT_TRUE(BackgroundTask::waitForAll(30s));
}

// The work reports far more often than the owner looks: one notice is on its way at a
// time, and the figures are the latest.
TEST(BackgroundTask, ProgressNoticesDoNotPileUp)
{
    BackgroundTask task;
    QSignalSpy notices(&task, &BackgroundTask::progressChanged);
    std::promise<void> reported;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    task.start([&reported, released](TaskControl& control) {
        for (int i = 1; i <= 1000; ++i)
            control.setProgress(i / 1000.0, i);
        reported.set_value();
        released.wait();
    });
    reported.get_future().wait();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), 1);
    EXPECT_DOUBLE_EQ(task.progress().share, 1.0);
    EXPECT_EQ(task.progress().count, 1000);
    release.set_value();
    ASSERT_TRUE(waitForEnd(task));
    EXPECT_EQ(task.outcome(), Outcome::Done);
}

// onOutcome calls the one handler of how the task ended, with what the work returned or
// the message of its failure.
TEST(BackgroundTask, OnOutcomeCallsTheHandlerOfHowTheTaskEnded)
{
    const struct {
        const char* why;
        std::function<int(TaskControl&)> work;
        bool cancel;
        QString called;
    } cases[] = {
        {"done", [](TaskControl&) { return 7; }, false, QStringLiteral("done 7")},
        {"failed", [](TaskControl&) -> int { throw Error(QStringLiteral("磁盘已满")); }, false,
         QStringLiteral("failed 磁盘已满")},
        {"cancelled",
         [](TaskControl& control) {
             control.pause(kForever);
             return 7;
         },
         true, QStringLiteral("cancelled")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BackgroundTask task;
        task.start(c.work);
        if (c.cancel)
            task.cancel();
        ASSERT_TRUE(waitForEnd(task));
        QStringList called;
        onOutcome<int>(
            task, [&](int result) { called << QStringLiteral("done %1").arg(result); },
            [&](const QString& message) { called << QStringLiteral("failed ") + message; },
            [&] { called << QStringLiteral("cancelled"); });
        EXPECT_EQ(called, QStringList{c.called});
    }

    // Work without a result; the handlers not given do nothing.
    BackgroundTask task;
    task.start([](TaskControl&) {});
    ASSERT_TRUE(waitForEnd(task));
    int done = 0;
    onOutcome(task, [&done] { ++done; });
    EXPECT_EQ(done, 1);
    BackgroundTask failing;
    failing.start([](TaskControl&) { throw Error(QStringLiteral("失败")); });
    ASSERT_TRUE(waitForEnd(failing));
    onOutcome(failing, [&done] { ++done; });
    EXPECT_EQ(done, 1);
}

TEST(TaskControl, AnInterruptRunsAtOnceWhenCancelledBeforeAndNeverAfterItsScope)
{
    TaskControl control;
    int calls = 0;
    {
        const TaskControl::Interruption first = control.onCancel([&calls] { ++calls; });
    }
    control.cancel();
    EXPECT_EQ(calls, 0) << "an interrupt whose scope has ended was called";
    {
        const TaskControl::Interruption late = control.onCancel([&calls] { ++calls; });
        EXPECT_EQ(calls, 1) << "a wait registered after the cancel must end at once";
    }
    control.cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(control.throwIfCancelled(), TaskCancelled);
    EXPECT_FALSE(control.pause(kForever));
}

TEST(TaskSeries, ANewTaskSupersedesTheRunningOneWhoseResultNeverShows)
{
    TaskSeries series;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    BackgroundTask& first = series.next();
    first.start([released](TaskControl&) {
        released.wait();
        return 1;
    });
    EXPECT_TRUE(series.isBusy());
    EXPECT_EQ(series.runningCount(), 1);

    BackgroundTask& second = series.next();
    EXPECT_TRUE(first.isCancelled());
    EXPECT_TRUE(series.isCurrent(&second));
    EXPECT_FALSE(series.isCurrent(&first));
    second.start([](TaskControl&) { return 2; });
    ASSERT_TRUE(waitForEnd(second));
    EXPECT_EQ(second.takeResult<int>(), 2);
    EXPECT_FALSE(series.isBusy());
    // The first still runs; it counts until its end has come.
    EXPECT_EQ(series.runningCount(), 1);

    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&series] { return series.runningCount() == 0; }, 30000));
}

TEST(TaskSeries, CancelLeavesNoCurrentTaskAndDestroyingTheSeriesStopsEveryTask)
{
    std::atomic<int> stopped{0};
    {
        TaskSeries series;
        for (int i = 0; i < 3; ++i) {
            std::promise<void> started;
            series.next().start([&stopped, &started](TaskControl& control) {
                started.set_value();
                if (!control.pause(kForever))
                    ++stopped;
            });
            started.get_future().wait();
        }
        series.cancel();
        EXPECT_EQ(series.current(), nullptr);
        EXPECT_FALSE(series.isBusy());
        series.next().start([&stopped](TaskControl& control) {
            if (!control.pause(kForever))
                ++stopped;
        });
        EXPECT_TRUE(series.isBusy());
    }
    EXPECT_EQ(stopped, 4);
}

TEST(TaskSeries, AReceiverMayStartTheNextTaskFromTheEndOfThePreviousOne)
{
    TaskSeries series;
    int ends = 0;
    std::function<void()> startOne = [&] {
        BackgroundTask& task = series.next();
        QObject::connect(&task, &BackgroundTask::finished, [&] {
            if (++ends < 3)
                startOne();
        });
        task.start([](TaskControl&) { return 0; });
    };
    startOne();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 3; }, 30000));
    EXPECT_FALSE(series.isBusy());
    EXPECT_EQ(series.runningCount(), 0);
}

}  // namespace
