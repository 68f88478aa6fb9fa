#include "distrib/trusted_build_keys.h"

namespace tessavo::distrib {

SignedBuild verifyBuildFile(const QString& path)
{
    return verifyBuild(path, trustedBuildKeys(), BuildExpectation{});
}

}  // namespace tessavo::distrib
