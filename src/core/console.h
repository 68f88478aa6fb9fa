#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

// What the console tools share: their exit codes, their two channels (results on
// standard output, messages on standard error, both UTF-8 and written at once; on Windows a
// console gets the messages as characters, see writeErr), the reading of their options and
// the frame that turns errors into messages and exit codes.
namespace tessavo::console {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a database, file or check failure
inline constexpr int kExitUsage = 2;   // bad arguments

void writeOut(const QByteArray& bytes);
// On Windows, when standard error is a console, the text goes to it as characters
// (WriteConsoleW), which show right whatever the console's code page.
void writeErr(const QString& text);
// Appends one CSV field: as it is, or in double quotes (inner ones doubled) when it
// holds a comma, a double quote or a line break.
void appendCsvField(QByteArray& out, const QByteArray& value);

// Bad arguments, found while reading them: Tool::run ends the tool with the message, the
// hint to --help and kExitUsage.
struct UsageError {
    QString message;
};

// The words that ask for the usage: --help and -h.
bool isHelpWord(const QString& word);
// An option word "--name=value" split at its first "=" (the name keeps its "--");
// nothing for any other word.
std::optional<std::pair<QString, QString>> splitOptionWord(const QString& word);

// The frame of a console tool: its name (as the hint to --help writes it), its usage
// text and the words that begin its failure messages ("对比失败").
class Tool {
public:
    Tool(const char* name, const char* usage, const char* failure)
        : m_name(name), m_usage(usage), m_failure(failure)
    {
    }
    // Writes the usage to standard output; returns kExitOk.
    int help() const;
    // Writes the message and where to find the usage; returns kExitUsage.
    int usageError(const QString& message) const;
    // Runs the tool's work and answers its exit code. A UsageError ends it as
    // usageError(); any other error with "<failure>：<message>" on standard error and
    // kExitFailed.
    int run(const std::function<int()>& work) const;

private:
    const char* m_name;
    const char* m_usage;
    const char* m_failure;
};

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
