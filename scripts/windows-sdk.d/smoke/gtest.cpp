/*
 * Checks that GoogleTest, GoogleMock matchers and a std::thread work together in one program.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(WinSdk, GoogleTestRuns) {
    std::string seen;
    std::thread worker([&seen] { seen = "线程"; });
    worker.join();
    EXPECT_THAT(seen, ::testing::StrEq("线程"));
}
