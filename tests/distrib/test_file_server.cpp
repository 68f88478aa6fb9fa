#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/path_text.h"
#include "distrib/file_server.h"
#include "file_lib_fixture.h"
#include "support/qt_printers.h"
#include "support/silent_server.h"

using namespace tessavo;
using namespace tessavo::distrib;
using namespace tessavo::filelibtest;

namespace {

using Values = std::vector<int>;

class FileLibraryTest : public FileLibFixture {};

// Managers made without a log of their own write to the program's log: in Qt's test
// folders here, never into the user's.
class TestPaths : public ::testing::Environment {
public:
    void SetUp() override { QStandardPaths::setTestModeEnabled(true); }
};
[[maybe_unused]] const auto* const kTestPaths = ::testing::AddGlobalTestEnvironment(new TestPaths);

TEST(FileLibraryPaths, LastComponentFollowsTheLastSeparatorOfAnyKind)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Tessavo.exe", "Tessavo.exe"},
        {"C:\\Program Files\\Quenlor\\Tessavo.exe", "Tessavo.exe"},
        {"/opt/tessavo/bin/tessavo", "tessavo"},
        {"D:Tessavo.exe", "Tessavo.exe"},
        {"a/b\\c:d.exe", "d.exe"},
        {"folder/", ""},
        {"", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(lastPathComponent(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}

TEST_F(FileLibraryTest, UploadCutsPartsOf65535BytesAndReportsProgress)
{
    struct Case {
        qint64 size;
        QStringList parts;
        Values progress;
    };
    const Case cases[] = {
        {0, {}, {0, 1, 2, -1}},
        {1, {"1"}, {0, 1, 2, 2, -1}},
        {65535, {"65535"}, {0, 1, 2, 2, -1}},
        {131070, {"65535", "65535"}, {0, 1, 2, 2, 51, -1}},
        {200000, {"65535", "65535", "65535", "3395"}, {0, 1, 2, 2, 34, 66, 98, -1}},
    };
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QString name = QStringLiteral("f%1.bin").arg(c.size);
        const QByteArray bytes = patternBytes(c.size, ++seed);
        ProgressLog up;
        const TransferResult result = library.upload(
            writeFile(name, bytes), "WIN64", "2022-01-05 08:00:00", "Tessavo", up.callback());
        ASSERT_TRUE(result.ok) << result.errorText.toStdString();
        EXPECT_TRUE(result.errorText.isEmpty());
        EXPECT_EQ(up.values, c.progress);
        EXPECT_EQ(partLengths(name, "WIN64"), c.parts);
        EXPECT_EQ(column("fversion", name, "WIN64"), "2022-01-05 08:00:00");
        EXPECT_EQ(column("fnote", name, "WIN64"), "Tessavo");
        QStringList numbers;
        for (qsizetype i = 0; i < c.parts.size(); ++i)
            numbers << QString::number(i);
        EXPECT_EQ(admin.column(QStringLiteral("SELECT D.part_no FROM file_data D JOIN files F ON "
                                              "F.fid=D.fid WHERE F.fname='%1' ORDER BY D.part_no")
                                   .arg(name)),
                  numbers);

        if (c.size > 0) {
            QSaveFile out(dir.filePath(QStringLiteral("back-") + name));
            ASSERT_TRUE(library.download(name, "WIN64", out, {}).ok);
            EXPECT_EQ(readFile(dir.filePath(QStringLiteral("back-") + name)), bytes);
        }
    }
}

TEST_F(FileLibraryTest, DownloadOfThreePartsReportsQuartersAndReproducesTheFile)
{
    const QByteArray bytes = patternBytes(2 * 65535 + 17, 3);
    ASSERT_TRUE(library.upload(writeFile("three.bin", bytes), "WIN64", "v", "", {}).ok);

    TFileSerevrManager manager(libraryLogin());
    const QString target = dir.filePath(QStringLiteral("out/three.bin"));
    QDir().mkpath(dir.filePath("out"));
    writeFile("out/three.bin", QByteArray(400000, 'x'));  // longer than the download: truncated
    ProgressLog down;
    QString error = "stale";
    ASSERT_TRUE(manager.DownloadFile(target, "WIN64", error, down.callback()))
        << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(down.values, (Values{0, 25, 50, 75, 100, -1}));
    EXPECT_EQ(readFile(target), bytes);
}

TEST_F(FileLibraryTest, ReplacingAnEntryKeepsItsFidAndLeavesNoOldPart)
{
    ASSERT_TRUE(
        library.upload(writeFile("app.exe", patternBytes(200000, 1)), "WIN64", "v1", "note1", {})
            .ok);
    const QString fid = column("fid", "app.exe", "WIN64");
    const QByteArray smaller = patternBytes(70000, 2);
    ASSERT_TRUE(library.upload(writeFile("app.exe", smaller), "WIN64", "v2", "note2", {}).ok);

    EXPECT_EQ(column("fid", "app.exe", "WIN64"), fid);
    EXPECT_EQ(column("fversion", "app.exe", "WIN64"), "v2");
    EXPECT_EQ(column("fnote", "app.exe", "WIN64"), "note2");
    EXPECT_EQ(admin.scalar("SELECT count(*) FROM files"), "1");
    EXPECT_EQ(admin.scalar("SELECT count(*) FROM file_data"), "2");
    EXPECT_EQ(partLengths("app.exe", "WIN64"), QStringList({"65535", "4465"}));
    QSaveFile out(dir.filePath("back.exe"));
    ASSERT_TRUE(library.download("app.exe", "WIN64", out, {}).ok);
    EXPECT_EQ(readFile(dir.filePath("back.exe")), smaller);
}

TEST_F(FileLibraryTest, ServerErrorInTheMiddleOfAnUploadLeavesThePreviousVersionWhole)
{
    const QByteArray previous = patternBytes(200000, 1);
    ASSERT_TRUE(library.upload(writeFile("app.exe", previous), "WIN64", "v1", "old", {}).ok);
    // The server refuses the third part of any later upload.
    admin.exec(QStringLiteral(
        "CREATE TRIGGER file_data_refuse BEFORE INSERT ON file_data FOR EACH ROW "
        "IF NEW.part_no = 2 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '第三部分被拒绝'; "
        "END IF"));

    ProgressLog up;
    const TransferResult result = library.upload(writeFile("app.exe", patternBytes(250000, 2)),
                                                 "WIN64", "v2", "new", up.callback());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorText, QStringLiteral("第三部分被拒绝"));
    EXPECT_EQ(up.values, (Values{0, 1, 2, 2, 27, 53}));  // and no -1 after the failure

    EXPECT_EQ(column("fversion", "app.exe", "WIN64"), "v1");
    EXPECT_EQ(column("fnote", "app.exe", "WIN64"), "old");
    EXPECT_EQ(partLengths("app.exe", "WIN64"), QStringList({"65535", "65535", "65535", "3395"}));
    QSaveFile out(dir.filePath("back.exe"));
    ASSERT_TRUE(library.download("app.exe", "WIN64", out, {}).ok);
    EXPECT_EQ(readFile(dir.filePath("back.exe")), previous);
}

TEST_F(FileLibraryTest, EntriesAreSelectedByExactNameAndTarget)
{
    const QByteArray forWindows = patternBytes(1000, 1), forLinux = patternBytes(70000, 2),
                     lower = patternBytes(10, 3);
    ASSERT_TRUE(library.upload(writeFile("Tessavo.exe", forWindows), "WIN64", "w1", "", {}).ok);
    ASSERT_TRUE(library.upload(writeFile("Tessavo.exe", forLinux), "LINUX64", "l1", "", {}).ok);
    // Another entry of its own, not a new version of the first.
    QDir().mkpath(dir.filePath("lc"));
    ASSERT_TRUE(library.upload(writeFile("lc/tessavo.exe", lower), "WIN64", "x1", "", {}).ok);
    EXPECT_EQ(admin.scalar("SELECT count(*) FROM files"), "3");

    TFileSerevrManager manager(libraryLogin());
    ASSERT_TRUE(eventually([&] { return manager.GetRefreshCount() > 0; }));
    const std::tuple<const char*, const char*, const char*> lookups[] = {
        {"C:\\Quenlor\\Tessavo.exe", "WIN64", "w1"},
        {"/opt/quenlor/Tessavo.exe", "LINUX64", "l1"},
        {"D:Tessavo.exe", "WIN64", "w1"},
        {"tessavo.exe", "WIN64", "x1"},
        {"TESSAVO.EXE", "WIN64", ""},
        {"Tessavo.exe", "win64", ""},
        {"Tessavo.exe", "MAC", ""},
        {"Tessavo", "WIN64", ""},
    };
    for (const auto& [path, target, version] : lookups)
        EXPECT_EQ(manager.GetFileVersion(path, target), QString::fromUtf8(version))
            << path << " " << target;

    const std::pair<const char*, QByteArray> downloads[] = {{"WIN64", forWindows},
                                                            {"LINUX64", forLinux}};
    for (const auto& [target, bytes] : downloads) {
        QString error;
        const QString path = dir.filePath(QStringLiteral("%1/Tessavo.exe").arg(target));
        QDir().mkpath(dir.filePath(target));
        ASSERT_TRUE(manager.DownloadFile(path, target, error)) << error.toStdString();
        EXPECT_EQ(readFile(path), bytes) << target;
    }
    QString error;
    EXPECT_FALSE(manager.DownloadFile(dir.filePath("TESSAVO.EXE"), "WIN64", error));
    EXPECT_EQ(error, QStringLiteral("文件库中没有该文件"));
}

TEST_F(FileLibraryTest, FailedDownloadsAreFailuresThatLeaveTheTargetAlone)
{
    // An entry without parts, as another program might leave it.
    admin.exec("INSERT INTO files(fname, target_os, fversion) VALUES('empty.exe', 'WIN64', 'v')");
    struct Case {
        const char* name;
        QString error;
    };
    const Case cases[] = {
        {"missing.exe", QStringLiteral("文件库中没有该文件")},
        {"empty.exe", QStringLiteral("文件库中该文件没有内容")},
    };
    TFileSerevrManager manager(libraryLogin());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(c.name, "the program in use");
        ProgressLog down;
        QString error;
        EXPECT_FALSE(manager.DownloadFile(path, "WIN64", error, down.callback()));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(down.values, (Values{0}));
        EXPECT_EQ(readFile(path), "the program in use");
    }
}

// The part count comes from the library as it is: an entry whose parts could exceed the
// limit (1 GiB by default) is refused before anything is written.
TEST_F(FileLibraryTest, AnEntryWithTooManyPartsIsNotDownloaded)
{
    ASSERT_TRUE(
        library.upload(writeFile("big.exe", patternBytes(2 * 65535, 5)), "WIN64", "v", "", {}).ok);
    // 16,384 parts more, one byte each, as a damaged library might hold them.
    admin.exec("SET SESSION max_recursive_iterations = 100000");
    admin.exec(
        "INSERT INTO file_data(fid, part_no, fdata) WITH RECURSIVE s(n) AS (SELECT 2 UNION ALL "
        "SELECT n + 1 FROM s WHERE n < 16385) SELECT F.fid, s.n, 'x' FROM s, files F "
        "WHERE F.fname='big.exe'");
    TFileSerevrManager manager(libraryLogin());
    const QString target = writeFile("big.exe", "the program in use");
    ProgressLog down;
    QString error;
    EXPECT_FALSE(manager.DownloadFile(target, "WIN64", error, down.callback()));
    EXPECT_EQ(error,
              QStringLiteral("文件库中的该文件有 16386 个部分（最多 1025 MB），超过了 1024 MB "
                             "的上限，没有下载"));
    EXPECT_EQ(down.values, (Values{0}));
    EXPECT_EQ(readFile(target), "the program in use");

    // The limit counts whole parts: two parts need 2 × 65,535 bytes of room.
    ASSERT_TRUE(
        library.upload(writeFile("two.exe", patternBytes(65536, 6)), "WIN64", "v", "", {}).ok);
    struct Case {
        qint64 maxBytes;
        bool ok;
    };
    for (const Case c : {Case{2 * 65535 - 1, false}, Case{2 * 65535, true}}) {
        SCOPED_TRACE(c.maxBytes);
        DownloadOptions options;
        options.maxBytes = c.maxBytes;
        QSaveFile out(dir.filePath("two-out.exe"));
        EXPECT_EQ(library.download("two.exe", "WIN64", out, {}, options).ok, c.ok);
        EXPECT_EQ(QFileInfo::exists(dir.filePath("two-out.exe")), c.ok);
    }
}

// A download can be ended from another thread at once, also while the server says
// nothing at all; the target is not touched.
TEST_F(FileLibraryTest, ACancelledDownloadEndsAtOnceAgainstASilentServer)
{
    testsupport::SilentServer silent;
    FileLibrary stalled([&] { return std::optional(silent.login()); });
    const QString path = writeFile("kept.exe", "previous");
    QSaveFile out(path);
    TaskControl task;
    DownloadOptions options;
    options.task = &task;
    options.readTimeoutSeconds = 300;
    TransferResult result;
    std::thread thread([&] { result = stalled.download("kept.exe", "WIN64", out, {}, options); });
    QThread::msleep(200);  // well into the connect
    task.cancel();
    thread.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorText, QStringLiteral("下载已取消"));
    EXPECT_EQ(readFile(path), "previous");
}

// The task a download runs in is told each step, as the progress event is: the value as
// count, its share of 100 (all of it at the end).
TEST_F(FileLibraryTest, ADownloadTellsItsTaskEachStep)
{
    ASSERT_TRUE(
        library.upload(writeFile("task.bin", patternBytes(2 * 65535 + 1, 8)), "WIN64", "v", "", {})
            .ok);
    TaskControl task;
    Values counts;
    std::vector<double> shares;
    task.setProgressListener([&] {
        counts.push_back(static_cast<int>(task.progress().count));
        shares.push_back(task.progress().share);
    });
    ProgressLog down;
    DownloadOptions options;
    options.task = &task;
    QSaveFile out(dir.filePath("task-out.bin"));
    ASSERT_TRUE(library.download("task.bin", "WIN64", out, down.callback(), options).ok);
    EXPECT_EQ(counts, (Values{0, 25, 50, 75, 100, -1}));
    EXPECT_EQ(counts, down.values);
    EXPECT_EQ(shares, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0, 1.0}));
}

TEST_F(FileLibraryTest, AnIncompleteEntryFailsPartWay)
{
    const QByteArray bytes = patternBytes(3 * 65535, 4);
    ASSERT_TRUE(library.upload(writeFile("gap.exe", bytes), "WIN64", "v", "", {}).ok);
    admin.exec("DELETE FROM file_data WHERE part_no=1");

    // Through the manager: the file stays as far as it was written.
    TFileSerevrManager manager(libraryLogin());
    const QString path = dir.filePath("out-gap/gap.exe");
    QDir().mkpath(dir.filePath("out-gap"));
    ProgressLog down;
    QString error;
    EXPECT_FALSE(manager.DownloadFile(path, "WIN64", error, down.callback()));
    EXPECT_EQ(error, QStringLiteral("文件库中的文件不完整：缺少第 1 部分"));
    EXPECT_EQ(down.values, (Values{0, 33, 66}));  // two parts counted, one written; no -1
    EXPECT_EQ(readFile(path), bytes.left(65535));

    // Into a QSaveFile: the previous file stays as it was.
    const QString kept = writeFile("kept.exe", "previous");
    QSaveFile out(kept);
    EXPECT_FALSE(library.download("gap.exe", "WIN64", out, {}).ok);
    EXPECT_EQ(readFile(kept), "previous");
}

TEST_F(FileLibraryTest, UploadOfAMissingFileTouchesNothing)
{
    TFileSerevrManager manager(std::nullopt);  // not even a login is needed to refuse it
    ProgressLog up;
    QString error;
    EXPECT_FALSE(
        manager.UploadFile(dir.filePath("nothing.exe"), "WIN64", "v", "n", error, up.callback()));
    EXPECT_EQ(error, QStringLiteral("要上传的文件不存在"));
    EXPECT_TRUE(up.values.empty());
    EXPECT_EQ(admin.scalar("SELECT count(*) FROM files"), "0");
}

TEST_F(FileLibraryTest, WithoutLoginTransfersFailWithAReason)
{
    TFileSerevrManager manager(std::nullopt);
    QString error;
    EXPECT_FALSE(manager.UploadFile(writeFile("a.exe", "x"), "WIN64", "v", "n", error));
    EXPECT_EQ(error, QStringLiteral("没有设置文件库的连接"));
    EXPECT_FALSE(manager.DownloadFile(dir.filePath("a.exe"), "WIN64", error));
    EXPECT_EQ(error, QStringLiteral("没有设置文件库的连接"));
}

TEST_F(FileLibraryTest, ReadOnlyAccountCanReadButUploadsFailWithTheServersText)
{
    for (const char* host : {"127.0.0.1", "localhost"}) {
        admin.exec(QStringLiteral("DROP USER IF EXISTS 'fl_reader'@'%1'").arg(host));
        admin.exec(
            QStringLiteral("CREATE USER 'fl_reader'@'%1' IDENTIFIED BY 'read-only'").arg(host));
        admin.exec(QStringLiteral("GRANT SELECT ON file_lib.* TO 'fl_reader'@'%1'").arg(host));
    }
    const QByteArray bytes = patternBytes(100000, 5);
    ASSERT_TRUE(library.upload(writeFile("app.exe", bytes), "WIN64", "v1", "", {}).ok);

    db::ServerLogin reader = libraryLogin();
    reader.user = "fl_reader";
    reader.password = "read-only";
    TFileSerevrManager manager(reader);
    ASSERT_TRUE(eventually([&] { return manager.GetRefreshCount() > 0; }));
    EXPECT_EQ(manager.GetFileVersion("app.exe", "WIN64"), "v1");

    const QString path = dir.filePath("ro/app.exe");
    QDir().mkpath(dir.filePath("ro"));
    QString error;
    ASSERT_TRUE(manager.DownloadFile(path, "WIN64", error)) << error.toStdString();
    EXPECT_EQ(readFile(path), bytes);

    ProgressLog up;
    EXPECT_FALSE(
        manager.UploadFile(writeFile("app.exe", "newer"), "WIN64", "v2", "", error, up.callback()));
    EXPECT_TRUE(error.contains("command denied to user 'fl_reader'")) << error.toStdString();
    EXPECT_EQ(up.values, (Values{0}));
    EXPECT_EQ(column("fversion", "app.exe", "WIN64"), "v1");
    for (const char* host : {"127.0.0.1", "localhost"})
        admin.exec(QStringLiteral("DROP USER 'fl_reader'@'%1'").arg(host));
}

// ---- the worker ---------------------------------------------------------------------

TEST(FileServerTiming, DefaultsAreOnceAMinuteAndRetriesFromFiveSecondsToAMinute)
{
    const TFileSerevrManager::Timing timing;
    EXPECT_EQ(timing.refreshIntervalMs, 60000);
    EXPECT_EQ(timing.retrySleepMs, 5000);
    EXPECT_EQ(timing.retryMaxSleepMs, 60000);
    EXPECT_FALSE(timing.pause);  // the worker sleeps its pauses
}

// The pauses that a worker asks for, recorded instead of slept: it goes on at once up to
// the pause the test allows, and waits in the next one until the test allows more (or
// the stop ends it).
class RecordedPauses {
public:
    TFileSerevrManager::Timing timing()
    {
        TFileSerevrManager::Timing timing;
        timing.pause = [this](TaskControl& control, std::chrono::milliseconds time) {
            return pause(control, time);
        };
        return timing;
    }
    // The worker goes on after the first `count` pauses and waits in the one after.
    void allow(size_t count) { m_allowed = count; }
    std::vector<qint64> recorded() const
    {
        const std::lock_guard lock(m_lock);
        return m_pauses;
    }
    // Waits until the worker waits in pause number `count` (from 1).
    bool heldAt(size_t count) const
    {
        return eventually([&] { return recorded().size() == count; });
    }

private:
    bool pause(TaskControl& control, std::chrono::milliseconds time)
    {
        size_t number = 0;
        {
            const std::lock_guard lock(m_lock);
            m_pauses.push_back(time.count());
            number = m_pauses.size();
        }
        while (number > m_allowed)
            if (!control.pause(std::chrono::milliseconds(5)))
                return false;
        return true;
    }

    mutable std::mutex m_lock;
    std::vector<qint64> m_pauses;
    std::atomic<size_t> m_allowed{0};
};

TEST_F(FileLibraryTest, WorkerRefreshesOnItsIntervalAndShowsAddedAndRemovedEntries)
{
    ASSERT_TRUE(library.upload(writeFile("app.exe", "1"), "WIN64", "v1", "", {}).ok);
    TFileSerevrManager manager(
        libraryLogin(), {.refreshIntervalMs = 200, .retrySleepMs = 10, .retryMaxSleepMs = 10});
    ASSERT_TRUE(eventually([&] { return manager.GetFileVersion("app.exe", "WIN64") == "v1"; }));

    ASSERT_TRUE(library.upload(writeFile("app.exe", "2"), "WIN64", "v2", "", {}).ok);
    ASSERT_TRUE(library.upload(writeFile("tool.exe", "3"), "LINUX64", "t1", "", {}).ok);
    EXPECT_TRUE(eventually([&] {
        return manager.GetFileVersion("app.exe", "WIN64") == "v2" &&
               manager.GetFileVersion("tool.exe", "LINUX64") == "t1";
    }));
    admin.exec("DELETE FROM files WHERE fname='app.exe'");
    EXPECT_TRUE(eventually([&] { return manager.GetFileVersion("app.exe", "WIN64").isEmpty(); }));
    EXPECT_EQ(manager.GetEntries().size(), 1u);
    // Successful refreshes wait for their interval: no attempt in between (one may be
    // under way as the counters are read).
    const quint64 refreshes = manager.GetRefreshCount();
    EXPECT_LE(manager.GetAttemptCount(), refreshes + 1);
}

TEST_F(FileLibraryTest, WorkerRetriesUntilItCanReadAndKeepsTheListOnFailure)
{
    ASSERT_TRUE(library.upload(writeFile("app.exe", "1"), "WIN64", "v1", "", {}).ok);
    // An hour between refreshes: only the retries can bring the list.
    TFileSerevrManager manager(
        std::nullopt, {.refreshIntervalMs = 3600000, .retrySleepMs = 10, .retryMaxSleepMs = 10});
    ASSERT_TRUE(eventually([&] { return manager.GetAttemptCount() >= 5; }));
    EXPECT_EQ(manager.GetRefreshCount(), 0u);
    EXPECT_EQ(manager.GetFileVersion("app.exe", "WIN64"), "");

    db::ServerLogin wrong = libraryLogin();
    wrong.password = "not-the-password";
    manager.SetLogin(wrong);
    const quint64 before = manager.GetAttemptCount();
    ASSERT_TRUE(eventually([&] { return manager.GetAttemptCount() >= before + 3; }));
    EXPECT_EQ(manager.GetRefreshCount(), 0u);

    manager.SetLogin(libraryLogin());
    ASSERT_TRUE(eventually([&] { return manager.GetRefreshCount() == 1; }));
    EXPECT_EQ(manager.GetFileVersion("app.exe", "WIN64"), "v1");
}

TEST_F(FileLibraryTest, AFailingRefreshLeavesThePreviousList)
{
    ASSERT_TRUE(library.upload(writeFile("app.exe", "1"), "WIN64", "v1", "", {}).ok);
    TFileSerevrManager manager(
        libraryLogin(), {.refreshIntervalMs = 50, .retrySleepMs = 10, .retryMaxSleepMs = 10});
    ASSERT_TRUE(eventually([&] { return manager.GetRefreshCount() > 0; }));

    db::ServerLogin wrong = libraryLogin();
    wrong.password = "not-the-password";
    manager.SetLogin(wrong);
    // Two more attempts: whatever was under way has ended, the next ones fail.
    const quint64 attempts = manager.GetAttemptCount();
    ASSERT_TRUE(eventually([&] { return manager.GetAttemptCount() >= attempts + 2; }));
    const quint64 refreshes = manager.GetRefreshCount();

    ASSERT_TRUE(library.upload(writeFile("app.exe", "2"), "WIN64", "v2", "", {}).ok);
    const quint64 later = manager.GetAttemptCount();
    ASSERT_TRUE(eventually([&] { return manager.GetAttemptCount() >= later + 5; }));
    EXPECT_EQ(manager.GetRefreshCount(), refreshes);
    EXPECT_EQ(manager.GetFileVersion("app.exe", "WIN64"), "v1");
    EXPECT_EQ(manager.GetEntries().size(), 1u);
}

TEST_F(FileLibraryTest, TheListGrowsPastItsFirstRoomOf100)
{
    admin.exec(
        "INSERT INTO files(fname, target_os, fversion) "
        "SELECT concat('f', seq, '.exe'), 'WIN64', concat('v', seq) FROM seq_1_to_250");
    TFileSerevrManager manager(libraryLogin());
    ASSERT_TRUE(eventually([&] { return manager.GetRefreshCount() > 0; }));
    const std::vector<TFileEntry> entries = manager.GetEntries();
    EXPECT_EQ(entries.size(), 250u);
    for (const char* n : {"1", "100", "101", "250"})
        EXPECT_EQ(manager.GetFileVersion(QStringLiteral("f%1.exe").arg(n), "WIN64"),
                  QStringLiteral("v%1").arg(n));
    EXPECT_GT(entries.front().fid, 0);
}

TEST(FileServerTiming, EveryConnectionHasConnectReadAndWriteTimeOuts)
{
    const TFileSerevrManager::Timing timing;
    EXPECT_EQ(timing.connectTimeoutSeconds, 10u);
    EXPECT_EQ(timing.readTimeoutSeconds, 30u);
    EXPECT_EQ(timing.writeTimeoutSeconds, 30u);
    // Transfers and the console tool: the same by default.
    const FileLibrary library([] { return std::optional<db::ServerLogin>(); });
    EXPECT_EQ(library.connectTimeoutSeconds(), timing.connectTimeoutSeconds);
    EXPECT_EQ(library.readTimeoutSeconds(), timing.readTimeoutSeconds);
    EXPECT_EQ(library.writeTimeoutSeconds(), timing.writeTimeoutSeconds);
}

// The lines a manager logs (written on its worker's thread).
class LogLines {
public:
    TFileServerLog sink()
    {
        return [this](const QString& line) {
            const std::lock_guard lock(m_lock);
            m_lines << line;
        };
    }
    QStringList lines() const
    {
        const std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_lines;
};

// Milliseconds that a call takes.
template <typename F>
qint64 millisecondsOf(F&& call)
{
    QElapsedTimer clock;
    clock.start();
    call();
    return clock.elapsed();
}

// The server accepts the connection and never greets: the worker sits in its connect
// (10 s time-out). The window's calls do not wait for it, and the stop interrupts it.
TEST(FileServerStop, EndsAConnectThatASilentServerHoldsUp)
{
    testsupport::SilentServer server;
    LogLines log;
    auto manager = std::make_unique<TFileSerevrManager>(server.login(),
                                                        TFileSerevrManager::Timing{}, log.sink());
    ASSERT_TRUE(eventually([&] { return manager->GetAttemptCount() == 1; }));
    QThread::msleep(300);  // into the wait for the server's greeting
    ASSERT_FALSE(manager->GetStatus().lastFailure.isValid()) << "the connect did not wait";

    EXPECT_LT(millisecondsOf([&] {
                  manager->SetLogin(libraryLogin());
                  EXPECT_EQ(manager->GetStatus().attempts, 1u);
                  EXPECT_EQ(manager->GetFileVersion("app.exe", "WIN64"), "");
              }),
              2000)
        << "the window's calls waited for the worker";
    EXPECT_LT(millisecondsOf([&] { manager.reset(); }), 2000) << "the stop waited for the connect";
    // The interrupt of the stop is no failure of the library: nothing to log.
    EXPECT_EQ(log.lines(), QStringList());
}

// The worker's SELECT waits on the server for a table that an administrator has locked:
// the stop interrupts the read instead of waiting for the read time-out (30 s).
TEST_F(FileLibraryTest, StopEndsAReadThatALockedTableHoldsUp)
{
    testsupport::AdminSession locker(QStringLiteral("file_lib"));
    locker.exec(QStringLiteral("LOCK TABLES files WRITE"));
    LogLines log;
    auto manager = std::make_unique<TFileSerevrManager>(libraryLogin(),
                                                        TFileSerevrManager::Timing{}, log.sink());
    ASSERT_TRUE(eventually([&] {
        return admin.scalar(QStringLiteral("SELECT count(*) FROM information_schema.processlist "
                                           "WHERE info='SELECT * FROM files'")) == "1";
    }));
    EXPECT_LT(millisecondsOf([&] { manager.reset(); }), 2000) << "the stop waited for the read";
    EXPECT_EQ(log.lines(), QStringList());
    locker.exec(QStringLiteral("UNLOCK TABLES"));
}

// Without a stop, the time-outs end the worker's waits with the client library's reason;
// the failure is logged once, not once per attempt.
TEST_F(FileLibraryTest, TimeOutsEndTheWorkersWaitsOnAStalledServer)
{
    ASSERT_TRUE(library.upload(writeFile("app.exe", "1"), "WIN64", "v1", "", {}).ok);
    testsupport::SilentServer silent;
    testsupport::AdminSession locker(QStringLiteral("file_lib"));
    struct Case {
        const char* stall;
        db::ServerLogin login;
        bool lockTable;
    };
    const Case cases[] = {
        {"connect", silent.login(), false},
        {"read", libraryLogin(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stall);
        if (c.lockTable)
            locker.exec(QStringLiteral("LOCK TABLES files WRITE"));
        LogLines log;
        TFileSerevrManager manager(c.login,
                                   {.refreshIntervalMs = 3600000,
                                    .retrySleepMs = 10,
                                    .retryMaxSleepMs = 10,
                                    .connectTimeoutSeconds = 1,
                                    .readTimeoutSeconds = 1},
                                   log.sink());
        ASSERT_TRUE(eventually([&] { return manager.GetStatus().attempts >= 3; }));
        const TFileServerStatus status = manager.GetStatus();
        EXPECT_TRUE(status.lastFailure.isValid());
        EXPECT_FALSE(status.lastError.isEmpty());
        EXPECT_FALSE(status.lastError.contains(QStringLiteral("已被取消")))
            << status.lastError.toStdString();
        EXPECT_EQ(log.lines(),
                  QStringList{QStringLiteral("文件库：读取失败：") + status.lastError});
        EXPECT_EQ(manager.GetRefreshCount(), 0u);
        if (c.lockTable) {
            locker.exec(QStringLiteral("UNLOCK TABLES"));
            ASSERT_TRUE(eventually([&] { return manager.GetRefreshCount() == 1; }));
            EXPECT_EQ(manager.GetFileVersion("app.exe", "WIN64"), "v1");
        }
    }
}

// The server's longest wait for a table lock, for sessions that start in its lifetime.
class ServerLockWait {
public:
    ServerLockWait(testsupport::AdminSession& admin, int seconds)
        : m_admin(admin), m_saved(admin.scalar(QStringLiteral("SELECT @@GLOBAL.lock_wait_timeout")))
    {
        m_admin.exec(QStringLiteral("SET GLOBAL lock_wait_timeout=%1").arg(seconds));
    }
    ~ServerLockWait()
    {
        try {
            m_admin.exec(QStringLiteral("SET GLOBAL lock_wait_timeout=%1").arg(m_saved));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    ServerLockWait(const ServerLockWait&) = delete;
    ServerLockWait& operator=(const ServerLockWait&) = delete;

private:
    testsupport::AdminSession& m_admin;
    QString m_saved;
};

// Uploads and downloads have the same time-outs: a statement that the server holds up
// fails the transfer with the client's reason instead of holding the window's thread.
TEST_F(FileLibraryTest, TransfersEndWithTheReasonWhenTheServerHoldsThemUp)
{
    ASSERT_TRUE(library.upload(writeFile("app.exe", "1"), "WIN64", "v1", "", {}).ok);
    QDir().mkpath(dir.filePath("new"));
    QDir().mkpath(dir.filePath("out"));
    const QString source = writeFile("new/app.exe", "2");
    TFileSerevrManager manager(libraryLogin(),
                               {.refreshIntervalMs = 3600000, .readTimeoutSeconds = 1},
                               [](const QString&) {});
    ASSERT_TRUE(eventually([&] { return manager.GetRefreshCount() == 1; }));
    // Without the read time-out, the server ends the wait on the lock after 20 s: a
    // failure of this test, not a hang.
    const ServerLockWait lockWait(admin, 20);
    testsupport::AdminSession locker(QStringLiteral("file_lib"));
    locker.exec(QStringLiteral("LOCK TABLES files WRITE"));
    const std::pair<const char*, std::function<bool(QString&)>> transfers[] = {
        {"upload",
         [&](QString& error) { return manager.UploadFile(source, "WIN64", "v2", "", error); }},
        {"download",
         [&](QString& error) {
             return manager.DownloadFile(dir.filePath("out/app.exe"), "WIN64", error);
         }},
    };
    for (const auto& [name, transfer] : transfers) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(transfer(error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Lost connection to server")))
            << error.toStdString();
    }
    locker.exec(QStringLiteral("UNLOCK TABLES"));
    EXPECT_EQ(column("fversion", "app.exe", "WIN64"), "v1");
}

// The status and the log tell an administrator why the list is not read: the first
// failure of a run, again when its reason changes, the return, and the run's summary.
TEST_F(FileLibraryTest, LogHasEachNewReasonOnceAndTheStatusAtTheEnd)
{
    ASSERT_TRUE(library.upload(writeFile("app.exe", "1"), "WIN64", "v1", "", {}).ok);
    LogLines log;
    auto manager = std::make_unique<TFileSerevrManager>(
        std::nullopt,
        TFileSerevrManager::Timing{
            .refreshIntervalMs = 3600000, .retrySleepMs = 10, .retryMaxSleepMs = 10},
        log.sink());
    const auto failsWith = [&](const QString& start) {
        return eventually([&] {
            const TFileServerStatus status = manager->GetStatus();
            return status.lastError.startsWith(start) && status.attempts >= 3;
        });
    };
    ASSERT_TRUE(failsWith(QStringLiteral("没有设置文件库的连接")));
    const quint64 attempts = manager->GetAttemptCount();
    ASSERT_TRUE(eventually([&] { return manager->GetAttemptCount() >= attempts + 5; }));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("文件库：读取失败：没有设置文件库的连接")});
    EXPECT_FALSE(manager->GetStatus().lastSuccess.isValid());

    db::ServerLogin wrong = libraryLogin();
    wrong.password = QStringLiteral("not-the-password");
    manager->SetLogin(wrong);
    ASSERT_TRUE(failsWith(QStringLiteral("Access denied for user")));
    const TFileServerStatus refused = manager->GetStatus();
    ASSERT_TRUE(eventually([&] { return manager->GetAttemptCount() >= refused.attempts + 5; }));
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines()[1], QStringLiteral("文件库：读取失败：") + refused.lastError);

    manager->SetLogin(libraryLogin());
    ASSERT_TRUE(eventually([&] { return manager->GetRefreshCount() == 1; }));
    const TFileServerStatus back = manager->GetStatus();
    EXPECT_TRUE(back.lastSuccess.isValid());
    EXPECT_GE(back.lastSuccess, back.lastFailure);
    EXPECT_EQ(back.lastError, refused.lastError);  // kept after the return
    manager.reset();
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("文件库：读取恢复正常"));
    EXPECT_EQ(lines[3], FileServerStatusLine(back));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("；最近一次失败 ")) &&
                lines[3].contains(QStringLiteral("：Access denied for user")))
        << lines[3].toStdString();
}

// A library that cannot be read is asked again after 5 s, then after twice the last pause
// up to a minute; a read brings back the minute between refreshes, and the next failure
// starts again at 5 s. The log keeps one line per run of failures.
TEST_F(FileLibraryTest, RetriesBackOffFromFiveSecondsToAMinuteAndStartOverAfterARead)
{
    ASSERT_TRUE(library.upload(writeFile("app.exe", "1"), "WIN64", "v1", "", {}).ok);
    RecordedPauses pauses;
    LogLines log;
    TFileSerevrManager manager(std::nullopt, pauses.timing(), log.sink());
    pauses.allow(6);
    ASSERT_TRUE(pauses.heldAt(7));
    EXPECT_EQ(manager.GetAttemptCount(), 7u);
    EXPECT_EQ(manager.GetRefreshCount(), 0u);
    EXPECT_EQ(pauses.recorded(),
              (std::vector<qint64>{5000, 10000, 20000, 40000, 60000, 60000, 60000}));

    manager.SetLogin(libraryLogin());
    pauses.allow(7);
    ASSERT_TRUE(pauses.heldAt(8));
    EXPECT_EQ(manager.GetRefreshCount(), 1u);
    EXPECT_EQ(manager.GetFileVersion("app.exe", "WIN64"), "v1");
    // The refresh interval, counted from the start of the read.
    const qint64 afterRead = pauses.recorded().back();
    EXPECT_LE(afterRead, 60000);
    EXPECT_GT(afterRead, 30000);

    manager.SetLogin(std::nullopt);
    pauses.allow(10);
    ASSERT_TRUE(pauses.heldAt(11));
    const std::vector<qint64> all = pauses.recorded();
    EXPECT_EQ(std::vector<qint64>(all.begin() + 8, all.end()),
              (std::vector<qint64>{5000, 10000, 20000}));
    EXPECT_EQ(manager.GetAttemptCount(), 11u);
    const QString failure = QStringLiteral("文件库：读取失败：没有设置文件库的连接");
    EXPECT_EQ(log.lines(), (QStringList{failure, QStringLiteral("文件库：读取恢复正常"), failure}));
}

TEST(FileServerStatusLine, SaysWhenTheLibraryWasLastReadAndWhyItLastFailed)
{
    const QDateTime read(QDate(2026, 12, 16), QTime(10, 0, 0));
    const QDateTime failed(QDate(2026, 12, 16), QTime(10, 5, 0));
    const QString error = QStringLiteral("Can't connect to server on '127.0.0.1' (111)");
    struct Case {
        TFileServerStatus status;
        QString line;
    };
    const Case cases[] = {
        {{{}, {}, {}, 0},
         QStringLiteral("文件库：最近一次读取成功 无；最近一次失败 无；共尝试 0 次")},
        {{read, {}, {}, 1},
         QStringLiteral(
             "文件库：最近一次读取成功 2026-12-16 10:00:00；最近一次失败 无；共尝试 1 次")},
        {{{}, failed, error, 7},
         QStringLiteral("文件库：最近一次读取成功 无；最近一次失败 2026-12-16 10:05:00：Can't "
                        "connect to server on '127.0.0.1' (111)；共尝试 7 次")},
        {{read, failed, error, 9},
         QStringLiteral("文件库：最近一次读取成功 2026-12-16 10:00:00；最近一次失败 2026-12-16 "
                        "10:05:00：Can't connect to server on '127.0.0.1' (111)；共尝试 9 次")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileServerStatusLine(c.status), c.line);
}

// A library server that goes down and comes back: the status shows the client's reason
// while it is down, the list stays, and the list is read again once it is back.
TEST_F(FileLibraryTest, StatusFollowsALibraryServerThatStopsAndStartsAgain)
{
    ASSERT_TRUE(library.upload(writeFile("app.exe", "1"), "WIN64", "v1", "", {}).ok);
    LogLines log;
    TFileSerevrManager manager(
        libraryLogin(), {.refreshIntervalMs = 100, .retrySleepMs = 10, .retryMaxSleepMs = 10},
        log.sink());
    ASSERT_TRUE(eventually([&] { return manager.GetRefreshCount() > 0; }));
    const QDateTime firstRead = manager.GetStatus().lastSuccess;
    ASSERT_TRUE(firstRead.isValid());
    TFileServerStatus down;
    {
        testsupport::StoppedTestServer stopped;
        ASSERT_TRUE(eventually([&] {
            return manager.GetStatus().lastError.startsWith(
                QStringLiteral("Can't connect to server on '127.0.0.1'"));
        })) << manager.GetStatus().lastError.toStdString();
        down = manager.GetStatus();
        EXPECT_GE(down.lastFailure, down.lastSuccess);
        EXPECT_GE(down.lastSuccess, firstRead);
        EXPECT_EQ(manager.GetFileVersion("app.exe", "WIN64"), "v1");  // the list stays
        stopped.start();
    }
    admin.connection().close();  // its session ended with the server: a new one for TearDown
    ASSERT_TRUE(library.upload(writeFile("app.exe", "2"), "WIN64", "v2", "", {}).ok);
    ASSERT_TRUE(eventually([&] { return manager.GetFileVersion("app.exe", "WIN64") == "v2"; }));
    const TFileServerStatus back = manager.GetStatus();
    EXPECT_GT(back.lastSuccess, back.lastFailure);
    EXPECT_GE(back.lastFailure, down.lastFailure);
    const QStringList lines = log.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("文件库：读取失败：") + down.lastError))
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("文件库：读取恢复正常"));
}

TEST(FileServerInstance, TheFirstManagerIsTheRunsInstanceWhileItLives)
{
    EXPECT_EQ(FileServerManager(), nullptr);
    {
        TFileSerevrManager first(std::nullopt);
        TFileSerevrManager second(std::nullopt);
        EXPECT_EQ(FileServerManager(), &first);
    }
    EXPECT_EQ(FileServerManager(), nullptr);
}

}  // namespace
