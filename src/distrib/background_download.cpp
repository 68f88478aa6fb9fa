#include "distrib/background_download.h"

#include "distrib/file_server.h"

namespace tessavo::distrib {

BackgroundDownload::BackgroundDownload(TFileSerevrManager& library, const QString& filePath,
                                       const QString& targetSystem, QObject* parent)
    : QObject(parent), m_library(library), m_filePath(filePath), m_targetSystem(targetSystem)
{
}

void BackgroundDownload::start()
{
    // The signals cross threads: queued, so the receivers run on their own thread.
    m_thread = std::thread([this] {
        DownloadOptions options;
        options.connectTimeoutSeconds = kConnectTimeoutSeconds;
        options.readTimeoutSeconds = kReadTimeoutSeconds;
        options.writeTimeoutSeconds = kWriteTimeoutSeconds;
        options.cancel = &m_cancel;
        QString errorText;
        const bool ok = m_library.DownloadFile(
            m_filePath, m_targetSystem, errorText, [this](int value) { emit progress(value); },
            options);
        emit finished(ok && !m_cancel.isCancelled(), errorText, m_cancel.isCancelled());
    });
}

BackgroundDownload::~BackgroundDownload()
{
    m_cancel.cancel();
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace tessavo::distrib
