#pragma once

// What the comparison benchmarks share to check for and bulk-load their data sets.

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include "core/error.h"
#include "db/connection.h"
#include "db/connection_settings.h"
#include "db/query.h"

namespace tessavo::bench {

inline QString scalar(db::Connection& c, const QString& sql)
{
    db::Query q(c);
    q.setSql(sql);
    q.open();
    return q.next() ? q.text(0) : QString();
}

// The folder the test server may read files from (LOAD DATA INFILE).
inline QString serverFilesDir()
{
    const QString dir = qEnvironmentVariable("TESSAVO_TEST_FILES_DIR");
    if (dir.isEmpty())
        throw Error(
            QStringLiteral("TESSAVO_TEST_FILES_DIR is not set (a folder the server reads)"));
    return dir;
}

inline void writeFile(const QString& path, QByteArrayView bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), bytes.size()) != bytes.size())
        throw Error(QStringLiteral("cannot write %1").arg(path));
}

// Loads a file of tab-separated lines, taken as they are (no escapes), into the columns
// of a table, and removes the file.
inline void loadTabFile(db::Connection& c, const QString& path, const char* table,
                        const char* columns)
{
    c.executeDirect(QStringLiteral("LOAD DATA INFILE '%1' INTO TABLE %2 CHARACTER SET utf8mb4 "
                                   "FIELDS TERMINATED BY '\\t' ESCAPED BY '' "
                                   "LINES TERMINATED BY '\\n' (%3)")
                        .arg(path, QLatin1String(table), QLatin1String(columns)));
    QFile::remove(path);
}

// Sets the logins of the production and the robot server that TESSAVO_ERPDB_* and
// TESSAVO_ROBOTDB_* name on the two connections; throws when they name none.
inline void setBenchLogins(db::Connection& erp, db::Connection& robots)
{
    const db::ConnectionSettings settings(nullptr, nullptr);
    const db::ServerLogin erpLogin = settings.login(db::DbTarget::Erp);
    const db::ServerLogin robotLogin = settings.login(db::DbTarget::Robot);
    if (erpLogin.host.isEmpty() || robotLogin.host.isEmpty())
        throw Error(QStringLiteral("TESSAVO_ERPDB_HOST etc. are not set"));
    erp.setLogin(erpLogin);
    robots.setLogin(robotLogin);
}

}  // namespace tessavo::bench
