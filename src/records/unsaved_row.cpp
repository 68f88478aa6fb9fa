/*
 * Saves one unfinished row, with its original values and session data, as a JSON file and reads it
 * back. toJson and fromJson are a pair and must agree on keys and on how values are written; both
 * take the field keys from the column names.
 */
#include "records/unsaved_row.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "core/app_paths.h"

namespace tessavo::records {

namespace {

QJsonObject toJson(const BrokenRecord& record)
{
    QJsonObject json;
    // Whole numbers are written as strings because a JSON number is commonly read as a double,
    // which is exact only up to 2^53.
    json[QStringLiteral("rec_id")] = QString::number(record.recId);
    json[QStringLiteral("zero_time")] = record.zeroTime;
    for (int i = 0; i < kFieldCount; ++i) {
        const Field f = fieldAt(i);
        // A null field is left out, while empty text is written as "", so the difference survives
        // the file.
        if (record.isNull(f))
            continue;
        json[fieldColumn(f)] = f == Field::RecTime ? QJsonValue(QString::number(*record.time()))
                                                   : QJsonValue(*record.value(f));
    }
    return json;
}

BrokenRecord fromJson(const QJsonObject& json)
{
    BrokenRecord record;
    record.recId = json.value(QStringLiteral("rec_id")).toString().toLongLong();
    record.zeroTime = json.value(QStringLiteral("zero_time")).toBool();
    for (int i = 0; i < kFieldCount; ++i) {
        const Field f = fieldAt(i);
        const QJsonValue value = json.value(fieldColumn(f));
        // A missing key is not a string either, so the field keeps the null of a new record.
        if (!value.isString())
            continue;
        if (f == Field::RecTime)
            record.setTime(value.toString().toLongLong());
        else
            record.setValue(f, value.toString());
    }
    return record;
}

}  // namespace

QString unsavedRowFile()
{
    return QDir(configFolder()).filePath(QStringLiteral("unsaved-row.json"));
}

void writeUnsavedRow(const QString& path, const UnsavedRow& row)
{
    QJsonObject json;
    json[QStringLiteral("inserting")] = row.inserting;
    json[QStringLiteral("values")] = toJson(row.values);
    json[QStringLiteral("original")] = toJson(row.original);
    json[QStringLiteral("session")] = QString::number(row.session);
    json[QStringLiteral("closed_at")] = QString::number(row.closedAt);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed write
    // leaves an earlier file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(json).toJson()) < 0 ||
        !file.commit())
        throw Error(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
}

std::optional<UnsavedRow> readUnsavedRow(const QString& path)
{
    QFile file(path);
    // No file simply means no saved row; a file that cannot be opened or parsed throws instead.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString()));
    QJsonParseError parsed;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isObject())
        throw Error(QStringLiteral("文件 %1 已损坏：%2").arg(path, parsed.errorString()));
    const QJsonObject json = doc.object();
    UnsavedRow row;
    // A file without this key counts as a row being inserted. Other missing keys give 0, false or
    // null fields.
    row.inserting = json.value(QStringLiteral("inserting")).toBool(true);
    row.values = fromJson(json.value(QStringLiteral("values")).toObject());
    row.original = fromJson(json.value(QStringLiteral("original")).toObject());
    row.session = json.value(QStringLiteral("session")).toString().toULong();
    row.closedAt = json.value(QStringLiteral("closed_at")).toString().toLongLong();
    return row;
}

}  // namespace tessavo::records
