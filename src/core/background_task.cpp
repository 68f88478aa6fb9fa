#include "core/background_task.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <algorithm>

#include "core/error.h"

namespace tessavo {

namespace {

// The tasks of the process, for the end of the program: the controls of the tasks that
// were started and are not yet destroyed, and how many of their threads still run.
struct TaskRegistry {
    std::mutex lock;
    std::condition_variable threadEnded;
    std::vector<TaskControl*> controls;
    int runningThreads = 0;
};

TaskRegistry& registry()
{
    // Never destroyed: a thread that outlives main() may still count itself out.
    static auto* const tasks = new TaskRegistry;
    return *tasks;
}

}  // namespace

// A thread of Qt's own that runs one function: Qt adopts a foreign thread that uses it and
// has a thread of its own wait for its end, and that watcher read freed memory in the static
// Windows build. Its end is also published through an atomic, so that the waiting side
// visibly sees all that the function did (ThreadSanitizer does not see inside Qt's wait).
class TaskThread final : public QThread {
public:
    explicit TaskThread(std::function<void()> body) : m_body(std::move(body)) {}
    void join()
    {
        wait();
        [[maybe_unused]] const bool ended = m_ended.load(std::memory_order_acquire);
    }

protected:
    void run() override
    {
        m_body();
        m_ended.store(true, std::memory_order_release);
        TaskRegistry& tasks = registry();
        {
            const std::lock_guard lock(tasks.lock);
            --tasks.runningThreads;
        }
        tasks.threadEnded.notify_all();
    }

private:
    std::function<void()> m_body;
    std::atomic<bool> m_ended{false};
};

TaskControl::Interruption& TaskControl::Interruption::operator=(Interruption&& other) noexcept
{
    if (this != &other) {
        release();
        m_control = std::exchange(other.m_control, nullptr);
        m_id = other.m_id;
    }
    return *this;
}

void TaskControl::Interruption::release() noexcept
{
    if (!m_control)
        return;
    // Under the control's lock: once this returns, a cancel() on another thread no
    // longer calls the interrupt (whose connection may be gone next).
    const std::lock_guard lock(m_control->m_lock);
    std::erase_if(m_control->m_interrupts,
                  [this](const auto& entry) { return entry.first == m_id; });
    m_control = nullptr;
}

void TaskControl::cancel() noexcept
{
    const std::lock_guard lock(m_lock);
    if (m_cancelled.exchange(true))
        return;
    for (const auto& entry : m_interrupts)
        entry.second();
    m_cancelSignal.notify_all();
}

void TaskControl::throwIfCancelled() const
{
    if (isCancelled())
        throw TaskCancelled();
}

TaskControl::Interruption TaskControl::onCancel(std::function<void()> interrupt)
{
    const std::lock_guard lock(m_lock);
    // Cancelled before the wait was known: it never gets to wait.
    if (m_cancelled.load())
        interrupt();
    const quint64 id = m_nextId++;
    m_interrupts.emplace_back(id, std::move(interrupt));
    return Interruption(this, id);
}

bool TaskControl::pause(std::chrono::milliseconds time)
{
    std::unique_lock lock(m_lock);
    return !m_cancelSignal.wait_for(lock, time, [this] { return m_cancelled.load(); });
}

void TaskControl::setProgress(double share, qint64 count)
{
    std::function<void()> listener;
    {
        const std::lock_guard lock(m_lock);
        m_progress = {std::clamp(share, 0.0, 1.0), count};
        listener = m_progressListener;
    }
    if (listener)
        listener();
}

TaskControl::Progress TaskControl::progress() const
{
    const std::lock_guard lock(m_lock);
    return m_progress;
}

void TaskControl::setProgressListener(std::function<void()> listener)
{
    const std::lock_guard lock(m_lock);
    m_progressListener = std::move(listener);
}

BackgroundTask::BackgroundTask(QObject* parent) : QObject(parent) {}

BackgroundTask::~BackgroundTask()
{
    {
        TaskRegistry& tasks = registry();
        const std::lock_guard lock(tasks.lock);
        std::erase(tasks.controls, &m_control);
    }
    cancel();
    wait();
}

void BackgroundTask::cancelAll() noexcept
{
    TaskRegistry& tasks = registry();
    const std::lock_guard lock(tasks.lock);
    for (TaskControl* control : tasks.controls)
        control->cancel();
}

bool BackgroundTask::waitForAll(std::chrono::milliseconds limit)
{
    TaskRegistry& tasks = registry();
    std::unique_lock lock(tasks.lock);
    return tasks.threadEnded.wait_for(lock, limit, [&tasks] { return tasks.runningThreads == 0; });
}

void BackgroundTask::wait()
{
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
}

void BackgroundTask::startErased(ErasedWork work, const std::type_info& resultType)
{
    Q_ASSERT(m_outcome == Outcome::NotStarted);
    m_outcome = Outcome::Running;
    m_resultType = &resultType;
    // The notices are posted by name: Qt makes the event, and the owner's thread reads
    // nothing that the work's thread wrote except under m_endLock.
    m_control.setProgressListener([this] {
        if (!m_progressPosted.exchange(true))
            QMetaObject::invokeMethod(this, "deliverProgress", Qt::QueuedConnection);
    });
    m_thread = std::make_unique<TaskThread>([this, work = std::move(work)] { run(work); });
    {
        TaskRegistry& tasks = registry();
        const std::lock_guard lock(tasks.lock);
        tasks.controls.push_back(&m_control);
        ++tasks.runningThreads;
    }
    m_thread->start();
}

void BackgroundTask::run(ErasedWork work)
{
    Outcome outcome = Outcome::Failed;
    QString error;
    std::shared_ptr<void> result;
    try {
        result = work(m_control);
        outcome = Outcome::Done;
    } catch (const TaskCancelled&) {
        outcome = Outcome::Cancelled;
    } catch (const std::exception& e) {
        error = tessavo::errorMessage(e);
    } catch (...) {
        error = QStringLiteral("后台处理时发生未知错误");
    }
    // What the work holds (a result's last reference, say) goes here, not on the owner's
    // thread: after the notice below this thread only returns.
    work = nullptr;
    // A wait broken by cancel() fails like any other: it still counts as a stop.
    if (m_control.isCancelled()) {
        outcome = Outcome::Cancelled;
        result.reset();
        error.clear();
    }
    {
        const std::lock_guard lock(m_endLock);
        m_endedAs = outcome;
        m_endError = std::move(error);
        m_endResult = std::move(result);
    }
    // Dropped with the task if it is gone by then (its destructor waits for this thread).
    QMetaObject::invokeMethod(this, "deliverEnd", Qt::QueuedConnection);
}

void BackgroundTask::deliverProgress()
{
    m_progressPosted = false;
    if (m_outcome == Outcome::Running)
        emit progressChanged();
}

void BackgroundTask::deliverEnd()
{
    // The thread posted this as its last step: it has ended, or ends at once.
    wait();
    {
        const std::lock_guard lock(m_endLock);
        m_outcome = m_endedAs;
        m_error = std::move(m_endError);
        m_result = std::move(m_endResult);
    }
    // A receiver may delete the task.
    const QPointer<BackgroundTask> self(this);
    m_inFinished = true;
    emit finished();
    if (self)
        m_inFinished = false;
}

std::shared_ptr<void> BackgroundTask::takeErasedResult(const std::type_info& resultType)
{
    if (m_outcome != Outcome::Done || !m_result || !m_resultType || *m_resultType != resultType)
        throw Error(QStringLiteral("后台处理没有结果"));
    return std::exchange(m_result, nullptr);
}

TaskSeries::~TaskSeries()
{
    // All of them stop at once; each destructor then waits for its own thread.
    if (m_current)
        m_current->cancel();
    for (const auto& task : m_retired)
        task->cancel();
}

BackgroundTask& TaskSeries::next()
{
    cancel();
    m_current = std::make_unique<BackgroundTask>();
    return *m_current;
}

void TaskSeries::cancel()
{
    dropEnded();
    if (!m_current)
        return;
    m_current->cancel();
    // Released later, also when ended: this may be called from its own finished().
    m_retired.push_back(std::move(m_current));
}

int TaskSeries::runningCount() const
{
    const auto running = std::count_if(m_retired.begin(), m_retired.end(),
                                       [](const auto& task) { return task->isRunning(); });
    return static_cast<int>(running) + (isBusy() ? 1 : 0);
}

void TaskSeries::dropEnded()
{
    std::erase_if(m_retired,
                  [](const auto& task) { return !task->isRunning() && !task->m_inFinished; });
}

}  // namespace tessavo
