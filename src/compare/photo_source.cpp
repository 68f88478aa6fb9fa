#include "compare/photo_source.h"

#include <QStringList>
#include <QTransform>
#include <algorithm>

#include "compare/photo_decoder.h"
#include "core/error.h"
#include "core/path_text.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "db/transaction_query.h"

namespace tessavo::compare {

namespace {

// The photo's file name and bytes; none when the state has no photo or the server
// cannot read its file.
struct FetchedFile {
    bool found = false;
    QString name;
    QByteArray bytes;
};

FetchedFile fetchFile(const db::ServerLogin& login, const PhotoKey& key, TaskControl& control)
{
    const auto& target = db::targetInfo(db::DbTarget::Robot);
    db::Connection robots(QString::fromLatin1(target.database), target.defaultPort);
    robots.setLogin(login);
    robots.setLogHook(db::logDatabaseEvent);
    robots.setConnectTimeoutSeconds(PhotoSource::kConnectTimeoutSeconds);
    robots.setReadTimeoutSeconds(PhotoSource::kReadTimeoutSeconds);
    robots.setWriteTimeoutSeconds(PhotoSource::kWriteTimeoutSeconds);
    const TaskControl::Interruption waits = control.onCancel([&robots] { robots.interrupt(); });

    FetchedFile file;
    db::TTransactionQuery query(robots);
    query.setSql(QStringList{
        QStringLiteral("SELECT pathname_on_srv, LOAD_FILE(pathname_on_srv) FROM uploaded_file F"),
        QStringLiteral("JOIN robot_report_states S ON S.report_id=:report_id AND "
                       "`ord`=:state_ord AND S.attachment_file_id=F.file_id")});
    query.bindInt64(QStringLiteral("report_id"), key.reportId);
    query.bindInt32(QStringLiteral("state_ord"), key.stateOrd);
    query.open();
    if (query.next() && !query.isNull(1)) {
        file.found = true;
        file.name = lastPathComponent(query.text(0));
        file.bytes = query.bytes(1);
    }
    query.close();  // commits the query's transaction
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
        if (!m_fetches.isCurrent(run) || run->outcome() != BackgroundTask::Outcome::Done)
            return;
        emit photoFetched(run->takeResult<PhotoResult>());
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
        if (!file.found) {
            photo.kind = PhotoResult::Kind::None;
            return photo;
        }
        photo.name = file.name;
        control.throwIfCancelled();
        const QImage decoded = PhotoDecoder().decode(file.bytes, file.name);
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
