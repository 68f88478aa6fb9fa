/*
 * Signs a build by appending a trailer to the file, and reads and checks that trailer later. The
 * trailer is laid out so that it can be found backwards from its end: head, description,
 * signature, optional padding, its own length, foot magic. The signature covers only the
 * description, which in turn carries the length and SHA-512 of the body before the trailer. Format
 * 3 leaves the PE header fields that Authenticode rewrites out of that hash, so a certificate
 * table can be added after signing. Keys are kept as labelled text files.
 */
#include "distrib/build_signature.h"

#include <sodium.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstring>

#include "core/error.h"

namespace tessavo::distrib {

namespace {

constexpr char kHeadMagic[] = "TSVB-SIG";
constexpr char kFootMagic[] = "TSVB-END";
constexpr qint64 kMagicBytes = 8;
constexpr quint16 kFormatVersion = 2;
constexpr quint16 kOldFormatVersion = 1;
constexpr quint16 kPeFormatVersion = 3;
// Authenticode's certificate table starts at a multiple of 8: a format 3 trailer ends there.
constexpr qint64 kPeAlignment = 8;
// The magic, two bytes of format and two bytes of description length: 12 bytes.
constexpr qint64 kHeadBytes = kMagicBytes + 2 + 2;
// Four bytes for the length of the whole trailer, then the magic: 12 bytes.
constexpr qint64 kFootBytes = 4 + kMagicBytes;
constexpr qint64 kSignatureBytes = crypto_sign_ed25519_BYTES;
// Must stay within 65535, because the head stores the description's length in two bytes.
constexpr qint64 kMaxDescription = 4096;
// 12 + 64 + 12 = 88 bytes: the size of a trailer with an empty description and no padding.
constexpr qint64 kFixedTrailerBytes = kHeadBytes + kSignatureBytes + kFootBytes;
// How far from the end a trailer followed by extra bytes is still recognised.
constexpr qint64 kTailScanBytes = 64 * 1024;
constexpr qint64 kChunkBytes = 1 << 20;

constexpr char kFormatLine[] = "tessavo-signed-build/2";
constexpr char kPeFormatLine[] = "tessavo-signed-build/3";
constexpr char kOldFormatLine[] = "tessavo-signed-build/1";
constexpr char kDevelopmentMark[] = "development";
constexpr char kReleaseMark[] = "release";
constexpr char kPublicLabel[] = "tessavo-build-public-key-v1";
constexpr char kSecretLabel[] = "tessavo-build-secret-key-v1";

// sizeof counts the terminating zero of the literals, which is not written to the file.
static_assert(sizeof kHeadMagic - 1 == kMagicBytes && sizeof kFootMagic - 1 == kMagicBytes);

[[noreturn]] void fail(const char* reason)
{
    throw Error(QString::fromUtf8(reason));
}

void initSodium()
{
    // The static makes the first caller initialise the library and later callers reuse the answer.
    // sodium_init() returns 1 when it has already run, so only a negative value is a failure.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        fail("无法初始化签名库");
}

// Little-endian integers at AT of bytes read whole (readAt): at() rather than a pointer into
// the array, which the optimizer cannot tell apart from the empty array's.
quint16 readU16(const QByteArray& data, qsizetype at)
{
    // Each byte goes through unsigned char first: a plain char of 0x80 or more could be negative
    // and would spill ones into the upper byte. The bytes 34 12 give 0x1234.
    return static_cast<quint16>(static_cast<unsigned char>(data.at(at)) |
                                static_cast<unsigned char>(data.at(at + 1)) << 8);
}

quint32 readU32(const QByteArray& data, qsizetype at = 0)
{
    quint32 v = 0;
    // Starts at the highest byte and shifts it up: 10 02 00 00 gives 0x210.
    for (qsizetype i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(data.at(at + i));
    return v;
}

// Writes the lowest byte first and drops whatever does not fit in `bytes`, so the caller has to
// keep v in range. 0x0193 in two bytes becomes 93 01.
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
    // Together with the digit check below, this guarantees that decoding yields the N bytes which
    // memcpy reads.
    if (hex.size() != static_cast<qsizetype>(2 * N))
        return false;
    // Checked by hand because QByteArray::fromHex() skips characters that are not hex digits and
    // takes upper case too. A value thus has only one accepted spelling.
    for (char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::memcpy(out.data(), bytes.constData(), N);
    return true;
}

// Keeps line breaks out of the description's values, so that a value cannot begin a line of its
// own, and makes the conversion to Latin-1 lossless. Empty text is refused.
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

// Answers exactly the bytes asked for or throws, so callers may index the result without checking
// its size.
QByteArray readAt(QFile& file, qint64 offset, qint64 bytes)
{
    if (!file.seek(offset))
        throw Error(openFailure(file));
    QByteArray data = file.read(bytes);
    if (data.size() != bytes)
        throw Error(openFailure(file));
    return data;
}

bool isKnownFormat(quint16 version)
{
    return version == kFormatVersion || version == kOldFormatVersion || version == kPeFormatVersion;
}

// Where a PE file keeps what Authenticode rewrites: the optional header's CheckSum and the
// certificate-table entry of the data directory (index 4), and what that entry says.
struct PeLayout {
    qint64 checksumAt = 0;
    qint64 certEntryAt = 0;
    qint64 certOffset = 0;  // file offset of the certificate table
    qint64 certSize = 0;

    // One non-zero field is enough, so a half-filled entry also counts as a table.
    bool hasCertificateTable() const { return certOffset != 0 || certSize != 0; }
};

// A byte range left out of a format 3 hash.
struct Skip {
    qint64 at;
    qint64 bytes;
};

// The order matters to hashPrefix, which needs ascending ranges. With a PE32+ header at 0x80, the
// optional header starts at 152, CheckSum at 216 and the certificate entry at 296.
std::vector<Skip> peSkips(const PeLayout& pe)
{
    return {{pe.checksumAt, 4}, {pe.certEntryAt, 8}};
}

// The layout of a PE image with a certificate-table entry; nothing for any other file.
std::optional<PeLayout> readPeLayout(QFile& file)
{
    constexpr qint64 kDosHeader = 0x40;
    const qint64 size = file.size();
    // The field at 0x3c that points to the PE header is the last one of these 0x40 bytes.
    if (size < kDosHeader)
        return std::nullopt;
    const QByteArray dos = readAt(file, 0, kDosHeader);
    if (dos[0] != 'M' || dos[1] != 'Z')
        return std::nullopt;
    // "PE\0\0", the COFF header (20 bytes), then the optional header.
    const qint64 pe = readU32(dos, 0x3c);
    // 24 + 2 covers the signature, the COFF header and the optional header's magic, so the next
    // read stays inside the file.
    if (pe < kDosHeader || pe > size - 24 - 2)
        return std::nullopt;
    const QByteArray coff = readAt(file, pe, 24 + 2);
    if (std::memcmp(coff.constData(), "PE\0\0", 4) != 0)
        return std::nullopt;
    // Offset 20 is the signature's 4 bytes plus 16 into the COFF header, where the optional
    // header's size stands. Offset 24 is the first field of the optional header itself.
    const qint64 optionalSize = readU16(coff, 20);
    const quint16 magic = readU16(coff, 24);
    // The data directory follows the fields of PE32 (0x10b) or PE32+ (0x20b).
    const qint64 directory = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
    const qint64 optional = pe + 24;
    // Directory entries take 8 bytes each, so the one with index 4 starts 32 bytes into the
    // directory.
    const qint64 entry = optional + directory + 4 * 8;
    // The optional header has to be long enough for five entries, 112 + 40 = 152 bytes for PE32+,
    // and the entry itself has to lie inside the file. A directory of 0 means that the magic was
    // neither of the two.
    if (directory == 0 || optionalSize < directory + 5 * 8 || entry + 8 > size)
        return std::nullopt;
    // The number of entries stands in the four bytes right before the directory. A header may be
    // long enough and still declare fewer than five.
    if (readU32(readAt(file, optional + directory - 4, 4)) < 5)
        return std::nullopt;  // NumberOfRvaAndSizes: no certificate-table entry
    const QByteArray cert = readAt(file, entry, 8);
    PeLayout layout;
    // CheckSum is 64 bytes into the optional header in both PE32 and PE32+.
    layout.checksumAt = optional + 64;
    layout.certEntryAt = entry;
    layout.certOffset = readU32(cert);
    layout.certSize = readU32(cert, 4);
    return layout;
}

// The bytes of the DER value (tag and length included) at the start of `data`, or 0 when
// there is no definite-length SEQUENCE there.
qint64 derSequenceBytes(const QByteArray& data, qint64 at)
{
    // 0x30 is the tag of a SEQUENCE. At least one length byte must follow it.
    if (data.size() - at < 2 || static_cast<unsigned char>(data[at]) != 0x30)
        return 0;
    const unsigned char first = static_cast<unsigned char>(data[at + 1]);
    // Short form, where the byte is the length itself: 30 05 means 7 bytes in all.
    if (first < 0x80)
        return 2 + first;
    // Long form, where the low seven bits count the length bytes that follow: 30 82 01 0A has two
    // of them, a length of 266 and a total of 270.
    const int lengthBytes = first & 0x7f;
    // A count of 0 is the indefinite form. The limit of 4 keeps the length far below the range of
    // qint64.
    if (lengthBytes == 0 || lengthBytes > 4 || data.size() - at < 2 + lengthBytes)
        return 0;
    qint64 length = 0;
    for (int i = 0; i < lengthBytes; ++i)
        length = length << 8 | static_cast<unsigned char>(data[at + 2 + i]);
    // This total comes from the encoding alone and may exceed the data, so the caller has to
    // compare it with what is there.
    return 2 + lengthBytes + length;
}

// The certificate table from `offset` to the end of the file must be one WIN_CERTIFICATE
// entry (revision 2.0, PKCS#7 signed data; further signatures nest inside it) holding one DER
// SEQUENCE, followed by fewer than 8 zero bytes up to the multiple of 8 that ends the file:
// nothing else may hide after the trailer.
void checkCertificateTable(QFile& file, qint64 offset, qint64 end)
{
    constexpr qint64 kMaxTable = 16 * 1024 * 1024;
    // The size is limited before the table is read into memory as a whole.
    if (offset % kPeAlignment != 0 || end - offset > kMaxTable)
        fail("Authenticode 签名表无效");
    const QByteArray table = readAt(file, offset, end - offset);
    if (table.size() < 8)
        fail("Authenticode 签名表无效");
    const qint64 length = readU32(table);
    // derSequenceBytes() answers 0 when it finds no sequence, which leaves `used` at 8, the size
    // of the entry's header.
    const qint64 used = 8 + derSequenceBytes(table, 8);
    // The entry's own length may or may not include the padding. With a sequence of 270 bytes,
    // `used` is 278; in a table of 280 bytes, a length from 278 to 280 passes and the last 2 bytes
    // must be zero.
    if (used == 8 || length < used || length > table.size() ||
        table.size() - used >= kPeAlignment || readU16(table, 4) != 0x0200 ||
        readU16(table, 6) != 0x0002)
        fail("Authenticode 签名表无效");
    for (qint64 i = used; i < table.size(); ++i)
        if (table[i] != 0)
            fail("Authenticode 签名表无效");
}

// The raw trailer of an open file.
struct Trailer {
    quint16 format = kFormatVersion;
    // Also the offset at which the trailer starts, since it directly follows the body.
    qint64 bodyLength = 0;
    QByteArray description;
    QByteArray signature;
    std::optional<PeLayout> pe;        // format 3: what its hash leaves out
    qint64 certificateTableBytes = 0;  // format 3: the table after the trailer
};

// Is there a well-formed trailer ending at `end`? (Magics and lengths only.)
std::optional<Trailer> trailerEndingAt(QFile& file, qint64 end)
{
    // Rules out negative offsets in the reads below. A mismatch in this function answers nothing,
    // while a failed read throws.
    if (end < kFixedTrailerBytes)
        return std::nullopt;
    const QByteArray foot = readAt(file, end - kFootBytes, kFootBytes);
    if (std::memcmp(foot.constData() + 4, kFootMagic, kMagicBytes) != 0)
        return std::nullopt;
    // The length counts the whole trailer from head magic to foot magic. Its bounds keep `start`
    // from going below zero and limit how much is read for a damaged value.
    const qint64 trailerBytes = readU32(foot);
    if (trailerBytes < kFixedTrailerBytes ||
        trailerBytes > kFixedTrailerBytes + kMaxDescription + kPeAlignment - 1 ||
        trailerBytes > end)
        return std::nullopt;
    const qint64 start = end - trailerBytes;
    const QByteArray head = readAt(file, start, kHeadBytes);
    const quint16 format = readU16(head, kMagicBytes);
    const qint64 descriptionBytes = readU16(head, kMagicBytes + 2);
    // Format 3 pads the trailer with up to 7 zeros so that it ends at a multiple of 8.
    const qint64 padding = trailerBytes - kFixedTrailerBytes - descriptionBytes;
    // With a description of 400 bytes and a trailer of 493, the padding is 493 - 88 - 400 = 5,
    // which only format 3 may have. A negative padding means that the description would run into
    // the signature or the foot.
    if (std::memcmp(head.constData(), kHeadMagic, kMagicBytes) != 0 || !isKnownFormat(format) ||
        padding < 0 || padding > (format == kPeFormatVersion ? kPeAlignment - 1 : 0))
        return std::nullopt;
    // The padding lies between the signature and the foot and is not covered by the signature, so
    // anything but zeros is refused.
    if (padding > 0 && readAt(file, end - kFootBytes - padding, padding) != QByteArray(padding, 0))
        return std::nullopt;
    Trailer t;
    t.format = format;
    t.bodyLength = start;
    t.description = readAt(file, start + kHeadBytes, descriptionBytes);
    t.signature = readAt(file, start + kHeadBytes + descriptionBytes, kSignatureBytes);
    return t;
}

// True when a trailer ends somewhere in the last bytes before the end: the file was
// extended after signing.
bool trailerInTail(QFile& file, qint64 size)
{
    // For a file of 100000 bytes the scan starts at 34464, for a short file at 0. Only the foot
    // magic has to lie in this window: trailerEndingAt() reads the rest from the file.
    const qint64 from = std::max<qint64>(0, size - kTailScanBytes);
    const QByteArray tail = readAt(file, from, size - from);
    // The magic can also occur by chance in the appended bytes or the body, so each hit must prove
    // to be the end of a whole trailer. Searching on from at + 1 reaches later hits.
    for (qsizetype at = tail.indexOf(kFootMagic); at >= 0; at = tail.indexOf(kFootMagic, at + 1))
        if (trailerEndingAt(file, from + at + kMagicBytes))
            return true;
    return false;
}

// Returns a well-formed trailer or throws with the most fitting reason. The places are tried in
// order: the end of the file, the start of the certificate table, then the tail, where a hit only
// explains the failure.
Trailer readTrailer(QFile& file)
{
    const qint64 size = file.size();
    const std::optional<PeLayout> pe = readPeLayout(file);
    if (std::optional<Trailer> t = trailerEndingAt(file, size)) {
        if (t->format == kPeFormatVersion) {
            // Only a PE file has the fields format 3 leaves out; one whose certificate
            // table the trailer does not precede has been changed after signing.
            if (!pe || pe->certEntryAt + 8 > t->bodyLength)
                fail("签名格式无效");
            // A format 3 trailer at the very end means that no certificate table follows, so the
            // header must not name one. The size must be a multiple of 8 because signing padded it
            // to that.
            if (pe->hasCertificateTable() || size % kPeAlignment != 0)
                fail("文件长度不符");
            t->pe = pe;
        }
        // Formats 1 and 2 leave `pe` unset, so their hash covers the whole body.
        return *t;
    }
    // Authenticode: the certificate table, which the PE header names, is the end of the
    // file, and a format 3 trailer ends where it starts.
    if (pe && pe->certSize > 0 && pe->certOffset < size && size - pe->certOffset == pe->certSize) {
        if (std::optional<Trailer> t = trailerEndingAt(file, pe->certOffset)) {
            // The older formats hash CheckSum and the certificate entry too, and adding a table
            // rewrites both.
            if (t->format != kPeFormatVersion)
                fail("文件长度不符：旧格式的签名之后不能再加 Authenticode 签名");
            // The fields left out of the hash must lie in the signed body, not in the trailer.
            if (pe->certEntryAt + 8 > t->bodyLength)
                fail("签名格式无效");
            checkCertificateTable(file, pe->certOffset, size);
            t->pe = pe;
            t->certificateTableBytes = pe->certSize;
            return *t;
        }
        // A foot magic right before the table, but no well-formed trailer: reported as damaged
        // instead of as unsigned.
        if (pe->certOffset >= kMagicBytes &&
            readAt(file, pe->certOffset - kMagicBytes, kMagicBytes) == QByteArray(kFootMagic))
            fail("签名格式无效");
    }
    // Must come before the check for damage, since a file extended after signing deserves the
    // message about its length.
    if (trailerInTail(file, size))
        fail("文件长度不符");
    // A trailer with the right magics but bad lengths or version is damaged, not absent.
    if (size >= kFootBytes && std::memcmp(readAt(file, size - kMagicBytes, kMagicBytes).constData(),
                                          kFootMagic, kMagicBytes) == 0)
        fail("签名格式无效");
    fail("文件没有签名");
}

// The description's lines by format: format 1 lacks program and key-kind.
SignedBuild parseDescription(quint16 format, const QByteArray& description)
{
    auto malformed = [] { fail("签名格式无效"); };
    // The last line needs its line break as well. It is cut off before the split, which would
    // otherwise add an empty line and upset the count.
    if (!description.endsWith('\n'))
        malformed();
    const bool old = format == kOldFormatVersion;
    const QList<QByteArray> lines = description.chopped(1).split('\n');
    const char* formatLine = old                          ? kOldFormatLine
                             : format == kPeFormatVersion ? kPeFormatLine
                                                          : kFormatLine;
    // Checking the count here is what keeps lines[next++] in range below. The first line must
    // repeat the format of the head, which the signature does not cover.
    if (lines.size() != (old ? 6 : 8) || lines[0] != formatLine)
        malformed();
    int next = 1;
    // Each call takes the next line, so the calls must follow the order in which makeDescription()
    // writes. A missing, renamed or swapped line fails on its prefix.
    auto value = [&](const char* name) {
        const QByteArray prefix = QByteArray(name) + '=';
        const QByteArray& line = lines[next++];
        if (!line.startsWith(prefix))
            malformed();
        return line.mid(prefix.size());
    };
    SignedBuild b;
    b.format = format;
    const QByteArray length = value("length");
    // toLongLong() would also take a sign or surrounding blanks, so the digits are checked
    // separately. Its `ok` then catches a number too large for 64 bits.
    const bool digits = !length.isEmpty() && std::all_of(length.begin(), length.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    bool ok = false;
    b.length = length.toLongLong(&ok);
    if (!digits || !ok)
        malformed();
    std::array<unsigned char, crypto_hash_sha512_BYTES> hash{};
    if (!fromHex(value("sha512"), hash))
        malformed();
    b.sha512 = QByteArray(reinterpret_cast<const char*>(hash.data()), hash.size());
    // Latin-1 maps each byte to one character, so a byte of 0x80 or more survives the conversion
    // and is refused by isPrintableAscii().
    b.stamp = QString::fromLatin1(value("stamp"));
    b.target = QString::fromLatin1(value("target"));
    if (!isPrintableAscii(b.stamp) || !isPrintableAscii(b.target))
        malformed();
    // For format 1 the program stays empty, which verifyBuild() and describeSignedBuild() look
    // for.
    if (!old) {
        b.program = QString::fromLatin1(value("program"));
        if (!isPrintableAscii(b.program))
            malformed();
        const QByteArray kind = value("key-kind");
        if (kind == kDevelopmentMark)
            b.keyKind = BuildKeyKind::Development;
        else if (kind == kReleaseMark)
            b.keyKind = BuildKeyKind::Release;
        else
            malformed();
    }
    // This checks only the form of the key. Whether it is accepted is decided in verifyBuild().
    if (!fromHex(value("key"), b.key))
        malformed();
    return b;
}

// Builds the exact bytes that are signed. The lines must match what parseDescription() expects, in
// name and order, and the caller has to have checked that the three texts are printable ASCII.
QByteArray makeDescription(quint16 format, qint64 length, const unsigned char* hash,
                           const QString& stamp, const QString& target, const QString& program,
                           const BuildSecretKey& key)
{
    QByteArray d;
    d += format == kPeFormatVersion ? kPeFormatLine : kFormatLine;
    d += "\nlength=" + QByteArray::number(length);
    d += "\nsha512=" + toHex(hash, crypto_hash_sha512_BYTES);
    d += "\nstamp=" + stamp.toLatin1();
    d += "\ntarget=" + target.toLatin1();
    d += "\nprogram=" + program.toLatin1();
    d += QByteArray("\nkey-kind=") +
         (key.kind() == BuildKeyKind::Development ? kDevelopmentMark : kReleaseMark);
    d += "\nkey=" + publicKeyHex(key.publicKey()) + '\n';
    return d;
}

// Hashes the first `length` bytes of the open file in chunks, leaving out the `skips`
// (ascending, apart); each chunk also goes whole to `copy` when given.
QByteArray hashPrefix(QFile& file, qint64 length, QIODevice* copy = nullptr,
                      const std::vector<Skip>& skips = {})
{
    if (!file.seek(0))
        throw Error(openFailure(file));
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    // A body smaller than a chunk gets a buffer of its own size. The contents need no initial
    // value, because only bytes that were read are used.
    QByteArray chunk(static_cast<qsizetype>(std::min(length, kChunkBytes)), Qt::Uninitialized);
    for (qint64 left = length; left > 0;) {
        // A read may bring fewer bytes than asked for, so positions are derived from `left` and
        // not from a count of chunks. An end of file before `length` is an error.
        const qint64 n = file.read(chunk.data(), std::min(left, kChunkBytes));
        if (n <= 0)
            throw Error(openFailure(file));
        const qint64 chunkAt = length - left;
        qint64 from = 0;  // within the chunk
        for (const Skip& skip : skips) {
            // Both ends of the range are clamped to the unhashed part of the chunk. With
            // 1048576-byte chunks, a skip of 4 bytes at 1048574 drops the last 2 bytes of the
            // first chunk and the first 2 of the second. A skip that ends before the chunk adds
            // nothing, and one beyond it lets the whole chunk be hashed.
            const qint64 skipFrom = std::clamp<qint64>(skip.at - chunkAt, from, n);
            const qint64 skipTo = std::clamp<qint64>(skip.at + skip.bytes - chunkAt, from, n);
            crypto_hash_sha512_update(&state,
                                      reinterpret_cast<const unsigned char*>(chunk.data() + from),
                                      static_cast<unsigned long long>(skipFrom - from));
            from = skipTo;
        }
        // Hashes what follows the last skip, or the whole chunk when there are no skips. Skipped
        // bytes are left out altogether, not replaced by zeros.
        crypto_hash_sha512_update(&state,
                                  reinterpret_cast<const unsigned char*>(chunk.data() + from),
                                  static_cast<unsigned long long>(n - from));
        if (copy && copy->write(chunk.constData(), n) != n)
            throw Error(QStringLiteral("文件无法写入：%1").arg(copy->errorString()));
        left -= n;
    }
    QByteArray hash(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512_final(&state, reinterpret_cast<unsigned char*>(hash.data()));
    return hash;
}

// The text after the label: the hex digits, then " development" for a development key.
QByteArray keyFileLine(const QString& path, const char* label)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("密钥文件无法读取：%1").arg(file.errorString()));
    // A key line is far shorter than 1024 bytes, so a large file given by mistake is not read
    // whole. Trimming removes the final line break.
    const QByteArray text = file.read(1024).trimmed();
    const QByteArray prefix = QByteArray(label) + ' ';
    if (!text.startsWith(prefix)) {
        // Only this mix-up gets its own message. A public key given as the secret one falls under
        // the general text.
        const bool secretGivenAsPublic =
            QByteArray(label) == kPublicLabel && text.startsWith(kSecretLabel);
        throw Error(secretGivenAsPublic
                        ? QStringLiteral("这是私钥文件，应给出公钥文件：%1").arg(path)
                        : QStringLiteral("不是 Tessavo 的密钥文件：%1").arg(path));
    }
    return text.mid(prefix.size());
}

// Splits "<hex>[ development]" of a key file; false when anything else follows the hex.
bool splitKeyText(const QByteArray& text, QByteArray& hex, BuildKeyKind& kind)
{
    const qsizetype space = text.indexOf(' ');
    hex = space < 0 ? text : text.left(space);
    // Any text after a space sets Development here, even a wrong one, so the kind counts only if
    // the function returns true.
    kind = space < 0 ? BuildKeyKind::Release : BuildKeyKind::Development;
    return space < 0 || text.mid(space + 1) == kDevelopmentMark;
}

QByteArray kindSuffix(BuildKeyKind kind)
{
    // The leading space is the separator at which splitKeyText() cuts.
    return kind == BuildKeyKind::Development ? QByteArray(" ") + kDevelopmentMark : QByteArray();
}

void writeKeyFile(const QString& path, const QByteArray& line, QFileDevice::Permissions perms,
                  bool replace = false)
{
    if (!replace && QFileInfo::exists(path))
        throw Error(QStringLiteral("密钥文件已存在，不会覆盖：%1").arg(path));
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed
    // replacement leaves the existing key file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("密钥文件无法写入：%1").arg(file.errorString()));
    // The permissions are set before any secret byte is written.
    if (!file.setPermissions(perms) || file.write(line) != line.size() || !file.commit())
        throw Error(QStringLiteral("密钥文件无法写入：%1").arg(file.errorString()));
}

}  // namespace

BuildSecretKey::BuildSecretKey(const std::array<unsigned char, 64>& bytes, BuildKeyKind kind)
    : m_bytes(bytes), m_kind(kind)
{
}

BuildSecretKey::~BuildSecretKey()
{
    // sodium_memzero() is used because a plain memset just before the object dies may be optimised
    // away.
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

// A copy holds the secret bytes too, and its own destructor wipes them.
BuildSecretKey::BuildSecretKey(const BuildSecretKey& other) = default;
BuildSecretKey& BuildSecretKey::operator=(const BuildSecretKey& other) = default;

BuildPublicKey BuildSecretKey::publicKey() const
{
    // The second half of the 64 bytes is the public key, so this takes it out without computing
    // anything.
    BuildPublicKey pk{};
    crypto_sign_ed25519_sk_to_pk(pk.data(), m_bytes.data());
    return pk;
}

BuildKeyPair generateBuildKeyPair(BuildKeyKind kind)
{
    initSodium();
    BuildPublicKey pk{};
    std::array<unsigned char, 64> sk{};
    crypto_sign_ed25519_keypair(pk.data(), sk.data());
    BuildKeyPair pair{pk, BuildSecretKey(sk, kind)};
    // The pair holds its own copy by now, so the local one is wiped.
    sodium_memzero(sk.data(), sk.size());
    return pair;
}

QByteArray publicKeyHex(const BuildPublicKey& key)
{
    return toHex(key.data(), key.size());
}

QString buildKeyId(const BuildPublicKey& key)
{
    initSodium();
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), key.data(), key.size());
    // The first 8 bytes of the key's SHA-256, giving 16 hex digits: a short name for display,
    // while verifyBuild() compares whole keys.
    return QString::fromLatin1(toHex(hash.data(), 8));
}

QString buildKeyKindName(BuildKeyKind kind)
{
    return QString::fromLatin1(kind == BuildKeyKind::Development ? kDevelopmentMark : kReleaseMark);
}

QString describeSignedBuild(const SignedBuild& build, std::optional<BuildKeyKind> kind)
{
    // A kind given by the caller takes precedence over the one that the build states.
    if (!kind)
        kind = build.keyKind;
    const QString tab(QLatin1Char('\t'));
    // Five columns separated by tabs. The "-" for a missing program and "unknown" for a missing
    // kind keep the number of columns constant.
    return build.stamp + tab + build.target + tab +
           (build.program.isEmpty() ? QStringLiteral("-") : build.program) + tab +
           buildKeyId(build.key) + tab +
           (kind ? buildKeyKindName(*kind) : QStringLiteral("unknown"));
}

void writeBuildKeyPair(const QString& basePath, const BuildKeyPair& pair)
{
    const QString keyPath = basePath + QStringLiteral(".key");
    const QString pubPath = basePath + QStringLiteral(".pub");
    // Both names are checked before either file is written, so an existing public key does not
    // leave a new secret key without its partner.
    if (QFileInfo::exists(keyPath) || QFileInfo::exists(pubPath))
        throw Error(QStringLiteral("密钥文件已存在，不会覆盖：%1").arg(basePath));
    const QByteArray suffix = kindSuffix(pair.secretKey.kind());
    QByteArray secret =
        QByteArray(kSecretLabel) + ' ' + toHex(pair.secretKey.data(), 64) + suffix + '\n';
    // Only the owner may read the secret key. The public file below is readable by everyone.
    writeKeyFile(keyPath, secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    sodium_memzero(secret.data(), static_cast<size_t>(secret.size()));
    writeKeyFile(pubPath,
                 QByteArray(kPublicLabel) + ' ' + publicKeyHex(pair.publicKey) + suffix + '\n',
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                     QFileDevice::ReadOther);
}

void markBuildKeyPairDevelopment(const QString& basePath)
{
    const QString keyPath = basePath + QStringLiteral(".key");
    const QString pubPath = basePath + QStringLiteral(".pub");
    const BuildSecretKey secret = readBuildSecretKey(keyPath);
    const BuildPublicKeyFile pub = readBuildPublicKeyFile(pubPath);
    // Compared before anything is written, so two files that do not belong together stay
    // unchanged.
    if (pub.key != secret.publicKey())
        throw Error(QStringLiteral("公钥与私钥不是一对：%1").arg(basePath));
    const QByteArray suffix = kindSuffix(BuildKeyKind::Development);
    // Each file is rewritten only if it lacks the mark. A run that stopped between the two writes
    // can therefore be repeated, and a marked pair is left alone.
    if (secret.kind() != BuildKeyKind::Development) {
        QByteArray line = QByteArray(kSecretLabel) + ' ' + toHex(secret.data(), 64) + suffix + '\n';
        // The last argument permits replacing the existing file. The key itself stays the same and
        // only the suffix is added.
        writeKeyFile(keyPath, line, QFileDevice::ReadOwner | QFileDevice::WriteOwner, true);
        sodium_memzero(line.data(), static_cast<size_t>(line.size()));
    }
    if (pub.kind != BuildKeyKind::Development)
        writeKeyFile(pubPath,
                     QByteArray(kPublicLabel) + ' ' + publicKeyHex(pub.key) + suffix + '\n',
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                         QFileDevice::ReadOther,
                     true);
}

BuildPublicKeyFile readBuildPublicKeyFile(const QString& path)
{
    BuildPublicKeyFile file;
    QByteArray hex;
    // splitKeyText() has to run first, as it fills `hex` for fromHex().
    if (!splitKeyText(keyFileLine(path, kPublicLabel), hex, file.kind) || !fromHex(hex, file.key))
        throw Error(QStringLiteral("公钥文件格式不正确：%1").arg(path));
    return file;
}

BuildPublicKey readBuildPublicKey(const QString& path)
{
    return readBuildPublicKeyFile(path).key;
}

BuildSecretKey readBuildSecretKey(const QString& path)
{
    QByteArray text = keyFileLine(path, kSecretLabel);
    QByteArray hex;
    BuildKeyKind kind = BuildKeyKind::Release;
    const bool marked = splitKeyText(text, hex, kind);
    std::array<unsigned char, 64> bytes{};
    // The result is kept instead of throwing here, so that the buffers below are wiped for a
    // malformed file too. In that case `bytes` stays all zero.
    const bool ok = marked && fromHex(hex, bytes);
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    sodium_memzero(hex.data(), static_cast<size_t>(hex.size()));
    BuildSecretKey key(bytes, kind);
    sodium_memzero(bytes.data(), bytes.size());
    // libsodium's secret key is the seed followed by its public key: a damaged file shows
    // as a public half that the seed does not give.
    initSodium();
    std::array<unsigned char, 32> seed{};
    BuildPublicKey derived{};
    std::array<unsigned char, 64> check{};
    // The key pair is computed again from the seed, and its public half is compared with the
    // stored one below.
    crypto_sign_ed25519_sk_to_seed(seed.data(), key.data());
    crypto_sign_ed25519_seed_keypair(derived.data(), check.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(check.data(), check.size());
    if (!ok || derived != key.publicKey())
        throw Error(QStringLiteral("私钥文件格式不正确：%1").arg(path));
    return key;
}

void signBuild(const QString& exePath, const BuildSecretKey& key, const QString& stamp,
               const QString& target, const QString& program, int format)
{
    initSodium();
    if (!isPrintableAscii(stamp) || !isPrintableAscii(target) || !isPrintableAscii(program))
        throw Error(QStringLiteral("版本、目标系统和程序名必须是非空的可打印 ASCII 文本"));
    QFile in(exePath);
    openForReading(in);
    // Remembered because the file is replaced by a new one, and set again after the commit.
    const QFile::Permissions permissions = in.permissions();
    const std::optional<PeLayout> pe = readPeLayout(in);
    // Signing replaces the end of the file, while a certificate table has to come last. The order
    // is therefore this trailer first, Authenticode second.
    if (pe && pe->hasCertificateTable())
        throw Error(
            QStringLiteral("文件已有 Authenticode 签名：须先签本程序的签名，再加 "
                           "Authenticode 签名（osslsigncode remove-signature 可去掉它）"));
    // 0 lets the file decide: format 3 for a PE image, format 2 for anything else.
    if (format == 0)
        format = pe ? kPeFormatVersion : kFormatVersion;
    if (format != kFormatVersion && format != kPeFormatVersion)
        throw Error(QStringLiteral("签名格式只能是 2 或 3"));
    if (format == kPeFormatVersion && !pe)
        throw Error(QStringLiteral("格式 3 的签名只用于 Windows 可执行文件（PE）"));
    // A signed file is signed again over its executable part only.
    const std::optional<Trailer> old = trailerEndingAt(in, in.size());
    // Without this, the old trailer would become part of the body and the file would grow with
    // each signing. The old trailer may be of any known format.
    const qint64 length = old ? old->bodyLength : in.size();
    // The old trailer may start early enough to cut into the PE header fields, so the shortened
    // length is checked again.
    if (format == kPeFormatVersion && pe->certEntryAt + 8 > length)
        throw Error(QStringLiteral("格式 3 的签名只用于 Windows 可执行文件（PE）"));

    // The output goes to a temporary file, so `in` can still be read from the same path, and an
    // exception before commit() leaves the original untouched.
    QSaveFile out(exePath);
    if (!out.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("文件无法写入：%1").arg(out.errorString()));
    // Hashing and copying share one pass, so the hash describes the very bytes that were written.
    const QByteArray hash = hashPrefix(
        in, length, &out, format == kPeFormatVersion ? peSkips(*pe) : std::vector<Skip>{});
    // Closed before commit(), because Windows does not let an open file be replaced.
    in.close();

    const QByteArray description = makeDescription(
        static_cast<quint16>(format), length,
        reinterpret_cast<const unsigned char*>(hash.constData()), stamp, target, program, key);
    // Checked before the length is cut to two bytes in the head, and at the same limit that
    // trailerEndingAt() applies.
    if (description.size() > kMaxDescription)
        throw Error(QStringLiteral("版本、目标系统或程序名文本过长"));
    std::array<unsigned char, kSignatureBytes> signature{};
    // Signs the description including its last line break. The body is covered through the hash in
    // it.
    crypto_sign_ed25519_detached(signature.data(), nullptr,
                                 reinterpret_cast<const unsigned char*>(description.constData()),
                                 static_cast<unsigned long long>(description.size()), key.data());

    QByteArray trailer(kHeadMagic, kMagicBytes);
    appendLe(trailer, static_cast<quint32>(format), 2);
    appendLe(trailer, static_cast<quint32>(description.size()), 2);
    trailer += description;
    trailer.append(reinterpret_cast<const char*>(signature.data()), kSignatureBytes);
    if (format == kPeFormatVersion) {
        const qint64 unpadded = length + trailer.size() + kFootBytes;
        // With a body of 10000 bytes and a description of 403, `unpadded` is 10000 + 479 + 12 =
        // 10491. The remainder is 3, so 5 zeros bring the end to 10496. The outer modulo turns 8
        // into 0 when the end is already aligned.
        trailer.append(QByteArray((kPeAlignment - unpadded % kPeAlignment) % kPeAlignment, 0));
    }
    // The four bytes of this field and the magic after it are counted through kFootBytes. In the
    // example above that makes 484 + 12 = 496.
    appendLe(trailer, static_cast<quint32>(trailer.size() + kFootBytes), 4);
    trailer.append(kFootMagic, kMagicBytes);
    if (out.write(trailer) != trailer.size() || !out.commit())
        throw Error(QStringLiteral("文件无法写入：%1").arg(out.errorString()));
    QFile::setPermissions(exePath, permissions);
}

// Reports what the trailer claims. Neither the signature nor the hash nor the key is checked, so
// the result proves nothing about the file: that takes verifyBuild().
SignedBuild readSignedBuild(const QString& path)
{
    QFile file(path);
    openForReading(file);
    const Trailer trailer = readTrailer(file);
    SignedBuild b = parseDescription(trailer.format, trailer.description);
    b.certificateTableBytes = trailer.certificateTableBytes;
    return b;
}

SignedBuild verifyBuild(const QString& path, std::span<const BuildPublicKey> trustedKeys,
                        const BuildExpectation& expected)
{
    initSodium();
    QFile file(path);
    openForReading(file);
    const Trailer trailer = readTrailer(file);
    SignedBuild b = parseDescription(trailer.format, trailer.description);
    b.certificateTableBytes = trailer.certificateTableBytes;
    // The key comes from the file itself, so a valid signature means something only if that key is
    // among the given ones. An empty list refuses every build.
    if (std::find(trustedKeys.begin(), trustedKeys.end(), b.key) == trustedKeys.end())
        fail("签名密钥不受信任");
    // Until this succeeds (0), the description's other values are unproven, so they are compared
    // only afterwards.
    if (crypto_sign_ed25519_verify_detached(
            reinterpret_cast<const unsigned char*>(trailer.signature.constData()),
            reinterpret_cast<const unsigned char*>(trailer.description.constData()),
            static_cast<unsigned long long>(trailer.description.size()), b.key.data()) != 0)
        fail("签名无效");
    // Ties the signed length to the place where the trailer was found, before that length decides
    // how much is hashed.
    if (b.length != trailer.bodyLength)
        fail("文件长度不符");
    if (hashPrefix(file, b.length, nullptr,
                   trailer.pe ? peSkips(*trailer.pe) : std::vector<Skip>{}) != b.sha512)
        fail("文件内容与签名不符");
    // A format 1 trailer names no program: it cannot show that it is this one.
    if (!expected.program.isEmpty() && b.program.isEmpty())
        throw Error(
            QStringLiteral("签名是旧格式，没有程序名，不能确认是 %1 的版本").arg(expected.program));
    // An empty program or target in the expectation, like an unset stamp, turns off its check.
    if (!expected.program.isEmpty() && b.program != expected.program)
        throw Error(QStringLiteral("程序不符：这是为 %1 签名的程序，不是 %2")
                        .arg(b.program, expected.program));
    if (!expected.target.isEmpty() && b.target != expected.target)
        fail("目标系统不符");
    // The caller supplies the message, since only it knows why this stamp was expected.
    if (expected.stamp && b.stamp != *expected.stamp)
        throw Error(expected.stampMismatch);
    // An equal stamp fails too, so the same version is not accepted as an update.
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
        // The file that verifyBuild() had open was closed when the exception left it, so Windows
        // allows the removal as well.
        QFile file(path);
        // A file that does not exist needs no removal, and the original error goes on. If the
        // removal fails, both reasons are put into one message.
        if (file.exists() && !file.remove())
            throw Error(
                QStringLiteral("%1；文件无法删除：%2").arg(e.message(), file.errorString()));
        throw;
    }
}

// Compares text, not numbers: 1.10 is not later than 1.9, because "1" sorts before "9". Numbers in
// stamps must have a fixed width to sort by value. Equal stamps give false.
bool stampIsLater(const QString& candidate, const QString& current)
{
    // QByteArray compares its bytes as unsigned, the first difference deciding.
    return candidate.toUtf8() > current.toUtf8();
}

}  // namespace tessavo::distrib
