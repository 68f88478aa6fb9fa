#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/app_config.h"

using tessavo::TAppConfig;

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
}  // namespace

TEST(TAppConfig, FirstRunStartsEmptyAndWritesOneLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    {
        TAppConfig cfg(path, false);
        EXPECT_EQ(cfg.GetValue(QStringLiteral("断线记录表列顺序")), QString());
        cfg.SetValue(QStringLiteral("断线记录表列顺序"), QStringLiteral("0,1,2,3,4,5,6,7,8"));
        EXPECT_FALSE(QFile::exists(path));  // written at release only
    }
    EXPECT_EQ(readAll(path), QByteArray("断线记录表列顺序=0,1,2,3,4,5,6,7,8\r\n"));
}

TEST(TAppConfig, HandEditedFileIsReadAsItStandsAndWrittenSorted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    writeAll(path, "zeta=1\nAlpha=2\r\nno equals sign\nalpha=3\nbeta=\n");
    {
        TAppConfig cfg(path, false);
        EXPECT_EQ(cfg.GetValue(QStringLiteral("ALPHA")), QStringLiteral("2"));  // first one counts
        EXPECT_EQ(cfg.GetValue(QStringLiteral("beta")), QString());
        EXPECT_EQ(cfg.lines().size(), 5);
        cfg.SetValue(QStringLiteral("zeta"), QString());  // replaced in place, ends with "="
        EXPECT_EQ(cfg.lines()[0], QStringLiteral("zeta="));
    }
    EXPECT_EQ(readAll(path),
              QByteArray("Alpha=2\r\nalpha=3\r\nbeta=\r\nno equals sign\r\nzeta=\r\n"));
}

TEST(TAppConfig, NothingChangedWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    writeAll(path, "b=1\na=2\n");
    {
        TAppConfig cfg(path, false);
    }
    EXPECT_EQ(readAll(path), QByteArray("b=1\na=2\n"));
}

TEST(TAppConfig, UnwritableFileIsSwallowedAndRetried)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/Tessavo.cfg");  // folder missing: writing fails
    TAppConfig cfg(path, false);
    cfg.SetValue(QStringLiteral("a"), QStringLiteral("1"));
    cfg.flush();
    EXPECT_TRUE(cfg.isModified());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
    cfg.flush();
    EXPECT_FALSE(cfg.isModified());
    EXPECT_EQ(readAll(path), QByteArray("a=1\r\n"));
}
