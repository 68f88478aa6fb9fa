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

int usageError(const char* tool, const QString& message)
{
    writeErr(message + QStringLiteral("\n运行 %1 --help 查看用法。\n").arg(QLatin1String(tool)));
    return kExitUsage;
}

}  // namespace tessavo::console
