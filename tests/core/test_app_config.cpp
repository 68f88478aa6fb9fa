#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "core/app_config.h"
#include "core/error.h"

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

TEST(TAppConfig, AValueSetSurvivesALaterLineOfTheSameName)
{
    // Only the first line of a name counts; sorting must not put a later one before it.
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    writeAll(path, "B=old\r\nx\r\nb=\r\na=1\r\n");
    {
        TAppConfig config(path, false);
        EXPECT_EQ(config.GetValue("b"), "old");
        config.SetValue("b", "3,1,0");
    }
    EXPECT_EQ(readAll(path), QByteArray("a=1\r\nb=3,1,0\r\nb=\r\nx\r\n"));
    EXPECT_EQ(TAppConfig(path, false).GetValue("b"), "3,1,0");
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

TEST(TAppConfig, AFileThatCannotBeReadStopsWithItsNameAndTheReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    std::vector<Case> cases{{"a folder of that name", [&] { QDir().mkpath(path); }}};
#ifndef _WIN32             // on Windows QFile::setPermissions cannot keep the owner from reading
    if (::geteuid() != 0)  // root reads every file
        cases.push_back({"no permission", [&] {
                             writeAll(path, "a=1\n");
                             QFile::setPermissions(path, QFileDevice::Permissions{});
                         }});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path).removeRecursively();
        QFile::remove(path);
        c.prepare();
        try {
            TAppConfig cfg(path, false);
            ADD_FAILURE() << "read";
        } catch (const tessavo::Error& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
            EXPECT_GT(e.message().size(), path.size() + 10) << "no reason given";
        }
    }
}

// NAME_MAX is 255: beside a file with a name of that length no temporary file can be
// made, which is how a folder that is not writable while the file is behaves (root
// writes into every folder, so the name stands in for the permission).
TEST(TAppConfig, IsWrittenInPlaceWhenNoTemporaryFileCanBeMadeBesideIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString(251, QLatin1Char('c')) + QStringLiteral(".cfg"));
    writeAll(path, "old=1\n");
    {
        TAppConfig cfg(path, false);
        cfg.SetValue(QStringLiteral("new"), QStringLiteral("2"));
        cfg.flush();
        EXPECT_FALSE(cfg.isModified());
    }
    EXPECT_EQ(readAll(path), QByteArray("new=2\r\nold=1\r\n"));
}
