#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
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

TEST_F(SharedFileLockTest, AMissingFileHoldsNothing)
{
    EXPECT_FALSE(tessavo::holdSharedLock(FDir.filePath(QStringLiteral("absent"))).isHeld());
}

}  // namespace
