/*
 * Runs the tessavo-sign program as a separate process and judges it from outside: by exit code,
 * standard output, standard error and the files it leaves behind. Signatures and keys it writes
 * are read back through the signature library, so tool and library are held to the same formats.
 * Tests that need a key pair make it first, in a temporary folder of their own, and later steps
 * sign, check or list those files. Two tests run a CMake script on keys made by the tool, and are
 * skipped when the compiled-in cmake path is empty.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

#include "distrib/build_signature.h"
#include "signing_fixture.h"

using namespace tessavo;
using namespace tessavo::distrib;
using namespace tessavo::signingtest;
using tessavo::testsupport::q;

namespace {

class SignToolTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to write under
    // a folder that could not be created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    static ToolRun sign(const QStringList& args)
    {
        return runTool(QStringLiteral(TESSAVO_SIGN_EXE), args);
    }

    // gtest builds a new fixture for each test, so each starts with an empty folder and file names
    // may repeat between tests. The folder and its contents go when the fixture is destroyed.
    QTemporaryDir dir;
};

}  // namespace

TEST_F(SignToolTest, GeneratesAKeyPairOnceAndSignsWithIt)
{
    // A base name without extension: the tool adds .key for the secret half and .pub for the
    // public half.
    const QString base = path("release");
    ToolRun r = sign({"--generate-key", base});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
#ifndef _WIN32  // POSIX modes; Windows files take their folder's access rules
    EXPECT_EQ(std::filesystem::status((base + ".key").toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    const BuildPublicKey pub = readBuildPublicKey(base + ".pub");
    // Both halves are read before the tool runs again, so that the later comparison shows whether
    // the existing key file was left byte for byte as it was.
    const QByteArray secret = readBytes(base + ".key");

    // A second run never replaces the pair; --if-missing makes that a quiet success.
    r = sign({"--generate-key", base});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(q("密钥文件已存在，不会覆盖"))) << r.err.toStdString();
    r = sign({"--generate-key", base, "--if-missing"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readBytes(base + ".key"), secret);

    const QString exe = path("Tessavo.exe");
    writeBytes(exe, bodyBytes(5000));
    r = sign({"--key", base + ".key", "--stamp", "2024-06-01 10:00:00", "--target", "WIN64", exe});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Signing prints nothing on standard output. What it says about the format goes to standard
    // error, where TheFormatFollowsTheFileUnlessGiven looks for it.
    EXPECT_TRUE(r.out.isEmpty());
    const SignedBuild b = verifyBuild(exe, {&pub, 1}, BuildExpectation{});
    EXPECT_EQ(b.stamp, q("2024-06-01 10:00:00"));
    EXPECT_EQ(b.target, q("WIN64"));

    // Stamp and target from the build's stamp file; the tool's check reads them back.
    writeBytes(path("build_stamp.txt"), "2024-06-02 11:00:00\nLINUX64\n");
    // The file still carries the signature made above. Signing again puts the new stamp and target
    // in force, taken from the first and second line of the stamp file.
    r = sign({"--key", base + ".key", "--stamp-file", path("build_stamp.txt"), exe});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = sign({"--check", base + ".pub", exe});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The line has five fields separated by tabs: stamp, target, program, key id and kind of key.
    // Without --program the third is Tessavo.
    EXPECT_EQ(r.out,
              q("2024-06-02 11:00:00\tLINUX64\tTessavo\t") + buildKeyId(pub) + q("\trelease\n"));

    // The program name is signed in as given.
    r = sign({"--key", base + ".key", "--stamp", "2024-06-03 12:00:00", "--target", "WIN64",
              "--program", "Tessavo-Tools", exe});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readSignedBuild(exe).program, q("Tessavo-Tools"));
    r = sign({"--check", base + ".pub", exe});
    EXPECT_TRUE(r.out.startsWith(q("2024-06-03 12:00:00\tWIN64\tTessavo-Tools\t")))
        << r.out.toStdString();
}

// A development key says so wherever it shows: key files, trailer, --check.
TEST_F(SignToolTest, DevelopmentKeysAreMarkedAndReportedAsSuch)
{
    const QString base = path("dev");
    ToolRun r = sign({"--generate-key", base, "--development"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Unlike readBuildPublicKey, which gives the bare key, this also gives the kind recorded in
    // the file.
    const BuildPublicKeyFile pub = readBuildPublicKeyFile(base + ".pub");
    EXPECT_EQ(pub.kind, BuildKeyKind::Development);
    const QString exe = path("tessavo");
    writeBytes(exe, bodyBytes(4000));
    r = sign(
        {"--key", base + ".key", "--stamp", "2024-06-01 10:00:00", "--target", "LINUX64", exe});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // No option named the kind when signing, so the mark in the trailer comes from the key file.
    EXPECT_EQ(readSignedBuild(exe).keyKind, BuildKeyKind::Development);
    r = sign({"--check", base + ".pub", exe});
    EXPECT_EQ(r.out, q("2024-06-01 10:00:00\tLINUX64\tTessavo\t") + buildKeyId(pub.key) +
                         q("\tdevelopment\n"));

    // A build folder's pair made before the mark existed gets it, and keeps its key.
    const QString old = path("old");
    // Leaving out --development makes an unmarked pair, which stands in for one from before the
    // mark existed.
    ASSERT_EQ(sign({"--generate-key", old}).exitCode, 0);
    const BuildPublicKey oldKey = readBuildPublicKey(old + ".pub");
    // With --if-missing an existing pair is normally left alone; adding --development still marks
    // it. The key itself must stay equal, or signatures already made with it would no longer
    // verify.
    r = sign({"--generate-key", old, "--development", "--if-missing"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readBuildPublicKeyFile(old + ".pub").kind, BuildKeyKind::Development);
    EXPECT_EQ(readBuildPublicKey(old + ".pub"), oldKey);

    // An old-format signature is still checked and described; it names no program.
    const QString data = QStringLiteral(TESSAVO_SIGNING_DATA "/");
    r = sign({"--check", data + "format1.pub", data + "format1-signed"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The program field holds a dash rather than being left out, so the columns keep their places
    // for whoever splits the line at tabs.
    EXPECT_EQ(r.out, q("2023-03-01 09:00:00\tLINUX64\t-\t") +
                         buildKeyId(readBuildPublicKey(data + "format1.pub")) + q("\trelease\n"));
}

TEST_F(SignToolTest, FailuresExitWithOneAndTheReason)
{
    const QString base = path("k");
    ASSERT_EQ(sign({"--generate-key", base}).exitCode, 0);
    const QString exe = path("Tessavo.exe");
    writeBytes(exe, bodyBytes(3000));
    struct Case {
        QStringList args;
        const char* message;
    };
    // Each case has complete arguments, so the tool gets as far as the files and fails there, with
    // exit code 1 instead of 2. The second and third swap the halves of the pair: a .pub offered
    // for signing, and a .key offered for checking.
    const Case cases[] = {
        {{"--check", base + ".pub", exe}, "文件没有签名"},
        {{"--key", base + ".pub", "--stamp", "s", "--target", "t", exe}, "不是 Tessavo 的密钥文件"},
        {{"--check", base + ".key", exe}, "这是私钥文件，应给出公钥文件"},
        {{"--key", base + ".key", "--stamp", "s", "--target", "t", path("missing")},
         "文件无法读取"},
        {{"--key", base + ".key", "--stamp-file", path("missing"), exe}, "版本文件无法读取"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun r = sign(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(q(c.message))) << r.err.toStdString();
    }
    // The same file went through all the cases, so its unchanged size shows that no failed run
    // appended a trailer to it.
    EXPECT_EQ(readBytes(exe).size(), 3000);
}

TEST_F(SignToolTest, BadArgumentsExitWithTwo)
{
    // None of the named files exist. Exit code 2 therefore also shows that the arguments are
    // judged before a file is opened, since an unreadable file would give 1. In the case ending in
    // "--program", "exe", the option takes "exe" as its value and no file to sign is left. An
    // empty --format is a wrong value, not the same as leaving the option out.
    const QList<QStringList> cases = {
        {},
        {"--key"},
        {"--key", "k.key", "exe"},
        {"--key", "k.key", "--stamp", "s", "exe"},
        {"--key", "k.key", "--stamp-file", "f", "--stamp", "s", "exe"},
        {"--key", "k.key", "--stamp", "s", "--target", "t"},
        {"--key", "k.key", "--stamp", "s", "--target", "t", "a", "b"},
        {"--stamp", "s", "--target", "t", "exe"},
        {"--generate-key", "k", "exe"},
        {"--generate-key", "k", "--check", "k.pub", "exe"},
        {"--check", "k.pub", "exe", "--if-missing"},
        {"--check", "k.pub", "exe", "--development"},
        {"--key", "k.key", "--development", "--stamp", "s", "--target", "t", "exe"},
        {"--check", "k.pub", "--program", "Tessavo", "exe"},
        {"--key", "k.key", "--stamp", "s", "--target", "t", "--program", "exe"},
        {"--key", "k.key", "--stamp", "s", "--target", "t", "--format", "4", "exe"},
        {"--key", "k.key", "--stamp", "s", "--target", "t", "--format", "", "exe"},
        {"--check", "k.pub", "--format", "3", "exe"},
        {"--bogus"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun r = sign(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(q("tessavo-sign --help"))) << r.err.toStdString();
    }
    // Help that was asked for is a success and goes to standard output, while the hint after bad
    // arguments goes to standard error.
    const ToolRun help = sign({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(q("用法："))) << help.out.toStdString();
}

// The build script that compiles the trusted keys in takes public keys only.
TEST_F(SignToolTest, KeySourceIsMadeFromPublicKeysAndRefusesASecretKey)
{
    if (QStringLiteral(TESSAVO_CMAKE).isEmpty())
        GTEST_SKIP() << "a cross build: the build machine's cmake runs only there";
    const QString base = path("release");
    ASSERT_EQ(sign({"--generate-key", base}).exitCode, 0);
    const QString list = path("keys.txt");
    const QString out = path("keys.cpp");
    // Writes a list with one key file and runs the script on it. The -D definitions stand before
    // -P because cmake sets only those given ahead of the script. KIND is not passed, so the
    // script's default, a release build, applies.
    auto generate = [&](const QString& keyFile) {
        writeBytes(list, (keyFile + '\n').toUtf8());
        return runTool(
            QStringLiteral(TESSAVO_CMAKE),
            {"-DLIST=" + list, "-DOUT=" + out, "-P", QStringLiteral(TESSAVO_TRUSTED_KEYS_SCRIPT)});
    };

    ToolRun r = generate(base + ".key");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(q("is a SECRET signing key"))) << r.err.toStdString();
    // This has to come before the run that succeeds, which creates the file. It shows that a
    // refused key leaves no source behind for a build to pick up.
    EXPECT_FALSE(QFileInfo::exists(out));

    r = generate(base + ".pub");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const BuildPublicKey pub = readBuildPublicKey(base + ".pub");
    QString bytes;
    // Spells the key as the generated source does: two hex digits for each byte and a comma after
    // each, the last included. A byte of 10 becomes "0x0a,".
    for (unsigned char b : pub)
        bytes += QStringLiteral("0x%1,").arg(b, 2, 16, QLatin1Char('0'));
    const QString source = QString::fromUtf8(readBytes(out));
    EXPECT_TRUE(source.contains(QStringLiteral("{{") + bytes + QStringLiteral("}}")))
        << source.toStdString();
    EXPECT_FALSE(source.contains(q("secret")));
    EXPECT_TRUE(source.contains(q("trustsDevelopmentKeys() { return false; }")));

    // A release build never takes a development key; a development build says what it is.
    ASSERT_EQ(sign({"--generate-key", path("dev"), "--development"}).exitCode, 0);
    r = generate(path("dev.pub"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(q("is a DEVELOPMENT key"))) << r.err.toStdString();
    // The list is written here by hand because generate() cannot pass KIND, which is what makes
    // the script accept a development key.
    writeBytes(list, (path("dev.pub") + '\n').toUtf8());
    r = runTool(QStringLiteral(TESSAVO_CMAKE),
                {"-DLIST=" + list, "-DOUT=" + out, "-DKIND=development", "-P",
                 QStringLiteral(TESSAVO_TRUSTED_KEYS_SCRIPT)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(readBytes(out)).contains(q("trustsDevelopmentKeys() { return true; }")));
}

// A configuration that gives TESSAVO_RELEASE_PUBKEY is a release: an empty value (a
// pipeline whose variable was never set) or anything but release public keys stops it,
// instead of falling back to a development build.
TEST_F(SignToolTest, AReleaseConfigurationTakesOnlyReleasePublicKeys)
{
    if (QStringLiteral(TESSAVO_CMAKE).isEmpty())
        GTEST_SKIP() << "a cross build: the build machine's cmake runs only there";
    ASSERT_EQ(sign({"--generate-key", path("release")}).exitCode, 0);
    ASSERT_EQ(sign({"--generate-key", path("dev"), "--development"}).exitCode, 0);
    writeBytes(path("garbage.pub"), "not a key\n");
    struct Case {
        QString keys;
        const char* error;  // nullptr: accepted
    };
    // The value is a CMake list, split at semicolons. Naming the same key twice is accepted, but a
    // trailing semicolon makes an empty entry and is refused. The first case still defines the
    // variable, as -DRELEASE_PUBKEYS= with nothing after it, which differs from not giving it.
    const Case cases[] = {
        {QString(), "is given but empty"},
        {path("release.pub"), nullptr},
        {path("release.pub") + ';' + path("release.pub"), nullptr},
        {path("release.pub") + ';', "has an empty entry"},
        {path("missing.pub"), "Build public key file not found"},
        {path("garbage.pub"), "Not a Tessavo build public key"},
        {path("release.key"), "is a SECRET signing key"},
        {path("dev.pub"), "is a DEVELOPMENT key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.toStdString());
        // Neither LIST nor OUT is given: here the script only judges the keys, and its exit code
        // is the whole answer.
        const ToolRun r = runTool(
            QStringLiteral(TESSAVO_CMAKE),
            {"-DRELEASE_PUBKEYS=" + c.keys, "-P", QStringLiteral(TESSAVO_TRUSTED_KEYS_SCRIPT)});
        if (!c.error) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            continue;
        }
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(q(c.error))) << r.err.toStdString();
    }
}

// A Windows executable is signed in format 3 (Authenticode may follow), anything else in
// format 2; --format 2 signs a Windows executable for builds that read no format 3.
TEST_F(SignToolTest, TheFormatFollowsTheFileUnlessGiven)
{
    const QString base = path("release");
    ASSERT_EQ(sign({"--generate-key", base}).exitCode, 0);
    const QStringList key = {"--key",    base + ".key", "--stamp", "2024-06-01 10:00:00",
                             "--target", "WIN64"};
    struct Case {
        QByteArray bytes;
        QStringList extra;
        int exitCode;
        int format;  // of the signed file; 0: left unsigned
        const char* said;
    };
    const QByteArray pe = peImage();
    const QByteArray other = bodyBytes(5000);
    // All cases use the same file name, Tessavo.exe, so only the content can decide the format.
    // Bytes that are no PE image get format 2 in spite of the extension.
    const Case cases[] = {
        {pe, {}, 0, 3, "格式 3"},
        {pe, {"--format", "2"}, 0, 2, "格式 2"},
        {pe, {"--format", "3"}, 0, 3, "格式 3"},
        {other, {}, 0, 2, "格式 2"},
        {other, {"--format", "3"}, 1, 0, "格式 3 的签名只用于 Windows 可执行文件（PE）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const QString exe = path("Tessavo.exe");
        // Starts each case from unsigned bytes again, so that a signature from the case before
        // cannot influence the choice of format.
        writeBytes(exe, c.bytes);
        const ToolRun r = sign(key + c.extra + QStringList{exe});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(q(c.said))) << r.err.toStdString();
        if (c.format != 0) {
            EXPECT_EQ(readSignedBuild(exe).format, c.format);
        } else {
            // A refused format must leave the file exactly as it was, not merely unsigned.
            EXPECT_EQ(readBytes(exe), c.bytes);
        }
    }
}
