// tessavo-filelib: the file library from the command line, for administrators and build
// servers: list the entries, upload a file as an entry, download an entry, check that a
// file is a genuine signed build.

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <span>

#include "core/app_config.h"
#include "core/app_paths.h"
#include "core/console.h"
#include "core/error.h"
#include "core/path_text.h"
#include "db/connection_settings.h"
#include "distrib/file_server_library.h"
#include "distrib/trusted_build_keys.h"

using namespace tessavo;
using namespace tessavo::distrib;

using namespace tessavo::console;

namespace {

// Only shown, never parsed: the commands and options accepted are those in kCommands, so a change
// there has to be repeated here by hand.
const char kUsage[] =
    "用法：\n"
    "  tessavo-filelib list\n"
    "  tessavo-filelib upload 文件 --target 系统 --version 版本 [--note 说明]\n"
    "  tessavo-filelib download 文件名 --target 系统 [--out 文件]\n"
    "  tessavo-filelib verify 文件\n"
    "  tessavo-filelib mark-development\n"
    "  tessavo-filelib --help\n"
    "\n"
    "管理文件库（file_lib）中分发的程序文件。\n"
    "\n"
    "命令：\n"
    "  list       列出文件库中的全部文件，CSV 写到标准输出，首行为\n"
    "             fid,fname,target_os,fversion,parts,bytes\n"
    "  upload     把文件以其文件名（不含目录）和 --target 存入文件库，版本为 --version，\n"
    "             说明为 --note；替换该文件原有的版本和全部内容（在一个事务中完成，\n"
    "             失败时文件库保持原样）。进度写到标准错误。\n"
    "  download   取出文件库中名为“文件名”、系统为 --target 的文件，写到 --out\n"
    "             （默认：当前目录下的同名文件）；只有完整下载后才替换该文件。\n"
    "  verify     检查文件是否为本程序受信任密钥签名的完整版本：是则输出\n"
    "             “版本<TAB>系统<TAB>程序名<TAB>密钥标识<TAB>密钥类别”并以 0 退出，\n"
    "             否则在标准错误写出原因并以 1 退出（不连接数据库）。密钥标识为公钥\n"
    "             SHA-256 的前 8 字节（十六进制）；密钥类别为 development（开发版：\n"
    "             构建目录自己的开发密钥）或 release（正式密钥）；旧格式的签名没有\n"
    "             程序名，显示为 -。\n"
    "  mark-development\n"
    "             把文件库标记为开发用文件库（加入名为 .development-library、系统为 ANY\n"
    "             的空记录）：只有这样的文件库才接受开发版的“上传本软件”。\n"
    "\n"
    "选项：\n"
    "  --target 系统    文件所属的系统，例如 WIN64、LINUX64（区分大小写）\n"
    "  --version 版本   上传的版本文字，例如 \"2021-12-20 16:32:38\"\n"
    "  --note 说明      上传的说明（默认为空）\n"
    "  --out 文件       下载到的文件\n"
    "  --help           显示本说明\n"
    "选项也可写成 --target=WIN64 的形式。\n"
    "\n"
    "数据库连接与 Tessavo 相同：取自 Tessavo 的配置文件与系统密码库，\n"
    "可由环境变量覆盖：\n"
    "  TESSAVO_FILELIB_HOST  TESSAVO_FILELIB_PORT  TESSAVO_FILELIB_USER  "
    "TESSAVO_FILELIB_PASSWORD\n"
    "\n"
    "连接数据库最多等 10 秒，每次等待服务器应答或发送数据最多 30 秒，超过即失败。\n"
    "\n"
    "退出码：0 成功，1 数据库错误、传输失败或签名检查未通过，2 参数错误。\n";

const Tool kTool("tessavo-filelib", kUsage, "文件库操作失败");

// ---- arguments ----------------------------------------------------------------------

// The arguments after the command: positional values and "--name value" /
// "--name=value" options.
struct Arguments {
    // In the order given. parseArguments has checked their number, so a command may index them up
    // to its positionalCount.
    QStringList positional;
    QHash<QString, QString> options;

    // Empty when the option was not given, which a command cannot tell from an option given with
    // an empty value.
    QString option(const char* name) const { return options.value(QString::fromLatin1(name)); }
};

// One command of the tool. Adding a command is one entry in kCommands and its function.
struct Command {
    const char* name;
    // The exact number: parseArguments refuses fewer as well as more.
    int positionalCount;
    // Names without the leading "--". The spans own nothing, so the arrays behind them must last
    // as long as the command.
    std::span<const char* const> required;  // options that must be given
    std::span<const char* const> optional;
    // The result is the exit code handed back through main.
    int (*run)(const Arguments& args, const FileLibrary& library);
};

// Sorts the words in one pass, then checks them against the command. "upload a.bin --target WIN64
// --version=2" gives the positional "a.bin" and the options target = "WIN64" and version = "2".
// Whatever does not fit is thrown as a UsageError, so a command runs only with complete arguments.
Arguments parseArguments(const Command& command, const QStringList& words)
{
    auto known = [&command](const QString& name) {
        for (auto list : {command.required, command.optional})
            for (const char* o : list)
                if (name == QLatin1String(o))
                    return true;
        return false;
    };
    Arguments args;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        // A word with a single dash is positional, so a file name such as "-x" needs no escape.
        if (!word.startsWith(QLatin1String("--"))) {
            args.positional << word;
            continue;
        }
        QString name = word.mid(2);
        QString value;
        // The first half still carries its dashes: "--target=WIN64" splits into "--target" and
        // "WIN64", and mid(2) leaves "target".
        if (const auto split = splitOptionWord(word)) {
            name = split->first.mid(2);
            // Only a known option takes the next word. An unknown one falls through to the error
            // below, which then names the real mistake and not a missing value.
            value = split->second;
        } else if (known(name)) {
            if (i + 1 >= words.size())
                throw UsageError{QStringLiteral("选项 --%1 缺少值").arg(name)};
            // The next word is taken whatever it looks like, so a note may itself begin with "--".
            // The increment keeps the loop from reading it again.
            value = words[++i];
        }
        if (!known(name))
            throw UsageError{QStringLiteral("命令 %1 不认识选项：%2")
                                 .arg(QString::fromLatin1(command.name), word)};
        // An option given twice keeps its last value, since insert replaces the earlier one.
        args.options.insert(name, value);
    }
    // Counted after the loop, so that options may stand before, between or after the positional
    // words.
    if (args.positional.size() != command.positionalCount)
        throw UsageError{
            // With too many words the index positionalCount is the first surplus one: for "verify
            // a b" that is index 1, "b".
            args.positional.size() < command.positionalCount
                ? QStringLiteral("命令 %1 缺少参数").arg(QString::fromLatin1(command.name))
                : QStringLiteral("多余的参数：%1")
                      .arg(args.positional.value(command.positionalCount))};
    // The test for emptiness also refuses "--target=", where the option is there but has no value.
    for (const char* o : command.required)
        if (args.option(o).isEmpty())
            throw UsageError{QStringLiteral("命令 %1 必须给出 --%2")
                                 .arg(QString::fromLatin1(command.name), QString::fromLatin1(o))};
    return args;
}

// ---- progress -----------------------------------------------------------------------

// One line per change of the percentage, so that build logs stay short.
class ProgressPrinter {
public:
    explicit ProgressPrinter(QString label) : m_label(std::move(label)) {}
    void operator()(int value)
    {
        // The closing -1 is not printed, because the command writes its own success line. Parts of
        // a large file that fall on the same per cent give one line between them.
        if (value < 0 || value == m_last)
            return;
        m_last = value;
        writeErr(QStringLiteral("%1 %2%\n").arg(m_label).arg(value));
    }

private:
    QString m_label;
    // Below every value that gets printed, so that the first 0 is not taken for a repeat.
    int m_last = -2;
};

// ---- commands -----------------------------------------------------------------------

int runList(const Arguments&, const FileLibrary& library)
{
    // Throws on a database error, before any output exists. The table is built whole in memory and
    // written at once, so a failure never leaves half a CSV on standard output.
    const std::vector<LibraryEntryInfo> entries = library.list();
    QByteArray out("fid,fname,target_os,fversion,parts,bytes\n");
    for (const LibraryEntryInfo& e : entries) {
        out.append(QByteArray::number(e.fid)).append(',');
        // Only the text columns go through the CSV helper; the numbers hold nothing that would
        // need quoting.
        appendCsvField(out, e.fname.toUtf8());
        out.append(',');
        appendCsvField(out, e.target_os.toUtf8());
        out.append(',');
        appendCsvField(out, e.fversion.toUtf8());
        out.append(',').append(QByteArray::number(e.parts));
        out.append(',').append(QByteArray::number(e.bytes)).append('\n');
    }
    writeOut(out);
    return 0;
}

int runUpload(const Arguments& args, const FileLibrary& library)
{
    const QString path = args.positional[0];
    // Checked before the library is asked, so a mistyped path costs no connection and counts as a
    // usage error. A folder is refused as well.
    if (!QFileInfo(path).isFile())
        throw UsageError{QStringLiteral("要上传的文件不存在：%1").arg(path)};
    const QString target = args.option("target");
    const QString version = args.option("version");
    ProgressPrinter progress(QStringLiteral("上传"));
    // std::ref makes the callback use this one printer; passed by value, the std::function would
    // hold a copy with its own m_last.
    const TransferResult result =
        library.upload(path, target, version, args.option("note"), std::ref(progress));
    if (!result) {
        writeErr(QStringLiteral("上传失败：%1\n").arg(result.errorText));
        return kExitFailed;
    }
    // Messages go to standard error throughout, which leaves standard output to the results of
    // list and verify.
    writeErr(QStringLiteral("上传成功：%1（%2，版本 %3）\n")
                 .arg(lastPathComponent(path), target, version));
    return 0;
}

int runDownload(const Arguments& args, const FileLibrary& library)
{
    const QString name = args.positional[0];
    const QString target = args.option("target");
    QString out = args.option("out");
    if (out.isEmpty()) {
        // The file of the same name in the current folder: a name with folders in it never
        // writes anywhere else.
        out = lastPathComponent(name);
        // These would name a folder or nothing at all, so the user has to choose a file with
        // --out. The library has not been contacted yet.
        if (out.isEmpty() || out == QStringLiteral(".") || out == QStringLiteral("..")) {
            writeErr(QStringLiteral("“%1”不能用作文件名，请用 --out 指定下载到的文件\n").arg(name));
            return kExitUsage;
        }
    }
    // The file at --out is replaced only by a complete download.
    QSaveFile file(out);
    ProgressPrinter progress(QStringLiteral("下载"));
    // The file is handed over unopened, as download opens it only once the entry has passed its
    // checks, and commits it itself. No options are passed, so the default limit of 1 GiB applies:
    // 16,384 parts (1,073,725,440 bytes) still fit, 16,385 do not.
    const TransferResult result = library.download(name, target, file, std::ref(progress));
    if (!result) {
        writeErr(QStringLiteral("下载失败：%1\n").arg(result.errorText));
        return kExitFailed;
    }
    writeErr(QStringLiteral("下载成功：%1（%2）→ %3\n").arg(name, target, out));
    return 0;
}

int runVerify(const Arguments& args, const FileLibrary&)
{
    const QString path = args.positional[0];
    // Caught here so that the message names the file and the signature check. The library
    // parameter stays unused, and since a FileLibrary connects only inside its calls, no database
    // is needed.
    try {
        const SignedBuild build = verifyBuildFile(path);
        // Reached only when verification did not throw, so a script finds standard output empty
        // after a failure.
        writeOut((describeVerifiedBuild(build) + QLatin1Char('\n')).toUtf8());
        return 0;
    } catch (const Error& e) {
        writeErr(QStringLiteral("签名检查未通过：%1：%2\n").arg(path, e.message()));
        return kExitFailed;
    }
}

// The mark is an entry without parts: an empty file uploaded under the reserved name.
int runMarkDevelopment(const Arguments&, const FileLibrary& library)
{
    // Removes the folder and the mark in it when the function ends, on failure too.
    const QTemporaryDir dir;
    // upload takes the entry's name from the file name, so the temporary file must bear exactly
    // the reserved name.
    const QString mark = dir.filePath(QString::fromLatin1(kDevelopmentLibraryMark));
    QFile empty(mark);
    if (!dir.isValid() || !empty.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("无法建立临时文件：%1").arg(empty.errorString()));
    empty.close();
    // The empty callback means no progress is shown. Since upload replaces an existing entry of
    // the same name and target, marking a library again leaves a single mark.
    const TransferResult result =
        library.upload(mark, QString::fromLatin1(kDevelopmentLibraryTarget), QStringLiteral("1"),
                       QStringLiteral("开发用文件库：开发版可以发布到这里"), {});
    if (!result) {
        writeErr(QStringLiteral("标记失败：%1\n").arg(result.errorText));
        return kExitFailed;
    }
    writeErr(QStringLiteral("已标记为开发用文件库\n"));
    return 0;
}

// Named arrays at namespace scope, because the spans in kCommands only point at them.
constexpr const char* kUploadRequired[] = {"target", "version"};
constexpr const char* kUploadOptional[] = {"note"};
constexpr const char* kDownloadRequired[] = {"target"};
constexpr const char* kDownloadOptional[] = {"out"};

// main looks commands up here by exact name, and parseArguments enforces the counts and options,
// so the functions need not check them again.
const Command kCommands[] = {
    {"list", 0, {}, {}, runList},
    {"upload", 1, kUploadRequired, kUploadOptional, runUpload},
    {"download", 1, kDownloadRequired, kDownloadOptional, runDownload},
    {"verify", 1, {}, {}, runVerify},
    {"mark-development", 0, {}, {}, runMarkDevelopment},
};

// The library's login as the program has it; a console tool cannot ask for it.
LibraryLoginSource programLogin(const db::ConnectionSettings& settings)
{
    // Holds settings by reference: they must outlive every library that uses this source. The
    // login is looked up at each connection, not when the library is made.
    return [&settings]() -> std::optional<db::ServerLogin> {
        return settings.requireLogin(db::DbTarget::FileLib);
    };
}

}  // namespace

int main(int argc, char* argv[])
{
    // Must exist before QCoreApplication::arguments() is called below.
    QCoreApplication app(argc, argv);
    initAppIdentity();
    return kTool.run([] {
        const QStringList words = QCoreApplication::arguments().mid(1);
        // A help word anywhere wins, even beside an unknown command or wrong options, because it
        // is looked for before anything is checked.
        if (std::any_of(words.begin(), words.end(), isHelpWord))
            return kTool.help();
        if (words.isEmpty())
            throw UsageError{QStringLiteral("缺少命令")};
        const Command* command = nullptr;
        for (const Command& c : kCommands)
            if (words[0] == QLatin1String(c.name))
                command = &c;
        if (!command)
            throw UsageError{QStringLiteral("未知命令：%1").arg(words[0])};
        // Parsed before the settings are read, so wrong arguments are reported even where no
        // configuration exists.
        const Arguments args = parseArguments(*command, words.mid(1));
        // The program's own settings, read only: nothing here is ever stored.
        TAppConfig config(TAppConfig::defaultFileName(), false, TAppConfig::machineFileName());
        // Given the address of config, which is therefore declared first and destroyed last. Both
        // outlive the temporary FileLibrary, which lasts until the command returns.
        db::ConnectionSettings settings(&config, db::makeSystemCredentialStore());
        // The library's connect, read and write time-outs (FileLibrary::k…TimeoutSeconds):
        // a stalled server ends the command with exit code 1 instead of holding it.
        return command->run(args, FileLibrary(programLogin(settings)));
    });
}
