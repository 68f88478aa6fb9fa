#include "compare/photo_decoder.h"

#include <QBuffer>
#include <QImageReader>
#include <mutex>

namespace tessavo::compare {

namespace {

// Qt's allocation limit is process-wide: raised for one decode, then put back. Photos are
// decoded on background threads: one decode at a time holds the raised limit, so that
// two never put back each other's value.
class AllocationLimit {
public:
    explicit AllocationLimit(int megabytes)
        : m_hold(holder()), m_old(QImageReader::allocationLimit())
    {
        if (megabytes > m_old)
            QImageReader::setAllocationLimit(megabytes);
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(m_old); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

private:
    static std::mutex& holder()
    {
        static std::mutex lock;
        return lock;
    }

    std::lock_guard<std::mutex> m_hold;
    int m_old;
};

constexpr qint64 kMegabyte = 1024 * 1024;
// Widest pixel a reader may produce (16-bit channels with alpha).
constexpr qint64 kMaxBytesPerPixel = 8;

PhotoError photoError(const QString& name, const QString& reason)
{
    return PhotoError(QStringLiteral("照片“%1”：%2").arg(name, reason));
}

}  // namespace

QImage PhotoDecoder::decode(const QByteArray& bytes, const QString& name) const
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        throw photoError(name, QStringLiteral("无法识别的图像格式"));
    const QSize size = reader.size();
    if (!size.isValid())
        throw photoError(name, QStringLiteral("图像数据损坏，无法解码"));

    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels * 4 > kMaxDecodedBytes)
        throw photoError(
            name,
            QStringLiteral("图像太大（%1×%2），无法显示").arg(size.width()).arg(size.height()));
    QSize target = size;
    if (target.width() > m_maxSize.width() || target.height() > m_maxSize.height()) {
        target.scale(m_maxSize, Qt::KeepAspectRatio);
        reader.setScaledSize(target.expandedTo(QSize(1, 1)));
    }

    QImage image;
    {
        const AllocationLimit limit(int(pixels * kMaxBytesPerPixel / kMegabyte) + 1);
        image = reader.read();
    }
    if (image.isNull())
        throw photoError(name,
                         QStringLiteral("图像数据损坏，无法解码（%1）").arg(reader.errorString()));
    return image;
}

}  // namespace tessavo::compare
