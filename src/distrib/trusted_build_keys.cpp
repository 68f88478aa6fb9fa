#include "distrib/trusted_build_keys.h"

namespace tessavo::distrib {

SignedBuild verifyBuildFile(const QString& path)
{
    return verifyBuild(path, trustedBuildKeys(), BuildExpectation{});
}

QString describeVerifiedBuild(const SignedBuild& build)
{
    return describeSignedBuild(
        build, trustsDevelopmentKeys() ? BuildKeyKind::Development : BuildKeyKind::Release);
}

}  // namespace tessavo::distrib
