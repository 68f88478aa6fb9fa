#pragma once

// Readable QString values in GoogleTest messages, and a short way to write UTF-8 texts.
#include <QString>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tessavo::testsupport {
inline QString q(const char* s)
{
    return QString::fromUtf8(s);
}
}  // namespace tessavo::testsupport
