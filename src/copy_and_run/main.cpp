// copy_and_run SOURCE DEST: waits until the running program DEST has ended, puts SOURCE in
// its place and starts it. Reports through a log file beside itself, standard output and
// its exit code.

#include <string>
#include <string_view>

#include "platform.h"
#include "replacement.h"

namespace copy_and_run {

namespace {

enum ExitCode : int {
    kReplacedAndStarted = 0,
    kSourceNotFound = 1,
    kDestinationLocked = 2,
    kCopyFailed = 3,
    kStartFailed = 4,
    kNoLogFile = 5,
};

constexpr int kDeletionAttempts = 100;
constexpr unsigned kAttemptPauseMs = 100;

// The own path with its extension replaced by ".log" (added when there is none).
NativeString logPathFor(const NativeString& program)
{
#ifdef _WIN32
    const auto nameStart = program.find_last_of(L"\\/");
#else
    const auto nameStart = program.find_last_of('/');
#endif
    const auto first = nameStart == NativeString::npos ? 0 : nameStart + 1;
    const auto dot = program.find_last_of(NativeChar('.'));
    const bool hasExtension = dot != NativeString::npos && dot > first;
    NativeString result = hasExtension ? program.substr(0, dot) : program;
    for (const char c : std::string_view(".log"))
        result.push_back(static_cast<NativeChar>(c));
    return result;
}

// Each message goes as one CR LF line to the log first, then to standard output.
class Reporter {
public:
    explicit Reporter(LogFile& log) : FLog(log) {}
    void say(std::string_view message)
    {
        std::string line(message);
        line += "\r\n";
        FLog.write(line);
        writeStdout(line);
    }

private:
    LogFile& FLog;
};

int run(int argc, NativeChar** argv)
{
    prepareStandardStreams();
    const auto log = LogFile::create(logPathFor(ownPath()));
    if (!log)
        return kNoLogFile;
    Reporter out(*log);

    const NativeString source = argc > 1 ? argv[1] : NativeString{};
    const NativeString destination = argc > 2 ? argv[2] : NativeString{};
    out.say("Param 1: " + toUtf8(source));
    out.say("Param 2: " + toUtf8(destination));

    if (!isFile(source)) {
        out.say("The specified source file is not found.");
        return kSourceNotFound;
    }

    Replacement replacement(destination);
    if (replacement.destinationPresent())
        out.say("The dest file exists, try to delete it.");
    int failures = 0;
    while (replacement.destinationPresent() && !replacement.tryFreeDestination()) {
        if (++failures >= kDeletionAttempts) {
            out.say("Failed to delete existing dest file.");
            return kDestinationLocked;
        }
        sleepMilliseconds(kAttemptPauseMs);
    }
    out.say("The dest file has been deleted.");

    out.say("Coping source file to dest.");
    if (!replacement.install(source)) {
        out.say("Failed to copy source file to the dest.");
        return kCopyFailed;
    }

    out.say("Starting the dest.");
    if (!startDetached(destination)) {
        out.say("Failed to start the dest.");
        return kStartFailed;
    }
    out.say("OK.");
    return kReplacedAndStarted;
}

}  // namespace

}  // namespace copy_and_run

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return copy_and_run::run(argc, argv);
}
