#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "db/connection.h"

class QIODevice;

namespace tessavo {
class TaskControl;
}  // namespace tessavo

namespace tessavo::distrib {

// Progress of a transfer: 0 to 100 per cent, -1 when it has finished successfully.
// Called on the caller's thread between database steps, never after a failure.
using TTransferProgressEvent = std::function<void(int)>;

// The login of the library, or nothing when it has not been set up (it may also throw
// an Error that says why). Called right before each connection is made, also on the
// manager's worker thread: it must be thread-safe there and must never open a dialog.
using LibraryLoginSource = std::function<std::optional<db::ServerLogin>()>;

// What a transfer reports: success, or the reason in the user's words (the server's
// own text for database errors). Never thrown.
struct TransferResult {
    bool ok = false;
    QString errorText;
    explicit operator bool() const { return ok; }
};

// Limits of a download.
struct DownloadOptions {
    static constexpr qint64 kDefaultMaxBytes = qint64(1) << 30;
    // An entry whose parts could hold more than this is not downloaded.
    qint64 maxBytes = kDefaultMaxBytes;
    // Time-outs of the download's connection in seconds (0: the connection's defaults).
    unsigned connectTimeoutSeconds = 0;
    unsigned readTimeoutSeconds = 0;
    unsigned writeTimeoutSeconds = 0;
    // The task the download runs in, or null: its cancel() interrupts the download's
    // connection at once (the download fails with "下载已取消"), and it is told the
    // progress (share: the per cent ÷ 100, 1 at the end; count: the progress value).
    TaskControl* task = nullptr;
};

// One entry of the library as an administrator sees it.
struct LibraryEntryInfo {
    qint32 fid = 0;
    QString fname;
    QString target_os;
    QString fversion;
    qint64 parts = 0;
    qint64 bytes = 0;
};

// The file library "file_lib": entries in `files`, their bytes in numbered parts of
// 65,535 bytes in `file_data`. The table layout and the statements are shared with the
// other programs that use the library; do not change them.
//
// Each call opens a connection of its own and closes it before returning. Neither
// transfer holds a whole file in memory: one part at a time goes over the wire.
class FileLibrary {
public:
    static constexpr qint64 kPartSize = 65535;
    // Time-outs of every connection to the library, so that a stalled server fails a call
    // instead of holding its thread: seconds for a connection attempt, and for one answer
    // or one send of a statement.
    static constexpr unsigned kConnectTimeoutSeconds = 10;
    static constexpr unsigned kReadTimeoutSeconds = 30;
    static constexpr unsigned kWriteTimeoutSeconds = 30;

    explicit FileLibrary(LibraryLoginSource login);

    // A new, unconnected connection with the library's settings and time-outs; it
    // connects on first use and refuses ("没有设置文件库的连接") when no login is set up.
    std::unique_ptr<db::Connection> CreateConnection() const;
    // The time-outs of the connections made from now on (defaults above; 0 for reads
    // and writes: no limit).
    void setConnectTimeoutSeconds(unsigned seconds) { m_connectTimeout = seconds; }
    void setReadTimeoutSeconds(unsigned seconds) { m_readTimeout = seconds; }
    void setWriteTimeoutSeconds(unsigned seconds) { m_writeTimeout = seconds; }
    unsigned connectTimeoutSeconds() const { return m_connectTimeout; }
    unsigned readTimeoutSeconds() const { return m_readTimeout; }
    unsigned writeTimeoutSeconds() const { return m_writeTimeout; }

    // Stores the file at filePath as the entry (file name of filePath, target) with the
    // version and note, replacing its previous version and all its parts, in one
    // transaction: on failure the library keeps the previous version whole.
    // Progress: 0, 1, 2, then 2 + 98 × position ÷ size before each part, then -1.
    TransferResult upload(const QString& filePath, const QString& target, const QString& version,
                          const QString& note, const TTransferProgressEvent& onProgress) const;

    // Writes the bytes of the entry (fname, target) to out, which is opened for writing
    // only once the entry is known to exist, to have parts and to fit (its parts ×
    // 65,535 bytes within options.maxBytes and, for a file, within the free space of its
    // disk); otherwise the failure leaves out untouched. A QSaveFile is committed only
    // after a complete download; any other device is closed, also on failure.
    // Progress: 0, then 100 div (parts + 1) and (i + 2) × 100 div (parts + 1) after
    // part i, then -1.
    TransferResult download(const QString& fname, const QString& target, QIODevice& out,
                            const TTransferProgressEvent& onProgress,
                            const DownloadOptions& options = {}) const;

    // Every entry with its number of parts and bytes, ordered by name and target.
    // Throws DbError.
    std::vector<LibraryEntryInfo> list() const;

private:
    db::ServerLogin requireLogin() const;

    LibraryLoginSource m_login;
    unsigned m_connectTimeout = kConnectTimeoutSeconds;
    unsigned m_readTimeout = kReadTimeoutSeconds;
    unsigned m_writeTimeout = kWriteTimeoutSeconds;
};

}  // namespace tessavo::distrib
