#include "compare/problem_code.h"

#include <QFile>

#include "db/db_error.h"

// The page lives in a static library's resources: nothing else would pull them in.
static void initProblemCodeResource()
{
    Q_INIT_RESOURCE(compare_resources);
}

namespace tessavo::compare {

QString problemCodeFileName()
{
    return QStringLiteral("巡线车问题代码定义.html");
}

QByteArray problemCodePage()
{
    initProblemCodeResource();
    QFile resource(QStringLiteral(":/compare/PROBLEM_CODE"));
    if (!resource.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("找不到资源 PROBLEM_CODE：%1").arg(resource.errorString()));
    return resource.readAll();
}

bool writeProblemCodePage(const QString& path)
{
    if (QFile::exists(path))
        QFile::remove(path);
    if (QFile::exists(path))
        return false;  // still in use: leave it alone
    const QByteArray page = problemCodePage();
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(page) != page.size() || !out.flush())
        throw Error(QStringLiteral("无法写入文件“%1”：%2").arg(path, out.errorString()));
    out.close();
    return true;
}

}  // namespace tessavo::compare
