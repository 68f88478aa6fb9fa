#pragma once

// The public keys this build trusts, compiled in by the build (from the release public key
// file, or from the key pair the build folder generated for itself).

#include <span>

#include "distrib/build_signature.h"

namespace tessavo::distrib {

std::span<const BuildPublicKey> trustedBuildKeys();

// Whether the keys compiled in are the build folder's own development key (no release key
// was configured). Such a build says so in its caption and is never published to a
// library that is not marked as a development one.
bool trustsDevelopmentKeys();

// A genuine signed build, of any version, target and program (also one signed in the old
// format, without a program): good signature by a trusted key, length and hash as signed. Returns
// the signed description (stamp, target); throws Error with the reason otherwise.
SignedBuild verifyBuildFile(const QString& path);

// verifyBuildFile's answer as describeSignedBuild's line, the kind being that of the
// compiled-in key that verified it.
QString describeVerifiedBuild(const SignedBuild& build);

// A file library is a development one when `files` holds an entry of this name and target
// (no parts; made by `tessavo-filelib mark-development`). Only there may a development
// build publish itself.
inline constexpr char kDevelopmentLibraryMark[] = ".development-library";
inline constexpr char kDevelopmentLibraryTarget[] = "ANY";

}  // namespace tessavo::distrib
