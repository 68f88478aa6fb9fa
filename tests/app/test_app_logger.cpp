/*
 * Checks the log on two levels: the trimming of a text by itself, and loggers that write real
 * files in temporary folders. Lines are separated by CR LF with none after the newest, so the
 * first and last characters of a file show whether whole lines were kept.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/app_logger.h"

using tessavo::AppLogger;

namespace {
QByteArray readAll(const QString& path)
{
    // A file that cannot be opened reads as empty, so a log that was never written fails the
    // caller's content check.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(AppLogger, TrimDropsWholeLinesFromTheFront)
{
    struct Case {
        QString content;
        qsizetype limit;
        QString expected;
    };
    // With limit 8 the last 8 characters are exactly "bbb\r\nccc" and stay. With limit 4 they are
    // "\nccc", and the rest of the broken line end goes too, leaving "ccc".
    const Case cases[] = {
        {"aaa\r\nbbb\r\nccc", 100, "aaa\r\nbbb\r\nccc"},
        {"aaa\r\nbbb\r\nccc", 8, "bbb\r\nccc"},
        {"aaa\r\nbbb\r\nccc", 4, "ccc"},
        {"aaa\r\nbbb\r\nccc", 2, "cc"},       // a single line longer than the limit is cut
        {"abcdefgh", 3, "fgh"},
        {"aaa\r\nbbb", 5, "bbb"},
    };
    for (const Case& c : cases) {
        QString s = c.content;
        AppLogger::trim(s, c.limit);
        EXPECT_EQ(s, c.expected) << c.content.toStdString() << " / " << c.limit;
    }
}

TEST(AppLogger, InfoLinesAreStampedAndMarkedWhenUpgrading)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tessavo.log");
    {
        AppLogger log(path, false);
        log.debug(QStringLiteral("DATABASE > newcrm: [Execute] SELECT 1"));
        EXPECT_FALSE(QFile::exists(path));
        log.info(QStringLiteral("第一"));
    }
    {
        AppLogger log(path, true);
        log.finish(QStringLiteral("/opt/tessavo/tessavo"));
    }
    const QString text = QString::fromUtf8(readAll(path));
    // Without the multiline option "^" matches only at the start of the text, so a debug line
    // written ahead of the first entry would fail here.
    const QRegularExpression re(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] 第一\r\n"
        "\\*\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[INFO\\] <<<程序结束运行 /opt/tessavo/tessavo$"));
    EXPECT_TRUE(re.match(text).hasMatch()) << text.toStdString();
}

TEST(AppLogger, GrowingPastTheLimitKeepsTheNewestWholeLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.log");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray line(999, 'x');
    // The file starts with 263 * 999 + 262 * 2 = 263261 characters, and its last line has no line
    // end, as the logger leaves it.
    for (int i = 0; i < 263; ++i)
        f.write(line + (i < 262 ? "\r\n" : ""));
    f.close();
    AppLogger log(path, false);
    log.info(QStringLiteral("newest"));
    const QString text = QString::fromUtf8(readAll(path));
    EXPECT_LE(text.size(), AppLogger::kMaxChars);
    EXPECT_TRUE(text.endsWith(QStringLiteral("[INFO] newest")));
    // A cut inside a line would leave fewer than 999 characters before the first line end.
    EXPECT_TRUE(text.startsWith(QString(999, QLatin1Char('x')) + QStringLiteral("\r\n")));
}

TEST(AppLogger, UnwritableFileDoesNotDisturbTheCaller)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/sub.log");
    AppLogger log(path, false);
    // The folder does not exist yet, so this line cannot reach the disk; the logger has to keep it
    // for the next write.
    EXPECT_NO_THROW(log.info(QStringLiteral("a")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("missing")));
    log.info(QStringLiteral("b"));  // everything is written again
    const QString text = QString::fromUtf8(readAll(path));
    EXPECT_TRUE(text.contains(QStringLiteral("[INFO] a\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("[INFO] b")));
}
