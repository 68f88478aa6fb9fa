// main() of the widget tests: the program's own application object (so that errors
// escaping a handler reach the same error box), offscreen, and no box without a test
// prepared for it.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "app/application.h"
#include "core/app_paths.h"
#include "support/scripted_prompter.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tessavo::Application app(argc, argv);
    tessavo::initAppIdentity();
    QStandardPaths::setTestModeEnabled(true);
    // A box that a test did not prepare for fails it (and never waits for a click).
    tessavo::ui::setPrompter(std::make_unique<tessavo::testsupport::StrictPrompter>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
