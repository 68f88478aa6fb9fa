#include "distrib/own_build.h"

#include "core/build_stamp.h"
#include "core/error.h"
#include "distrib/trusted_build_keys.h"

namespace tessavo {

distrib::SignedBuild verifyOwnBuild(const QString& exePath)
{
    distrib::BuildExpectation expected;
    expected.target = QString::fromLatin1(buildTarget());
    expected.stamp = QString::fromLatin1(buildStamp());
    expected.stampMismatch = QStringLiteral("版本与本程序不符");
    try {
        return distrib::verifyBuild(exePath, distrib::trustedBuildKeys(), expected);
    } catch (const Error& e) {
        // Says that it is this program, not a download, that failed the check.
        throw Error(QStringLiteral("本程序的签名检查未通过：%1").arg(e.message()));
    }
}

distrib::SignedBuild verifyUpgrade(const QString& downloadedPath, const QString& libraryVersion)
{
    distrib::BuildExpectation expected;
    expected.target = QString::fromLatin1(buildTarget());
    expected.stamp = libraryVersion;
    expected.laterThan = QString::fromLatin1(buildStamp());
    return distrib::verifyDownloadedBuild(downloadedPath, distrib::trustedBuildKeys(), expected);
}

bool isDevelopmentBuild()
{
    return distrib::trustsDevelopmentKeys();
}

void checkPublishable(bool developmentLibrary)
{
    // Workstations of a release library must never be offered a build whose key lies
    // unprotected in some build folder.
    if (isDevelopmentBuild() && !developmentLibrary)
        throw Error(QStringLiteral("这是开发版（用开发密钥签名），不能发布到正式的文件库"));
}

}  // namespace tessavo
