// copy_and_run SOURCE DEST [SHA256]: waits until the running program DEST has ended, puts
// SOURCE in its place (only when the bytes copied have the SHA-256 given) and starts it.
// When the new program cannot be put in place, the old one is started again with
// --upgrade-failed, so that it tells the user. Reports through a log file beside itself,
// standard output and its exit code.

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
    kNotTheVerifiedFile = 6,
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

NativeString nativeText(std::string_view text)
{
    NativeString result;
    for (const char c : text)
        result.push_back(static_cast<NativeChar>(c));
    return result;
}

// Waits for the old program to end; false when it still runs after all attempts.
bool waitUntilFree(const Replacement& replacement, int& attempts)
{
    while (!replacement.destinationFree()) {
        if (++attempts >= kDeletionAttempts)
            return false;
        sleepMilliseconds(kAttemptPauseMs);
    }
    return true;
}

// The old program is still in place: it runs again and reports the failed upgrade.
void startOldAgain(Reporter& out, const NativeString& destination)
{
    out.say("Starting the old program again.");
    if (!startDetached(destination, nativeText("--upgrade-failed")))
        out.say("Failed to start the old program.");
}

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
    std::string expectedDigest;
    if (argc > 3) {
        expectedDigest = toUtf8(argv[3]);
        out.say("Param 3: " + expectedDigest);
    }

    Replacement replacement(destination);
    int attempts = 0;
    if (!isFile(source)) {
        out.say("The specified source file is not found.");
        if (replacement.destinationPresent()) {
            waitUntilFree(replacement, attempts);
            startOldAgain(out, destination);
        }
        return kSourceNotFound;
    }

    // The log keeps the wording of its first version; nothing is deleted any more: the new
    // file is renamed over the old one in one step.
    if (replacement.destinationPresent()) {
        out.say("The dest file exists, try to delete it.");
        if (!waitUntilFree(replacement, attempts)) {
            out.say("Failed to delete existing dest file.");
            startOldAgain(out, destination);
            return kDestinationLocked;
        }
    }
    out.say("The dest file has been deleted.");

    out.say("Coping source file to dest.");
    switch (replacement.install(source, expectedDigest)) {
        case Replacement::Result::Installed:
            break;
        case Replacement::Result::CopyFailed:
            out.say("Failed to copy source file to the dest.");
            if (replacement.destinationPresent())
                startOldAgain(out, destination);
            return kCopyFailed;
        case Replacement::Result::NotTheVerifiedFile:
            out.say("The source file is not the verified download.");
            if (replacement.destinationPresent())
                startOldAgain(out, destination);
            return kNotTheVerifiedFile;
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
