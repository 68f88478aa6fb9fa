// tessavo-sign: makes signing key pairs and signs built executables of Tessavo.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <optional>

#include "core/console.h"
#include "core/error.h"
#include "distrib/build_signature.h"

using namespace tessavo;
using namespace tessavo::distrib;

using namespace tessavo::console;

namespace {

const char kUsage[] =
    "用法：\n"
    "  tessavo-sign --generate-key 路径 [--development] [--if-missing]\n"
    "  tessavo-sign --key 私钥文件 --stamp 版本 --target 目标系统 [--program 程序名]\n"
    "               [--format 2|3] 可执行文件\n"
    "  tessavo-sign --key 私钥文件 --stamp-file 版本文件 [--program 程序名] [--format 2|3]\n"
    "               可执行文件\n"
    "  tessavo-sign --check 公钥文件 可执行文件\n"
    "\n"
    "为 Tessavo 的可执行文件签名：在文件末尾附加签名（已签名的文件替换原签名），\n"
    "签名内容为文件的长度与 SHA-512、版本（BuildStamp）、目标系统（BuildTarget）、\n"
    "程序名和密钥类别（正式或开发）。Windows 可执行文件（PE）用格式 3 签名：\n"
    "之后可再加 Authenticode 签名（osslsigncode），两个签名都能检查通过；\n"
    "已有 Authenticode 签名的文件不能再签（须先签本签名，再签 Authenticode）。\n"
    "\n"
    "选项：\n"
    "  --generate-key 路径  生成密钥对：路径.key（私钥，权限 0600）与 路径.pub（公钥）；\n"
    "                       已有的文件不会被覆盖\n"
    "  --development        与 --generate-key 同用：生成开发密钥（构建目录自用，\n"
    "                       不得用于正式版本）；与 --if-missing 同用时给已有的\n"
    "                       密钥对加上开发密钥标记\n"
    "  --if-missing         与 --generate-key 同用：两个文件都已存在时什么也不做\n"
    "  --key 文件           签名用的私钥文件\n"
    "  --stamp 版本         签入的版本，如 \"2024-05-01 08:00:00\"\n"
    "  --target 目标系统    签入的目标系统，如 WIN64\n"
    "  --stamp-file 文件    从文件读取版本（第一行）与目标系统（第二行），\n"
    "                       即构建目录中的 src/build_stamp.txt\n"
    "  --program 程序名     签入的程序名（默认 Tessavo）：升级只接受为本程序签名的文件，\n"
    "                       与文件名无关\n"
    "  --format 2|3         签名格式（默认：PE 文件为 3，其他文件为 2）；格式 2 给\n"
    "                       不认识格式 3 的旧版本升级用，之后不能再加 Authenticode 签名\n"
    "  --check 公钥文件     检查文件是否由该公钥签名且完整，在标准输出写出\n"
    "                       “版本<TAB>目标系统<TAB>程序名<TAB>密钥标识<TAB>密钥类别”，\n"
    "                       密钥标识为公钥 SHA-256 的前 8 字节（十六进制），\n"
    "                       密钥类别为 development（开发密钥）或 release（正式密钥）；\n"
    "                       旧格式的签名没有程序名，显示为 -\n"
    "  --help               显示本说明\n"
    "\n"
    "私钥不得放在源代码目录中，也不应留在工作站上。\n"
    "\n"
    "退出码：0 成功，1 失败，2 参数错误。\n";

const Tool kTool("tessavo-sign", kUsage, "失败");

// An unset optional means the option was not given. One given with an empty value still counts as
// given, since the checks ask whether there is a value and not what it says.
struct Options {
    std::optional<QString> generateKey, key, stamp, target, stampFile, check, program, format;
    bool ifMissing = false;
    bool development = false;
    QStringList files;
};

// The options fit together: exactly one mode, each with what it needs. Throws UsageError.
void checkCombination(const Options& o)
{
    // Counts the modes given: --key with --check makes 2 and no mode makes 0, and both are
    // refused. The functions below rely on this when they dereference their own option.
    const int modes =
        int(o.generateKey.has_value()) + int(o.key.has_value()) + int(o.check.has_value());
    if (modes != 1)
        throw UsageError{QStringLiteral("必须给出 --generate-key、--key 或 --check 之一")};
    if ((o.ifMissing || o.development) && !o.generateKey)
        throw UsageError{
            QStringLiteral("--if-missing 和 --development 只能与 --generate-key 同用")};
    if (!o.key && (o.stamp || o.target || o.stampFile || o.program || o.format))
        throw UsageError{QStringLiteral(
            "--stamp、--target、--stamp-file、--program 和 --format 只能与 --key 同用")};
    // Compared as text, so "02" is refused too. After this, the toInt in sign can yield only 2 or
    // 3.
    if (o.format && *o.format != QLatin1String("2") && *o.format != QLatin1String("3"))
        throw UsageError{QStringLiteral("--format 只能是 2 或 3")};
    if (o.generateKey && !o.files.isEmpty())
        throw UsageError{QStringLiteral("--generate-key 不接受文件参数")};
    // Together with the test above, this gives key generation no file and the other modes exactly
    // one, so sign and check can take files[0] without looking.
    if (!o.generateKey && o.files.size() != 1)
        throw UsageError{QStringLiteral("必须给出一个可执行文件")};
    // With --stamp-file, neither --stamp nor --target may be given; without it, both must be. So
    // --stamp-file with --target is refused, and so is --stamp alone, and sign can dereference
    // whichever source it takes.
    if (o.key && (o.stampFile ? (o.stamp || o.target) : !(o.stamp && o.target)))
        throw UsageError{QStringLiteral("必须给出 --stamp 和 --target，或只给出 --stamp-file")};
}

// Reads the options; false when they ask for the usage. Throws UsageError.
bool parse(const QStringList& args, Options& o)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A help word ends the reading at once and skips the combination check, but a bad word
        // before it has already thrown. In the place of a value, as in --key --help, it is taken
        // as that value.
        if (isHelpWord(a))
            return false;
        if (a == QLatin1String("--if-missing")) {
            o.ifMissing = true;
            continue;
        }
        if (a == QLatin1String("--development")) {
            o.development = true;
            continue;
        }
        // Points at the field the value goes into, so that the tests for a missing or repeated
        // value are written once for all eight options.
        std::optional<QString>* slot = a == QLatin1String("--generate-key") ? &o.generateKey
                                       : a == QLatin1String("--key")        ? &o.key
                                       : a == QLatin1String("--stamp")      ? &o.stamp
                                       : a == QLatin1String("--target")     ? &o.target
                                       : a == QLatin1String("--stamp-file") ? &o.stampFile
                                       : a == QLatin1String("--check")      ? &o.check
                                       : a == QLatin1String("--program")    ? &o.program
                                       : a == QLatin1String("--format")     ? &o.format
                                                                            : nullptr;
        if (slot) {
            // The next word is the value whatever it looks like, so it may begin with a dash; only
            // the end of the list counts as missing.
            if (i + 1 >= args.size())
                throw UsageError{QStringLiteral("参数 %1 缺少值").arg(a)};
            // A second value is refused instead of replacing the first, while the two flags above
            // may be repeated without effect.
            if (*slot)
                throw UsageError{QStringLiteral("参数 %1 重复").arg(a)};
            *slot = args[++i];
        } else if (a.startsWith(QLatin1Char('-'))) {
            throw UsageError{QStringLiteral("未知参数：%1").arg(a)};
        } else {
            o.files << a;
        }
    }
    checkCombination(o);
    return true;
}

void generateKey(const Options& o)
{
    const QString base = *o.generateKey;
    const bool hasKey = QFileInfo::exists(base + QStringLiteral(".key"));
    const bool hasPub = QFileInfo::exists(base + QStringLiteral(".pub"));
    // Both files must exist for the early way out. With one of them missing, or without
    // --if-missing, control goes on to writeBuildKeyPair.
    if (o.ifMissing && hasKey && hasPub) {
        // A pair from before keys carried their kind becomes what it always was.
        if (o.development &&
            readBuildSecretKey(base + QStringLiteral(".key")).kind() != BuildKeyKind::Development) {
            markBuildKeyPairDevelopment(base);
            writeErr(QStringLiteral("已给密钥对加上开发密钥标记：%1\n").arg(base));
        }
        return;
    }
    writeBuildKeyPair(base, generateBuildKeyPair(o.development ? BuildKeyKind::Development
                                                               : BuildKeyKind::Release));
    writeErr(QStringLiteral("已生成密钥对：%1.key（私钥）与 %1.pub（公钥）\n").arg(base));
}

void readStampFile(const QString& path, QString& stamp, QString& target)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(QStringLiteral("版本文件无法读取：%1").arg(file.errorString()));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The size test comes first because lines[1] needs it. A file with one line and its line end
    // splits into two parts, the second empty, so the trimmed test refuses it; lines after the
    // second are ignored.
    if (lines.size() < 2 || lines[0].trimmed().isEmpty() || lines[1].trimmed().isEmpty())
        throw Error(QStringLiteral("版本文件应有两行：版本与目标系统：%1").arg(path));
    stamp = QString::fromLatin1(lines[0].trimmed());
    target = QString::fromLatin1(lines[1].trimmed());
}

void sign(const Options& o)
{
    QString stamp, target;
    if (o.stampFile) {
        readStampFile(*o.stampFile, stamp, target);
    } else {
        stamp = *o.stamp;
        target = *o.target;
    }
    const QString program = o.program.value_or(QString::fromLatin1(kSignedProgramName));
    const BuildSecretKey key = readBuildSecretKey(*o.key);
    // Format 0 stands for no --format and leaves the choice to signBuild.
    signBuild(o.files[0], key, stamp, target, program, o.format ? o.format->toInt() : 0);
    // The format is read back from the signed file, so the message shows the one in use even when
    // none was asked for. It comes in a second arg call, as a number filling %7 after the six
    // texts.
    writeErr(QStringLiteral("已签名：%1（版本 %2，目标系统 %3，程序 %4，%5密钥 %6，格式 %7）\n")
                 .arg(o.files[0], stamp, target, program,
                      key.kind() == BuildKeyKind::Development ? QStringLiteral("开发")
                                                              : QStringLiteral("正式"),
                      buildKeyId(key.publicKey()))
                 .arg(readSignedBuild(o.files[0]).format));
}

void check(const Options& o)
{
    const BuildPublicKeyFile key = readBuildPublicKeyFile(*o.check);
    // With the program cleared, a build signed for any program passes, as does one in the old
    // format, which names none.
    BuildExpectation anyProgram;
    anyProgram.program.clear();
    const SignedBuild b = verifyBuild(o.files[0], std::span(&key.key, 1), anyProgram);
    // The kind is what the key file says: the one who checks holds that file.
    std::fputs((describeSignedBuild(b, key.kind) + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    // Must exist before QCoreApplication::arguments() is called, which has nothing to return
    // without it.
    QCoreApplication app(argc, argv);
    return kTool.run([] {
        Options o;
        if (!parse(QCoreApplication::arguments().mid(1), o))
            return kTool.help();
        // parse has made sure that exactly one mode is set, so the last branch can only be
        // --check.
        if (o.generateKey)
            generateKey(o);
        else if (o.key)
            sign(o);
        else
            check(o);
        return kExitOk;
    });
}
