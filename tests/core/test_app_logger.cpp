#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/app_logger.h"

using tessavo::TAppLogger;

namespace {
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
        log.Debug(QStringLiteral("DATABASE > newcrm: [Execute] SELECT 1"));
        EXPECT_FALSE(QFile::exists(path));
        log.Info(QStringLiteral("第一"));
    }
    {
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
    for (int i = 0; i < 263; ++i)
        f.write(line + (i < 262 ? "\r\n" : ""));
    f.close();
    TAppLogger log(path, false);
    log.Info(QStringLiteral("newest"));
    const QString text = QString::fromUtf8(readAll(path));
    EXPECT_LE(text.size(), TAppLogger::kMaxChars);
    EXPECT_TRUE(text.endsWith(QStringLiteral("[INFO] newest")));
    EXPECT_TRUE(text.startsWith(QString(999, QLatin1Char('x')) + QStringLiteral("\r\n")));
}

TEST(TAppLogger, UnwritableFileDoesNotDisturbTheCaller)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/sub.log");
    TAppLogger log(path, false);
    EXPECT_NO_THROW(log.Info(QStringLiteral("a")));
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
    EXPECT_TRUE(text.startsWith(QStringLiteral("earlier run\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" [INFO] <<<程序结束运行 /opt/tessavo")))
        << text.toStdString();
}
