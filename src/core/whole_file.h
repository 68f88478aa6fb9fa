#pragma once

#include <QByteArray>
#include <QString>

namespace tessavo {

// Replaces the file's content with data: through a temporary file beside it, so that a
// failure leaves the old content whole; when no temporary file can be made there (a
// folder that is not writable while the file is), by writing the file in place.
// False when neither way worked.
bool writeWholeFile(const QString& path, const QByteArray& data);

}  // namespace tessavo
