#pragma once

#include <QByteArray>

namespace tessavo {

// The file name under which the replacer is written out before an upgrade.
#ifdef Q_OS_WIN
inline constexpr char kReplacerFileName[] = "copy_and_run.exe";
#else
inline constexpr char kReplacerFileName[] = "copy_and_run";
#endif

// The replacer program built with this executable (src/copy_and_run), as its file's bytes.
QByteArray embeddedReplacer();

}  // namespace tessavo
