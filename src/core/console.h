#pragma once

#include <QByteArray>
#include <QString>

// What the console tools share: their exit codes and their two channels (results on
// standard output, messages on standard error, both UTF-8 and written at once).
namespace tessavo::console {

inline constexpr int kExitFailed = 1;  // a database, file or check failure
inline constexpr int kExitUsage = 2;   // bad arguments

void writeOut(const QByteArray& bytes);
void writeErr(const QString& text);
// Appends one CSV field: as it is, or in double quotes (inner ones doubled) when it
// holds a comma, a double quote or a line break.
void appendCsvField(QByteArray& out, const QByteArray& value);
// Writes the message and where to find the usage; returns kExitUsage.
int usageError(const char* tool, const QString& message);

}  // namespace tessavo::console
