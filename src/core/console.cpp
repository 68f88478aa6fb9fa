#include "core/console.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "core/error.h"

namespace tessavo::console {

#ifdef Q_OS_WIN
namespace {

// Windows: the tools write the same bytes as on Linux (the C runtime would write CR LF for
// every LF), and a console window shows them as UTF-8 while the tool runs (its own code
// page would garble the Chinese messages).
class WindowsStreams {
public:
    WindowsStreams() : m_codePage(GetConsoleOutputCP())
    {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        if (m_codePage != 0)
            SetConsoleOutputCP(CP_UTF8);
    }
    ~WindowsStreams()
    {
        if (m_codePage != 0)
            SetConsoleOutputCP(m_codePage);
    }
    WindowsStreams(const WindowsStreams&) = delete;
    WindowsStreams& operator=(const WindowsStreams&) = delete;

private:
    UINT m_codePage;  // 0: no console
};

const WindowsStreams windowsStreams;

}  // namespace
#endif

void writeOut(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErr(const QString& text)
{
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

bool isHelpWord(const QString& word)
{
    return word == QLatin1String("--help") || word == QLatin1String("-h");
}

std::optional<std::pair<QString, QString>> splitOptionWord(const QString& word)
{
    const qsizetype eq = word.indexOf(QLatin1Char('='));
    if (!word.startsWith(QLatin1String("--")) || eq < 2)
        return std::nullopt;
    return std::make_pair(word.left(eq), word.mid(eq + 1));
}

int Tool::help() const
{
    writeOut(QByteArray(m_usage));
    return kExitOk;
}

int Tool::usageError(const QString& message) const
{
    writeErr(message + QStringLiteral("\n运行 %1 --help 查看用法。\n").arg(QLatin1String(m_name)));
    return kExitUsage;
}

int Tool::run(const std::function<int()>& work) const
{
    QString failure;
    try {
        return work();
    } catch (const UsageError& e) {
        return usageError(e.message);
    } catch (const std::exception& e) {
        failure = errorMessage(e);
    } catch (...) {
        failure = QStringLiteral("未知错误");
    }
    writeErr(QStringLiteral("%1：%2\n").arg(QString::fromUtf8(m_failure), failure));
    return kExitFailed;
}

}  // namespace tessavo::console
