// tessavo-compare: runs the manual/robot comparison over a span and writes the rows as
// CSV, for scripts and for checking results outside the program.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <cstdio>
#include <memory>
#include <optional>
#include <tuple>

#include "compare/broken_comparer.h"
#include "compare/compare_analysis.h"
#include "compare/compare_stats.h"
#include "core/app_config.h"
#include "core/app_paths.h"
#include "core/console.h"
#include "core/error.h"
#include "db/connection_settings.h"
#include "db/data_module.h"

using namespace tessavo;
using namespace tessavo::compare;

using namespace tessavo::console;

namespace {

// This text states the tool's output contract: the CSV headers, the group names of --by and the
// exit codes. A change to writeCsv, writeAnalysisCsv or parseGroupBy has to be repeated here.
const char kUsage[] =
    "用法：tessavo-compare --from \"yyyy-mm-dd hh:nn\" --to \"yyyy-mm-dd hh:nn\"\n"
    "                      [--by day|machine|position|robot] [--output 文件]\n"
    "\n"
    "对比时间段内的人工巡检断线记录与巡线车报告，结果以 CSV 写到标准输出，\n"
    "对比统计行写到标准错误。\n"
    "\n"
    "选项：\n"
    "  --from 时间   对比开始时间（含），格式 yyyy-mm-dd hh:nn\n"
    "  --to 时间     对比结束时间（含），格式 yyyy-mm-dd hh:nn\n"
    "  --by 分组     不输出对比结果，改为输出按日（day）、机台（machine）、\n"
    "                位置（position）或巡线车（robot）分组的统计\n"
    "  --output 文件 把 CSV 写到该文件而不是标准输出；对比成功后才替换原有的文件。\n"
    "                在 Windows 上文件以 UTF-8 字节序标记（BOM）开头，中文版 Excel\n"
    "                才能正确显示中文；写到标准输出的内容没有这个标记\n"
    "  --help        显示本说明\n"
    "\n"
    "数据库连接与 Tessavo 相同：取自 Tessavo 的配置文件与系统密码库，\n"
    "可由环境变量覆盖：\n"
    "  生产数据库（newcrm）：\n"
    "    TESSAVO_ERPDB_HOST  TESSAVO_ERPDB_PORT  TESSAVO_ERPDB_USER  TESSAVO_ERPDB_PASSWORD\n"
    "  巡线车数据库（robots）：\n"
    "    TESSAVO_ROBOTDB_HOST  TESSAVO_ROBOTDB_PORT  TESSAVO_ROBOTDB_USER  "
    "TESSAVO_ROBOTDB_PASSWORD\n"
    "\n"
    "输出：首行为 spindle_id,report_time,rec_time,report_id,s0,s1,s2,s3，\n"
    "之后每个对比结果一行（按锭号与时间排序）：锭号、巡线车报告时间、人工记录时间\n"
    "（没有的为空）、报告编号（只有人工记录时为空）、兔子嘴/皮压辊/铝筒管/导丝钩\n"
    "四个位置的对比结果（漏判、错判、一致、没有纱卷、断线、空锭或空）。\n"
    "\n"
    "给出 --by 时，首行为 group,rows,manual_breaks,omissions,omission_rate,\n"
    "robot_breaks,misjudgements,misjudge_rate，之后每组一行（按组名升序，位置按\n"
    "兔子嘴、皮压辊、铝筒管、导丝钩、其他的顺序），最后一行“总计”为整个结果。\n"
    "比率为百分数，保留一位小数。\n"
    "\n"
    "退出码：0 成功，1 数据库或文件错误，2 参数错误。\n";

const Tool kTool("tessavo-compare", kUsage, "对比失败");

// A wall-clock time as the database keeps it: no zone, so a time that the local zone
// skips (a daylight-saving gap) is as valid as any other.
std::optional<WallSeconds> parseMinute(const QString& text)
{
    // Runs of spaces count as one separator, so "2024-03-01  08:15" still gives two parts, while a
    // date alone or a third word is refused.
    const QStringList parts = text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    const QDate date = QDate::fromString(parts[0], QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(parts[1], QStringLiteral("HH:mm"));
    // A date that does not exist, such as 2024-02-30, parses to an invalid QDate and ends here.
    // The format has no seconds, so an accepted time stands for the start of its minute.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return toWall(date, time);
}

// ---- CSV --------------------------------------------------------------------------

void appendTwoDigits(QByteArray& out, int v)
{
    // Takes 0 to 99 and keeps the leading zero: 7 gives '0' and '7'. A larger value would yield a
    // character that is no digit.
    out.append(static_cast<char>('0' + v / 10));
    out.append(static_cast<char>('0' + v % 10));
}

// "yyyy-mm-dd hh:nn"
void appendMinutes(QByteArray& out, WallSeconds s)
{
    // The day count is a Julian day number, as fromJulianDay below takes it. C++ division rounds
    // towards zero, so a negative time needs the correction that follows: -60 gives day 0 and rest
    // -60, which become day -1 and 23:59.
    qint64 day = s / kSecondsPerDay;
    qint64 rest = s % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --day;
    }
    int y = 0, m = 0, d = 0;
    QDate::fromJulianDay(day).getDate(&y, &m, &d);
    char year[8];
    const int n = std::snprintf(year, sizeof year, "%04d", y);
    out.append(year, n);
    out.append('-');
    appendTwoDigits(out, m);
    out.append('-');
    appendTwoDigits(out, d);
    out.append(' ');
    // Seconds are cut off, not rounded: a rest of 45296 is 12:34:56 and prints as 12:34.
    appendTwoDigits(out, static_cast<int>(rest / 3600));
    out.append(':');
    appendTwoDigits(out, static_cast<int>(rest / 60 % 60));
}

// The few state texts, converted once.
const QByteArray& stateTextBytes(const QString& text)
{
    // The two arrays run in parallel: the index found in the first selects the bytes in the
    // second, so a text added here needs its conversion added there at the same position.
    static const QString known[] = {QString(),
                                    QStringLiteral("漏判"),
                                    QStringLiteral("错判"),
                                    QStringLiteral("一致"),
                                    QStringLiteral("没有纱卷"),
                                    QStringLiteral("断线"),
                                    QStringLiteral("空锭")};
    static const QByteArray bytes[] = {known[0].toUtf8(), known[1].toUtf8(), known[2].toUtf8(),
                                       known[3].toUtf8(), known[4].toUtf8(), known[5].toUtf8(),
                                       known[6].toUtf8()};
    // Holds the latest text that is not in the list. The next such text overwrites it, so a caller
    // must use the returned reference before calling again, as writeCsv does by appending at once.
    static QByteArray other;
    for (size_t i = 0; i < std::size(known); ++i)
        if (text == known[i])
            return bytes[i];
    other = text.toUtf8();
    return other;
}

// Where the CSV goes: standard output as it is, or the file of --output, replaced only by a
// complete result. Such a file starts with a UTF-8 byte-order mark on Windows: Excel on a
// Chinese Windows reads a CSV without one in the ANSI code page (GBK) and garbles every
// Chinese text. Standard output stays plain UTF-8 for the programs it is piped into.
class CsvSink {
public:
    // Leaves m_file null, which is how write() and finish() recognise standard output.
    CsvSink() = default;
    explicit CsvSink(const QString& path) : m_file(std::make_unique<QSaveFile>(path))
    {
        // Opened before the comparison runs: an unwritable target fails at once.
        if (!m_file->open(QIODevice::WriteOnly))
            fail();
#ifdef Q_OS_WIN
        // A named variable is needed because write() takes a buffer it can empty. The mark goes
        // through the same call as the rows and so precedes the header line.
        QByteArray mark("\xEF\xBB\xBF");
        write(mark);
#endif
    }

    // Writes the bytes and empties the buffer.
    void write(QByteArray& out)
    {
        if (!m_file)
            std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        else if (m_file->write(out) != out.size())
            fail();
        out.clear();
    }

    // Call this once, after the last write(). QSaveFile collects the bytes in a temporary file and
    // puts it in the target's place on commit; a sink destroyed without this call, as when an
    // exception passes, leaves the existing file as it was.
    void finish()
    {
        if (!m_file)
            std::fflush(stdout);
        else if (!m_file->commit())
            fail();
    }

private:
    // Reads m_file, so it may be called only when the sink writes to a file.
    [[noreturn]] void fail() const
    {
        throw Error(QStringLiteral("无法保存文件“%1”：%2")
                        .arg(QDir::toNativeSeparators(m_file->fileName()), m_file->errorString()));
    }

    std::unique_ptr<QSaveFile> m_file;
};

void writeCsv(const TCompsiteBrokenRecords& result, CsvSink& sink)
{
    // Rows collect in memory and go out in pieces of about 1 MiB. The size is checked after a
    // whole row, so a piece can exceed the limit by part of a row; the extra 4096 bytes reserved
    // leave room for that.
    constexpr qsizetype kChunk = 1 << 20;
    QByteArray out;
    out.reserve(kChunk + 4096);
    out.append("spindle_id,report_time,rec_time,report_id,s0,s1,s2,s3\n");
    for (int i = 0; i < result.Count(); ++i) {
        appendCsvField(out, result.rowSpindleId(i).toUtf8());
        out.append(',');
        // A row may lack one side. Its fields stay empty but the commas are still written, so the
        // columns keep their places: a manual-only row starts like "12,,2024-03-01 08:15,,".
        if (result.rowHasRobot(i))
            appendMinutes(out, result.rowReportTime(i));
        out.append(',');
        if (result.rowHasManual(i))
            appendMinutes(out, result.rowRecTime(i));
        out.append(',');
        if (result.rowHasRobot(i))
            out.append(QByteArray::number(result.rowReportId(i)));
        for (int slot = 0; slot < 4; ++slot) {
            out.append(',');
            appendCsvField(out, stateTextBytes(result.rowStateText(i, slot)));
        }
        out.append('\n');
        if (out.size() >= kChunk)
            sink.write(out);
    }
    // Writes what is left below the chunk limit. With no rows at all this is the header line
    // alone, so an empty result is still a valid CSV.
    sink.write(out);
    sink.finish();
}

void appendCounts(QByteArray& out, const QByteArray& group, const BreakCounts& c)
{
    // The group name goes through appendCsvField; the numbers need no such care, since
    // QByteArray::number ignores the locale and writes a decimal point, never a comma that would
    // split the field.
    appendCsvField(out, group);
    out.append(',').append(QByteArray::number(c.rows));
    out.append(',').append(QByteArray::number(c.manualBreaks));
    out.append(',').append(QByteArray::number(c.omissions));
    out.append(',').append(QByteArray::number(c.omissionRate(), 'f', 1));
    out.append(',').append(QByteArray::number(c.robotBreaks));
    out.append(',').append(QByteArray::number(c.misjudgements));
    out.append(',').append(QByteArray::number(c.misjudgeRate(), 'f', 1));
    out.append('\n');
}

void writeAnalysisCsv(const Analysis& analysis, CsvSink& sink)
{
    QByteArray out(
        "group,rows,manual_breaks,omissions,omission_rate,robot_breaks,misjudgements,"
        "misjudge_rate\n");
    for (const AnalysisGroup& g : analysis.groups)
        appendCounts(out, g.key.toUtf8(), g.counts);
    // The total comes from the analysis as it stands and is not summed from the groups written
    // above.
    appendCounts(out, QStringLiteral("总计").toUtf8(), analysis.total);
    sink.write(out);
    sink.finish();
}

std::optional<AnalysisGroupBy> parseGroupBy(const QString& text)
{
    // The match is exact and case-sensitive: "Day" is unknown. Nothing is returned then, and
    // parseArguments turns that into the usage error.
    if (text == QLatin1String("day"))
        return AnalysisGroupBy::Day;
    if (text == QLatin1String("machine"))
        return AnalysisGroupBy::Machine;
    if (text == QLatin1String("position"))
        return AnalysisGroupBy::Position;
    if (text == QLatin1String("robot"))
        return AnalysisGroupBy::Robot;
    return std::nullopt;
}

// The span and the grouping as the arguments give them.
struct Request {
    // parseArguments hands out a request only with both times given and from not later than to.
    WallSeconds from = 0;
    WallSeconds to = 0;
    // Empty means that the comparison rows themselves are written instead of grouped counts.
    std::optional<AnalysisGroupBy> by;
    // Empty means standard output; a file name held here is never an empty text.
    std::optional<QString> output;
};

// Reads the arguments; nothing when they ask for the usage. Throws UsageError.
std::optional<Request> parseArguments(const QStringList& args)
{
    std::optional<WallSeconds> from, to;
    std::optional<AnalysisGroupBy> by;
    std::optional<QString> output;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        // Kept apart from the value's text, so that an empty value joined to its option counts as
        // given and does not swallow the next argument.
        bool hasValue = false;
        if (auto split = splitOptionWord(name)) {
            std::tie(name, value) = std::move(*split);
            hasValue = true;
        }
        // Arguments are checked from left to right, so a mistake before the help word is reported
        // instead of the usage, and anything after it is not looked at.
        if (isHelpWord(name))
            return std::nullopt;
        const bool isBy = name == QLatin1String("--by");
        const bool isOutput = name == QLatin1String("--output");
        if (name != QLatin1String("--from") && name != QLatin1String("--to") && !isBy && !isOutput)
            throw UsageError{QStringLiteral("未知参数：%1").arg(args[i])};
        if (!hasValue) {
            if (i + 1 >= args.size())
                throw UsageError{isBy       ? QStringLiteral("参数 --by 缺少分组名")
                                 : isOutput ? QStringLiteral("参数 --output 缺少文件名")
                                            : QStringLiteral("参数 %1 缺少时间值").arg(name)};
            // The next word is taken whatever it looks like: in "--from --to" the second word
            // becomes the time value and is refused as a wrong time.
            value = args[++i];
        }
        if (isOutput) {
            if (output)
                throw UsageError{QStringLiteral("参数 --output 只能给出一次")};
            if (value.isEmpty())
                throw UsageError{QStringLiteral("参数 --output 缺少文件名")};
            output = value;
            continue;
        }
        if (isBy) {
            if (by)
                throw UsageError{QStringLiteral("参数 --by 只能给出一次")};
            by = parseGroupBy(value);
            if (!by)
                throw UsageError{
                    QStringLiteral("未知分组：%1（应为 day、machine、position 或 robot）")
                        .arg(value)};
            continue;
        }
        const std::optional<WallSeconds> t = parseMinute(value);
        if (!t)
            throw UsageError{
                QStringLiteral("时间格式不正确：%1（应为 yyyy-mm-dd hh:nn）").arg(value)};
        // A reference to the variable that the option fills lets one duplicate check and one
        // assignment serve both --from and --to.
        std::optional<WallSeconds>& slot = name == QLatin1String("--from") ? from : to;
        if (slot)
            throw UsageError{QStringLiteral("参数 %1 只能给出一次").arg(name)};
        slot = t;
    }
    if (!from || !to)
        throw UsageError{QStringLiteral("必须同时给出 --from 和 --to")};
    // Equal times pass, since both ends belong to the span.
    if (*from > *to)
        throw UsageError{QStringLiteral("开始时间 %1 晚于结束时间 %2")
                             .arg(formatWallMinutes(*from), formatWallMinutes(*to))};
    return Request{*from, *to, by, output};
}

// The order matters: the output is opened before any comparison work, and the statistics line
// follows only after the CSV is finished. An error in between leaves as an exception, with the old
// output file still in place.
int runComparison(const Request& request)
{
    std::unique_ptr<CsvSink> sink =
        request.output ? std::make_unique<CsvSink>(*request.output) : std::make_unique<CsvSink>();
    // The program's own settings, read only: nothing here is ever stored.
    TAppConfig config(TAppConfig::defaultFileName(), false, TAppConfig::machineFileName());
    // Declared before dm, so it is destroyed after it: the login providers set below keep a
    // reference to these settings.
    db::ConnectionSettings settings(&config, db::makeSystemCredentialStore());
    db::TfmDM dm;
    // A console tool cannot ask: a connection that is not set up is an error.
    for (auto [connection, target] :
         {std::pair{&dm.ErpDB(), db::DbTarget::Erp}, std::pair{&dm.RobotDB(), db::DbTarget::Robot}})
        connection->setLoginProvider(
            [&settings, target](db::Connection&) { return settings.requireLogin(target); });

    const TCompsiteBrokenRecords result(dm, request.from, request.to);
    if (request.by)
        writeAnalysisCsv(analyse(result, *request.by), *sink);
    else
        writeCsv(result, *sink);
    // Goes to standard error, so that a script reading standard output gets nothing but CSV.
    writeErr(compareStatsText(result, result.Count()) + QLatin1Char('\n'));
    return kExitOk;
}

}  // namespace

int main(int argc, char* argv[])
{
    // The application object must exist before QCoreApplication::arguments() is read below.
    QCoreApplication app(argc, argv);
    initAppIdentity();
    return kTool.run([] {
        // mid(1) drops the program's own name. Parsing happens inside the callable, so a
        // UsageError passes through kTool.run like the errors of the comparison.
        const std::optional<Request> request = parseArguments(QCoreApplication::arguments().mid(1));
        return request ? runComparison(*request) : kTool.help();
    });
}
