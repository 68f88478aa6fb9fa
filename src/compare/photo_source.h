#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include "core/background_task.h"
#include "db/connection.h"

namespace tessavo::compare {

// The state of a robot report whose photo is wanted, and the slot it shows (which
// decides the photo's turn).
struct PhotoKey {
    qint64 reportId = 0;
    qint32 stateOrd = 0;
    int slot = 0;
    // The number that names the photo: reportId × 10000 + stateOrd.
    qint64 id() const { return reportId * 10000 + stateOrd; }
};

// What a fetch of a photo ended with.
struct PhotoResult {
    enum class Kind {
        Shown,  // image holds the photo, turned upright
        None,   // the state has no photo
        // The state has a photo that the server cannot hand over: its file is missing or
        // unreadable for the server (or too large for it), or its file record is missing;
        // message says which file.
        Unreadable,
        Undecodable,   // the bytes are no image that can be shown; message says why
        ReadFailed,    // the database (or its login) failed; message is its text
        DisplayFailed  // anything else; message says what
    };
    PhotoKey key;
    Kind kind = Kind::None;
    QString name;  // the file-name part of the server's path, when known
    QImage image;
    QString message;
};

// The robot's photos of report states, fetched from the robot database (the server
// reads the file with LOAD_FILE) over a connection of their own and decoded, on a
// thread of their own: a slow or stalled server never holds the window. One photo at a
// time: a new fetch drops the one still running.
class PhotoSource : public QObject {
    Q_OBJECT
public:
    // Time-outs of a fetch's connection (a photo is one answer of a few megabytes).
    static constexpr unsigned kConnectTimeoutSeconds = 15;
    static constexpr unsigned kReadTimeoutSeconds = 60;
    static constexpr unsigned kWriteTimeoutSeconds = 60;

    explicit PhotoSource(QObject* parent = nullptr);
    ~PhotoSource() override;

    // Starts fetching the photo of key over a connection with login; photoFetched()
    // follows unless another fetch or cancel() comes first.
    void fetch(const db::ServerLogin& login, const PhotoKey& key);
    void cancel() { m_fetches.cancel(); }
    // A fetch is running, and which.
    bool isFetching() const { return m_fetches.isBusy(); }
    const PhotoKey& fetchingKey() const { return m_key; }
    // Fetches whose threads have not ended (the current one and dropped ones).
    int runningCount() const { return m_fetches.runningCount(); }

    // The fetch itself, on the calling thread (a task's work). Never throws but
    // TaskCancelled.
    static PhotoResult read(const db::ServerLogin& login, const PhotoKey& key,
                            TaskControl& control);

signals:
    void photoFetched(const tessavo::compare::PhotoResult& photo);

private:
    TaskSeries m_fetches;
    PhotoKey m_key;
};

}  // namespace tessavo::compare
