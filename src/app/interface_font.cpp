/*
 * Picks the first installed family from a ranked list and makes it the application font on
 * Windows.
 */
#include "app/interface_font.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace tessavo {

QStringList windowsInterfaceFamilies()
{
    return {QStringLiteral("Microsoft YaHei UI"),
            QStringLiteral("Microsoft YaHei"),
            QStringLiteral("SimSun"),
            QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Source Han Sans SC"),
            QStringLiteral("WenQuanYi Micro Hei")};
}

QString firstInstalledFamily(const QStringList& families,
                             const std::function<bool(const QString&)>& installed)
{
    // The order of the list decides: with SimSun and Noto Sans CJK SC installed, SimSun is
    // returned.
    for (const QString& family : families)
        if (installed(family))
            return family;
    return {};
}

void applyInterfaceFont()
{
#ifdef Q_OS_WIN
    const QString family = firstInstalledFamily(
        windowsInterfaceFamilies(), [](const QString& f) { return QFontDatabase::hasFamily(f); });
    if (family.isEmpty())
        return;
    // Starts from a copy of the current font, so only the family changes; QApplication must
    // already exist.
    QFont font = QApplication::font();
    font.setFamilies({family});
    QApplication::setFont(font);
#endif
}

}  // namespace tessavo
