#pragma once

#include <QString>
#include <QStringList>

namespace tessavo {

inline constexpr char kAppTitle[] = "Tessavo";
inline constexpr char kVendorName[] = "Quenlor";
inline constexpr char kAppName[] = "Tessavo";

// Sets the vendor and application names (before anything asks for the folder).
void initAppIdentity();

// The per-user configuration folder (local application data, then "Quenlor", then
// "Tessavo"), with a trailing separator. It is created, with its parents, on demand.
QString configFolder();

// The temporary folder: TEMP, else TMP, else a private per-user folder; with a
// trailing separator.
QString tempFolder();

// True when the command line holds the option: "-name", "--name" or "--name=value"
// (after one hyphen the whole rest is the name); names compare case-sensitively.
bool hasOption(const QStringList& arguments, const QString& name);
// The same for the running program's command line.
bool hasOption(const QString& name);

}  // namespace tessavo
