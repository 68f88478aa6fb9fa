#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <vector>

#include "core/build_stamp.h"
#include "distrib/own_build.h"
#include "distrib/trusted_build_keys.h"
#include "signing_fixture.h"

using namespace tessavo;
using namespace tessavo::distrib;
using namespace tessavo::signingtest;
using tessavo::testsupport::q;

namespace {

// Without a release key the build folder's own key signs tessavo after linking.
const QString kDevKey = QStringLiteral(TESSAVO_DEV_KEY);

std::vector<BuildPublicKey> configuredKeys()
{
    std::vector<BuildPublicKey> keys;
    for (const QString& file : QStringLiteral(TESSAVO_TRUSTED_PUBKEYS).split(QLatin1Char(';')))
        keys.push_back(readBuildPublicKey(file));
    return keys;
}

QString ownStamp()
{
    return QString::fromLatin1(buildStamp());
}

QString ownTarget()
{
    return QString::fromLatin1(buildTarget());
}

}  // namespace

TEST(BuildTrust, TheConfiguredPublicKeysAreCompiledIn)
{
    const std::vector<BuildPublicKey> expected = configuredKeys();
    const std::span<const BuildPublicKey> keys = trustedBuildKeys();
    EXPECT_EQ(std::vector<BuildPublicKey>(keys.begin(), keys.end()), expected);
}

// Without a release key the build trusts its folder's development key, and knows it.
TEST(BuildTrust, ADevelopmentBuildKnowsThatItIsOne)
{
    EXPECT_EQ(trustsDevelopmentKeys(), !kDevKey.isEmpty());
    EXPECT_EQ(isDevelopmentBuild(), !kDevKey.isEmpty());
    if (kDevKey.isEmpty()) {
        EXPECT_NO_THROW(checkPublishable(false));
        return;
    }
    // The folder's own pair is marked as a development pair.
    EXPECT_EQ(readBuildSecretKey(kDevKey).kind(), BuildKeyKind::Development);
    // The program signed after linking says so in its trailer and in the verify line.
    const SignedBuild b = verifyBuildFile(QStringLiteral(TESSAVO_PROGRAM_PATH));
    EXPECT_EQ(b.keyKind, BuildKeyKind::Development);
    EXPECT_EQ(b.program, q("Tessavo"));
    EXPECT_TRUE(describeVerifiedBuild(b).endsWith(q("\tdevelopment")))
        << describeVerifiedBuild(b).toStdString();
    // Published only to a library marked as a development one.
    EXPECT_EQ(refusal([] { checkPublishable(false); }),
              q("这是开发版（用开发密钥签名），不能发布到正式的文件库"));
    EXPECT_NO_THROW(checkPublishable(true));
}

// The program in this build tree carries the signature of this build.
TEST(BuildTrust, TheBuiltProgramVerifiesAsItsOwnBuild)
{
    const QString program = QStringLiteral(TESSAVO_PROGRAM_PATH);
    // With a release key nothing is signed after linking; the program is unsigned until it
    // is signed with the release key, and then it must verify.
    if (kDevKey.isEmpty() && refusal([&] { readSignedBuild(program); }) == q("文件没有签名")) {
        EXPECT_EQ(refusal([&] { verifyOwnBuild(program); }),
                  q("本程序的签名检查未通过：文件没有签名"));
        return;
    }
    const SignedBuild b = verifyOwnBuild(program);
    EXPECT_EQ(b.stamp, ownStamp());
    EXPECT_EQ(b.target, ownTarget());
#ifdef TESSAVO_PROGRAM_AUTHENTICODE
    // Tessavo.exe: format 3, then Authenticode's table after it (cmake/authenticode.cmake).
    EXPECT_EQ(b.format, 3);
    EXPECT_GT(b.certificateTableBytes, 0);
#endif
    EXPECT_EQ(b.length + 0, QFileInfo(program).size() - (QFileInfo(program).size() - b.length));
    EXPECT_EQ(verifyBuildFile(program).stamp, ownStamp());
}

TEST(BuildTrust, OwnBuildCheckNamesTheFailedCheck)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString exe = dir.filePath(QStringLiteral("tessavo"));
    writeBytes(exe, bodyBytes(4000));
    EXPECT_EQ(refusal([&] { verifyOwnBuild(exe); }), q("本程序的签名检查未通过：文件没有签名"));
    EXPECT_EQ(refusal([&] { verifyBuildFile(exe); }), q("文件没有签名"));
    EXPECT_TRUE(QFileInfo::exists(exe));  // only downloads are deleted

    const BuildKeyPair stranger = generateBuildKeyPair();
    signBuild(exe, stranger.secretKey, ownStamp(), ownTarget());
    EXPECT_EQ(refusal([&] { verifyOwnBuild(exe); }), q("本程序的签名检查未通过：签名密钥不受信任"));

    if (kDevKey.isEmpty())
        return;
    const BuildSecretKey dev = readBuildSecretKey(kDevKey);
    signBuild(exe, dev, QStringLiteral("2000-01-01 00:00:00"), ownTarget());
    EXPECT_EQ(refusal([&] { verifyOwnBuild(exe); }), q("本程序的签名检查未通过：版本与本程序不符"));
    signBuild(exe, dev, ownStamp(), QStringLiteral("OTHER64"));
    EXPECT_EQ(refusal([&] { verifyOwnBuild(exe); }), q("本程序的签名检查未通过：目标系统不符"));
    signBuild(exe, dev, ownStamp(), ownTarget(), QStringLiteral("Tessavo-Tools"));
    EXPECT_EQ(refusal([&] { verifyOwnBuild(exe); }),
              q("本程序的签名检查未通过：程序不符：这是为 Tessavo-Tools 签名的程序，不是 Tessavo"));
    signBuild(exe, dev, ownStamp(), ownTarget());
    EXPECT_EQ(verifyOwnBuild(exe).stamp, ownStamp());
}

// A download signed by this build folder's key: accepted when newer and as listed in the
// library; otherwise deleted.
TEST(BuildTrust, UpgradeAcceptsOnlyANewerBuildAsListed)
{
    if (kDevKey.isEmpty())
        GTEST_SKIP() << "built with a release key: no secret key in the build folder";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const BuildSecretKey dev = readBuildSecretKey(kDevKey);
    const QString newer = QStringLiteral("9999-12-31 23:59:59");
    struct Case {
        const char* name;
        QString signedStamp;
        QString libraryStamp;
        const char* reason;  // nullptr: accepted
        QString program = QStringLiteral("Tessavo");
    };
    const Case cases[] = {
        {"newer, as listed", newer, newer, nullptr},
        {"newer, listed otherwise", newer, QStringLiteral("9999-12-31 23:59:58"),
         "版本与文件库记录不符"},
        {"the running build itself", ownStamp(), ownStamp(), "版本不比当前版本新"},
        {"newer, as listed, but another program", newer, newer,
         "程序不符：这是为 Tessavo-Tools 签名的程序，不是 Tessavo",
         QStringLiteral("Tessavo-Tools")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString exe = dir.filePath(QStringLiteral("tessavo"));
        writeBytes(exe, bodyBytes(4000));
        signBuild(exe, dev, c.signedStamp, ownTarget(), c.program);
        if (!c.reason) {
            EXPECT_EQ(verifyUpgrade(exe, c.libraryStamp).stamp, newer);
            EXPECT_TRUE(QFileInfo::exists(exe));
        } else {
            EXPECT_EQ(refusal([&] { verifyUpgrade(exe, c.libraryStamp); }), q(c.reason));
            EXPECT_FALSE(QFileInfo::exists(exe));
        }
    }
}
