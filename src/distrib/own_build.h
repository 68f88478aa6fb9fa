#pragma once

// Checks of executables against this build: its stamp, its target and the keys it trusts.

#include <QString>

#include "distrib/build_signature.h"

namespace tessavo {

// The running executable before it is published: signed by a trusted key for the program
// Tessavo, stamp equal to buildStamp(), target buildTarget(). Throws Error
// "本程序的签名检查未通过：<reason>" (an unsigned build cannot be published).
distrib::SignedBuild verifyOwnBuild(const QString& exePath);

// A downloaded upgrade: signed by a trusted key for the program Tessavo (a build signed in
// the old format, without a program name, is refused), stamp equal to the library's
// version and later than buildStamp(), target buildTarget(). A file that fails is
// deleted; throws Error with the reason for "下载失败：%s".
distrib::SignedBuild verifyUpgrade(const QString& downloadedPath, const QString& libraryVersion);

// This build trusts the build folder's own development key, not a release key.
bool isDevelopmentBuild();

// Throws Error with the reason for "上传失败：%s" unless this build may be published to
// the library: a development build only to a library marked as a development one.
void checkPublishable(bool developmentLibrary);

}  // namespace tessavo
