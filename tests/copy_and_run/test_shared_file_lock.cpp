#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "core/shared_file_lock.h"

namespace {

// What the replacer asks: may the file be taken exclusively right now?
bool exclusivelyFree(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

class SharedFileLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        QFile f(FFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QTemporaryDir FDir;
    QString FFile = FDir.filePath(QStringLiteral("tessavo"));
};

TEST_F(SharedFileLockTest, HoldsTheFileUntilReleased)
{
    {
        const auto lock = tessavo::holdSharedLock(FFile);
        EXPECT_TRUE(lock.isHeld());
        EXPECT_FALSE(exclusivelyFree(FFile));
        // Other running copies share it.
        const auto second = tessavo::holdSharedLock(FFile);
        EXPECT_TRUE(second.isHeld());
    }
    EXPECT_TRUE(exclusivelyFree(FFile));
}

TEST_F(SharedFileLockTest, MovingHandsTheLockOver)
{
    auto first = tessavo::holdSharedLock(FFile);
    tessavo::SharedFileLock kept = std::move(first);
    EXPECT_FALSE(first.isHeld());
    EXPECT_TRUE(kept.isHeld());
    EXPECT_FALSE(exclusivelyFree(FFile));
    kept = tessavo::SharedFileLock();
    EXPECT_FALSE(kept.isHeld());
    EXPECT_TRUE(exclusivelyFree(FFile));
}

// Anyone who can read the file can hold it exclusively for as long as they like: the
// lock is then given up after a short try, and never waited for.
TEST_F(SharedFileLockTest, AnExclusiveHolderIsNotWaitedFor)
{
    const int other = ::open(QFile::encodeName(FFile).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::atomic<int> held{-1};  // -1 while the taker still tries
    std::thread taker([&] { held = tessavo::holdSharedLock(FFile).isHeld() ? 1 : 0; });
    for (int i = 0; i < 200 && held.load() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int outcome = held.load();
    ::close(other);  // lets a blocking taker go, so that the thread can be joined
    taker.join();
    EXPECT_NE(outcome, -1) << "still waiting for the exclusive holder after 10 s";
    EXPECT_EQ(outcome, 0);
}

// A replacer's exclusive lock lasts an instant: the shared lock is had once it is gone.
TEST_F(SharedFileLockTest, AnInstantExclusiveHoldIsWaitedOut)
{
    const int other = ::open(QFile::encodeName(FFile).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::thread releaser([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(other);
    });
    EXPECT_TRUE(tessavo::holdSharedLock(FFile).isHeld());
    releaser.join();
}

TEST_F(SharedFileLockTest, AMissingFileHoldsNothing)
{
    EXPECT_FALSE(tessavo::holdSharedLock(FDir.filePath(QStringLiteral("absent"))).isHeld());
}

}  // namespace
