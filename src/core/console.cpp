#include "core/console.h"

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace tessavo::console {

#ifdef Q_OS_WIN
Utf8ConsoleOutput::Utf8ConsoleOutput() : m_codePage(GetConsoleOutputCP())
{
    if (m_codePage != 0)
        SetConsoleOutputCP(CP_UTF8);
}

Utf8ConsoleOutput::~Utf8ConsoleOutput()
{
    if (m_codePage != 0)
        SetConsoleOutputCP(m_codePage);
}

namespace {

// Windows: the tools write the same bytes as on Linux (the C runtime would write CR LF for
// every LF), and a console shows standard output as UTF-8 while the tool runs.
struct WindowsStreams {
    WindowsStreams()
    {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    }
    Utf8ConsoleOutput utf8;
};

const WindowsStreams windowsStreams;

// Writes the text to the stream's console as characters; false when the stream is no
// console (a file or a pipe, which get UTF-8 bytes).
bool writeConsoleText(FILE* stream, const QString& text)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    std::fflush(stream);
    const auto* chars = reinterpret_cast<const wchar_t*>(text.utf16());
    qsizetype left = text.size();
    while (left > 0) {
        // In pieces the console takes at once, never between the halves of a pair.
        qsizetype piece = std::min<qsizetype>(left, 8192);
        if (piece < left && QChar::isHighSurrogate(chars[piece - 1]))
            --piece;
        DWORD written = 0;
        if (!WriteConsoleW(handle, chars, static_cast<DWORD>(piece), &written, nullptr) ||
            written == 0)
            break;
        chars += written;
        left -= written;
    }
    return true;
}

}  // namespace
#endif

void writeOut(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErr(const QString& text)
{
#ifdef Q_OS_WIN
    // A console shows the characters themselves, whatever its code page: a Chinese
    // Windows' console reads bytes as GBK (936), and not every console reads UTF-8 well.
    if (writeConsoleText(stderr, text))
        return;
#endif
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void appendCsvField(QByteArray& out, const QByteArray& value)
{
    bool quote = false;
    for (char c : value)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    if (!quote) {
        out.append(value);
        return;
    }
    out.append('"');
    for (char c : value) {
        if (c == '"')
            out.append('"');
        out.append(c);
    }
    out.append('"');
}

int usageError(const char* tool, const QString& message)
{
    writeErr(message + QStringLiteral("\n运行 %1 --help 查看用法。\n").arg(QLatin1String(tool)));
    return kExitUsage;
}

}  // namespace tessavo::console
