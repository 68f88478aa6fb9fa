#pragma once

// A download from the file library as a background task, so that the window's thread
// never waits on the network: progress and the result come back as signals, delivered
// on the thread that owns the object.

#include <QObject>
#include <QString>

#include "core/background_task.h"
#include "distrib/file_server_library.h"

namespace tessavo::distrib {

class TFileSerevrManager;

class BackgroundDownload : public QObject {
    Q_OBJECT
public:
    // Time-outs of the download's connection, in seconds.
    static constexpr unsigned kConnectTimeoutSeconds = 10;
    static constexpr unsigned kReadTimeoutSeconds = 30;
    static constexpr unsigned kWriteTimeoutSeconds = 30;

    // The entry (file name of filePath, targetSystem) into filePath, once started.
    BackgroundDownload(TFileSerevrManager& library, const QString& filePath,
                       const QString& targetSystem, QObject* parent = nullptr);
    // Starts the download (once; connect the signals first).
    void start();
    // Cancels a download still running and waits for its thread, which an interrupted
    // connection ends at once.
    ~BackgroundDownload() override;
    BackgroundDownload(const BackgroundDownload&) = delete;
    BackgroundDownload& operator=(const BackgroundDownload&) = delete;

    const QString& filePath() const { return m_filePath; }
    // Ends the download at once (any thread); finished() follows with cancelled true.
    void cancel() { m_task.cancel(); }
    bool isCancelled() const { return m_task.isCancelled(); }

signals:
    // The latest progress of the transfer (TTransferProgressEvent's values).
    void progress(int value);
    // Once, after the download is done with the file.
    void finished(bool ok, const QString& errorText, bool cancelled);

private:
    void taskFinished();

    TFileSerevrManager& m_library;
    QString m_filePath;
    QString m_targetSystem;
    BackgroundTask m_task;
};

}  // namespace tessavo::distrib
