#pragma once

// The public keys this build trusts, compiled in by the build (from the release public key
// file, or from the key pair the build folder generated for itself).

#include <span>

#include "distrib/build_signature.h"

namespace tessavo::distrib {

std::span<const BuildPublicKey> trustedBuildKeys();

// A genuine signed build of Tessavo, of any version and target: good signature by a
// trusted key, length and hash as signed. Returns the signed description (stamp, target);
// throws Error with the reason otherwise.
SignedBuild verifyBuildFile(const QString& path);

}  // namespace tessavo::distrib
