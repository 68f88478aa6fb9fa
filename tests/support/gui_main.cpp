// main() of the widget tests: the program's own application object (so that errors
// escaping a handler reach the same error box), offscreen.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "core/app_paths.h"
#include "app/application.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tessavo::Application app(argc, argv);
    tessavo::initAppIdentity();
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
