#include "compare/photo_source.h"

#include <QStringList>
#include <QTransform>
#include <algorithm>

#include "compare/photo_decoder.h"
#include "core/error.h"
#include "core/path_text.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "db/query.h"

namespace tessavo::compare {

namespace {

// The photo of a state as the robot database has it.
struct FetchedFile {
    enum class Kind {
        None,        // the state has no photo
        NoRecord,    // its file id names no uploaded file
        Unreadable,  // the server cannot read the uploaded file (LOAD_FILE gives NULL)
        Read
    };
    Kind kind = Kind::None;
    qint64 fileId = 0;
    QString path;  // the file's place on the server
    QByteArray bytes;
};

FetchedFile fetchFile(const db::ServerLogin& login, const PhotoKey& key, TaskControl& control)
{
    const auto& target = db::targetInfo(db::DbTarget::Robot);
    db::Connection robots(target.databaseName(), target.defaultPort);
    robots.setLogin(login);
    robots.setLogHook(db::logDatabaseEvent);
    robots.setConnectTimeoutSeconds(PhotoSource::kConnectTimeoutSeconds);
    robots.setReadTimeoutSeconds(PhotoSource::kReadTimeoutSeconds);
    robots.setWriteTimeoutSeconds(PhotoSource::kWriteTimeoutSeconds);
    const TaskControl::Interruption waits = control.onCancel([&robots] { robots.interrupt(); });

    FetchedFile file;
    db::inTransaction(robots, [&] {
        db::Query query(robots);
        // The state's file id, its uploaded file and what the server reads of it: a photo
        // the server cannot read is told apart from none at all.
        query.setSql(QStringList{
            QStringLiteral("SELECT S.attachment_file_id, F.file_id, F.pathname_on_srv,"),
            QStringLiteral("LOAD_FILE(F.pathname_on_srv) FROM robot_report_states S"),
            QStringLiteral("LEFT JOIN uploaded_file F ON F.file_id=S.attachment_file_id"),
            QStringLiteral("WHERE S.report_id=:report_id AND S.`ord`=:state_ord")});
        query.bindInt64(QStringLiteral("report_id"), key.reportId);
        query.bindInt32(QStringLiteral("state_ord"), key.stateOrd);
        query.open();
        if (query.next() && !query.isNull(0)) {
            file.fileId = query.toInt64(0);
            if (query.isNull(1)) {
                file.kind = FetchedFile::Kind::NoRecord;
            } else {
                file.path = query.text(2);
                file.kind =
                    query.isNull(3) ? FetchedFile::Kind::Unreadable : FetchedFile::Kind::Read;
                file.bytes = query.bytes(3);
            }
        }
        query.close();
    });
    robots.close();
    return file;
}

}  // namespace

PhotoSource::PhotoSource(QObject* parent) : QObject(parent) {}

PhotoSource::~PhotoSource() = default;

void PhotoSource::fetch(const db::ServerLogin& login, const PhotoKey& key)
{
    m_key = key;
    BackgroundTask& task = m_fetches.next();
    connect(&task, &BackgroundTask::finished, this, [this, run = &task] {
        if (m_fetches.isCurrent(run))
            onOutcome<PhotoResult>(*run, [this](PhotoResult photo) { emit photoFetched(photo); });
    });
    task.start([login, key](TaskControl& control) { return read(login, key, control); });
}

PhotoResult PhotoSource::read(const db::ServerLogin& login, const PhotoKey& key,
                              TaskControl& control)
{
    PhotoResult photo;
    photo.key = key;
    try {
        const FetchedFile file = fetchFile(login, key, control);
        photo.name = lastPathComponent(file.path);
        switch (file.kind) {
            case FetchedFile::Kind::None:
                photo.kind = PhotoResult::Kind::None;
                return photo;
            case FetchedFile::Kind::NoRecord:
                photo.kind = PhotoResult::Kind::Unreadable;
                photo.message = QStringLiteral("没有编号为 %1 的照片文件记录").arg(file.fileId);
                return photo;
            case FetchedFile::Kind::Unreadable:
                photo.kind = PhotoResult::Kind::Unreadable;
                photo.message =
                    QStringLiteral("数据库服务器读不到 %1（文件不存在、无权读取或者太大）")
                        .arg(file.path);
                return photo;
            case FetchedFile::Kind::Read:
                break;
        }
        control.throwIfCancelled();
        const QImage decoded = PhotoDecoder().decode(file.bytes, photo.name);
        // The robot's camera is mounted sideways: the rabbit-mouth guide looks the other
        // way.
        photo.image = decoded.transformed(QTransform().rotate(key.slot == 0 ? -90 : 90));
        photo.kind = PhotoResult::Kind::Shown;
    } catch (const TaskCancelled&) {
        throw;
    } catch (const PhotoError& e) {
        photo.kind = PhotoResult::Kind::Undecodable;
        photo.message = e.message();
    } catch (const Error& e) {
        photo.kind = PhotoResult::Kind::ReadFailed;
        photo.message = e.message();
    } catch (const std::exception& e) {
        photo.kind = PhotoResult::Kind::DisplayFailed;
        photo.message = errorMessage(e);
    }
    // A wait broken by the cancel is no failure of the photo.
    control.throwIfCancelled();
    return photo;
}

}  // namespace tessavo::compare
