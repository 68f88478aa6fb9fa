// copy_and_run as a real process: natively, and its Windows build under wine when
// TESSAVO_REPLACER_WINDOWS_DIR names that build (scripts/test-replacer-windows).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include "support/qt_printers.h"

namespace {

// What keeps the old program from being replaced while it runs.
struct Locker {
    const char* name;
    bool isTheDestination;  // the holder runs as the destination program itself
};

// How the replacer and its helpers are started: directly, or through wine.
struct Runner {
    // Also the suffix of the test names, so letters and digits only.
    std::string name;
    QString replacer;    // the replacer program to copy into each test's folder
    QString lockHolder;  // holds the destination the way a running program does
    // The tests about a busy destination run once for each of these.
    std::vector<Locker> lockers;
    QString startMarker;  // Windows only: a program that marks its start beside itself
    bool wine = false;

    QString replacerFileName() const
    {
        return wine ? QStringLiteral("copy_and_run.exe") : QStringLiteral("copy_and_run");
    }
    // The path as the replacer sees it (wine maps the root to drive Z:); other arguments
    // (a digest) stay as they are.
    QString hostPath(const QString& path) const
    {
        // For example /tmp/t/tessavo.exe becomes Z:\tmp\t\tessavo.exe. Only a leading slash marks
        // a path, so files must be passed with absolute paths; a hex digest never starts with one.
        if (!wine || !path.startsWith(QLatin1Char('/')))
            return path;
        // Works on a copy, because replace changes the string it is called on.
        return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    // Converts only the program's path. The arguments go through untouched, so callers convert
    // those that are paths themselves.
    void prepare(QProcess& process, const QString& program, const QStringList& args) const
    {
        if (wine) {
            process.setProgram(QStringLiteral("wine"));
            process.setArguments(QStringList{hostPath(program)} + args);
        } else {
            process.setProgram(program);
            process.setArguments(args);
        }
    }
};

void PrintTo(const Runner& runner, std::ostream* os)
{
    *os << runner.name;
}

// The program paths are fixed at build time through macros. startMarker stays empty, as newProgram
// writes a shell script here.
std::vector<Runner> nativeRunner()
{
    Runner r;
    r.name = "Native";
    r.replacer = QStringLiteral(TESSAVO_REPLACER_PATH);
    r.lockHolder = QStringLiteral(TESSAVO_LOCK_HOLDER_PATH);
    r.lockers = {{"shared lock of the running program", false}};
    return {r};
}

// Without the environment variable the list is empty and no Wine tests come into being.
std::vector<Runner> wineRunnerIfBuilt()
{
    const QString dir = qEnvironmentVariable("TESSAVO_REPLACER_WINDOWS_DIR");
    if (dir.isEmpty())
        return {};
    Runner r;
    r.name = "Wine";
    r.replacer = dir + QStringLiteral("/copy_and_run/copy_and_run.exe");
    r.lockHolder = dir + QStringLiteral("/replacer_lock_holder.exe");
    // Two ways to block the file: another process has it open, or the file itself is being
    // executed. The second makes holdDestination put the holder in the old program's place.
    r.lockers = {{"handle open without FILE_SHARE_DELETE", false}, {"running program", true}};
    r.startMarker = dir + QStringLiteral("/start_marker.exe");
    r.wine = true;
    return {r};
}

// A file that cannot be opened reads as empty, so a missing log gives no lines instead of stopping
// the test.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns nothing because the ASSERT macros need a void function. A failure leaves only this
// function; the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    // Set explicitly after writing, so the mode does not depend on the process's umask.
    ASSERT_TRUE(f.setPermissions(permissions));
}

// Waits for a file the detached program writes; the deadline only guards against a hang.
bool appears(const QString& path)
{
    // Polls every 20 ms for up to 30 seconds. Only the presence of the file is checked, so whoever
    // writes it must create it last or rename it into place once it is whole.
    QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Mode 0750. With no rights for others it differs from the usual 0755, so a replacement that did
// not carry the old mode over would be noticed.
constexpr auto kOldMode =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

struct Outcome {
    // Stays -1 when the process did not exit normally, which no expected exit code equals.
    int exitCode = -1;
    QByteArray out;
};

// A holder of the destination, as a running program holds its executable.
class LockHolder {
public:
    // Returns only once the holder has reported, has ended or 60 seconds have passed. Without this
    // wait the replacer could start before the lock exists. Callers must check held() before
    // relying on it.
    LockHolder(const Runner& runner, const QString& program, const QStringList& args)
    {
        runner.prepare(FProcess, program, args);
        FProcess.start();
        EXPECT_TRUE(FProcess.waitForStarted(30000));
        QDeadlineTimer deadline(60000);
        // Waits in slices of a second, so that a holder that exits without a line ends the loop
        // early.
        while (!FProcess.canReadLine() && !deadline.hasExpired() &&
               FProcess.state() == QProcess::Running)
            FProcess.waitForReadyRead(1000);
        // Trimming also removes the carriage return that a Windows program writes before the line
        // feed.
        FHeld = FProcess.readLine().trimmed() == "locked";
    }
    ~LockHolder() { release(); }
    // Tells how the start went; it stays true after release().
    bool held() const { return FHeld; }
    // May be called more than once: the test releases early and the destructor finds the process
    // no longer running.
    void release()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        // The holder reads its input until it ends, so closing the channel makes it exit by itself
        // and give up the lock.
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(30000))
            FProcess.kill();
        // Waits for the process to be gone after a kill; if it has already finished, this returns
        // at once.
        FProcess.waitForFinished(30000);
    }

private:
    QProcess FProcess;
    bool FHeld = false;
};

// Each test gets a temporary folder with its own copy of the replacer. The replacer's log is
// looked for in that same folder, so tests do not see each other's logs or programs.
class Replacer : public ::testing::TestWithParam<Runner> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FReplacer = path(runner().replacerFileName());
        // The copy keeps the permissions of the built program, so it can be started natively.
        ASSERT_TRUE(QFile::copy(runner().replacer, FReplacer)) << runner().replacer.toStdString();
    }

    const Runner& runner() const { return GetParam(); }
    QString path(const QString& name) const { return FDir.filePath(name); }
    QString destinationName() const
    {
        return runner().wine ? QStringLiteral("tessavo.exe") : QStringLiteral("tessavo");
    }

    // A new program that, once started, writes "<its path>.started" (natively also its
    // process status and open files, for the detachment checks).
    QString newProgram()
    {
        const QString source = path(QStringLiteral("download.bin"));
        // QFile::copy does not overwrite, so a file from an earlier round has to go first.
        if (runner().wine) {
            QFile::remove(source);
            EXPECT_TRUE(QFile::copy(runner().startMarker, source));
        } else {
            // After installation $0 is the destination's path, so the marks appear beside the
            // destination and not beside the download. The .started file is made last: once it
            // exists, .fds and .stat are complete. The download itself is not executable.
            writeFile(source,
                      "#!/bin/sh\n"
                      "ls -l /proc/$$/fd > \"$0.fds\" 2>&1\n"
                      "cat /proc/$$/stat > \"$0.stat\"\n"
                      ": > \"$0.started\"\n",
                      QFile::ReadOwner | QFile::WriteOwner);
        }
        return source;
    }

    // Can be called again in a loop: it writes the file anew with the same bytes and mode. The
    // restart is checked only natively, where the script can run.
    QString oldProgram()
    {
        const QString destination = path(destinationName());
        // Started again after a failed replacement, it writes its arguments beside itself
        // (whole, then renamed: the test reads the file once it is there).
        writeFile(destination,
                  "#!/bin/sh\n# the old program\nprintf '%s' \"$*\" > \"$0.args\"\n"
                  "mv \"$0.args\" \"$0.restarted\"\n",
                  kOldMode);
        return destination;
    }

    // The arguments the old program was started again with (natively), waiting for them.
    QByteArray restartArguments(const QString& destination) const
    {
        const QString marker = destination + QStringLiteral(".restarted");
        // The placeholder text makes a failed comparison say plainly that no restart happened.
        return appears(marker) ? readAll(marker) : QByteArray("<not started again>");
    }

    // Holds the destination; a holder that is the destination replaces the old program.
    std::unique_ptr<LockHolder> holdDestination(const Locker& locker, const QString& destination)
    {
        // With this kind of locker the destination keeps the old program's bytes. With the other
        // it holds the holder's bytes afterwards, so tests must read the "before" contents after
        // this call.
        if (!locker.isTheDestination) {
            return std::make_unique<LockHolder>(runner(), runner().lockHolder,
                                                QStringList{runner().hostPath(destination)});
        }
        QFile::remove(destination);
        EXPECT_TRUE(QFile::copy(runner().lockHolder, destination));
        return std::make_unique<LockHolder>(runner(), destination, QStringList{});
    }

    void prepare(QProcess& process, const QStringList& args,
                 const std::function<void()>& inChild) const
    {
        QStringList hostArgs;
        for (const QString& a : args)
            hostArgs << runner().hostPath(a);
        runner().prepare(process, FReplacer, hostArgs);
        // The function runs in the forked child just before the program is loaded, so it should
        // make only plain system calls. What it sets, such as limits, ignored signals and
        // descriptors, carries over to the replacer.
        if (inChild)
            process.setChildProcessModifier(inChild);
    }

    // Blocks until the replacer has ended. The two minutes leave room for the runs in which it
    // makes all its attempts.
    Outcome run(const QStringList& args, const std::function<void()>& inChild = {}) const
    {
        QProcess process;
        prepare(process, args, inChild);
        process.start();
        EXPECT_TRUE(process.waitForStarted(30000));
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput()};
    }

    // Tests that run the replacer several times in one folder expect only the lines of the latest
    // run, so each run has to begin the log anew.
    QByteArray logBytes() const { return readAll(path(QStringLiteral("copy_and_run.log"))); }

    // The log's lines; every line must end with CR LF.
    QStringList logLines() const
    {
        QByteArray bytes = logBytes();
        EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith("\r\n")) << bytes.toStdString();
        QStringList lines;
        // "OK.\r\n" splits into "OK.\r" and an empty rest; the rest is skipped and the carriage
        // return cut off, leaving "OK.".
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty())
                continue;
            EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
            lines << QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line);
        }
        return lines;
    }

    // The first two log lines of a run. Under wine they show the converted paths, as those are
    // what the replacer was given.
    QStringList params(const QString& source, const QString& destination) const
    {
        return {QStringLiteral("Param 1: ") + runner().hostPath(source),
                QStringLiteral("Param 2: ") + runner().hostPath(destination)};
    }

    // Nothing the replacer keeps while working is left in the folder.
    void expectNoLeftovers() const
    {
        const QStringList names = QDir(FDir.path()).entryList(QDir::Files);
        // The leading dot and the trailing dash keep the replacer itself and copy_and_run.log from
        // matching.
        for (const QString& n : names)
            EXPECT_FALSE(n.contains(QStringLiteral(".copy_and_run-"))) << n.toStdString();
    }

    QTemporaryDir FDir;
    QString FReplacer;
};

// The lines that follow the parameters in a successful run with an existing destination. They must
// match the program's output to the letter, including "Coping". Other tests derive their expected
// logs from this list by position, so its order and length matter.
const QStringList kReplaced = {
    QStringLiteral("The dest file exists, try to delete it."),
    QStringLiteral("The dest file has been deleted."),
    QStringLiteral("Coping source file to dest."),
    QStringLiteral("Starting the dest."),
    QStringLiteral("OK."),
};

TEST_P(Replacer, NoArgumentsReportsAMissingSource)
{
    // With no destination given there is no old program to start again, so the log stops after the
    // third line.
    const Outcome outcome = run({});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("Param 1: "), QStringLiteral("Param 2: "),
                                       QStringLiteral("The specified source file is not found.")}));
    // Standard output carries the same lines, after the log.
    EXPECT_EQ(outcome.out, logBytes());
}

TEST_P(Replacer, MissingSourceLeavesTheDestinationAlone)
{
    // A folder exists under its name but is not a file to copy; it must be treated like an absent
    // source.
    QDir(FDir.path()).mkdir(QStringLiteral("folder"));
    for (const QString& source :
         {path(QStringLiteral("absent.bin")), path(QStringLiteral("folder"))}) {
        SCOPED_TRACE(source.toStdString());
        const QString destination = oldProgram();
        const QByteArray before = readAll(destination);
        EXPECT_EQ(run({source, destination}).exitCode, 1);
        const QStringList lines = logLines();
        // Only the first four lines are compared for both runners; the exact length and the
        // restart are checked natively below.
        EXPECT_EQ(lines.mid(0, 4), params(source, destination)
                                       << QStringLiteral("The specified source file is not found.")
                                       << QStringLiteral("Starting the old program again."));
        EXPECT_EQ(readAll(destination), before);
        if (!runner().wine) {
            EXPECT_EQ(lines.size(), 4);
            EXPECT_EQ(restartArguments(destination), "--upgrade-failed");
            // Otherwise the second round would find this marker and pass without a restart of its
            // own.
            QFile::remove(destination + QStringLiteral(".restarted"));
        }
    }
}

TEST_P(Replacer, PutsTheSourceInPlaceByteForByteAndStartsIt)
{
    struct Case {
        const char* name;
        bool destinationPresent;
    };
    // The second case uses a name of its own, because the first leaves its program at the usual
    // destination. The two .started files therefore differ as well.
    for (const Case c : {Case{"destination present", true}, Case{"destination absent", false}}) {
        SCOPED_TRACE(c.name);
        const QString source = newProgram();
        const QString destination = c.destinationPresent
                                        ? oldProgram()
                                        : path(QStringLiteral("fresh_") + destinationName());
        const QByteArray sourceBytes = readAll(source);

        const Outcome outcome = run({source, destination});
        EXPECT_EQ(outcome.exitCode, 0);
        QStringList expected = params(source, destination) << kReplaced;
        // Indexes 0 and 1 are the parameters, so 2 is the first line of kReplaced. The line saying
        // the file has been deleted is expected even with nothing there.
        if (!c.destinationPresent)
            expected.removeAt(2);  // no "The dest file exists, try to delete it."
        EXPECT_EQ(logLines(), expected);
        EXPECT_EQ(readAll(destination), sourceBytes);
        // The source is copied, not moved, and must survive the replacement.
        EXPECT_EQ(readAll(source), sourceBytes);
        EXPECT_TRUE(appears(destination + QStringLiteral(".started")));
        expectNoLeftovers();
        // QFileInfo also reports the rights of the current user as separate bits. kOldMode does
        // not contain them, so they are masked out before comparing.
        if (!runner().wine) {
            // The old program's permissions stay; a new one is executable.
            const auto mode = QFileInfo(destination).permissions() &
                              ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
            if (c.destinationPresent) {
                EXPECT_EQ(mode, kOldMode);
            } else {
                EXPECT_TRUE(mode & QFile::ExeOwner);
            }
        }
        QFile::remove(source);
    }
}

// Counts how often the destination is opened: one open per deletion attempt. Closes are
// watched too, since inotify folds identical events that follow each other into one.
class OpenCounter {
public:
    // The descriptor is non-blocking so that count() ends when the queue is empty instead of
    // waiting for more events.
    explicit OpenCounter(const QString& file) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(file).constData(), IN_OPEN | IN_CLOSE),
                  0);
    }
    ~OpenCounter() { ::close(m_fd); }
    // Reading takes the events out of the queue, so a second call would count only the opens since
    // the first.
    int count() const
    {
        int opens = 0;
        // Aligned because the event records are read in place through a cast.
        alignas(inotify_event) char buffer[65536];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // An overflow means that events were dropped and the count would be too low.
                EXPECT_FALSE(e->mask & IN_Q_OVERFLOW);
                if (e->mask & IN_OPEN)
                    ++opens;
                // Records vary in length: a fixed header followed by len bytes of name.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return opens;
    }

private:
    int m_fd;
};

TEST_P(Replacer, GivesUpAfterAHundredAttemptsWhileTheProgramRuns)
{
    for (const Locker& locker : runner().lockers) {
        SCOPED_TRACE(locker.name);
        const QString source = newProgram();
        const QString destination = oldProgram();
        // Natively not executable, so that starting it again opens nothing: the opens
        // counted are the attempts.
        const auto mode = runner().wine ? kOldMode : QFile::ReadOwner | QFile::WriteOwner;
        ASSERT_TRUE(QFile::setPermissions(destination, mode));
        const auto holder = holdDestination(locker, destination);
        ASSERT_TRUE(holder->held());
        // Read after the holder is in place, since that may have changed the file, and before the
        // counter starts, so that this open is not counted.
        const QByteArray before = readAll(destination);

        const OpenCounter opens(destination);
        // Exit code 2 stands for a destination that never became free.
        EXPECT_EQ(run({source, destination}).exitCode, 2);
        const QStringList lines = logLines();
        EXPECT_EQ(lines.mid(0, 5), params(source, destination)
                                       << QStringLiteral("The dest file exists, try to delete it.")
                                       << QStringLiteral("Failed to delete existing dest file.")
                                       << QStringLiteral("Starting the old program again."));
        if (runner().wine) {
            // Under wine one attempt may open the file more than once, so only the lower bound is
            // checked.
            EXPECT_GE(opens.count(), 100);
        } else {
            // The sixth line follows from the mode set above: the old program is not executable,
            // so starting it again fails.
            EXPECT_EQ(lines.mid(5),
                      QStringList{QStringLiteral("Failed to start the old program.")});
            // Taken before the next readAll, which would add an open of its own.
            EXPECT_EQ(opens.count(), 100);
        }
        EXPECT_EQ(readAll(destination), before);
        EXPECT_EQ(QFileInfo(destination).permissions() & mode, mode);
        EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".started")));
        expectNoLeftovers();
    }
}

TEST_P(Replacer, ReplacesOnceTheProgramHasEnded)
{
    for (const Locker& locker : runner().lockers) {
        SCOPED_TRACE(locker.name);
        const QString source = newProgram();
        const QString destination = oldProgram();
        const auto holder = holdDestination(locker, destination);
        ASSERT_TRUE(holder->held());
        const QByteArray before = readAll(destination);

        // Started directly rather than through run(), because the test has to act while the
        // replacer is still waiting.
        QProcess replacer;
        prepare(replacer, {source, destination}, {});
        replacer.start();
        ASSERT_TRUE(replacer.waitForStarted(30000));
        // About three seconds in, the replacer is still waiting and has not touched the file.
        EXPECT_FALSE(replacer.waitForFinished(3000));
        EXPECT_EQ(readAll(destination), before);
        holder->release();

        ASSERT_TRUE(replacer.waitForFinished(60000));
        EXPECT_EQ(replacer.exitCode(), 0);
        const QStringList lines = logLines();
        // The waiting leaves no trace in the log: the lines are the same as for a destination that
        // was free from the start.
        EXPECT_EQ(lines, params(source, destination) << kReplaced);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), QStringLiteral("OK."));
        EXPECT_EQ(readAll(destination), readAll(source));
        EXPECT_TRUE(appears(destination + QStringLiteral(".started")));
        QFile::remove(source);
        // Removed so that the next round waits for the mark of its own program.
        QFile::remove(destination + QStringLiteral(".started"));
    }
}

// The program hands over the SHA-256 of the build it verified: other bytes at the source's
// path (swapped in after the check) are never installed, and the old program comes back.
TEST_P(Replacer, InstallsOnlyTheBytesThatWereVerified)
{
    struct Case {
        const char* name;
        bool sameBytes;
    };
    for (const Case c : {Case{"the verified bytes", true}, Case{"bytes swapped in later", false}}) {
        SCOPED_TRACE(c.name);
        const QString source = newProgram();
        const QString destination = oldProgram();
        const QByteArray before = readAll(destination);
        // The source on disk is the same in both cases; only the digest handed over differs. In
        // the second case it belongs to other bytes, so the source cannot match it.
        const QByteArray verified =
            c.sameBytes ? readAll(source) : QByteArray("the verified build");
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(verified, QCryptographicHash::Sha256).toHex());

        const Outcome outcome = run({source, destination, digest});
        // Eight lines: three parameters and the five of kReplaced.
        QStringList expected = params(source, destination)
                               << QStringLiteral("Param 3: ") + digest << kReplaced;
        if (c.sameBytes) {
            EXPECT_EQ(outcome.exitCode, 0);
            EXPECT_EQ(logLines(), expected);
            EXPECT_EQ(readAll(destination), readAll(source));
            EXPECT_TRUE(appears(destination + QStringLiteral(".started")));
            QFile::remove(destination + QStringLiteral(".started"));
        } else {
            EXPECT_EQ(outcome.exitCode, 6);
            // Keeps the three parameters and the log up to the "Coping" line, so the mismatch is
            // reported only after copying has begun. The log already says that the old file has
            // been deleted, yet its bytes must still be at the destination.
            expected = expected.mid(0, 6)
                       << QStringLiteral("The source file is not the verified download.")
                       << QStringLiteral("Starting the old program again.");
            EXPECT_EQ(logLines().mid(0, 8), expected);
            EXPECT_EQ(readAll(destination), before);
            // The rejected program must not have been started either.
            EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".started")));
            if (!runner().wine) {
                EXPECT_EQ(restartArguments(destination), "--upgrade-failed");
                QFile::remove(destination + QStringLiteral(".restarted"));
            }
        }
        expectNoLeftovers();
        QFile::remove(source);
    }
}

INSTANTIATE_TEST_SUITE_P(Native, Replacer, ::testing::ValuesIn(nativeRunner()),
                         [](const auto& testCase) { return testCase.param.name; });
INSTANTIATE_TEST_SUITE_P(Wine, Replacer, ::testing::ValuesIn(wineRunnerIfBuilt()),
                         [](const auto& testCase) { return testCase.param.name; });
// googletest reports a failure for a parameterized suite whose instantiations yield no tests, and
// the Wine list may be empty; this line permits that.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Replacer);

// Cases only Linux can stage: a full disk, a refused start, the log, the detached start.
class NativeReplacer : public Replacer {
protected:
    NativeReplacer() = default;
};

TEST_P(NativeReplacer, AFullDiskKeepsTheOldProgramWhole)
{
    const QString source = path(QStringLiteral("download.bin"));
    // One MiB of filler, well above the limit set below. It need not be a program, since it is
    // never started.
    writeFile(source, QByteArray(1 << 20, 'n'), QFile::ReadOwner | QFile::WriteOwner);
    const QString destination = oldProgram();
    const QByteArray before = readAll(destination);

    // Writes beyond 64 KiB fail the way they fail on a full disk.
    const Outcome outcome = run({source, destination}, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit holds for each file. With SIGXFSZ ignored, a write past 65536 bytes returns an
        // error instead of ending the process, so the replacer can clean up. The short log and the
        // restarted script's marker stay far below it.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_EQ(logLines(), params(source, destination)
                              << QStringLiteral("The dest file exists, try to delete it.")
                              << QStringLiteral("The dest file has been deleted.")
                              << QStringLiteral("Coping source file to dest.")
                              << QStringLiteral("Failed to copy source file to the dest.")
                              << QStringLiteral("Starting the old program again."));
    // The copy fails after the log has announced the deletion, but the old program must still be
    // there, unchanged and with its mode.
    EXPECT_EQ(readAll(destination), before);
    EXPECT_EQ(restartArguments(destination), "--upgrade-failed");
    EXPECT_EQ(QFileInfo(destination).permissions() &
                  ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              kOldMode);
    EXPECT_EQ(readAll(source).size(), 1 << 20);
    expectNoLeftovers();
}

// The new program is renamed over the old one in one step: the name is never moved away
// or deleted, so a replacer killed at any moment leaves the old program or the new one.
TEST_P(NativeReplacer, ThePathAlwaysHoldsAProgram)
{
    const QString source = newProgram();
    const QString destination = oldProgram();
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watches the folder, not the file, because renames and deletions of a name are reported for
    // the directory that holds it.
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(FDir.path()).constData(),
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE),
              0);
    ASSERT_EQ(run({source, destination}).exitCode, 0);
    EXPECT_EQ(readAll(destination), readAll(source));

    const QByteArray name = QFile::encodeName(destinationName());
    QStringList changes;
    alignas(inotify_event) char buffer[65536];
    ssize_t n;
    while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            // Events for other names, such as the log or a temporary file, are skipped. The name
            // is padded with zero bytes, and QByteArray stops at the first of them.
            if (e->len > 0 && QByteArray(e->name) == name)
                changes << QString::fromLatin1(e->mask & IN_MOVED_TO     ? "moved in"
                                               : e->mask & IN_MOVED_FROM ? "moved away"
                                                                         : "deleted");
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(watch);
    // A rename onto an existing name is reported as one arrival. Deleting the old file first or
    // moving it aside would add an entry before it.
    EXPECT_EQ(changes, QStringList{QStringLiteral("moved in")});
}

TEST_P(NativeReplacer, ARefusedStartLeavesTheNewProgramInPlace)
{
    // The old file was not executable, and the new one keeps its permissions.
    const QString source = newProgram();
    const QString destination = path(destinationName());
    writeFile(destination, "old", QFile::ReadOwner | QFile::WriteOwner);

    // Here the old program is not brought back: the replacement itself succeeded and only the
    // start was refused, so the log ends without a restart line.
    EXPECT_EQ(run({source, destination}).exitCode, 4);
    QStringList expected = params(source, destination) << kReplaced;
    expected.last() = QStringLiteral("Failed to start the dest.");
    EXPECT_EQ(logLines(), expected);
    EXPECT_EQ(readAll(destination), readAll(source));
    expectNoLeftovers();
}

TEST_P(NativeReplacer, WithoutALogItTouchesNothing)
{
    // A folder in the log's place makes it impossible to open the log for writing.
    ASSERT_TRUE(QDir(FDir.path()).mkdir(QStringLiteral("copy_and_run.log")));
    const QString source = newProgram();
    const QString destination = oldProgram();
    const QByteArray before = readAll(destination);

    const Outcome outcome = run({source, destination});
    EXPECT_EQ(outcome.exitCode, 5);
    // A line goes to the log before standard output, so without a log nothing is printed either.
    EXPECT_TRUE(outcome.out.isEmpty());
    EXPECT_EQ(readAll(destination), before);
    EXPECT_EQ(QFileInfo(destination).permissions() & kOldMode, kOldMode);
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".started")));
}

TEST_P(NativeReplacer, AMissingConsoleDoesNotHinderTheReplacement)
{
    struct Case {
        const char* name;
        std::function<void()> inChild;
    };
    // The functions run after QProcess has connected the child's standard output, so they undo
    // that connection.
    const std::vector<Case> cases = {
        {"standard output closed", [] { ::close(STDOUT_FILENO); }},
        {"pipe without a reader",
         [] {
             // With the reading end closed, each write to this pipe fails and by default raises
             // SIGPIPE, which would end the replacer halfway.
             int p[2];
             if (::pipe(p) == 0) {
                 ::close(p[0]);
                 ::dup2(p[1], STDOUT_FILENO);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = newProgram();
        const QString destination = oldProgram();
        EXPECT_EQ(run({source, destination}, c.inChild).exitCode, 0);
        // The log must be complete even though none of its lines could be printed.
        EXPECT_EQ(logLines(), params(source, destination) << kReplaced);
        EXPECT_EQ(readAll(destination), readAll(source));
        EXPECT_TRUE(appears(destination + QStringLiteral(".started")));
        QFile::remove(destination + QStringLiteral(".started"));
    }
}

TEST_P(NativeReplacer, StartsTheProgramDetached)
{
    const QString source = newProgram();
    const QString destination = oldProgram();
    // The replacer has already ended here, while the program it started may still be running.
    ASSERT_EQ(run({source, destination}).exitCode, 0);
    ASSERT_TRUE(appears(destination + QStringLiteral(".started")));

    // A session of its own (no terminal): its process id is its session id.
    const QList<QByteArray> stat = readAll(destination + QStringLiteral(".stat")).split(' ');
    // Fields count from 0: process id, name, state, parent, process group, session. Splitting at
    // spaces works because the program's name contains none.
    ASSERT_GT(stat.size(), 5);
    EXPECT_EQ(stat[0], stat[5]);
    // The replacer's log is not among its open files; its input is /dev/null.
    const QByteArray fds = readAll(destination + QStringLiteral(".fds"));
    // Guards the next check, which an empty listing would pass without proving anything.
    EXPECT_FALSE(fds.isEmpty());
    EXPECT_FALSE(fds.contains("copy_and_run.log")) << fds.toStdString();
    EXPECT_TRUE(fds.contains("0 -> /dev/null")) << fds.toStdString();
}

// Only the native runner: these cases rely on shell scripts, /proc and changes made in the forked
// child.
INSTANTIATE_TEST_SUITE_P(Native, NativeReplacer, ::testing::ValuesIn(nativeRunner()),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
