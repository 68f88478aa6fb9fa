/*
 * Keeps files in a database: one row in files per name and target system, and the content cut into
 * numbered rows of file_data. Uploading replaces an entry and its parts in one transaction;
 * downloading checks the entry, limit and disk space before it opens the destination, then appends
 * the parts in order. Each operation runs on a connection of its own from CreateConnection, which
 * asks the login source afresh. The two transfers turn exceptions into a TransferResult, while
 * listing and creating a connection let them through. Progress runs from 0 up to at most 100, then
 * -1 for success.
 */
#include "distrib/file_server_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <cmath>

#include "core/background_task.h"
#include "core/error.h"
#include "core/path_text.h"
#include "db/connection_settings.h"
#include "db/query.h"

namespace tessavo::distrib {

namespace {

void report(const TTransferProgressEvent& onProgress, int value)
{
    if (onProgress)
        onProgress(value);
}

// A download's progress also goes to its task.
void report(const TTransferProgressEvent& onProgress, TaskControl* task, int value)
{
    // The task gets a fraction beside the raw value: 50 becomes 0.5, and the closing -1 becomes
    // 1.0, since it stands for success.
    report(onProgress, value);
    if (task)
        task->setProgress(value < 0 ? 1.0 : value / 100.0, value);
}

qint64 megabytes(qint64 bytes)
{
    // Rounds up, so a single byte counts as 1 MB and 1048577 bytes as 2 MB.
    return (bytes + 1048575) / 1048576;
}

// The folder a download into out lands in, when out is a file.
QString folderOf(const QIODevice& out)
{
    // QFileDevice covers both QFile and QSaveFile. Any other device, such as a memory buffer,
    // gives an empty folder, which freeBytes answers with -1 so that the space checks are skipped.
    const auto* file = qobject_cast<const QFileDevice*>(&out);
    return file ? QFileInfo(file->fileName()).absolutePath() : QString();
}

// Free bytes on the disk of folder; -1 when unknown.
qint64 freeBytes(const QString& folder)
{
    if (folder.isEmpty())
        return -1;
    const QStorageInfo disk(folder);
    return disk.isValid() ? disk.bytesAvailable() : -1;
}

[[noreturn]] void diskFull(const QString& folder, qint64 needed, qint64 available)
{
    // The need is rounded up and the free space down: 10 MB and one byte against exactly 10 MB
    // reads as 11 against 10, not as two equal numbers.
    throw Error(QStringLiteral("磁盘空间不足：下载需要 %1 MB，“%2”所在的磁盘只有 %3 MB 可用")
                    .arg(megabytes(needed))
                    .arg(QDir::toNativeSeparators(folder))
                    .arg(available / 1048576));
}

}  // namespace

FileLibrary::FileLibrary(LibraryLoginSource login) : m_login(std::move(login)) {}

db::ServerLogin FileLibrary::requireLogin() const
{
    // An empty source function and a source that returns no login end the same way, in the error
    // below.
    std::optional<db::ServerLogin> login = m_login ? m_login() : std::nullopt;
    if (!login)
        throw Error(QStringLiteral("没有设置文件库的连接"));
    return *login;
}

std::unique_ptr<db::Connection> FileLibrary::CreateConnection() const
{
    // Throws when no login is set, so the transfers call it inside their try blocks.
    const db::DbTargetInfo& target = db::targetInfo(db::DbTarget::FileLib);
    auto connection = std::make_unique<db::Connection>(target.databaseName(), target.defaultPort);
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
    // Checked before any connection is made; a folder fails here too.
    if (!QFileInfo(filePath).isFile())
        return {false, QStringLiteral("要上传的文件不存在")};
    try {
        report(onProgress, 0);
        const QString fname = lastPathComponent(filePath);
        const std::unique_ptr<db::Connection> connection = CreateConnection();
        // Changing the row, deleting the old parts and storing the new ones belong in one
        // transaction: a failure between them would otherwise leave an entry with parts missing.
        db::inTransaction(*connection, [&] {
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

            // The row may be new or an updated one that keeps its fid, so the fid is read back by
            // name and target instead of being taken from the insert.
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

            // All old parts go first. If 5 parts were replaced by 3, leftovers would still be
            // counted by the download, which takes the number of rows as the number of parts.
            query.setSql(QStringLiteral("DELETE FROM file_data WHERE fid=:fid"));
            query.bindInt32(QStringLiteral("fid"), fid);
            query.execute();

            QFile file(filePath);
            if (!file.open(QIODevice::ReadOnly))
                throw Error(file.errorString());
            // The size is fixed here: bytes added to the file later are not sent, and a file that
            // ends early is an error. With size 0 the loop stores no part, and download refuses
            // such an entry.
            const qint64 size = file.size();
            query.setSql(QStringLiteral(
                "INSERT INTO file_data(fid, part_no, fdata) VALUES(:fid, :part_no, :fdata)"));
            query.bindInt32(QStringLiteral("fid"), fid);
            QByteArray buffer(static_cast<qsizetype>(kPartSize), Qt::Uninitialized);
            qint32 partNo = 0;
            for (qint64 position = 0; position < size;) {
                // Maps the position to 2 to 99, following the 0, 1 and 2 reported above: halfway
                // gives 49 + 2 = 51. The position is below size here, so 100 is not reached.
                report(onProgress, static_cast<int>(std::trunc(static_cast<double>(position) /
                                                               static_cast<double>(size) * 98)) +
                                       2);
                // A read may return less than asked for; position moves on by what was really
                // read, and the part is simply shorter.
                const qint64 n = file.read(buffer.data(), std::min(kPartSize, size - position));
                if (n <= 0)
                    throw Error(n < 0 ? file.errorString()
                                      : QStringLiteral("读取要上传的文件时文件变短了"));
                // A view of the buffer's first n bytes: the statement reads them in place.
                query.bindInt32(QStringLiteral("part_no"), partNo);
                query.bindBytes(QStringLiteral("fdata"),
                                QByteArray::fromRawData(buffer.constData(), n));
                // Must finish before the next read, which overwrites the buffer that the bound
                // value points into.
                query.execute();
                position += n;
                ++partNo;
            }
            file.close();
        });
        // Reported once the entry is stored for good: -1 means the transfer succeeded.
        report(onProgress, -1);
        return {true, {}};
    } catch (const std::exception& e) {
        return {false, errorMessage(e)};
    }
}

TransferResult FileLibrary::download(const QString& fname, const QString& target, QIODevice& out,
                                     const TTransferProgressEvent& onProgress,
                                     const DownloadOptions& options) const
{
    // Null for other devices. A QSaveFile has to end with commit() or cancelWriting(), because Qt
    // does not allow close() on it.
    auto* saveFile = qobject_cast<QSaveFile*>(&out);
    try {
        report(onProgress, options.task, 0);
        const std::unique_ptr<db::Connection> connection = CreateConnection();
        // Options above 0 replace the library's own time-outs; 0 keeps them. They are set before
        // the transaction puts the connection to use.
        if (options.connectTimeoutSeconds > 0)
            connection->setConnectTimeoutSeconds(options.connectTimeoutSeconds);
        if (options.readTimeoutSeconds > 0)
            connection->setReadTimeoutSeconds(options.readTimeoutSeconds);
        if (options.writeTimeoutSeconds > 0)
            connection->setWriteTimeoutSeconds(options.writeTimeoutSeconds);
        db::Connection& current = *connection;
        // The callback refers to the connection, so waits is declared after it and is therefore
        // destroyed before it.
        const TaskControl::Interruption waits =
            options.task ? options.task->onCancel([&current] { current.interrupt(); })
                         : TaskControl::Interruption();
        db::inTransaction(*connection, [&] {
            db::Query query(*connection);
            // The count is a subquery, so an entry without parts still returns a row, with 0. That
            // keeps "no such entry" apart from "no content" below.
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
            // The part count is taken from the library as it is: it must fit before
            // anything is written.
            const qint64 largest = parts * kPartSize;
            // The bound counts every part as full, although the last one is usually shorter: 3
            // parts count as 3 * kPartSize.
            if (largest > options.maxBytes)
                throw Error(
                    QStringLiteral("文件库中的该文件有 %1 个部分（最多 %2 MB），超过了 %3 MB "
                                   "的上限，没有下载")
                        .arg(parts)
                        .arg(megabytes(largest))
                        .arg(megabytes(options.maxBytes)));
            const QString folder = folderOf(out);
            const qint64 available = freeBytes(folder);
            // An unknown amount (-1) does not stop the download; a full disk then shows up at the
            // write.
            if (available >= 0 && available < largest)
                diskFull(folder, largest, available);
            // The lookup counts as one step beside the parts. With 3 parts it reports 25 here, and
            // the loop goes on with 50, 75 and 100.
            report(onProgress, options.task, static_cast<int>(100 / (parts + 1)));

            query.setSql(
                QStringLiteral("SELECT fdata FROM file_data WHERE fid=:fid AND part_no=:part_no"));
            query.bindInt32(QStringLiteral("fid"), fid);
            // Opening may truncate the destination, so it comes after every check that can refuse
            // the download. A failed open needs no clean-up and stays outside the inner try.
            if (!out.open(QIODevice::WriteOnly))
                throw Error(out.errorString());
            try {
                for (qint64 i = 0; i < parts; ++i) {
                    query.bindInt32(QStringLiteral("part_no"), static_cast<qint32>(i));
                    query.open();
                    // The count does not prove that the numbers run without gaps: parts 0, 1 and 3
                    // also count as 3, and the missing number 2 is found here.
                    if (!query.next())
                        throw Error(QStringLiteral("文件库中的文件不完整：缺少第 %1 部分").arg(i));
                    // Only a view of the current row, so it is written out before the query is
                    // closed.
                    const QByteArrayView part = query.rawBytes(0);
                    if (out.write(part.data(), part.size()) != part.size()) {
                        // Looks for a full disk behind the short write to give a clearer message.
                        // The need covers this part and those after it: failing at i = 4 of 10
                        // names 6 parts.
                        const qint64 left = freeBytes(folder);
                        if (left >= 0 && left < part.size())
                            diskFull(folder, (parts - i) * kPartSize, left);
                        throw Error(out.errorString());
                    }
                    query.close();
                    report(onProgress, options.task, static_cast<int>((i + 2) * 100 / (parts + 1)));
                }
                if (saveFile) {
                    // The target file is replaced only here, after every part has been written, so
                    // an earlier failure leaves the old one in place.
                    if (!saveFile->commit()) {
                        const qint64 left = freeBytes(folder);
                        if (left >= 0 && left < kPartSize)
                            diskFull(folder, kPartSize, left);
                        throw Error(saveFile->errorString());
                    }
                } else {
                    out.close();
                }
            } catch (...) {
                if (saveFile)
                    saveFile->cancelWriting();  // the destructor removes the temporary file
                else
                    out.close();
                // Passed on so that the transaction fails too and the outer catch builds the
                // result.
                throw;
            }
        });
        report(onProgress, options.task, -1);
        return {true, {}};
    } catch (const std::exception& e) {
        // A cancel interrupts the connection, which surfaces as some database error; the caller
        // gets the plain reason instead. A cancel that comes after the last read causes no error,
        // and the download still succeeds.
        if (options.task && options.task->isCancelled())
            return {false, QStringLiteral("下载已取消")};
        return {false, errorMessage(e)};
    }
}

std::vector<LibraryEntryInfo> FileLibrary::list() const
{
    const std::unique_ptr<db::Connection> connection = CreateConnection();
    db::Query query(*connection);
    // The left join keeps entries without parts. For those, count(D.part_no) skips the null and
    // gives 0, where count(*) would give 1, and coalesce turns the null sum into 0.
    query.setSql(QStringLiteral(
        "SELECT F.fid, F.fname, F.target_os, F.fversion, count(D.part_no), "
        "coalesce(sum(length(D.fdata)), 0) FROM files F LEFT JOIN file_data D ON D.fid=F.fid "
        "GROUP BY F.fid, F.fname, F.target_os, F.fversion ORDER BY F.fname, F.target_os"));
    query.open();
    std::vector<LibraryEntryInfo> entries;
    entries.reserve(static_cast<size_t>(query.rowCount()));
    // Columns are read by position, so their order in the SELECT and the field order of
    // LibraryEntryInfo must change together.
    while (query.next())
        entries.push_back({query.toInt32(0), query.text(1), query.text(2), query.text(3),
                           query.toInt64(4), query.toInt64(5)});
    return entries;
}

}  // namespace tessavo::distrib
