#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace tessavo {

// The font families the Windows build asks for, best first: the system's Chinese interface
// font, then the older Chinese fonts, then a CJK font that wine finds through fontconfig.
QStringList windowsInterfaceFamilies();

// The first of `families` that `installed` has; empty when none is.
QString firstInstalledFamily(const QStringList& families,
                             const std::function<bool(const QString&)>& installed);

// Sets the interface font of the application on Windows, in the system's size: without it
// Qt takes the family of the system's message font, which under wine is a serif font that
// draws Latin text and digits unlike the Chinese text. Elsewhere the platform's font stays.
void applyInterfaceFont();

}  // namespace tessavo
