#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "core/error.h"

namespace tessavo::compare {

// A photo that was fetched but cannot be shown; the message says why.
class PhotoError : public Error {
public:
    using Error::Error;
};

// Decodes the robot's photos for display. A photo may be far larger than the screen
// (the server hands over files up to its max_allowed_packet): it is decoded with an
// allocation limit raised for that one image and scaled down to fit maxSize.
class PhotoDecoder {
public:
    // The largest image, in decoded bytes, that is ever decoded.
    static constexpr qint64 kMaxDecodedBytes = qint64(1) << 30;

    explicit PhotoDecoder(QSize maxSize = QSize(2048, 2048)) : m_maxSize(maxSize) {}

    // The image, at most maxSize with its proportions kept. Throws PhotoError with the
    // reason ("照片“name”：…") when the bytes cannot be shown.
    QImage decode(const QByteArray& bytes, const QString& name) const;

private:
    QSize m_maxSize;
};

}  // namespace tessavo::compare
