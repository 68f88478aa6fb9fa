#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>

#include "db/connection_settings.h"
#include "distrib/file_server_library.h"
#include "support/test_db.h"

namespace tessavo::filelibtest {

// The library's login as the program reads it (TESSAVO_FILELIB_*).
inline db::ServerLogin libraryLogin()
{
    return db::ConnectionSettings(nullptr, nullptr).login(db::DbTarget::FileLib);
}

// Bytes that differ from part to part and from seed to seed, so that a part in the
// wrong place or from another upload shows.
inline QByteArray patternBytes(qint64 size, int seed)
{
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    quint32 x = 2463534242u + static_cast<quint32>(seed) * 7919u;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

// Polls until the condition holds or 20 s have passed (a bound for a broken worker,
// not a measure of speed).
inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// An empty library on the test server, files in a folder of the test's own.
class FileLibFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        admin.exec(QStringLiteral("DROP TRIGGER IF EXISTS file_data_refuse"));
        admin.exec(QStringLiteral("DELETE FROM file_data"));
        admin.exec(QStringLiteral("DELETE FROM files"));
    }
    void TearDown() override
    {
        admin.exec(QStringLiteral("DROP TRIGGER IF EXISTS file_data_refuse"));
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Lengths of the stored parts of an entry, in part order.
    QStringList partLengths(const QString& fname, const QString& target)
    {
        return admin.column(QStringLiteral("SELECT length(D.fdata) FROM file_data D JOIN files F "
                                           "ON F.fid=D.fid WHERE F.fname='%1' AND F.target_os='%2' "
                                           "ORDER BY D.part_no")
                                .arg(fname, target));
    }
    QString column(const QString& what, const QString& fname, const QString& target)
    {
        return admin.scalar(
            QStringLiteral("SELECT %1 FROM files WHERE fname='%2' AND target_os='%3'")
                .arg(what, fname, target));
    }

    distrib::FileLibrary library{[] { return std::optional(libraryLogin()); }};
    testsupport::AdminSession admin{QStringLiteral("file_lib")};
    QTemporaryDir dir;
};

// Collects the progress values of one transfer.
struct ProgressLog {
    std::vector<int> values;
    distrib::TTransferProgressEvent callback()
    {
        return [this](int v) { values.push_back(v); };
    }
};

}  // namespace tessavo::filelibtest
