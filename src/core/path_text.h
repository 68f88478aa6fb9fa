#pragma once

#include <QString>
#include <algorithm>

namespace tessavo {

// The last component of a path as Windows or Unix writes it: everything after the last
// "\", "/" or ":" (the whole text if none occurs).
inline QString lastPathComponent(const QString& path)
{
    const qsizetype cut =
        std::max({path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')),
                  path.lastIndexOf(QLatin1Char(':'))});
    return path.mid(cut + 1);
}

}  // namespace tessavo
