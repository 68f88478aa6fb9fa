#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/app_paths.h"
#include "db/data_module.h"

TEST(ConfigFolder, IsCreatedWithTheClientLibraryFolderByTheDataModule)
{
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    tessavo::initAppIdentity();
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const QString expected = QDir(home.path()).filePath(QStringLiteral("Quenlor/Tessavo/"));
    {
        tessavo::db::TfmDM dm;
        EXPECT_TRUE(QDir(expected + QStringLiteral("dblib/mysql")).exists());
    }
    EXPECT_EQ(QDir::fromNativeSeparators(tessavo::configFolder()), expected);
}

TEST(TempFolder, FollowsTempThenTmpThenAPrivateFolder)
{
    qputenv("TEMP", "/tmp/a");
    qputenv("TMP", "/tmp/b");
    EXPECT_EQ(tessavo::tempFolder(), QStringLiteral("/tmp/a/"));
    qunsetenv("TEMP");
    EXPECT_EQ(tessavo::tempFolder(), QStringLiteral("/tmp/b/"));
    qunsetenv("TMP");
    const QString own = tessavo::tempFolder();
    EXPECT_TRUE(own.endsWith(QLatin1Char('/')));
    EXPECT_NE(own, QStringLiteral("/tmp/"));
    const QFileInfo info(own.chopped(1));
    EXPECT_TRUE(info.isDir());
    EXPECT_FALSE(info.permission(QFileDevice::WriteOther) ||
                 info.permission(QFileDevice::WriteGroup));
}
