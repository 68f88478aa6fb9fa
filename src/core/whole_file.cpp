/*
 * Saves a byte array as a file's whole content, by replacement first and by direct overwriting as
 * the fallback.
 */
#include "core/whole_file.h"

#include <QFile>
#include <QSaveFile>

namespace tessavo {

bool writeWholeFile(const QString& path, const QByteArray& data)
{
    {
        // Leaving this block discards an uncommitted temporary file before the fallback starts.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
            return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(data) == data.size();
    return file.flush() && written;
}

}  // namespace tessavo
