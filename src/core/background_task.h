#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tessavo {

// Ends a piece of background work that was asked to stop (TaskControl::throwIfCancelled).
class TaskCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "task cancelled"; }
};

// What a piece of background work shares with whoever runs it: the request to stop, the
// waits that this request breaks at once (a connection's connect or read), and how far
// the work got. Thread-safe. A BackgroundTask hands one to its work; code that may run
// in the background takes one (or none) and also runs without a task.
class TaskControl {
public:
    struct Progress {
        double share = 0.0;  // of the whole work, 0 to 1
        qint64 count = 0;    // what the work counts: rows, bytes…
    };

    // While it lives, cancel() calls its interrupt (at once when the work is already
    // cancelled). Ends on the work's thread, after which the interrupt is never called.
    class Interruption {
    public:
        Interruption() = default;
        Interruption(Interruption&& other) noexcept
            : m_control(std::exchange(other.m_control, nullptr)), m_id(other.m_id)
        {
        }
        Interruption& operator=(Interruption&& other) noexcept;
        ~Interruption() { release(); }
        Interruption(const Interruption&) = delete;
        Interruption& operator=(const Interruption&) = delete;

    private:
        friend class TaskControl;
        Interruption(TaskControl* control, quint64 id) : m_control(control), m_id(id) {}
        void release() noexcept;

        TaskControl* m_control = nullptr;
        quint64 m_id = 0;
    };

    TaskControl() = default;
    TaskControl(const TaskControl&) = delete;
    TaskControl& operator=(const TaskControl&) = delete;

    // Asks the work to stop and breaks its registered waits (any thread, any number of
    // times).
    void cancel() noexcept;
    bool isCancelled() const noexcept { return m_cancelled.load(); }
    // Throws TaskCancelled once cancel() has been called.
    void throwIfCancelled() const;

    // interrupt ends a wait of the work from another thread (db::Connection::interrupt).
    [[nodiscard]] Interruption onCancel(std::function<void()> interrupt);

    // Waits for the time given or until cancel(); answers false when cancelled.
    bool pause(std::chrono::milliseconds time);

    void setProgress(double share, qint64 count = 0);
    Progress progress() const;
    // Told after each setProgress, on the work's thread (the task posts its notice).
    void setProgressListener(std::function<void()> listener);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cancelSignal;
    std::atomic<bool> m_cancelled{false};
    std::vector<std::pair<quint64, std::function<void()>>> m_interrupts;
    quint64 m_nextId = 1;
    Progress m_progress;
    std::function<void()> m_progressListener;
};

class TaskThread;  // the thread a task runs on (background_task.cpp)

// One piece of work on a thread of its own, started from the window's thread so that
// the window never waits for it. The work gets a TaskControl: it registers the waits
// that cancel() must break (its connections) and reports how far it got.
//
// What it ends with comes on the thread that owns the task, through a queued signal:
// finished() once, with outcome() Done (takeResult() holds what the work returned),
// Failed (errorMessage() is the message for the user: what the work threw) or Cancelled
// (cancel() was called, whatever the work did after). progressChanged() follows
// setProgress() of the work; a notice still on its way is not repeated.
//
// Destroying the task cancels it and waits for its thread, which the interruptions end
// at once; nothing arrives after. At the end of the program, cancelAll() and waitForAll()
// bound that wait for all tasks together.
class BackgroundTask final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { NotStarted, Running, Done, Failed, Cancelled };

    explicit BackgroundTask(QObject* parent = nullptr);
    ~BackgroundTask() override;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Starts work (a callable taking TaskControl&, returning a result or nothing) on a
    // thread of its own; once per task. Connect to the signals first.
    template <typename Work>
    void start(Work work);

    // Asks the work to stop (any thread); finished() follows with Cancelled.
    void cancel() noexcept { m_control.cancel(); }
    bool isCancelled() const noexcept { return m_control.isCancelled(); }
    // Waits until the work's thread has ended: for owners without an event loop (the
    // file library's worker at the end of the program). cancel() first to end it at once.
    void wait();

    // The end of the program: asks every task of the process that was started and not yet
    // destroyed to stop (any thread).
    static void cancelAll() noexcept;
    // Waits until the threads of all tasks of the process have ended, at most `limit`.
    // False when one still runs then: its work waits where no cancel reaches (a name
    // lookup, a system call), and the program ends without joining it.
    static bool waitForAll(std::chrono::milliseconds limit);

    // As seen on the owner's thread: Running from start() until finished() is emitted.
    Outcome outcome() const { return m_outcome; }
    bool isRunning() const { return m_outcome == Outcome::Running; }
    const QString& errorMessage() const { return m_error; }
    TaskControl::Progress progress() const { return m_control.progress(); }

    // After finished() with Done: what the work returned (of the type it returns), once.
    template <typename Result>
    Result takeResult();

signals:
    void progressChanged();
    void finished();

private slots:
    void deliverProgress();
    void deliverEnd();

private:
    friend class TaskSeries;
    using ErasedWork = std::function<std::shared_ptr<void>(TaskControl&)>;
    void startErased(ErasedWork work, const std::type_info& resultType);
    void run(ErasedWork work);
    std::shared_ptr<void> takeErasedResult(const std::type_info& resultType);

    TaskControl m_control;
    std::atomic<bool> m_progressPosted{false};
    // What the work's thread ended with, handed over under the lock.
    std::mutex m_endLock;
    Outcome m_endedAs = Outcome::Running;
    QString m_endError;
    std::shared_ptr<void> m_endResult;
    // The owner thread's view.
    Outcome m_outcome = Outcome::NotStarted;
    QString m_error;
    std::shared_ptr<void> m_result;
    const std::type_info* m_resultType = nullptr;
    bool m_inFinished = false;  // finished() is being emitted: the task must stay
    std::unique_ptr<TaskThread> m_thread;
};

template <typename Work>
void BackgroundTask::start(Work work)
{
    using Result = std::invoke_result_t<Work&, TaskControl&>;
    if constexpr (std::is_void_v<Result>) {
        startErased(
            [work = std::move(work)](TaskControl& control) mutable -> std::shared_ptr<void> {
                work(control);
                return {};
            },
            typeid(void));
    } else {
        startErased(
            [work = std::move(work)](TaskControl& control) mutable -> std::shared_ptr<void> {
                return std::make_shared<Result>(work(control));
            },
            typeid(Result));
    }
}

template <typename Result>
Result BackgroundTask::takeResult()
{
    const std::shared_ptr<void> result = takeErasedResult(typeid(Result));
    return std::move(*static_cast<Result*>(result.get()));
}

// A handler of onOutcome that does nothing.
struct IgnoreOutcome {
    template <typename... Args>
    void operator()(Args&&...) const noexcept
    {
    }
};

// What an owner does once finished() has come, by how the task ended: done(result) with
// what the work returned (done() for work that returns nothing), failed(message) with the
// message for the user, cancelled() otherwise. A handler not given does nothing.
//
//     onOutcome<Result>(task, [&](Result result) { show(result); },
//                       [&](const QString& message) { complain(message); });
template <typename Result = void, typename Done, typename Failed = IgnoreOutcome,
          typename Cancelled = IgnoreOutcome>
void onOutcome(BackgroundTask& task, Done done, Failed failed = {}, Cancelled cancelled = {})
{
    switch (task.outcome()) {
        case BackgroundTask::Outcome::Done:
            if constexpr (std::is_void_v<Result>)
                done();
            else
                done(task.takeResult<Result>());
            break;
        case BackgroundTask::Outcome::Failed:
            failed(task.errorMessage());
            break;
        case BackgroundTask::Outcome::Cancelled:
        case BackgroundTask::Outcome::Running:
        case BackgroundTask::Outcome::NotStarted:
            cancelled();
            break;
    }
}

// The background tasks of one kind that an owner runs: the current one, and those
// cancelled or superseded that are still ending (kept until their thread is done, so
// that the owner never waits for them). Used on the owner's thread only. Destroying the
// series cancels all of them and waits for their threads.
class TaskSeries {
public:
    TaskSeries() = default;
    ~TaskSeries();
    TaskSeries(const TaskSeries&) = delete;
    TaskSeries& operator=(const TaskSeries&) = delete;

    // A new task, now the current one: the former current one is cancelled. Connect to
    // it, then start it.
    BackgroundTask& next();
    // The current task (possibly ended), or null.
    BackgroundTask* current() const { return m_current.get(); }
    bool isCurrent(const BackgroundTask* task) const { return task && task == m_current.get(); }
    // The current task has been started and its finished() has not come yet.
    bool isBusy() const { return m_current && m_current->isRunning(); }
    // Cancels the current task; there is none after.
    void cancel();
    // Tasks whose finished() has not come yet, the current one included.
    int runningCount() const;

private:
    void dropEnded();

    std::unique_ptr<BackgroundTask> m_current;
    std::vector<std::unique_ptr<BackgroundTask>> m_retired;
};

}  // namespace tessavo
