#pragma once

// Signed builds: every executable of Tessavo carries an Ed25519 signature in a trailer
// appended to the file, so that a downloaded build can be checked before anything runs it.
//
// Trailer format (integers little-endian), appended after the executable:
//
//   head         8 bytes  magic "TSVB-SIG"
//                2 bytes  format version: 3 for Windows executables (PE), 2 for others (1 for
//                         builds signed before program names)
//                2 bytes  length D of the signed description (at most 4096)
//   description  D bytes  the signed text, ASCII, every line ended by "\n", in this order:
//                           tessavo-signed-build/<format version>
//                           length=<bytes of the executable without the trailer, decimal>
//                           sha512=<SHA-512 of those bytes, 128 lower-case hex digits>
//                           stamp=<BuildStamp>
//                           target=<BuildTarget>
//                           program=<the product signed for, "Tessavo">
//                           key-kind=<release or development>
//                           key=<Ed25519 public key of the signer, 64 lower-case hex digits>
//                         Format 1 has neither program nor key-kind (six lines, first line
//                         tessavo-signed-build/1); it is still read and described, but a
//                         check that asks for a program refuses it.
//   signature   64 bytes  Ed25519 detached signature of the description
//   padding    P bytes    format 3 only: 0 to 7 zero bytes, so that the trailer ends at a
//                         multiple of 8 bytes from the start of the file
//   foot         4 bytes  length of the whole trailer (head to foot), 88 + D + P
//                8 bytes  magic "TSVB-END"
//
// A reader finds the trailer from the end of the file: the last 12 bytes are the foot.
//
// Format 3 lets the program's signature and an Authenticode signature (Windows) coexist.
// Authenticode rewrites the PE header's CheckSum and the certificate-table entry of the data
// directory (index 4), and appends its certificate table (WIN_CERTIFICATE entries) at the
// end. So format 3 is appended first; its SHA-512 covers the bytes before the trailer except
// those two fields (4 and 8 bytes), the way Authenticode's own digest leaves them out. The
// trailer ends at a multiple of 8, where Authenticode puts its table without padding. A
// reader takes the trailer at the end of the file when the certificate-table entry is empty
// (0, 0); otherwise the entry must name a table that is exactly the end of the file, the
// trailer must end where the table starts, and the table must be WIN_CERTIFICATE entries
// (revision 2.0, PKCS#7) that fill it exactly, each padded with zeros to 8 bytes. The table's
// contents are not covered (they are Authenticode's to check, and Windows maps none of them);
// any other byte changed, removed or appended fails the check. Formats 1 and 2 cover every
// byte before the trailer and stay at the end of the file: Authenticode cannot follow them.
// The key line doubles as the key id: the verifier looks it up among the keys it trusts.
// Executable formats ignore data appended after the image (ELF; the overlay of a PE file).
//
// The program line names the product, not the file: users may rename the executable, and
// another program signed with the same key must not pass as an upgrade of this one.
// key-kind is what the signer's key file says about the key: a development key is one a
// build folder made for itself (its secret half lies unprotected in that folder).
//
// Every failure is a tessavo::Error whose message is a short Chinese reason naming the
// failed check, meant for "下载失败：%s".

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace tessavo::distrib {

// The product name signed into every build of Tessavo.
inline constexpr char kSignedProgramName[] = "Tessavo";

// An Ed25519 public key (also the key id written into the trailer).
using BuildPublicKey = std::array<unsigned char, 32>;

// A release key is kept off workstations; a development key is a build folder's own.
enum class BuildKeyKind { Release, Development };

// A short id of a key for people to compare: the first 8 bytes of the SHA-256 of the
// public key, 16 lower-case hex digits.
QString buildKeyId(const BuildPublicKey& key);
// "development" or "release".
QString buildKeyKindName(BuildKeyKind kind);

// An Ed25519 secret key (libsodium's 64-byte form: seed and public key); wiped when
// destroyed. Only the signing tool holds one.
class BuildSecretKey {
public:
    explicit BuildSecretKey(const std::array<unsigned char, 64>& bytes,
                            BuildKeyKind kind = BuildKeyKind::Release);
    ~BuildSecretKey();
    BuildSecretKey(const BuildSecretKey& other);
    BuildSecretKey& operator=(const BuildSecretKey& other);

    const unsigned char* data() const { return m_bytes.data(); }
    BuildPublicKey publicKey() const;
    BuildKeyKind kind() const { return m_kind; }

private:
    std::array<unsigned char, 64> m_bytes;
    BuildKeyKind m_kind;
};

struct BuildKeyPair {
    BuildPublicKey publicKey;
    BuildSecretKey secretKey;
};

// A fresh random key pair.
BuildKeyPair generateBuildKeyPair(BuildKeyKind kind = BuildKeyKind::Release);

// Key files are one line each: "tessavo-build-public-key-v1 <64 hex>" in BASE.pub and
// "tessavo-build-secret-key-v1 <128 hex>" in BASE.key (mode 0600); a development pair has
// " development" after the digits in both. Refuses to overwrite either file.
void writeBuildKeyPair(const QString& basePath, const BuildKeyPair& pair);
BuildPublicKey readBuildPublicKey(const QString& path);
BuildSecretKey readBuildSecretKey(const QString& path);
// Adds the development mark to both files of an existing pair made before pairs carried
// it (the key itself stays, so that the folder's earlier builds still trust it).
void markBuildKeyPairDevelopment(const QString& basePath);

struct BuildPublicKeyFile {
    BuildPublicKey key{};
    BuildKeyKind kind = BuildKeyKind::Release;
};
BuildPublicKeyFile readBuildPublicKeyFile(const QString& path);
QByteArray publicKeyHex(const BuildPublicKey& key);

// What the trailer says about the build (the signed description).
struct SignedBuild {
    QString stamp;
    QString target;
    BuildPublicKey key{};                 // the signer's public key
    qint64 length = 0;                    // bytes of the executable without the trailer
    QByteArray sha512;                    // 64 bytes, over those bytes
    int format = 2;                       // the trailer's format version
    QString program;                      // empty in format 1
    std::optional<BuildKeyKind> keyKind;  // stated from format 2 on
    qint64 certificateTableBytes = 0;     // format 3: Authenticode's table after the trailer
};

// One line for tools and people: "stamp<TAB>target<TAB>program<TAB>key id<TAB>kind", kind
// "development" or "release"; a format 1 trailer shows the program as "-" and, unless
// `kind` is given, the kind as "unknown". `kind` (what the verifier itself knows about the
// key it trusted) takes precedence over what the trailer states.
QString describeSignedBuild(const SignedBuild& build, std::optional<BuildKeyKind> kind = {});

// Signs the executable in place: appends the trailer, or replaces the one a signed file
// already carries. The file is rewritten through QSaveFile and keeps its permissions.
// Stamp, target and program must be non-empty printable ASCII. The key's kind is signed
// in with them. `format` 0 signs a PE file in format 3 and any other file in format 2; 2
// signs a PE file for builds that read no format 3 (it cannot carry Authenticode then).
// A file that already carries an Authenticode signature is refused: that comes last.
void signBuild(const QString& exePath, const BuildSecretKey& key, const QString& stamp,
               const QString& target,
               const QString& program = QString::fromLatin1(kSignedProgramName), int format = 0);

// The signed description of the file, read without checking the signature or the hash.
SignedBuild readSignedBuild(const QString& path);

// What a verified build must also satisfy besides a good signature by a trusted key.
struct BuildExpectation {
    // Tessavo unless told otherwise, so that no check of a download forgets it; empty:
    // any program, also none (format 1).
    QString program = QString::fromLatin1(kSignedProgramName);
    QString target;                // empty: any target
    std::optional<QString> stamp;  // the signed stamp must equal this
    QString stampMismatch = QStringLiteral("版本与文件库记录不符");  // reason when it does not
    std::optional<QString> laterThan;  // the signed stamp must be greater (byte-wise)
};

// Checks, in this order: trailer present and well formed, key trusted, signature valid,
// length and SHA-512 of the executable, program, target, stamp equal, stamp later. Returns the
// signed description; throws Error with the reason otherwise. Streams the file.
SignedBuild verifyBuild(const QString& path, std::span<const BuildPublicKey> trustedKeys,
                        const BuildExpectation& expected);

// verifyBuild for a downloaded file: a file that fails is deleted before the error
// leaves, so that nothing can run it later.
SignedBuild verifyDownloadedBuild(const QString& path, std::span<const BuildPublicKey> trustedKeys,
                                  const BuildExpectation& expected);

// The upgrade check's order of stamps: the first differing byte decides; a text that
// is a prefix of the other is the smaller.
bool stampIsLater(const QString& candidate, const QString& current);

}  // namespace tessavo::distrib
