#include "compare/problem_code.h"

#include <QFile>

#include "core/error.h"
#include "core/private_temp.h"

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

QString writeProblemCodePage(const QString& tempFolder)
{
    try {
        const QString path = privateTempFolder(tempFolder) + problemCodeFileName();
        // Only the user can reach the folder; the old copy goes, and the new one is
        // created anew all the same (never through a link).
        QFile::remove(path);
        if (!createNewFile(path, problemCodePage()))
            return {};  // still in use: leave it alone
        return path;
    } catch (const Error& e) {
        throw Error(QStringLiteral("无法写入“%1”：%2").arg(problemCodeFileName(), e.message()));
    }
}

}  // namespace tessavo::compare
