#pragma once

#include <chrono>
#include <functional>

namespace tessavo {

class SharedFileLock;
class SingleInstance;

// How long the end of a run waits for background threads that the cancel did not end.
inline constexpr std::chrono::milliseconds kRunEndWait{1000};

// The end of a run, after the event loop. Background work is asked to stop, then what
// the next copy reads is made final (finishFiles: settings, the log's last lines), then
// the single-instance lock and the executable's lock are let go, so that a new start
// serves by itself and an upgrade's replacer goes on at once. Then the background threads
// get `wait` to end. Returns when they have (the caller destroys the rest in order);
// otherwise the process ends here with exitCode: a work that waits where no cancel
// reaches (a name lookup, a system call) does not keep the program alive.
void endRun(SingleInstance& instance, SharedFileLock& ownExecutable,
            const std::function<void()>& finishFiles, int exitCode,
            std::chrono::milliseconds wait = kRunEndWait);

// Ends the process at once with the code: no destructor runs, no thread is joined.
[[noreturn]] void endProcessNow(int exitCode);

}  // namespace tessavo
