#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>

#include "distrib/build_signature.h"
#include "signing_fixture.h"

using namespace tessavo;
using namespace tessavo::distrib;
using namespace tessavo::signingtest;
using tessavo::testsupport::q;

namespace {

const QString kStamp = QStringLiteral("2024-06-01 10:00:00");
const QString kRunning = QStringLiteral("2024-05-01 00:00:00");

class BuildSignatureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // What the upgrade asks of a download: library holds kStamp, running build kRunning.
    static BuildExpectation upgradeTo(const QString& libraryStamp)
    {
        BuildExpectation e;
        e.program = QStringLiteral("Tessavo");
        e.target = QStringLiteral("WIN64");
        e.stamp = libraryStamp;
        e.laterThan = kRunning;
        return e;
    }

    QTemporaryDir dir;
    const BuildKeyPair trusted = generateBuildKeyPair();
    const BuildKeyPair other = generateBuildKeyPair();
    const QByteArray body = bodyBytes(100000);
};

// Flips one byte of the first occurrence of `marker`, `offset` bytes after it.
void flipAfter(QByteArray& file, const char* marker, qsizetype offset)
{
    const qsizetype at = file.lastIndexOf(marker);
    ASSERT_GE(at, 0) << marker;
    file[at + offset] = static_cast<char>(file[at + offset] ^ 0x01);
}

// Replaces one hex digit of the text after the last `marker` by another hex digit.
void replaceHexDigitAfter(QByteArray& file, const char* marker, qsizetype offset)
{
    const qsizetype at = file.lastIndexOf(marker);
    ASSERT_GE(at, 0) << marker;
    char& c = file[at + offset];
    c = c == '0' ? '1' : '0';
}

}  // namespace

TEST_F(BuildSignatureTest, GenuineNewerBuildIsAcceptedAndKept)
{
    const QString exe = path("Tessavo.exe");
    writeBytes(exe, body);
    signBuild(exe, trusted.secretKey, kStamp, QStringLiteral("WIN64"));

    const SignedBuild b = verifyDownloadedBuild(exe, {&trusted.publicKey, 1}, upgradeTo(kStamp));
    EXPECT_EQ(b.stamp, kStamp);
    EXPECT_EQ(b.target, QStringLiteral("WIN64"));
    EXPECT_EQ(b.key, trusted.publicKey);
    EXPECT_EQ(b.length, body.size());
    EXPECT_EQ(b.sha512.size(), 64);
    EXPECT_EQ(b.format, 2);
    EXPECT_EQ(b.program, QStringLiteral("Tessavo"));
    EXPECT_EQ(b.keyKind, BuildKeyKind::Release);
    EXPECT_TRUE(QFileInfo::exists(exe));
    // The executable part is untouched; the trailer follows it.
    const QByteArray signedFile = readBytes(exe);
    EXPECT_EQ(signedFile.left(body.size()), body);
    EXPECT_TRUE(signedFile.endsWith("TSVB-END"));
}

// Every way a download can be wrong: refused with the reason naming the check, and
// deleted by verifyDownloadedBuild (verifyBuild alone leaves it).
TEST_F(BuildSignatureTest, FaultyDownloadsAreRefusedWithTheReasonAndDeleted)
{
    enum class Signer { None, Trusted, Other };
    struct Case {
        const char* name;
        Signer signer;
        const char* stamp;
        const char* target;
        std::function<void(QByteArray&)> damage;
        const char* libraryStamp;
        const char* reason;
    };
    auto none = [](QByteArray&) {};
    const qsizetype foot = 12, signature = 64;
    const std::vector<Case> cases = {
        {"unsigned", Signer::None, "", "", none, "2024-06-01 10:00:00", "文件没有签名"},
        {"empty file", Signer::None, "", "", [](QByteArray& f) { f.clear(); },
         "2024-06-01 10:00:00", "文件没有签名"},
        {"byte flipped in the body", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [](QByteArray& f) { f[50000] = static_cast<char>(f[50000] ^ 0x80); },
         "2024-06-01 10:00:00", "文件内容与签名不符"},
        {"first byte flipped", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [](QByteArray& f) { f[0] = static_cast<char>(f[0] ^ 0x01); }, "2024-06-01 10:00:00",
         "文件内容与签名不符"},
        {"stamp changed in the signed description", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [](QByteArray& f) { flipAfter(f, "\nstamp=", 7); }, "2024-06-01 10:00:00", "签名无效"},
        {"length changed in the signed description", Signer::Trusted, "2024-06-01 10:00:00",
         "WIN64", [](QByteArray& f) { flipAfter(f, "\nlength=", 8); }, "2024-06-01 10:00:00",
         "签名无效"},
        {"byte flipped in the signature", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [&](QByteArray& f) { f[f.size() - foot - signature + 5] ^= 0x10; }, "2024-06-01 10:00:00",
         "签名无效"},
        {"key id changed", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [](QByteArray& f) { replaceHexDigitAfter(f, "\nkey=", 5); }, "2024-06-01 10:00:00",
         "签名密钥不受信任"},
        {"format version changed", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [](QByteArray& f) { flipAfter(f, "TSVB-SIG", 8); }, "2024-06-01 10:00:00", "签名格式无效"},
        {"signed by another key", Signer::Other, "2024-06-01 10:00:00", "WIN64", none,
         "2024-06-01 10:00:00", "签名密钥不受信任"},
        {"last byte cut off", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [](QByteArray& f) { f.chop(1); }, "2024-06-01 10:00:00", "文件没有签名"},
        {"byte cut out of the body", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [](QByteArray& f) { f.remove(1000, 1); }, "2024-06-01 10:00:00", "文件长度不符"},
        {"byte added to the body", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [](QByteArray& f) { f.insert(1000, 'x'); }, "2024-06-01 10:00:00", "文件长度不符"},
        {"bytes appended after the signature", Signer::Trusted, "2024-06-01 10:00:00", "WIN64",
         [](QByteArray& f) { f.append(QByteArray(100, 'x')); }, "2024-06-01 10:00:00",
         "文件长度不符"},
        {"other target", Signer::Trusted, "2024-06-01 10:00:00", "LINUX64", none,
         "2024-06-01 10:00:00", "目标系统不符"},
        {"stamp differs from the library's", Signer::Trusted, "2024-06-01 10:00:00", "WIN64", none,
         "2024-06-02 10:00:00", "版本与文件库记录不符"},
        {"older than the running build", Signer::Trusted, "2024-04-30 23:59:59", "WIN64", none,
         "2024-04-30 23:59:59", "版本不比当前版本新"},
        {"same as the running build", Signer::Trusted, "2024-05-01 00:00:00", "WIN64", none,
         "2024-05-01 00:00:00", "版本不比当前版本新"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString exe = path("Tessavo.exe");
        writeBytes(exe, body);
        if (c.signer != Signer::None)
            signBuild(exe, c.signer == Signer::Trusted ? trusted.secretKey : other.secretKey,
                      q(c.stamp), q(c.target));
        QByteArray file = readBytes(exe);
        c.damage(file);
        writeBytes(exe, file);

        const BuildExpectation expected = upgradeTo(q(c.libraryStamp));
        EXPECT_EQ(refusal([&] {
                      verifyBuild(exe, {&trusted.publicKey, 1}, expected);
                  }),
                  q(c.reason));
        EXPECT_TRUE(QFileInfo::exists(exe));
        EXPECT_EQ(refusal([&] {
                      verifyDownloadedBuild(exe, {&trusted.publicKey, 1}, expected);
                  }),
                  q(c.reason));
        EXPECT_FALSE(QFileInfo::exists(exe));
    }
}

TEST_F(BuildSignatureTest, AnyTrustedKeyIsAcceptedAndChecksAreOnlyThoseAsked)
{
    const QString exe = path("tessavo");
    writeBytes(exe, body);
    signBuild(exe, other.secretKey, QStringLiteral("2020-01-01 00:00:00"),
              QStringLiteral("LINUX64"));
    const BuildPublicKey keys[] = {trusted.publicKey, other.publicKey};
    // No target, stamp or ordering asked: signature, length, hash and the program (Tessavo
    // unless told otherwise) only.
    const SignedBuild b = verifyBuild(exe, keys, BuildExpectation{});
    EXPECT_EQ(b.stamp, QStringLiteral("2020-01-01 00:00:00"));
    EXPECT_EQ(b.target, QStringLiteral("LINUX64"));
    EXPECT_EQ(b.key, other.publicKey);
    // No trusted keys at all: nothing passes.
    EXPECT_EQ(refusal([&] { verifyBuild(exe, {}, BuildExpectation{}); }), q("签名密钥不受信任"));
}

TEST_F(BuildSignatureTest, SigningASignedFileReplacesItsTrailer)
{
    const QString exe = path("tessavo");
    writeBytes(exe, body);
    namespace fs = std::filesystem;
    const fs::perms mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    fs::permissions(exe.toStdString(), mode);
    signBuild(exe, trusted.secretKey, kStamp, QStringLiteral("WIN64"));
    signBuild(exe, other.secretKey, QStringLiteral("2024-07-01 00:00:00"),
              QStringLiteral("LINUX64"));

    const SignedBuild b = readSignedBuild(exe);
    EXPECT_EQ(b.stamp, QStringLiteral("2024-07-01 00:00:00"));
    EXPECT_EQ(b.target, QStringLiteral("LINUX64"));
    EXPECT_EQ(b.key, other.publicKey);
    EXPECT_EQ(b.length, body.size());
    // Ed25519 signs deterministically: the result is byte for byte that of signing the
    // unsigned file, so the old trailer is gone completely.
    const QString fresh = path("fresh");
    writeBytes(fresh, body);
    signBuild(fresh, other.secretKey, QStringLiteral("2024-07-01 00:00:00"),
              QStringLiteral("LINUX64"));
    EXPECT_EQ(readBytes(exe), readBytes(fresh));
    EXPECT_EQ(verifyBuild(exe, {&other.publicKey, 1}, BuildExpectation{}).length, body.size());
#ifndef _WIN32
    // The file keeps its mode (it stays executable).
    EXPECT_EQ(fs::status(exe.toStdString()).permissions(), mode);
#endif
}

TEST_F(BuildSignatureTest, ReadingTheDescriptionDoesNotCheckTheSignature)
{
    const QString exe = path("tessavo");
    writeBytes(exe, body);
    signBuild(exe, trusted.secretKey, kStamp, QStringLiteral("WIN64"));
    QByteArray file = readBytes(exe);
    file[file.size() - 12 - 30] ^= 0x01;  // inside the signature
    writeBytes(exe, file);
    EXPECT_EQ(readSignedBuild(exe).stamp, kStamp);
    EXPECT_EQ(refusal([&] { verifyBuild(exe, {&trusted.publicKey, 1}, {}); }), q("签名无效"));

    writeBytes(exe, body);
    EXPECT_EQ(refusal([&] { readSignedBuild(exe); }), q("文件没有签名"));
    EXPECT_TRUE(refusal([&] { readSignedBuild(path("missing")); }).startsWith(q("文件无法读取：")));
}

TEST_F(BuildSignatureTest, StampAndTargetMustBePrintableAscii)
{
    const QString exe = path("tessavo");
    writeBytes(exe, body);
    for (const char* stamp : {"", "2024-06-01\n10:00:00", "版本一", "2024-06-01\t10:00"}) {
        SCOPED_TRACE(stamp);
        EXPECT_NE(refusal([&] { signBuild(exe, trusted.secretKey, q(stamp), q("WIN64")); }),
                  q("accepted"));
        EXPECT_NE(refusal([&] { signBuild(exe, trusted.secretKey, kStamp, q(stamp)); }),
                  q("accepted"));
    }
    EXPECT_EQ(readBytes(exe), body);
}

TEST(StampOrder, ComparesBytesAndTheLongerOfTwoPrefixedTextsIsLater)
{
    struct Case {
        const char* candidate;
        const char* current;
        bool later;
    };
    const Case cases[] = {
        {"2022-01-05 08:00:00", "2021-12-20 16:32:38", true},
        {"2021-12-20 16:32:38", "2021-12-20 16:32:38", false},
        {"2021-12-20 16:32:37", "2021-12-20 16:32:38", false},
        {"2021-12-20 16:32:38x", "2021-12-20 16:32:38", true},
        {"2021-12-20", "2021-12-20 16:32:38", false},
        {"", "2021-12-20 16:32:38", false},
        {"a", "Z", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stampIsLater(q(c.candidate), q(c.current)), c.later)
            << c.candidate << " vs " << c.current;
}

TEST_F(BuildSignatureTest, KeyFilesRoundTripAndAreNeverOverwritten)
{
    const QString base = path("release");
    writeBuildKeyPair(base, trusted);
#ifndef _WIN32  // POSIX modes; Windows files take their folder's access rules
    EXPECT_EQ(std::filesystem::status((base + ".key").toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    EXPECT_EQ(readBuildPublicKey(base + ".pub"), trusted.publicKey);
    EXPECT_EQ(readBuildSecretKey(base + ".key").publicKey(), trusted.publicKey);
    EXPECT_TRUE(readBytes(base + ".pub").startsWith("tessavo-build-public-key-v1 "));

    const QByteArray key = readBytes(base + ".key");
    EXPECT_TRUE(
        refusal([&] { writeBuildKeyPair(base, other); }).startsWith(q("密钥文件已存在，不会覆盖")));
    EXPECT_EQ(readBytes(base + ".key"), key);

    // The secret key where a public key belongs is named as such.
    EXPECT_TRUE(refusal([&] {
                    readBuildPublicKey(base + ".key");
                }).startsWith(q("这是私钥文件，应给出公钥文件")));
    EXPECT_TRUE(refusal([&] {
                    readBuildSecretKey(base + ".pub");
                }).startsWith(q("不是 Tessavo 的密钥文件")));
    // A damaged secret key (its public half no longer matches) is refused.
    QByteArray damaged = key;
    const qsizetype last = damaged.trimmed().size() - 1;
    damaged[last] = damaged[last] == '0' ? '1' : '0';
    writeBytes(path("damaged.key"), damaged);
    EXPECT_TRUE(refusal([&] {
                    readBuildSecretKey(path("damaged.key"));
                }).startsWith(q("私钥文件格式不正确")));
}

// The file is hashed in chunks: a change deep inside a large file is found, and a
// genuine large file passes.
TEST_F(BuildSignatureTest, LargeFilesAreHashedThroughout)
{
    const QString exe = path("large");
    const QByteArray large = bodyBytes(12 * 1024 * 1024 + 17, 7);
    writeBytes(exe, large);
    signBuild(exe, trusted.secretKey, kStamp, QStringLiteral("WIN64"));
    EXPECT_EQ(verifyBuild(exe, {&trusted.publicKey, 1}, upgradeTo(kStamp)).length, large.size());

    QFile file(exe);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 deep = 11 * 1024 * 1024 + 3;
    ASSERT_TRUE(file.seek(deep));
    const char flipped = static_cast<char>(large[deep] ^ 0x04);
    ASSERT_EQ(file.write(&flipped, 1), 1);
    file.close();
    EXPECT_EQ(refusal([&] {
                  verifyBuild(exe, {&trusted.publicKey, 1}, upgradeTo(kStamp));
              }),
              q("文件内容与签名不符"));
}

// The program name is signed: another program signed with the same key, for the same
// target and with a later stamp, is no upgrade of this one, whatever its file is called.
TEST_F(BuildSignatureTest, ABuildSignedForAnotherProgramIsNoUpgrade)
{
    const QString exe = path("Tessavo.exe");
    writeBytes(exe, body);
    signBuild(exe, trusted.secretKey, kStamp, QStringLiteral("WIN64"),
              QStringLiteral("Tessavo-Tools"));
    EXPECT_EQ(readSignedBuild(exe).program, QStringLiteral("Tessavo-Tools"));
    // Genuine as a build of Tessavo-Tools ...
    BuildExpectation tools;
    tools.program = q("Tessavo-Tools");
    EXPECT_EQ(verifyBuild(exe, {&trusted.publicKey, 1}, tools).stamp, kStamp);
    // ... refused by any check that does not say otherwise ...
    EXPECT_EQ(refusal([&] {
                  verifyBuild(exe, {&trusted.publicKey, 1}, BuildExpectation{});
              }),
              q("程序不符：这是为 Tessavo-Tools 签名的程序，不是 Tessavo"));
    // ... and refused, and deleted, as an upgrade of Tessavo.
    EXPECT_EQ(refusal([&] {
                  verifyDownloadedBuild(exe, {&trusted.publicKey, 1}, upgradeTo(kStamp));
              }),
              q("程序不符：这是为 Tessavo-Tools 签名的程序，不是 Tessavo"));
    EXPECT_FALSE(QFileInfo::exists(exe));

    // The name is part of the signed text: changing it afterwards breaks the signature.
    writeBytes(exe, body);
    signBuild(exe, trusted.secretKey, kStamp, QStringLiteral("WIN64"), QStringLiteral("Tessavp"));
    QByteArray file = readBytes(exe);
    const qsizetype at = file.lastIndexOf("\nprogram=Tessavp\n");
    ASSERT_GE(at, 0);
    file[at + 15] = 'o';
    writeBytes(exe, file);
    EXPECT_EQ(readSignedBuild(exe).program, QStringLiteral("Tessavo"));
    EXPECT_EQ(refusal([&] {
                  verifyBuild(exe, {&trusted.publicKey, 1}, upgradeTo(kStamp));
              }),
              q("签名无效"));

    // The program name follows the rules of stamp and target.
    for (const char* program : {"", "Tessavo\nstamp=9", "程序"}) {
        SCOPED_TRACE(program);
        EXPECT_NE(
            refusal([&] { signBuild(exe, trusted.secretKey, kStamp, q("WIN64"), q(program)); }),
            q("accepted"));
    }
}

// A build signed before program names were signed (trailer format 1, made by the signing
// tool of that time) is still read and verified, but cannot prove that it is Tessavo.
TEST_F(BuildSignatureTest, AnOldFormatBuildIsReadButRefusedAsAnUpgrade)
{
    const QString data = QStringLiteral(TESSAVO_SIGNING_DATA "/");
    const QString exe = path("tessavo");
    ASSERT_TRUE(QFile::copy(data + "format1-signed", exe));
    const BuildPublicKey oldKey = readBuildPublicKey(data + "format1.pub");

    BuildExpectation anyProgram;
    anyProgram.program.clear();
    const SignedBuild b = verifyBuild(exe, {&oldKey, 1}, anyProgram);
    EXPECT_EQ(b.format, 1);
    EXPECT_EQ(b.stamp, q("2023-03-01 09:00:00"));
    EXPECT_EQ(b.target, q("LINUX64"));
    EXPECT_TRUE(b.program.isEmpty());
    EXPECT_FALSE(b.keyKind.has_value());
    EXPECT_EQ(describeSignedBuild(b),
              q("2023-03-01 09:00:00\tLINUX64\t-\t") + buildKeyId(oldKey) + q("\tunknown"));

    BuildExpectation upgrade;
    upgrade.program = q("Tessavo");
    upgrade.target = q("LINUX64");
    upgrade.stamp = q("2023-03-01 09:00:00");
    upgrade.laterThan = q("2023-01-01 00:00:00");
    EXPECT_EQ(refusal([&] {
                  verifyDownloadedBuild(exe, {&oldKey, 1}, upgrade);
              }),
              q("签名是旧格式，没有程序名，不能确认是 Tessavo 的版本"));
    EXPECT_FALSE(QFileInfo::exists(exe));

    // Signing it again replaces the old trailer by one of the present format.
    ASSERT_TRUE(QFile::copy(data + "format1-signed", exe));
    signBuild(exe, trusted.secretKey, q("2023-03-01 09:00:00"), q("LINUX64"));
    EXPECT_EQ(verifyBuild(exe, {&trusted.publicKey, 1}, upgrade).format, 2);
    EXPECT_EQ(readBytes(exe).left(b.length), readBytes(data + "format1-signed").left(b.length));
}

// The kind of the signing key is signed in and shown with the key's short id: a file signed
// with a build folder's development key says so.
TEST_F(BuildSignatureTest, TheKeyKindIsSignedInAndDescribedWithTheKeyId)
{
    const BuildKeyPair dev = generateBuildKeyPair(BuildKeyKind::Development);
    const QString exe = path("tessavo");
    const QByteArray sha256 = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(dev.publicKey.data()), dev.publicKey.size()),
        QCryptographicHash::Sha256);
    EXPECT_EQ(buildKeyId(dev.publicKey), QString::fromLatin1(sha256.left(8).toHex()));

    writeBytes(exe, body);
    signBuild(exe, dev.secretKey, kStamp, q("WIN64"));
    EXPECT_TRUE(readBytes(exe).contains("\nprogram=Tessavo\nkey-kind=development\nkey="));
    const SignedBuild b = verifyBuild(exe, {&dev.publicKey, 1}, upgradeTo(kStamp));
    EXPECT_EQ(b.keyKind, BuildKeyKind::Development);
    const QString id = buildKeyId(dev.publicKey);
    EXPECT_EQ(describeSignedBuild(b), kStamp + q("\tWIN64\tTessavo\t") + id + q("\tdevelopment"));
    // The verifier's own knowledge of the key it trusted comes first.
    EXPECT_EQ(describeSignedBuild(b, BuildKeyKind::Release),
              kStamp + q("\tWIN64\tTessavo\t") + id + q("\trelease"));

    signBuild(exe, trusted.secretKey, kStamp, q("WIN64"));
    EXPECT_TRUE(readBytes(exe).contains("\nkey-kind=release\nkey="));
    EXPECT_EQ(readSignedBuild(exe).keyKind, BuildKeyKind::Release);

    // A kind other than the two is a damaged trailer.
    QByteArray file = readBytes(exe);
    flipAfter(file, "\nkey-kind=", 10);
    writeBytes(exe, file);
    EXPECT_EQ(refusal([&] { readSignedBuild(exe); }), q("签名格式无效"));
}

TEST_F(BuildSignatureTest, DevelopmentKeyFilesCarryTheirKind)
{
    const QString base = path("dev");
    writeBuildKeyPair(base, generateBuildKeyPair(BuildKeyKind::Development));
    EXPECT_TRUE(readBytes(base + ".pub").trimmed().endsWith(" development"));
    EXPECT_TRUE(readBytes(base + ".key").trimmed().endsWith(" development"));
    const BuildPublicKeyFile pub = readBuildPublicKeyFile(base + ".pub");
    EXPECT_EQ(pub.kind, BuildKeyKind::Development);
    const BuildSecretKey secret = readBuildSecretKey(base + ".key");
    EXPECT_EQ(secret.kind(), BuildKeyKind::Development);
    EXPECT_EQ(secret.publicKey(), pub.key);
    EXPECT_EQ(readBuildPublicKeyFile(path("dev.pub")).key, readBuildPublicKey(base + ".pub"));

    // A pair made before keys carried their kind gets the mark and keeps its key.
    const QString old = path("old");
    writeBuildKeyPair(old, trusted);
    EXPECT_EQ(readBuildPublicKeyFile(old + ".pub").kind, BuildKeyKind::Release);
    markBuildKeyPairDevelopment(old);
    EXPECT_EQ(readBuildPublicKeyFile(old + ".pub").kind, BuildKeyKind::Development);
    EXPECT_EQ(readBuildPublicKeyFile(old + ".pub").key, trusted.publicKey);
    EXPECT_EQ(readBuildSecretKey(old + ".key").kind(), BuildKeyKind::Development);
#ifndef _WIN32  // POSIX modes; Windows files take their folder's access rules
    EXPECT_EQ(std::filesystem::status((old + ".key").toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

    // Anything else after the digits is no key file.
    writeBytes(path("odd.pub"),
               "tessavo-build-public-key-v1 " + publicKeyHex(trusted.publicKey) + " trusted\n");
    EXPECT_TRUE(
        refusal([&] { readBuildPublicKey(path("odd.pub")); }).startsWith(q("公钥文件格式不正确")));
}
