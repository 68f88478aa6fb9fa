#include "distrib/trusted_build_keys.h"

namespace tessavo::distrib {

SignedBuild verifyBuildFile(const QString& path)
{
    BuildExpectation anyProgram;
    anyProgram.program.clear();  // also describes builds signed for other programs or before names
    return verifyBuild(path, trustedBuildKeys(), anyProgram);
}

QString describeVerifiedBuild(const SignedBuild& build)
{
    return describeSignedBuild(
        build, trustsDevelopmentKeys() ? BuildKeyKind::Development : BuildKeyKind::Release);
}

}  // namespace tessavo::distrib
