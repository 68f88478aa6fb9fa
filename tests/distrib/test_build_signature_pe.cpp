// Windows executables: the program's signature in format 3 beside Authenticode.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "distrib/build_signature.h"
#include "signing_fixture.h"

using namespace tessavo;
using namespace tessavo::distrib;
using namespace tessavo::signingtest;
using tessavo::testsupport::q;

namespace {

const QString kStamp = QStringLiteral("2024-06-01 10:00:00");

// Fixture for signing and checking one small PE image. Tests get bytes from signedImage(), alter
// them in memory and hand them to check() for the reason of refusal or to verified() for the
// details of an accepted file.
class PeSignatureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // The PE image signed with `trusted` in the default format.
    QByteArray signedImage(int format = 0)
    {
        // signBuild works on the file in place, so the unsigned image is written first each time.
        // Repeated calls thus start from the same bytes and never sign a signed file.
        const QString exe = path("signing.exe");
        writeBytes(exe, image);
        signBuild(exe, trusted.secretKey, kStamp, q("WIN64"), q("Tessavo"), format);
        return readBytes(exe);
    }

    // Gives the reason for the refusal as text, or "accepted" when the file verifies, so one
    // comparison covers both outcomes.
    QString check(const QByteArray& file)
    {
        const QString exe = path("checked.exe");
        writeBytes(exe, file);
        return refusal([&] { verifyBuild(exe, {&trusted.publicKey, 1}, BuildExpectation{}); });
    }

    // A refusal is not caught here, so it fails the test that expected a valid file. The bytes
    // stay in checked.exe afterwards, and tests may read them there until the next call of check()
    // or verified().
    SignedBuild verified(const QByteArray& file)
    {
        const QString exe = path("checked.exe");
        writeBytes(exe, file);
        return verifyBuild(exe, {&trusted.publicKey, 1}, BuildExpectation{});
    }

    QTemporaryDir dir;
    // Made anew for each test along with the fixture, so expected values must be worked out from
    // this pair and cannot be written down as constants.
    const BuildKeyPair trusted = generateBuildKeyPair();
    // An odd overlay, so that the trailer needs padding to end at a multiple of 8.
    const QByteArray image = peImage(0x2000, "overlay!x");
    // The 1497 bytes of content and 4 of DER header make 1501. The table entry's own 8-byte header
    // brings that to 1509, rounded up to 1512, the figure the tests below expect.
    const QByteArray pkcs7 = derSequence(bodyBytes(1497, 5));  // 3 zeros pad its table entry
};

}  // namespace

TEST_F(PeSignatureTest, APeFileIsSignedInFormat3WhichAuthenticodeLeavesValid)
{
    QByteArray file = signedImage();
    // Signing only appends: the image in front of the trailer stays as it was, headers included.
    EXPECT_EQ(file.left(image.size()), image);
    EXPECT_EQ(file.size() % 8, 0) << "Authenticode appends its table without padding";
    EXPECT_TRUE(file.contains("TSVB-SIG\x03\x00"));
    SignedBuild b = verified(file);
    EXPECT_EQ(b.format, 3);
    // The signed length counts the image alone. It stays the same once a certificate table
    // follows, which is reported separately in certificateTableBytes.
    EXPECT_EQ(b.length, image.size());
    EXPECT_EQ(b.certificateTableBytes, 0);

    addCertificateTable(file, pkcs7);
    b = verified(file);
    EXPECT_EQ(b.format, 3);
    EXPECT_EQ(b.stamp, kStamp);
    EXPECT_EQ(b.length, image.size());
    EXPECT_EQ(b.certificateTableBytes, 1512);
    // Reads the file that verified() has just left behind, and so must come before the next call
    // that replaces it.
    EXPECT_EQ(readSignedBuild(path("checked.exe")).certificateTableBytes, 1512);

    // Authenticode signed again (another certificate, another time stamp): still valid.
    QByteArray again = signedImage();
    // Here 3996 + 4 + 8 = 4008 is already a multiple of 8, so this table has no padding, unlike
    // the one above.
    addCertificateTable(again, derSequence(bodyBytes(3996, 9)));
    EXPECT_EQ(verified(again).certificateTableBytes, 4008);

    // The program's signature comes first: a file with Authenticode is not signed again.
    writeBytes(path("dual.exe"), file);
    EXPECT_TRUE(refusal([&] {
                    signBuild(path("dual.exe"), trusted.secretKey, kStamp, q("WIN64"));
                }).startsWith(q("文件已有 Authenticode 签名：须先签本程序的签名")));
    // The refusal must come before anything is written, or the Authenticode signature already in
    // the file would be lost.
    EXPECT_EQ(readBytes(path("dual.exe")), file);
}

// Only the checksum, the certificate-table entry and the table's own bytes are left out of
// the hash; the table must be one entry that is exactly the end of the file, right after the
// trailer. Every other change fails.
TEST_F(PeSignatureTest, EveryChangeButTheCertificateItselfFailsTheCheck)
{
    QByteArray dual = signedImage();
    // Taken before the table is added. The signed file ends at a multiple of 8, so the table
    // starts exactly here, and the cases use this offset to reach backwards into the trailer and
    // forwards into the table.
    const qsizetype trailerEnd = dual.size();
    addCertificateTable(dual, pkcs7);
    const qsizetype tableBytes = dual.size() - trailerEnd;
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> change;
        const char* reason;
    };
    // Returns a change that inverts the lowest bit of one byte and keeps the file's length. The
    // offset is captured by value because the returned function is called long after flip() has
    // ended.
    auto flip = [](qsizetype at) {
        return [at](QByteArray& f) { f[at] = static_cast<char>(f[at] ^ 0x01); };
    };
    // The reasons also show the order of the checks: a byte cut out of the code is reported as a
    // wrong length, not as changed content. In the stamp case, offset 8 from "\nstamp=" is the
    // stamp's second character, so 2024 becomes 2124. That is still a well-formed stamp, and only
    // the signature can tell.
    const std::vector<Case> cases = {
        {"a byte of the code", flip(0x200 + 777), "文件内容与签名不符"},
        {"the byte before the checksum", flip(kPeChecksumAt - 1), "文件内容与签名不符"},
        {"the byte after the certificate entry", flip(kPeCertEntryAt + 8), "文件内容与签名不符"},
        {"the overlay", flip(image.size() - 2), "文件内容与签名不符"},
        {"the PE header's offset", flip(0x3c), "文件长度不符"},
        {"the stamp in the trailer", [](QByteArray& f) { f[f.indexOf("\nstamp=") + 8] ^= 0x01; },
         "签名无效"},
        {"the trailer's signature", flip(trailerEnd - 12 - 10), "签名无效"},
        {"the trailer's length in its foot", flip(trailerEnd - 12), "签名格式无效"},
        {"bytes appended after the table", [](QByteArray& f) { f.append(QByteArray(16, 'x')); },
         "文件长度不符"},
        {"bytes appended and the table's size grown over them",
         [](QByteArray& f) {
             f.append(QByteArray(16, 'x'));
             // The table now claims 1528 bytes and reaches the end of the file again, so the
             // length is in order. It fails because its single entry accounts for 1512 of them.
             putLe(f, kPeCertEntryAt + 4, 1512 + 16, 4);
         },
         "Authenticode 签名表无效"},
        {"a second certificate entry appended to the table",
         [](QByteArray& f) {
             // A well-formed entry of 16 bytes: length, revision and type take the first 8, the
             // rest is filler. The enlarged table size covers it, so the refusal comes from there
             // being more than one entry.
             QByteArray second(16, 'y');
             putLe(second, 0, 16, 4);
             putLe(second, 4, 0x0200, 2);
             putLe(second, 6, 0x0002, 2);
             f += second;
             putLe(f, kPeCertEntryAt + 4, 1512 + 16, 4);
         },
         "Authenticode 签名表无效"},
        {"the table grown inside its entry",
         [&](QByteArray& f) {
             f.append(QByteArray(8, '\0'));
             // The entry's length becomes 1517, which rounds up to 1520, the same as the new table
             // size. The added bytes are zero like real padding, so what no longer fits is the DER
             // sequence, which still ends after 1501 bytes.
             putLe(f, trailerEnd, 1509 + 8, 4);
             putLe(f, kPeCertEntryAt + 4, 1512 + 8, 4);
         },
         "Authenticode 签名表无效"},
        {"bytes between the trailer and the table",
         [&](QByteArray& f) {
             f.insert(trailerEnd, QByteArray(8, '\0'));
             // Moves the table's offset along with the table, so that it still ends the file and
             // the only thing wrong is the gap of 8 bytes after the trailer.
             putLe(f, kPeCertEntryAt, static_cast<quint64>(trailerEnd + 8), 4);
         },
         "文件长度不符"},
        {"an entry that does not reach the end",
         [&](QByteArray& f) {
             // The table would end 8 bytes before the end of the file, at 1504 of its 1512 bytes,
             // leaving a rest that belongs to nothing.
             putLe(f, kPeCertEntryAt + 4, static_cast<quint64>(tableBytes - 8), 4);
         },
         "文件长度不符"},
        {"the entry cleared, the table left", [](QByteArray& f) { putLe(f, kPeCertEntryAt, 0, 8); },
         "文件长度不符"},
        {"the table's certificate type", flip(trailerEnd + 6), "Authenticode 签名表无效"},
        {"the table's zero padding", flip(trailerEnd + 1512 - 1), "Authenticode 签名表无效"},
        {"a byte cut out of the code", [](QByteArray& f) { f.remove(0x400, 1); }, "文件长度不符"},
        // Authenticode's to check (osslsigncode or Windows); Windows maps none of it.
        {"a byte of the PKCS#7 signature", flip(trailerEnd + 100), "accepted"},
        {"the checksum", flip(kPeChecksumAt + 1), "accepted"},
    };
    // The unchanged file has to pass first; otherwise the refusals below could have a cause other
    // than the change being tried.
    EXPECT_EQ(check(dual), q("accepted"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case works on its own copy, so changes do not add up.
        QByteArray file = dual;
        c.change(file);
        EXPECT_EQ(check(file), q(c.reason));
    }
}

// Format 2 stays what it was: PE files signed for builds that read no format 3 verify, but
// Authenticode after them breaks them; format 3 is for PE files only.
TEST_F(PeSignatureTest, Format2StaysAtTheEndAndFormat3NeedsAPeFile)
{
    QByteArray file = signedImage(2);
    EXPECT_EQ(file.left(image.size()), image);
    EXPECT_EQ(verified(file).format, 2);
    // Format 2 covers every byte, the checksum too.
    QByteArray changed = file;
    changed[kPeChecksumAt] = static_cast<char>(changed[kPeChecksumAt] ^ 0x01);
    EXPECT_EQ(check(changed), q("文件内容与签名不符"));
    // The table goes behind the trailer, while a format 2 trailer must be the last thing in the
    // file.
    addCertificateTable(file, pkcs7);
    EXPECT_TRUE(check(file).startsWith(q("文件长度不符"))) << check(file).toStdString();

    const QString other = path("tessavo");
    writeBytes(other, bodyBytes(5000));
    EXPECT_EQ(refusal([&] {
                  signBuild(other, trusted.secretKey, kStamp, q("LINUX64"), q("Tessavo"), 3);
              }),
              q("格式 3 的签名只用于 Windows 可执行文件（PE）"));
    // The same file is signed without naming a format, which shows that the refusal above left it
    // usable and that format 2 is chosen for it.
    signBuild(other, trusted.secretKey, kStamp, q("LINUX64"));
    EXPECT_EQ(readSignedBuild(other).format, 2);

    // A format 3 trailer moved onto a file that is no PE is damaged.
    const QByteArray pe = signedImage();
    // Cutting the signed file at the image's size leaves the trailer alone, which is then put
    // behind bytes that are no PE image.
    QByteArray moved = bodyBytes(4096) + pe.mid(image.size());
    EXPECT_EQ(check(moved), q("签名格式无效"));
}

// The real thing where osslsigncode runs: a test certificate, the program's signature and
// then Authenticode on the same file; osslsigncode, tessavo-sign --check and (with the build
// folder's key) tessavo-filelib verify all accept it, and a change fails both checks.
TEST_F(PeSignatureTest, OsslsigncodeAndTheProgramsCheckAcceptTheSameDualSignedFile)
{
#ifdef _WIN32
    GTEST_SKIP()
        << "osslsigncode runs on the build machine (Linux); the dual-signed programs "
           "of the Windows build are checked by BuildTrust.TheBuiltProgramVerifiesAsItsOwnBuild";
#else
    const QString osslsigncode = QStandardPaths::findExecutable(q("osslsigncode"));
    const QString openssl = QStandardPaths::findExecutable(q("openssl"));
    if (osslsigncode.isEmpty() || openssl.isEmpty())
        GTEST_SKIP() << "osslsigncode or openssl is not installed (scripts/lib/common.sh "
                        "installs them): the dual signing with a real Authenticode signature "
                        "is not tested";
    const QString cert = path("test.crt"), key = path("test.key");
    // The certificate is self-signed, so the same file later serves as the CA file for the check.
    // Without -nodes openssl would ask for a passphrase and the test could not run unattended.
    ToolRun r = runTool(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                  "-subj", "/CN=Tessavo test", "-addext",
                                  "extendedKeyUsage=codeSigning", "-keyout", key, "-out", cert});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // The key the tools trust: the build folder's development key, else one of the test.
    const QString devKey = QStringLiteral(TESSAVO_DEV_KEY);
    const BuildSecretKey secret = devKey.isEmpty() ? trusted.secretKey : readBuildSecretKey(devKey);
    // Derived from the secret key, so the two halves match whichever key was chosen above.
    const BuildPublicKey pub = secret.publicKey();
    writeBuildKeyPair(path("check"), {pub, secret});
    const QString unsignedExe = path("Tessavo.exe");
    writeBytes(unsignedExe, image);
    r = runTool(q(TESSAVO_SIGN_EXE),
                {"--key", path("check.key"), "--stamp", kStamp, "--target", "WIN64", unsignedExe});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(q("格式 3"))) << r.err.toStdString();
    const QString dual = path("dual.exe");
    r = runTool(osslsigncode, {"sign", "-h", "sha256", "-certs", cert, "-key", key, "-in",
                               unsignedExe, "-out", dual});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QByteArray dualBytes = readBytes(dual);
    // By now unsignedExe holds the program's signature but no Authenticode, because osslsigncode
    // wrote its result to another file. Its size is therefore the offset at which the certificate
    // table starts.
    const QByteArray ed25519Only = readBytes(unsignedExe);
    ASSERT_GT(dualBytes.size(), ed25519Only.size());
    // The comparison starts at 0x200 because Authenticode updates the checksum and the
    // certificate-table entry in the headers before it.
    EXPECT_EQ(dualBytes.mid(0x200, image.size() - 0x200), image.mid(0x200))
        << "Authenticode leaves the image after the headers as it was";

    struct Verdict {
        bool authenticode, ed25519, filelib;
    };
    auto judge = [&](const QByteArray& bytes) {
        const QString f = path("judged.exe");
        writeBytes(f, bytes);
        Verdict v{};
        v.authenticode = runTool(osslsigncode, {"verify", "-CAfile", cert, "-in", f}).exitCode == 0;
        const ToolRun checked = runTool(q(TESSAVO_SIGN_EXE), {"--check", path("check.pub"), f});
        // The exit code alone is not enough: the output must also name the expected stamp, target,
        // program and key id.
        v.ed25519 = checked.exitCode == 0 &&
                    checked.out.startsWith(kStamp + q("\tWIN64\tTessavo\t") + buildKeyId(pub));
        v.filelib =
            devKey.isEmpty() || runTool(q(TESSAVO_FILELIB_EXE), {"verify", f}).exitCode == 0;
        return v;
    };
    const Verdict genuine = judge(dualBytes);
    EXPECT_TRUE(genuine.authenticode);
    EXPECT_TRUE(genuine.ed25519);
    EXPECT_TRUE(genuine.filelib);
    writeBytes(path("checked.exe"), dualBytes);
    const SignedBuild b = verifyBuild(path("checked.exe"), {&pub, 1}, BuildExpectation{});
    EXPECT_EQ(b.format, 3);
    // The whole growth of the file is the table. A gap for alignment would make the two numbers
    // differ, and there is none because the trailer already ends at a multiple of 8.
    EXPECT_EQ(b.certificateTableBytes, dualBytes.size() - ed25519Only.size());

    const qsizetype trailerEnd = ed25519Only.size();
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> change;
        // When true, osslsigncode must reject the change. When false, its verdict is not tested,
        // which is not the same as expecting it to accept.
        bool authenticodeNotices;
    };
    const std::vector<Case> cases = {
        {"a byte of the code", [](QByteArray& f) { f[0x300] ^= 0x20; }, true},
        {"a byte of the trailer's description",
         [](QByteArray& f) { f[f.indexOf("\nstamp=") + 8] ^= 0x01; }, true},
        {"the trailer's last byte", [&](QByteArray& f) { f[trailerEnd - 1] ^= 0x01; }, true},
        {"bytes appended", [](QByteArray& f) { f.append(QByteArray(8, '\0')); }, false},
        {"bytes inserted before the table",
         [&](QByteArray& f) {
             f.insert(trailerEnd, QByteArray(8, '\0'));
             // The table's offset follows the 8 inserted bytes, so osslsigncode still finds the
             // table and judges the changed content before it.
             putLe(f, kPeCertEntryAt, static_cast<quint64>(trailerEnd + 8), 4);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray changed = dualBytes;
        c.change(changed);
        const Verdict v = judge(changed);
        EXPECT_FALSE(v.ed25519);
        EXPECT_FALSE(v.filelib);
        if (c.authenticodeNotices) {
            EXPECT_FALSE(v.authenticode);
        }
    }
    // A change inside the PKCS#7 signature is Authenticode's to find.
    QByteArray certChanged = dualBytes;
    // Offset 200 lies beyond the entry's 8-byte header, inside the signature data. No length
    // changes, so the table keeps the shape that the program's own check asks for.
    certChanged[trailerEnd + 200] ^= 0x01;
    const Verdict v = judge(certChanged);
    EXPECT_FALSE(v.authenticode);
    EXPECT_TRUE(v.ed25519);
#endif
}
