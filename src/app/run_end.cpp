#include "app/run_end.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/single_instance.h"
#include "core/background_task.h"
#include "core/shared_file_lock.h"

namespace tessavo {

void endRun(SingleInstance& instance, SharedFileLock& ownExecutable,
            const std::function<void()>& finishFiles, int exitCode, std::chrono::milliseconds wait)
{
    // Connections in progress fail at once; nothing new is written by the work after.
    BackgroundTask::cancelAll();
    finishFiles();
    instance.stopServing();
    ownExecutable = SharedFileLock();
    if (!BackgroundTask::waitForAll(wait))
        endProcessNow(exitCode);
}

void endProcessNow(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    // Other threads are ended with the process, wherever they wait.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitCode));
#endif
    std::_Exit(exitCode);
}

}  // namespace tessavo
