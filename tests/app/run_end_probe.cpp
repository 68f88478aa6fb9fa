// A small program around the end of a run (app/run_end.h) for the test of it:
//   run_end_probe NAME FOLDER EXIT_CODE [--stuck]
// serves as NAME in FOLDER (single instance), holds the shared lock on its own executable,
// starts a background task and prints "running"; then its event loop ends with EXIT_CODE
// and the run ends as the program's does, its files finished with the line "files
// finished", and "ended normally" when the end returns. The task waits for its cancel;
// with --stuck it ignores the cancel and watches the two locks from its thread instead:
// "locks released" once both are free while the process still runs.
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "app/run_end.h"
#include "app/single_instance.h"
#include "core/background_task.h"
#include "core/shared_file_lock.h"

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Nobody holds a lock on the file any more (an exclusive one can be had at once).
bool fileUnlocked([[maybe_unused]] const QString& path)
{
#ifdef _WIN32
    return true;  // Windows holds no lock on the executable (sharedFileLocksAreUsed)
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    tessavo::SharedFileLock ownExecutable;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString executable = QCoreApplication::applicationFilePath();
    ownExecutable = tessavo::holdSharedLock(executable);
    tessavo::SingleInstance instance(args[1], args[2]);
    if (!instance.tryServe(args) || (!ownExecutable.isHeld() && tessavo::sharedFileLocksAreUsed()))
        return 2;

    const bool stuck = args.contains(QStringLiteral("--stuck"));
    tessavo::BackgroundTask task;
    task.start(
        [stuck, executable, lockFile = instance.lockFilePath()](tessavo::TaskControl& control) {
            if (!stuck) {
                control.pause(std::chrono::hours(1));
                return;
            }
            // Deaf to the cancel, as a wait in a system call is; not for ever, should the
            // test that started it be gone.
            bool told = false;
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (std::chrono::steady_clock::now() < end) {
                if (!told && !QFileInfo::exists(lockFile) && fileUnlocked(executable)) {
                    say("locks released");
                    told = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    say("running");
    const int exitCode = args[3].toInt();
    QTimer::singleShot(0, &app, [exitCode] { QCoreApplication::exit(exitCode); });
    const int code = app.exec();
    tessavo::endRun(
        instance, ownExecutable, [] { say("files finished"); }, code);
    say("ended normally");
    return code;
}
