#include <gtest/gtest.h>

#include "core/app_paths.h"

using tessavo::hasOption;

TEST(Options, FollowTheCommandLineRules)
{
    struct Case {
        QStringList args;
        const char* name;
        bool expected;
    };
    const Case cases[] = {
        {{"prog"}, "admin", false},
        {{"prog", "-admin"}, "admin", true},
        {{"prog", "--admin"}, "admin", true},
        {{"prog", "--admin=yes"}, "admin", true},
        {{"prog", "-admin=yes"}, "admin", false},  // after one hyphen the rest is the name
        {{"prog", "-ADMIN"}, "admin", false},      // case-sensitive
        {{"prog", "--Admin"}, "admin", false},
        {{"prog", "admin"}, "admin", false},  // no hyphen: not an option
        {{"prog", "---admin"}, "admin", false},
        {{"-admin"}, "admin", false},  // the program's own name is not looked at
        {{"prog", "x", "--upgrade"}, "upgrade", true},
        {{"prog", "--upgrade"}, "admin", false},
        {{"prog", "--"}, "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasOption(c.args, QString::fromLatin1(c.name)), c.expected)
            << c.args.join(' ').toStdString() << " / " << c.name;
}
