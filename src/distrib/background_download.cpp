/*
 * Runs one file download on a BackgroundTask and turns its progress and outcome into signals.
 * start() hands the task a function that calls the library and returns a TransferResult. When the
 * task ends, taskFinished() turns a result, an error message or a cancellation into finished().
 */
#include "distrib/background_download.h"

#include "distrib/file_server.h"

namespace tessavo::distrib {

BackgroundDownload::BackgroundDownload(TFileSerevrManager& library, const QString& filePath,
                                       const QString& targetSystem, QObject* parent)
    : QObject(parent), m_library(library), m_filePath(filePath), m_targetSystem(targetSystem)
{
    // The transfer's percentage travels as the progress count.
    connect(&m_task, &BackgroundTask::progressChanged, this,
            [this] { emit progress(static_cast<int>(m_task.progress().count)); });
    connect(&m_task, &BackgroundTask::finished, this, &BackgroundDownload::taskFinished);
}

void BackgroundDownload::start()
{
    // The function takes copies of the strings and a pointer to the library instead of this
    // object, so it touches no member from the task's side. The library must outlive the task.
    m_task.start([library = &m_library, filePath = m_filePath,
                  targetSystem = m_targetSystem](TaskControl& control) {
        DownloadOptions options;
        options.connectTimeoutSeconds = kConnectTimeoutSeconds;
        options.readTimeoutSeconds = kReadTimeoutSeconds;
        options.writeTimeoutSeconds = kWriteTimeoutSeconds;
        options.task = &control;
        TransferResult result;
        result.ok = library->DownloadFile(filePath, targetSystem, result.errorText, {}, options);
        return result;
    });
}

BackgroundDownload::~BackgroundDownload() = default;

void BackgroundDownload::taskFinished()
{
    onOutcome<TransferResult>(
        m_task,
        [this](const TransferResult& result) { emit finished(result.ok, result.errorText, false); },
        [this](const QString& message) { emit finished(false, message, false); },
        [this] { emit finished(false, QString(), true); });
}

}  // namespace tessavo::distrib
