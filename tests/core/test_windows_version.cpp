// The oldest Windows the program starts on (Qt 6.4: Windows 10 version 1809).
#include <gtest/gtest.h>

#include <QString>
#include <iostream>

#include "core/windows_version.h"

using namespace tessavo;

TEST(WindowsVersion, Windows10Version1809AndLaterOnly)
{
    const struct {
        const char* name;
        WindowsVersion version;
        bool supported;
    } cases[] = {
        {"Windows 7 SP1", {6, 1, 7601}, false},      {"Windows 8.1", {6, 3, 9600}, false},
        {"Windows 10 1507", {10, 0, 10240}, false},  {"Windows 10 1803", {10, 0, 17134}, false},
        {"Windows 10 1809", {10, 0, 17763}, true},   {"Windows 10 22H2", {10, 0, 19045}, true},
        {"Windows 11 23H2", {10, 0, 22631}, true},   {"a later 10.x", {10, 1, 0}, true},
        {"a later major version", {11, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSupportedWindows(c.version), c.supported);
    }
    EXPECT_EQ(QString::fromStdWString(unsupportedWindowsMessage({6, 1, 7601})),
              QStringLiteral("Tessavo 需要 Windows 10 版本 1809 或更高版本。\n\n"
                             "这台电脑的 Windows 版本是 6.1.7601。"));
}

// The version is the system's own (wine reports the Windows its prefix imitates, and is
// let through whatever that is).
TEST(WindowsVersion, TheRunningSystemsVersionIsRead)
{
    WindowsVersion version;
#ifdef _WIN32
    ASSERT_TRUE(runningWindowsVersion(&version));
    std::cout << "running on Windows " << version.major << "." << version.minor << "."
              << version.build << (runningUnderWine() ? " (wine)" : "") << std::endl;
    EXPECT_GE(version.major, 6u);
    EXPECT_GT(version.build, 0u);
    // Under wine (whatever Windows it imitates) and on a supported Windows the program
    // starts; the message box is never reached here.
    if (runningUnderWine() || isSupportedWindows(version))
        EXPECT_TRUE(checkSupportedWindows());
#else
    EXPECT_FALSE(runningWindowsVersion(&version));
    EXPECT_FALSE(runningUnderWine());
    EXPECT_TRUE(checkSupportedWindows());
#endif
}
