/*
 * Feeds arbitrary bytes to the parsers of typed text and of files and checks what must hold for
 * them, often that a value written or shown reads back the same. A check turns the bytes into its
 * parser's input, lets a refusal pass where the parser may refuse, and hands its conditions to
 * require(), which throws PropertyViolated. The checks that need a file overwrite one of a fixed
 * name in a temporary folder shared by the whole process, so two runs of the same check must not
 * overlap. allChecks() hands the checks out by name.
 */
#include "fuzz/input_checks.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <numeric>

#include "core/app_config.h"
#include "core/app_logger.h"
#include "core/wall_time.h"
#include "distrib/build_signature.h"
#include "records/broken_record.h"
#include "records/column_order.h"
#include "records/comma_text.h"

namespace tessavo::fuzzcheck {

namespace {

void require(bool holds, const QString& what)
{
    // The caller builds the text before the call, also when the condition holds, so the values put
    // into it must be valid in both cases.
    if (!holds)
        throw PropertyViolated(what.toStdString());
}

// Locales with the short date formats workstations have: four-digit and two-digit
// years, day first and month first, AM/PM and 24 hours.
const std::array<QLocale, 6>& locales()
{
    // The order counts: checkTimeEntry picks an entry by its index, so a kept input would be read
    // in another locale if the list were reordered or grew.
    static const std::array<QLocale, 6> list = {QLocale(QLocale::Chinese, QLocale::China),
                                                QLocale(QLocale::English, QLocale::UnitedStates),
                                                QLocale(QLocale::German, QLocale::Germany),
                                                QLocale(QLocale::English, QLocale::UnitedKingdom),
                                                QLocale(QLocale::Japanese, QLocale::Japan),
                                                QLocale::c()};
    return list;
}

// Given to both readings in checkTimeEntry, so a text without a date lands on the same day each
// time. It is the day before a leap day.
const QDate kDefaultDate(2024, 2, 28);

// One folder for the files of all inputs of a run (a folder per input would cost more
// than the parsing).
QString scratchPath(const char* name)
{
    // Static, so the folder lives until the process ends and is removed then. The same name gives
    // the same path on each call, and a later input replaces the file of an earlier one.
    static QTemporaryDir dir;
    return dir.filePath(QString::fromLatin1(name));
}

}  // namespace

void checkTimeEntry(const QByteArray& input)
{
    if (input.isEmpty())
        return;
    // The cast keeps bytes from 0x80 up from becoming a negative index. The byte 'A' is 65, and 65
    // % 6 = 5 picks the C locale; the text to parse starts at the second byte.
    const QLocale& locale = locales()[static_cast<unsigned char>(input[0]) % locales().size()];
    const QString text = QString::fromUtf8(input.mid(1));
    std::optional<WallSeconds> time;
    try {
        time = records::parseRecTime(text, kDefaultDate, locale);
    } catch (const records::EntryRefused&) {
        return;
    }
    // The parser has three answers: a refusal by exception, no time at all, and a time. Only the
    // last one has something to show and read back.
    if (!time)
        return;
    // What the grid shows must read back as the same minute.
    const QString shown = formatWallMinutes(*time);
    std::optional<WallSeconds> again;
    try {
        again = records::parseRecTime(shown, kDefaultDate, locale);
    } catch (const records::EntryRefused&) {
        require(false, QStringLiteral("shown time \"%1\" of \"%2\" is refused").arg(shown, text));
    }
    // The shown text has no seconds, so the time is rounded down to its minute first. Adding 60
    // before the second remainder makes this hold for negative values too: 125 becomes 120, and
    // -30 becomes -60, where a plain remainder would give 0.
    require(again && *again == *time - (*time % 60 + 60) % 60,
            QStringLiteral("\"%1\" shows as \"%2\", which reads as another time").arg(text, shown));
}

void checkFieldEntry(const QByteArray& input)
{
    const QString text = QString::fromUtf8(input);
    static const QRegularExpression stored(QStringLiteral("^[LR][0-9]{2}[SX][0-9]{2}$"));
    try {
        const QString spindle = records::normaliseSpindle(text);
        // A violation thrown here passes the handler below, which takes only EntryRefused.
        require(stored.match(spindle).hasMatch(),
                QStringLiteral("spindle \"%1\" stored as \"%2\"").arg(text, spindle));
        require(records::normaliseSpindle(spindle) == spindle,
                QStringLiteral("stored spindle \"%1\" changes when read again").arg(spindle));
    } catch (const records::EntryRefused&) {
    }
    // The list mixes a letter with digits, digits alone, and a lower-case name with a hyphen.
    static const QStringList machines = {QStringLiteral("A01"), QStringLiteral("12"),
                                         QStringLiteral("b-7")};
    try {
        const QString machine = records::checkMachineNumber(text, machines);
        // Compared without regard to case, so the check does not settle whether b-7 comes back as
        // listed or as typed.
        require(machines.contains(machine, Qt::CaseInsensitive),
                QStringLiteral("machine \"%1\" accepted").arg(machine));
    } catch (const records::EntryRefused&) {
    }
    // Besides two ordinary lines there is one with nothing before the equals sign and one without
    // an equals sign.
    static const QStringList codes = {QStringLiteral("A=毛丝"), QStringLiteral("B=断头"),
                                      QStringLiteral("=空名"), QStringLiteral("无等号")};
    const QString code = records::positionCode(text, codes);
    // Reading the code again must change nothing if the code belongs to a line of the list; a
    // result that matches no line is not held to this.
    require(records::positionCode(code, codes) == code || records::lineIndexOfCode(codes, code) < 0,
            QStringLiteral("code \"%1\" changes when read again").arg(code));
}

void checkCommaText(const QByteArray& input)
{
    QStringList items;
    for (const QByteArray& part : input.split('\0'))
        items << QString::fromUtf8(part);
    // Splitting an empty array gives one empty part, not none. Clearing the list lets the empty
    // input stand for the empty list; a single NUL byte gives two empty items.
    if (input.isEmpty())
        items.clear();
    const QString text = records::toCommaText(items);
    const QStringList back = records::fromCommaText(text);
    require(back == items,
            QStringLiteral("list of %1 items written as \"%2\" reads back as %3 items")
                .arg(items.size())
                .arg(text)
                .arg(back.size()));
    // Hand-made text reads without fault, and what it gives survives a round trip.
    const QStringList read = records::fromCommaText(QString::fromUtf8(input));
    require(records::fromCommaText(records::toCommaText(read)) == read,
            QStringLiteral("a read list does not survive a round trip"));
}

void checkColumnOrder(const QByteArray& input)
{
    if (input.isEmpty())
        return;
    // Gives 1 to 16 columns, never 0: the byte 'A' is 65, 65 % 16 = 1, so 2 columns.
    const int columnCount = 1 + static_cast<unsigned char>(input[0]) % 16;
    const std::vector<int> order =
        records::columnOrderFromText(QString::fromUtf8(input.mid(1)), columnCount);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> expected(static_cast<size_t>(columnCount));
    std::iota(expected.begin(), expected.end(), 0);
    // Sorted, a permutation of n columns is exactly 0 to n-1, so one comparison finds duplicates,
    // gaps, indexes out of range and a wrong length.
    require(sorted == expected, QStringLiteral("stored order \"%1\" gives no permutation of %2")
                                    .arg(QString::fromUtf8(input.mid(1)))
                                    .arg(columnCount));
    require(records::columnOrderFromText(records::columnOrderToText(order), columnCount) == order,
            QStringLiteral("a column order does not survive a round trip"));
}

void checkConfigFile(const QByteArray& input)
{
    const QString path = scratchPath("Tessavo.cfg");
    {
        // The inner block closes the file, which writes out buffered bytes before the reader opens
        // it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            return;
    }
    const QString name = QStringLiteral("断线记录表列顺序");
    const QString value = QStringLiteral("3,1,\"a b\"");
    try {
        TAppConfig config(path, false);
        config.GetValue(name);
        config.SetValue(name, value);
        require(config.GetValue(name) == value, QStringLiteral("a value set is not read back"));
        config.flush();
    } catch (const std::exception&) {
        return;  // refused with a message
    }
    // A second object has to take the value from the file, as it shares no memory with the first.
    // It is built outside the try block, so a refusal of the file just written is not passed over.
    TAppConfig again(path, false);
    require(again.GetValue(name) == value, QStringLiteral("a value written is not read back"));
}

void checkLogFile(const QByteArray& input)
{
    const QString path = scratchPath("tessavo.log");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            return;
    }
    TAppLogger log(path);
    const QString line = QStringLiteral("<<<程序结束运行 /opt/tessavo");
    log.Info(line);
    const QString content = log.content();
    require(content.size() <= TAppLogger::kMaxChars, QStringLiteral("the log exceeds its limit"));
    require(content.endsWith(line), QStringLiteral("the new line is not at the end of the log"));
    // The logger still exists here, so the line must have reached the file when Info() returned,
    // not at destruction.
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), QStringLiteral("the log was not written"));
    // Decoded before comparing, since the line holds characters of several bytes; the file is
    // opened without text mode, so line ends must agree too.
    require(QString::fromUtf8(file.readAll()) == content,
            QStringLiteral("the log file differs from the log"));
}

namespace {

void writeScratch(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw PropertyViolated("the scratch file cannot be written");
}

// A small build signed once per run with a key of its own.
struct GenuineBuild {
    // Only the public half is kept; the secret key goes when the build has been signed.
    distrib::BuildPublicKey key;
    // The whole file as it stands after signing.
    QByteArray bytes;
};

const GenuineBuild& genuineBuild()
{
    // Runs on the first call only and is shared by later inputs. If it throws, nothing is kept and
    // the next call tries again.
    static const GenuineBuild genuine = [] {
        const distrib::BuildKeyPair pair = distrib::generateBuildKeyPair();
        const QString path = scratchPath("genuine.exe");
        // 19 bytes repeated 40 times make a program of 760 bytes.
        writeScratch(path, QByteArray("MZ a small program\n").repeated(40));
        distrib::signBuild(path, pair.secretKey, QStringLiteral("2099-01-01 00:00:00"),
                           QStringLiteral("WIN64"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw PropertyViolated("the signed build cannot be read");
        return GenuineBuild{pair.publicKey, file.readAll()};
    }();
    return genuine;
}

bool verifies(const QString& path, const distrib::BuildPublicKey& key)
{
    try {
        // The span makes a list of one key out of the reference. Only Error counts as a refusal;
        // another exception leaves this function.
        distrib::verifyBuild(path, std::span(&key, 1), distrib::BuildExpectation{});
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

void checkSignedTrailer(const QByteArray& input)
{
    const GenuineBuild& genuine = genuineBuild();
    const QString path = scratchPath("download.exe");
    writeScratch(path, input);
    try {
        // A description that reads is one of the two formats: format 1 names no program
        // and no key kind, format 2 names both.
        const distrib::SignedBuild b = distrib::readSignedBuild(path);
        require(b.format == 1 || b.format == 2,
                QStringLiteral("a trailer of format %1 was read").arg(b.format));
        require((b.format == 1) == b.program.isEmpty() && (b.format == 1) == !b.keyKind,
                QStringLiteral("a format %1 trailer read with program \"%2\"")
                    .arg(b.format)
                    .arg(b.program));
        // The result is dropped: the call is there to run the description code on whatever was
        // read.
        distrib::describeSignedBuild(b);
    } catch (const Error&) {
    }
    require(!verifies(path, genuine.key) || input == genuine.bytes,
            QStringLiteral("a file other than the signed build verifies"));
    writeScratch(path, genuine.bytes + input);
    // The empty input is the counterpart: with nothing appended the genuine file has to verify, so
    // a verifier that refuses everything fails here.
    require(verifies(path, genuine.key) == input.isEmpty(),
            QStringLiteral("the signed build with %1 bytes appended verifies").arg(input.size()));
}

const std::map<QString, Check>& allChecks()
{
    // A name must match its corpus folder and the list of test parameters in
    // test_input_corpus.cpp, which looks checks up with at() and gets an exception for an unknown
    // name.
    static const std::map<QString, Check> checks = {
        {QStringLiteral("time_entry"), checkTimeEntry},
        {QStringLiteral("field_entry"), checkFieldEntry},
        {QStringLiteral("comma_text"), checkCommaText},
        {QStringLiteral("column_order"), checkColumnOrder},
        {QStringLiteral("config_file"), checkConfigFile},
        {QStringLiteral("log_file"), checkLogFile},
        {QStringLiteral("signed_trailer"), checkSignedTrailer},
    };
    return checks;
}

}  // namespace tessavo::fuzzcheck
