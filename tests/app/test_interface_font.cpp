// The interface font of the Windows build: the first installed of the preferred families.
#include <gtest/gtest.h>

#include <QSet>

#include "app/interface_font.h"
#include "support/qt_printers.h"

using tessavo::firstInstalledFamily;
using tessavo::windowsInterfaceFamilies;

TEST(InterfaceFont, TheFirstInstalledOfThePreferredFamiliesIsTaken)
{
    struct Case {
        QStringList installed;
        QString expected;
    };
    const std::vector<Case> cases{
        {{"Segoe UI", "Microsoft YaHei UI", "Microsoft YaHei", "SimSun"}, "Microsoft YaHei UI"},
        {{"Microsoft YaHei", "SimSun"}, "Microsoft YaHei"},
        {{"SimSun", "Noto Sans CJK SC"}, "SimSun"},
        {{"Tahoma", "Noto Sans CJK SC"}, "Noto Sans CJK SC"},  // wine with fontconfig's fonts
        {{"Tahoma", "Times New Roman"}, ""},                   // none: the system's font stays
    };
    for (const Case& c : cases) {
        const QSet<QString> installed(c.installed.begin(), c.installed.end());
        EXPECT_EQ(firstInstalledFamily(windowsInterfaceFamilies(),
                                       [&](const QString& f) { return installed.contains(f); }),
                  c.expected)
            << c.installed.join(QLatin1Char(',')).toStdString();
    }
}
