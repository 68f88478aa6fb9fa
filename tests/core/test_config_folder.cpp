/*
 * Checks where the program keeps its configuration and its temporary files, by pointing the
 * environment at known places and comparing the resulting paths.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/app_paths.h"
#include "db/data_module.h"

TEST(ConfigFolder, IsTheProgramsOwnDataFolderAndHoldsNoClientLibraryFolder)
{
    // Qt keeps referring to argc and argv, so they are declared before the application object and
    // outlive it.
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    tessavo::initAppIdentity();
#ifdef _WIN32
    // The local application-data folder, in its test-mode place.
    QStandardPaths::setTestModeEnabled(true);
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The test-mode place is the same on each run, and a leftover folder would satisfy the
    // existence check below.
    QDir(QDir(home).filePath(QStringLiteral("Quenlor"))).removeRecursively();
#else
    QTemporaryDir dir;
    const QString home = dir.path();
    qputenv("XDG_DATA_HOME", home.toUtf8());
#endif
    const QString expected = QDir(home).filePath(QStringLiteral("Quenlor/Tessavo/"));
    {
        // The home holds no such folder beforehand, so its existence afterwards shows that the
        // program's code made it.
        tessavo::db::TfmDM dm;
    }
    EXPECT_EQ(QDir::fromNativeSeparators(tessavo::configFolder()), expected);
    EXPECT_TRUE(QDir(expected).exists());
    // The system's client library is used: nothing is made for a bundled one.
    EXPECT_FALSE(QFileInfo::exists(expected + QStringLiteral("dblib")));
#ifdef _WIN32
    QStandardPaths::setTestModeEnabled(false);
#endif
}

TEST(TempFolder, FollowsTempThenTmpThenAPrivateFolder)
{
    // The folder ends in the system's separator.
    const QChar sep = QDir::separator();
    qputenv("TEMP", "/tmp/a");
    qputenv("TMP", "/tmp/b");
    EXPECT_EQ(tessavo::tempFolder(), QStringLiteral("/tmp/a") + sep);
    // Unsetting one variable at a time shows the order: TMP counts only once TEMP is gone.
    qunsetenv("TEMP");
    EXPECT_EQ(tessavo::tempFolder(), QStringLiteral("/tmp/b") + sep);
    qunsetenv("TMP");
    const QString own = tessavo::tempFolder();
    EXPECT_TRUE(own.endsWith(sep));
    EXPECT_NE(own, QStringLiteral("/tmp/"));
    // The trailing separator is cut off so that the path names the folder itself.
    const QFileInfo info(own.chopped(1));
    EXPECT_TRUE(info.isDir());
#ifndef _WIN32  // POSIX modes; Windows files take their folder's access rules
    // Write access for group or others would let other accounts put files into the fallback
    // folder.
    EXPECT_FALSE(info.permission(QFileDevice::WriteOther) ||
                 info.permission(QFileDevice::WriteGroup));
#endif
}
