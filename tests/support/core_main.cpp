// main() of the tests of the lower layers that need an event loop (queued signals, timers):
// a QCoreApplication, no widgets and nothing of the frame.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
