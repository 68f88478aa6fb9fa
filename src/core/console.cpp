#include "core/console.h"

#include <cstdio>

namespace tessavo::console {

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

int usageError(const char* tool, const QString& message)
{
    writeErr(message + QStringLiteral("\n运行 %1 --help 查看用法。\n").arg(QLatin1String(tool)));
    return kExitUsage;
}

}  // namespace tessavo::console
