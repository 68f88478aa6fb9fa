/*
 * Drives TAppLogger against real files in temporary folders and compares what is read back from
 * disk with the expected text. A logger is built from a path and a flag for the marked line form;
 * Info and Debug take single messages and finish adds the end-of-run line. Several tests put text
 * or a missing folder in place first, since the logger has to carry on from what it finds. The
 * last test goes through the process-wide AppLog() and looks for the closing line after
 * releaseAppLog().
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "core/app_logger.h"
#include "core/app_paths.h"

using tessavo::TAppLogger;

namespace {
// Opened without the Text flag, so \r\n arrives unchanged on Windows too. A file that cannot be
// opened reads as empty, which makes the callers' content checks fail.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(TAppLogger, TrimDropsWholeLinesFromTheFront)
{
    struct Case {
        QString content;
        qsizetype limit;
        QString expected;
    };
    // The three-line text has 13 characters. Limit 8 keeps exactly the last two lines; at limit 4
    // the cut falls between \r and \n, so the stray \n goes too and ccc remains.
    const Case cases[] = {
        {"aaa\r\nbbb\r\nccc", 100, "aaa\r\nbbb\r\nccc"},
        {"aaa\r\nbbb\r\nccc", 8, "bbb\r\nccc"},
        {"aaa\r\nbbb\r\nccc", 4, "ccc"},
        {"aaa\r\nbbb\r\nccc", 2, "cc"},  // a single line longer than the limit is cut
        {"abcdefgh", 3, "fgh"},
        {"aaa\r\nbbb", 5, "bbb"},
    };
    for (const Case& c : cases) {
        QString s = c.content;
        TAppLogger::trim(s, c.limit);
        EXPECT_EQ(s, c.expected) << c.content.toStdString() << " / " << c.limit;
    }
}

TEST(TAppLogger, InfoLinesAreStampedAndMarkedWhenUpgrading)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tessavo.log");
    {
        TAppLogger log(path, false);
        // Debug alone must not create the file here, so the check has to come before the first
        // Info.
        log.Debug(QStringLiteral("DATABASE > newcrm: [Execute] SELECT 1"));
        EXPECT_FALSE(QFile::exists(path));
        log.Info(QStringLiteral("第一"));
    }
    {
        // The second logger adds to the text of the first, and its true flag puts the * before the
        // timestamp.
        TAppLogger log(path, true);
        log.finish(QStringLiteral("/opt/tessavo/tessavo"));
    }
    const QString text = QString::fromUtf8(readAll(path));
    const QRegularExpression re(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] 第一\r\n"
                       "\\*\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] "
                       "<<<程序结束运行 /opt/tessavo/tessavo$"));
    EXPECT_TRUE(re.match(text).hasMatch()) << text.toStdString();
}

TEST(TAppLogger, GrowingPastTheLimitKeepsTheNewestWholeLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.log");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray line(999, 'x');
    // 262 lines of 1001 bytes and a last one of 999 without a break make 263261 bytes, all ASCII,
    // so as many characters.
    for (int i = 0; i < 263; ++i)
        f.write(line + (i < 262 ? "\r\n" : ""));
    f.close();
    TAppLogger log(path, false);
    log.Info(QStringLiteral("newest"));
    const QString text = QString::fromUtf8(readAll(path));
    EXPECT_LE(text.size(), TAppLogger::kMaxChars);
    EXPECT_TRUE(text.endsWith(QStringLiteral("[INFO] newest")));
    // A cut inside a line would leave fewer than 999 x before the first break.
    EXPECT_TRUE(text.startsWith(QString(999, QLatin1Char('x')) + QStringLiteral("\r\n")));
}

TEST(TAppLogger, UnwritableFileDoesNotDisturbTheCaller)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/sub.log");
    TAppLogger log(path, false);
    EXPECT_NO_THROW(log.Info(QStringLiteral("a")));
    // With the folder in place the next write must bring a along with b, so a failed write may not
    // lose its line.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("missing")));
    log.Info(QStringLiteral("b"));  // everything is written again
    const QString text = QString::fromUtf8(readAll(path));
    EXPECT_TRUE(text.contains(QStringLiteral("[INFO] a\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("[INFO] b")));
}

// See the configuration file's test: no temporary file fits beside a 255-character name.
TEST(TAppLogger, IsWrittenInPlaceWhenNoTemporaryFileCanBeMadeBesideIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString(251, QLatin1Char('l')) + QStringLiteral(".log"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier run");
    }
    TAppLogger log(path, false);
    log.finish(QStringLiteral("/opt/tessavo"));
    const QString text = QString::fromUtf8(readAll(path));
    // The old text ended without a line break, so the logger has to supply one.
    EXPECT_TRUE(text.startsWith(QStringLiteral("earlier run\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" [INFO] <<<程序结束运行 /opt/tessavo")))
        << text.toStdString();
}

// The process's logger is first used from several threads at once (a comparison and the
// file library's worker log from their own): all of them get the one logger, and every
// line reaches its file before the end-of-run line.
TEST(AppLog, FirstUseFromManyThreadsMakesOneLoggerThatKeepsEveryLine)
{
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    tessavo::initAppIdentity();
    constexpr int threads = 8;
    // Sized beforehand, so each thread writes its own element and no lock is needed.
    std::vector<const TAppLogger*> seen(threads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([i, &seen, &go] {
            // Holds the threads back until all are created; otherwise an early one could make the
            // logger before the others start.
            while (!go.load())
                std::this_thread::yield();
            TAppLogger& log = tessavo::AppLog();
            seen[i] = &log;
            log.Info(QStringLiteral("line %1").arg(i));
        });
    go = true;
    for (std::thread& t : workers)
        t.join();
    // The path and the pointer comparisons are taken while the logger still exists.
    const QString path = tessavo::AppLog().fileName();
    for (const TAppLogger* logger : seen)
        EXPECT_EQ(logger, &tessavo::AppLog());
    tessavo::releaseAppLog();
    const QString text = QString::fromUtf8(readAll(path));
    // The \r\n requires something after each message; for the last of them that is the end-of-run
    // line.
    for (int i = 0; i < threads; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("[INFO] line %1\r\n").arg(i)))
            << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<<<程序结束运行"))) << text.toStdString();
    qputenv("XDG_DATA_HOME", savedHome);
}
