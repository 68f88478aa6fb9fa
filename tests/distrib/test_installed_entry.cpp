// The entry in Apps & Features after a self-upgrade: which folder is the installed one, and
// what the program writes there. The registry itself is checked in
// scripts/test-windows-program.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "distrib/installed_entry.h"

using namespace tessavo::distrib;

namespace {

// Spelled with backslashes and mixed case on purpose: the tests pair it with forward slashes or
// other casing, so a plain string comparison would fail them.
const QString kFolder = QStringLiteral("C:\\Users\\qc\\AppData\\Local\\Programs\\Tessavo");
const QString kOld = QStringLiteral("2024-05-01 08:00:00");
const QString kNew = QStringLiteral("2024-06-02 09:30:15");

// Stands in for measuring the folder, so kFolder need not exist on the test machine. The one byte
// over 3 MiB makes the rounding visible.
qint64 fixedSize(const QString&)
{
    return 3 * 1024 * 1024 + 1;
}

TEST(InstalledEntry, FoldersCompareAsWindowsComparesThem)
{
    const QString program = QStringLiteral("c:/users/QC/AppData/Local/Programs/Tessavo");
    EXPECT_TRUE(sameWindowsFolder(kFolder, program));
    // One trailing separator, of either kind and on either side, makes no difference.
    EXPECT_TRUE(sameWindowsFolder(kFolder + QStringLiteral("\\"), program));
    EXPECT_TRUE(sameWindowsFolder(kFolder, program + QStringLiteral("/")));
    EXPECT_TRUE(
        sameWindowsFolder(QStringLiteral("C:\\质检\\Tessavo"), QStringLiteral("C:/质检/Tessavo")));
    // A drive root keeps its separator as part of the path, yet must still match across slash and
    // case.
    EXPECT_TRUE(sameWindowsFolder(QStringLiteral("C:\\"), QStringLiteral("c:/")));
    // A shared beginning is not enough: neither a sibling with a longer name nor the parent folder
    // matches.
    EXPECT_FALSE(sameWindowsFolder(kFolder, program + QStringLiteral("2")));
    EXPECT_FALSE(sameWindowsFolder(kFolder, QStringLiteral("C:/Users/qc/AppData/Local/Programs")));
    // Two empty paths are not the same folder, so an entry that names no folder cannot match a
    // program whose folder is unknown.
    EXPECT_FALSE(sameWindowsFolder(QString(), QString()));
    EXPECT_FALSE(sameWindowsFolder(QString(), program));
}

TEST(InstalledEntry, TheInstalledProgramOfAnotherBuildWritesItsStampAndSize)
{
    const auto update = installedEntryUpdate(
        {kFolder, kOld}, QStringLiteral("C:/Users/qc/AppData/Local/Programs/Tessavo"), kNew,
        fixedSize);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->displayVersion, kNew);
    // 3 * 1024 * 1024 + 1 bytes are 3072 KiB and one byte, which rounds up to 3073.
    EXPECT_EQ(update->estimatedSizeKb, 3u * 1024u + 1u);
}

TEST(InstalledEntry, AMissingVersionIsWrittenToo)
{
    // An empty version differs from the program's stamp, so it counts as another build.
    EXPECT_TRUE(installedEntryUpdate({kFolder, QString()}, kFolder, kNew, fixedSize).has_value());
}

TEST(InstalledEntry, NothingIsWrittenWhenTheEntryAlreadyNamesThisBuild)
{
    bool sized = false;
    // The callback records that it ran, since its result alone could not show a needless walk
    // through the folder.
    const auto update = installedEntryUpdate({kFolder, kNew}, kFolder, kNew, [&](const QString&) {
        sized = true;
        return qint64(1);
    });
    EXPECT_FALSE(update.has_value());
    EXPECT_FALSE(sized) << "the folder is measured only when the entry changes";
}

TEST(InstalledEntry, AProgramOutsideTheInstalledFolderLeavesTheEntryAlone)
{
    // A copy in Downloads, the zip unpacked elsewhere, a second installation that another
    // install moved the entry away from.
    EXPECT_FALSE(installedEntryUpdate({kFolder, kOld},
                                      QStringLiteral("C:/Users/qc/Downloads/Tessavo"), kNew,
                                      fixedSize)
                     .has_value());
    EXPECT_FALSE(installedEntryUpdate({QString(), kOld}, kFolder, kNew, fixedSize).has_value());
    // A program without a stamp of its own has nothing to write, even in the right folder.
    EXPECT_FALSE(installedEntryUpdate({kFolder, kOld}, kFolder, QString(), fixedSize).has_value());
}

TEST(InstalledEntry, TheSizeCountsEveryFileBelowTheFolderInWholeKibibytesRoundedUp)
{
    EXPECT_EQ(estimatedSizeKb(0), 0u);
    EXPECT_EQ(estimatedSizeKb(1), 1u);
    EXPECT_EQ(estimatedSizeKb(1024), 1u);
    EXPECT_EQ(estimatedSizeKb(1025), 2u);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("platforms")));
    // A failed ASSERT leaves only this lambda, not the test; the byte totals below would then fail
    // as well.
    const auto write = [&](const QString& name, qint64 bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(bytes, 'x')), bytes);
    };
    write(QStringLiteral("Tessavo.exe"), 5000);
    write(QStringLiteral("Uninstall.exe"), 2000);
    // Lies in a subfolder, so a count of the top level alone would give 7000.
    write(QStringLiteral("platforms/qwindows.dll"), 100);
    EXPECT_EQ(folderBytes(dir.path()), 7100);
    // The sum is rounded once: 7100 / 1024 is about 6.9, hence 7. Rounding each file first would
    // give 5 + 2 + 1 = 8.
    EXPECT_EQ(estimatedSizeKb(folderBytes(dir.path())), 7u);
}

TEST(InstalledEntry, OutsideWindowsTheStartDoesNothing)
{
#ifndef _WIN32
    // No registry: the call returns without touching anything.
    updateInstalledEntry(kFolder, kNew);
    SUCCEED();
#else
    GTEST_SKIP() << "the registry is checked by scripts/test-windows-program";
#endif
}

}  // namespace
