#include "distrib/file_server_library.h"
#include "core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cmath>

#include "db/query.h"

namespace tessavo::distrib {

namespace {

// Ends a transfer's transaction on failure without committing anything. A connection
// that is gone has ended it on the server already.
void discard(db::Transaction& transaction) noexcept
{
    try {
        transaction.rollback();
    } catch (...) {
    }
}

void report(const TTransferProgressEvent& onProgress, int value)
{
    if (onProgress)
        onProgress(value);
}

QString messageOf(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const Error*>(&e))
        return error->message();
    return errorMessage(e);
}

}  // namespace

FileLibrary::FileLibrary(LibraryLoginSource login) : m_login(std::move(login)) {}

QString FileLibrary::lastPathComponent(const QString& path)
{
    const qsizetype cut =
        std::max({path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')),
                  path.lastIndexOf(QLatin1Char(':'))});
    return path.mid(cut + 1);
}

db::ServerLogin FileLibrary::requireLogin() const
{
    std::optional<db::ServerLogin> login = m_login ? m_login() : std::nullopt;
    if (!login)
        throw Error(QStringLiteral("没有设置文件库的连接"));
    return *login;
}

std::unique_ptr<db::Connection> FileLibrary::CreateConnection() const
{
    auto connection =
        std::make_unique<db::Connection>(QString::fromLatin1(kDatabase), kDefaultPort);
    connection->setLogin(requireLogin());
    connection->setConnectTimeoutSeconds(m_connectTimeout);
    connection->setReadTimeoutSeconds(m_readTimeout);
    connection->setWriteTimeoutSeconds(m_writeTimeout);
    return connection;
}

TransferResult FileLibrary::upload(const QString& filePath, const QString& target,
                                   const QString& version, const QString& note,
                                   const TTransferProgressEvent& onProgress) const
{
    if (!QFileInfo(filePath).isFile())
        return {false, QStringLiteral("要上传的文件不存在")};
    try {
        report(onProgress, 0);
        const QString fname = lastPathComponent(filePath);
        const std::unique_ptr<db::Connection> connection = CreateConnection();
        db::Transaction transaction(*connection);
        try {
            transaction.start();
            db::Query query(*connection);
            query.setSql(
                QStringLiteral("INSERT INTO files(fname, target_os, fversion, fnote) "
                               "VALUES(:fname, :target_os, :fversion, :fnote) "
                               "ON DUPLICATE KEY UPDATE fversion=:fversion, fnote=:fnote"));
            query.bindText(QStringLiteral("fname"), fname);
            query.bindText(QStringLiteral("target_os"), target);
            query.bindText(QStringLiteral("fversion"), version);
            query.bindText(QStringLiteral("fnote"), note);
            query.execute();
            report(onProgress, 1);

            query.setSql(QStringLiteral(
                "SELECT fid FROM files WHERE fname=:fname AND target_os=:target_os"));
            query.bindText(QStringLiteral("fname"), fname);
            query.bindText(QStringLiteral("target_os"), target);
            query.open();
            if (!query.next())
                throw Error(QStringLiteral("文件库没有保存该文件的记录"));
            const qint32 fid = query.toInt32(0);
            query.close();
            report(onProgress, 2);

            query.setSql(QStringLiteral("DELETE FROM file_data WHERE fid=:fid"));
            query.bindInt32(QStringLiteral("fid"), fid);
            query.execute();

            QFile file(filePath);
            if (!file.open(QIODevice::ReadOnly))
                throw Error(file.errorString());
            const qint64 size = file.size();
            query.setSql(QStringLiteral(
                "INSERT INTO file_data(fid, part_no, fdata) VALUES(:fid, :part_no, :fdata)"));
            query.bindInt32(QStringLiteral("fid"), fid);
            QByteArray buffer(static_cast<qsizetype>(kPartSize), Qt::Uninitialized);
            qint32 partNo = 0;
            for (qint64 position = 0; position < size;) {
                report(onProgress, static_cast<int>(std::trunc(static_cast<double>(position) /
                                                               static_cast<double>(size) * 98)) +
                                       2);
                const qint64 n = file.read(buffer.data(), std::min(kPartSize, size - position));
                if (n <= 0)
                    throw Error(n < 0 ? file.errorString()
                                      : QStringLiteral("读取要上传的文件时文件变短了"));
                // A view of the buffer's first n bytes: the statement reads them in place.
                query.bindInt32(QStringLiteral("part_no"), partNo);
                query.bindBytes(QStringLiteral("fdata"),
                                QByteArray::fromRawData(buffer.constData(), n));
                query.execute();
                position += n;
                ++partNo;
            }
            file.close();
            transaction.commit();
        } catch (...) {
            discard(transaction);
            throw;
        }
        // Reported once the entry is stored for good: -1 means the transfer succeeded.
        report(onProgress, -1);
        return {true, {}};
    } catch (const std::exception& e) {
        return {false, messageOf(e)};
    }
}

TransferResult FileLibrary::download(const QString& fname, const QString& target, QIODevice& out,
                                     const TTransferProgressEvent& onProgress) const
{
    auto* saveFile = qobject_cast<QSaveFile*>(&out);
    try {
        report(onProgress, 0);
        const std::unique_ptr<db::Connection> connection = CreateConnection();
        db::Transaction transaction(*connection);
        try {
            transaction.start();
            db::Query query(*connection);
            query.setSql(QStringLiteral(
                "SELECT fid, (SELECT count(*) FROM file_data D WHERE D.fid=F.fid) as cnt "
                "FROM files F WHERE fname=:fname AND target_os=:target_os"));
            query.bindText(QStringLiteral("fname"), fname);
            query.bindText(QStringLiteral("target_os"), target);
            query.open();
            if (!query.next())
                throw Error(QStringLiteral("文件库中没有该文件"));
            const qint32 fid = query.toInt32(0);
            const qint64 parts = query.toInt64(1);
            query.close();
            // Never put an empty file in place of a program.
            if (parts <= 0)
                throw Error(QStringLiteral("文件库中该文件没有内容"));
            report(onProgress, static_cast<int>(100 / (parts + 1)));

            query.setSql(
                QStringLiteral("SELECT fdata FROM file_data WHERE fid=:fid AND part_no=:part_no"));
            query.bindInt32(QStringLiteral("fid"), fid);
            if (!out.open(QIODevice::WriteOnly))
                throw Error(out.errorString());
            try {
                for (qint64 i = 0; i < parts; ++i) {
                    query.bindInt32(QStringLiteral("part_no"), static_cast<qint32>(i));
                    query.open();
                    if (!query.next())
                        throw Error(QStringLiteral("文件库中的文件不完整：缺少第 %1 部分").arg(i));
                    const QByteArrayView part = query.rawBytes(0);
                    if (out.write(part.data(), part.size()) != part.size())
                        throw Error(out.errorString());
                    query.close();
                    report(onProgress, static_cast<int>((i + 2) * 100 / (parts + 1)));
                }
                if (saveFile) {
                    if (!saveFile->commit())
                        throw Error(saveFile->errorString());
                } else {
                    out.close();
                }
            } catch (...) {
                if (saveFile)
                    saveFile->cancelWriting();  // the destructor removes the temporary file
                else
                    out.close();
                throw;
            }
            transaction.commit();
        } catch (...) {
            discard(transaction);
            throw;
        }
        report(onProgress, -1);
        return {true, {}};
    } catch (const std::exception& e) {
        return {false, messageOf(e)};
    }
}

std::vector<LibraryEntryInfo> FileLibrary::list() const
{
    const std::unique_ptr<db::Connection> connection = CreateConnection();
    db::Query query(*connection);
    query.setSql(QStringLiteral(
        "SELECT F.fid, F.fname, F.target_os, F.fversion, count(D.part_no), "
        "coalesce(sum(length(D.fdata)), 0) FROM files F LEFT JOIN file_data D ON D.fid=F.fid "
        "GROUP BY F.fid, F.fname, F.target_os, F.fversion ORDER BY F.fname, F.target_os"));
    query.open();
    std::vector<LibraryEntryInfo> entries;
    entries.reserve(static_cast<size_t>(query.rowCount()));
    while (query.next())
        entries.push_back({query.toInt32(0), query.text(1), query.text(2), query.text(3),
                           query.toInt64(4), query.toInt64(5)});
    return entries;
}

}  // namespace tessavo::distrib
