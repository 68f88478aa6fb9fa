#include "distrib/build_signature.h"

#include <sodium.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstring>

#include "db/db_error.h"

namespace tessavo::distrib {

namespace {

constexpr char kHeadMagic[] = "TSVB-SIG";
constexpr char kFootMagic[] = "TSVB-END";
constexpr qint64 kMagicBytes = 8;
constexpr quint16 kFormatVersion = 1;
constexpr qint64 kHeadBytes = kMagicBytes + 2 + 2;
constexpr qint64 kFootBytes = 4 + kMagicBytes;
constexpr qint64 kSignatureBytes = crypto_sign_ed25519_BYTES;
constexpr qint64 kMaxDescription = 4096;
constexpr qint64 kFixedTrailerBytes = kHeadBytes + kSignatureBytes + kFootBytes;
// How far from the end a trailer followed by extra bytes is still recognised.
constexpr qint64 kTailScanBytes = 64 * 1024;
constexpr qint64 kChunkBytes = 1 << 20;

constexpr char kFormatLine[] = "tessavo-signed-build/1";
constexpr char kPublicLabel[] = "tessavo-build-public-key-v1";
constexpr char kSecretLabel[] = "tessavo-build-secret-key-v1";

static_assert(sizeof kHeadMagic - 1 == kMagicBytes && sizeof kFootMagic - 1 == kMagicBytes);

[[noreturn]] void fail(const char* reason)
{
    throw Error(QString::fromUtf8(reason));
}

void initSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        fail("无法初始化签名库");
}

quint16 readU16(const char* p)
{
    return static_cast<quint16>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1])
                                                                       << 8);
}

quint32 readU32(const char* p)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

void appendLe(QByteArray& out, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>(v >> (8 * i) & 0xff));
}

QByteArray toHex(const unsigned char* data, size_t n)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n)).toHex();
}

// Strict lower-case hex of exactly n bytes.
template <size_t N>
bool fromHex(const QByteArray& hex, std::array<unsigned char, N>& out)
{
    if (hex.size() != static_cast<qsizetype>(2 * N))
        return false;
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::memcpy(out.data(), bytes.constData(), N);
    return true;
}

bool isPrintableAscii(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f;
    });
}

QString openFailure(const QFile& file)
{
    return QStringLiteral("文件无法读取：%1").arg(file.errorString());
}

void openForReading(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw Error(openFailure(file));
}

QByteArray readAt(QFile& file, qint64 offset, qint64 bytes)
{
    if (!file.seek(offset))
        throw Error(openFailure(file));
    QByteArray data = file.read(bytes);
    if (data.size() != bytes)
        throw Error(openFailure(file));
    return data;
}

// The raw trailer at the end of an open file.
struct Trailer {
    qint64 bodyLength = 0;
    QByteArray description;
    QByteArray signature;
};

// Is there a well-formed trailer ending at `end`? (Magics and lengths only.)
std::optional<Trailer> trailerEndingAt(QFile& file, qint64 end)
{
    if (end < kFixedTrailerBytes)
        return std::nullopt;
    const QByteArray foot = readAt(file, end - kFootBytes, kFootBytes);
    if (std::memcmp(foot.constData() + 4, kFootMagic, kMagicBytes) != 0)
        return std::nullopt;
    const qint64 trailerBytes = readU32(foot.constData());
    if (trailerBytes < kFixedTrailerBytes || trailerBytes > kFixedTrailerBytes + kMaxDescription ||
        trailerBytes > end)
        return std::nullopt;
    const qint64 start = end - trailerBytes;
    const QByteArray head = readAt(file, start, kHeadBytes);
    if (std::memcmp(head.constData(), kHeadMagic, kMagicBytes) != 0 ||
        readU16(head.constData() + kMagicBytes) != kFormatVersion ||
        readU16(head.constData() + kMagicBytes + 2) != trailerBytes - kFixedTrailerBytes)
        return std::nullopt;
    Trailer t;
    t.bodyLength = start;
    const qint64 descriptionBytes = trailerBytes - kFixedTrailerBytes;
    t.description = readAt(file, start + kHeadBytes, descriptionBytes);
    t.signature = readAt(file, start + kHeadBytes + descriptionBytes, kSignatureBytes);
    return t;
}

// True when a trailer ends somewhere in the last bytes before the end: the file was
// extended after signing.
bool trailerInTail(QFile& file, qint64 size)
{
    const qint64 from = std::max<qint64>(0, size - kTailScanBytes);
    const QByteArray tail = readAt(file, from, size - from);
    for (qsizetype at = tail.indexOf(kFootMagic); at >= 0; at = tail.indexOf(kFootMagic, at + 1))
        if (trailerEndingAt(file, from + at + kMagicBytes))
            return true;
    return false;
}

Trailer readTrailer(QFile& file)
{
    const qint64 size = file.size();
    if (std::optional<Trailer> t = trailerEndingAt(file, size))
        return *t;
    if (trailerInTail(file, size))
        fail("文件长度不符");
    // A trailer with the right magics but bad lengths or version is damaged, not absent.
    if (size >= kFootBytes && std::memcmp(readAt(file, size - kMagicBytes, kMagicBytes).constData(),
                                          kFootMagic, kMagicBytes) == 0)
        fail("签名格式无效");
    fail("文件没有签名");
}

SignedBuild parseDescription(const QByteArray& description)
{
    auto malformed = [] { fail("签名格式无效"); };
    if (!description.endsWith('\n'))
        malformed();
    const QList<QByteArray> lines = description.chopped(1).split('\n');
    if (lines.size() != 6 || lines[0] != kFormatLine)
        malformed();
    auto value = [&](int i, const char* name) {
        const QByteArray prefix = QByteArray(name) + '=';
        if (!lines[i].startsWith(prefix))
            malformed();
        return lines[i].mid(prefix.size());
    };
    SignedBuild b;
    const QByteArray length = value(1, "length");
    const bool digits = !length.isEmpty() && std::all_of(length.begin(), length.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    bool ok = false;
    b.length = length.toLongLong(&ok);
    if (!digits || !ok)
        malformed();
    std::array<unsigned char, crypto_hash_sha512_BYTES> hash{};
    if (!fromHex(value(2, "sha512"), hash))
        malformed();
    b.sha512 = QByteArray(reinterpret_cast<const char*>(hash.data()), hash.size());
    b.stamp = QString::fromLatin1(value(3, "stamp"));
    b.target = QString::fromLatin1(value(4, "target"));
    if (!isPrintableAscii(b.stamp) || !isPrintableAscii(b.target))
        malformed();
    if (!fromHex(value(5, "key"), b.key))
        malformed();
    return b;
}

QByteArray makeDescription(qint64 length, const unsigned char* hash, const QString& stamp,
                           const QString& target, const BuildPublicKey& key)
{
    QByteArray d;
    d += kFormatLine;
    d += "\nlength=" + QByteArray::number(length);
    d += "\nsha512=" + toHex(hash, crypto_hash_sha512_BYTES);
    d += "\nstamp=" + stamp.toLatin1();
    d += "\ntarget=" + target.toLatin1();
    d += "\nkey=" + publicKeyHex(key) + '\n';
    return d;
}

// Hashes the first `length` bytes of the open file in chunks; each chunk also goes to
// `copy` when given.
QByteArray hashPrefix(QFile& file, qint64 length, QIODevice* copy = nullptr)
{
    if (!file.seek(0))
        throw Error(openFailure(file));
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    QByteArray chunk(static_cast<qsizetype>(std::min(length, kChunkBytes)), Qt::Uninitialized);
    for (qint64 left = length; left > 0;) {
        const qint64 n = file.read(chunk.data(), std::min(left, kChunkBytes));
        if (n <= 0)
            throw Error(openFailure(file));
        crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<unsigned long long>(n));
        if (copy && copy->write(chunk.constData(), n) != n)
            throw Error(QStringLiteral("文件无法写入：%1").arg(copy->errorString()));
        left -= n;
    }
    QByteArray hash(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512_final(&state, reinterpret_cast<unsigned char*>(hash.data()));
    return hash;
}

QByteArray keyFileLine(const QString& path, const char* label)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("密钥文件无法读取：%1").arg(file.errorString()));
    const QByteArray text = file.read(1024).trimmed();
    const QByteArray prefix = QByteArray(label) + ' ';
    if (!text.startsWith(prefix)) {
        const bool secretGivenAsPublic =
            QByteArray(label) == kPublicLabel && text.startsWith(kSecretLabel);
        throw Error(secretGivenAsPublic
                        ? QStringLiteral("这是私钥文件，应给出公钥文件：%1").arg(path)
                        : QStringLiteral("不是 Tessavo 的密钥文件：%1").arg(path));
    }
    return text.mid(prefix.size());
}

void writeKeyFile(const QString& path, const QByteArray& line, QFileDevice::Permissions perms)
{
    if (QFileInfo::exists(path))
        throw Error(QStringLiteral("密钥文件已存在，不会覆盖：%1").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("密钥文件无法写入：%1").arg(file.errorString()));
    // The permissions are set before any secret byte is written.
    if (!file.setPermissions(perms) || file.write(line) != line.size() || !file.commit())
        throw Error(QStringLiteral("密钥文件无法写入：%1").arg(file.errorString()));
}

}  // namespace

BuildSecretKey::BuildSecretKey(const std::array<unsigned char, 64>& bytes) : m_bytes(bytes) {}

BuildSecretKey::~BuildSecretKey()
{
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

BuildSecretKey::BuildSecretKey(const BuildSecretKey& other) = default;
BuildSecretKey& BuildSecretKey::operator=(const BuildSecretKey& other) = default;

BuildPublicKey BuildSecretKey::publicKey() const
{
    BuildPublicKey pk{};
    crypto_sign_ed25519_sk_to_pk(pk.data(), m_bytes.data());
    return pk;
}

BuildKeyPair generateBuildKeyPair()
{
    initSodium();
    BuildPublicKey pk{};
    std::array<unsigned char, 64> sk{};
    crypto_sign_ed25519_keypair(pk.data(), sk.data());
    BuildKeyPair pair{pk, BuildSecretKey(sk)};
    sodium_memzero(sk.data(), sk.size());
    return pair;
}

QByteArray publicKeyHex(const BuildPublicKey& key)
{
    return toHex(key.data(), key.size());
}

void writeBuildKeyPair(const QString& basePath, const BuildKeyPair& pair)
{
    const QString keyPath = basePath + QStringLiteral(".key");
    const QString pubPath = basePath + QStringLiteral(".pub");
    if (QFileInfo::exists(keyPath) || QFileInfo::exists(pubPath))
        throw Error(QStringLiteral("密钥文件已存在，不会覆盖：%1").arg(basePath));
    QByteArray secret = QByteArray(kSecretLabel) + ' ' + toHex(pair.secretKey.data(), 64) + '\n';
    writeKeyFile(keyPath, secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    sodium_memzero(secret.data(), static_cast<size_t>(secret.size()));
    writeKeyFile(pubPath, QByteArray(kPublicLabel) + ' ' + publicKeyHex(pair.publicKey) + '\n',
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                     QFileDevice::ReadOther);
}

BuildPublicKey readBuildPublicKey(const QString& path)
{
    BuildPublicKey key{};
    if (!fromHex(keyFileLine(path, kPublicLabel), key))
        throw Error(QStringLiteral("公钥文件格式不正确：%1").arg(path));
    return key;
}

BuildSecretKey readBuildSecretKey(const QString& path)
{
    QByteArray hex = keyFileLine(path, kSecretLabel);
    std::array<unsigned char, 64> bytes{};
    const bool ok = fromHex(hex, bytes);
    sodium_memzero(hex.data(), static_cast<size_t>(hex.size()));
    BuildSecretKey key(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    // libsodium's secret key is the seed followed by its public key: a damaged file shows
    // as a public half that the seed does not give.
    initSodium();
    std::array<unsigned char, 32> seed{};
    BuildPublicKey derived{};
    std::array<unsigned char, 64> check{};
    crypto_sign_ed25519_sk_to_seed(seed.data(), key.data());
    crypto_sign_ed25519_seed_keypair(derived.data(), check.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(check.data(), check.size());
    if (!ok || derived != key.publicKey())
        throw Error(QStringLiteral("私钥文件格式不正确：%1").arg(path));
    return key;
}

void signBuild(const QString& exePath, const BuildSecretKey& key, const QString& stamp,
               const QString& target)
{
    initSodium();
    if (!isPrintableAscii(stamp) || !isPrintableAscii(target))
        throw Error(QStringLiteral("版本和目标系统必须是非空的可打印 ASCII 文本"));
    QFile in(exePath);
    openForReading(in);
    const QFile::Permissions permissions = in.permissions();
    // A signed file is signed again over its executable part only.
    const std::optional<Trailer> old = trailerEndingAt(in, in.size());
    const qint64 length = old ? old->bodyLength : in.size();

    QSaveFile out(exePath);
    if (!out.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("文件无法写入：%1").arg(out.errorString()));
    const QByteArray hash = hashPrefix(in, length, &out);
    in.close();

    const QByteArray description =
        makeDescription(length, reinterpret_cast<const unsigned char*>(hash.constData()), stamp,
                        target, key.publicKey());
    if (description.size() > kMaxDescription)
        throw Error(QStringLiteral("版本或目标系统文本过长"));
    std::array<unsigned char, kSignatureBytes> signature{};
    crypto_sign_ed25519_detached(signature.data(), nullptr,
                                 reinterpret_cast<const unsigned char*>(description.constData()),
                                 static_cast<unsigned long long>(description.size()), key.data());

    QByteArray trailer(kHeadMagic, kMagicBytes);
    appendLe(trailer, kFormatVersion, 2);
    appendLe(trailer, static_cast<quint32>(description.size()), 2);
    trailer += description;
    trailer.append(reinterpret_cast<const char*>(signature.data()), kSignatureBytes);
    appendLe(trailer, static_cast<quint32>(trailer.size() + kFootBytes), 4);
    trailer.append(kFootMagic, kMagicBytes);
    if (out.write(trailer) != trailer.size() || !out.commit())
        throw Error(QStringLiteral("文件无法写入：%1").arg(out.errorString()));
    QFile::setPermissions(exePath, permissions);
}

SignedBuild readSignedBuild(const QString& path)
{
    QFile file(path);
    openForReading(file);
    return parseDescription(readTrailer(file).description);
}

SignedBuild verifyBuild(const QString& path, std::span<const BuildPublicKey> trustedKeys,
                        const BuildExpectation& expected)
{
    initSodium();
    QFile file(path);
    openForReading(file);
    const Trailer trailer = readTrailer(file);
    SignedBuild b = parseDescription(trailer.description);
    if (std::find(trustedKeys.begin(), trustedKeys.end(), b.key) == trustedKeys.end())
        fail("签名密钥不受信任");
    if (crypto_sign_ed25519_verify_detached(
            reinterpret_cast<const unsigned char*>(trailer.signature.constData()),
            reinterpret_cast<const unsigned char*>(trailer.description.constData()),
            static_cast<unsigned long long>(trailer.description.size()), b.key.data()) != 0)
        fail("签名无效");
    if (b.length != trailer.bodyLength)
        fail("文件长度不符");
    if (hashPrefix(file, b.length) != b.sha512)
        fail("文件内容与签名不符");
    if (!expected.target.isEmpty() && b.target != expected.target)
        fail("目标系统不符");
    if (expected.stamp && b.stamp != *expected.stamp)
        throw Error(expected.stampMismatch);
    if (expected.laterThan && !stampIsLater(b.stamp, *expected.laterThan))
        fail("版本不比当前版本新");
    return b;
}

SignedBuild verifyDownloadedBuild(const QString& path, std::span<const BuildPublicKey> trustedKeys,
                                  const BuildExpectation& expected)
{
    try {
        return verifyBuild(path, trustedKeys, expected);
    } catch (const Error& e) {
        QFile file(path);
        if (file.exists() && !file.remove())
            throw Error(
                QStringLiteral("%1；文件无法删除：%2").arg(e.message(), file.errorString()));
        throw;
    }
}

bool stampIsLater(const QString& candidate, const QString& current)
{
    // QByteArray compares its bytes as unsigned, the first difference deciding.
    return candidate.toUtf8() > current.toUtf8();
}

}  // namespace tessavo::distrib
