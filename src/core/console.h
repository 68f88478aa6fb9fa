#pragma once

#include <QByteArray>
#include <QString>

// What the console tools share: their exit codes and their two channels (results on
// standard output, messages on standard error, both UTF-8 and written at once; on Windows a
// console gets the messages as characters, see writeErr).
namespace tessavo::console {

inline constexpr int kExitFailed = 1;  // a database, file or check failure
inline constexpr int kExitUsage = 2;   // bad arguments

void writeOut(const QByteArray& bytes);
// On Windows, when standard error is a console, the text goes to it as characters
// (WriteConsoleW), which show right whatever the console's code page.
void writeErr(const QString& text);
// Appends one CSV field: as it is, or in double quotes (inner ones doubled) when it
// holds a comma, a double quote or a line break.
void appendCsvField(QByteArray& out, const QByteArray& value);
// Writes the message and where to find the usage; returns kExitUsage.
int usageError(const char* tool, const QString& message);

#ifdef Q_OS_WIN
// While it lives, the process's console (if it has one) reads output bytes as UTF-8; then its
// own code page again. Every tool holds one for its whole run, so that what it writes to
// standard output shows in a console as it does in a file.
class Utf8ConsoleOutput {
public:
    Utf8ConsoleOutput();
    ~Utf8ConsoleOutput();
    Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
    Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

private:
    unsigned m_codePage;  // 0: no console
};
#endif

}  // namespace tessavo::console
