/*
 * Runs the comparison tool as a separate process and checks what a caller can observe: exit code,
 * standard output, standard error and the saved file. A test first puts the shared database tables
 * into a known state where rows matter, adjusts its own copy of the environment if needed, and
 * then calls run() with the arguments. The CSV goes to standard output or to the --output file,
 * while the statistics line and failure messages go to standard error. The exit code is 0 for
 * success, 1 when the connection or the saving fails, and 2 when the arguments are refused.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "engine_fixture.h"

using namespace tessavo;
using namespace tessavo::enginetest;

namespace {

// Keeps standard output twice, raw and decoded. Checks on the byte-order mark and comparisons with
// a file need outBytes, because decoding from UTF-8 can drop a leading mark.
struct ToolRun {
    int exitCode = -1;
    QByteArray outBytes;
    QString out, err;
};

// What a CSV file written by the tool starts with: a UTF-8 byte-order mark on Windows, where
// Excel reads a CSV without one in the ANSI code page.
#ifdef Q_OS_WIN
const QByteArray kCsvFileStart("\xEF\xBB\xBF");
#else
const QByteArray kCsvFileStart;
#endif

// Returns a marker text when the file can't be opened, so a missing file doesn't compare equal to
// an empty one. The file is opened without text mode, which keeps line ends as they are on disk.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

class CompareToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // A fatal failure in SetUp keeps the test body from running, so the tool isn't started
        // with an invalid home path.
        ASSERT_TRUE(home.isValid());
        env = QProcessEnvironment::systemEnvironment();
        // A home of its own: the tool reads the per-user configuration from there.
        env.insert(QStringLiteral("HOME"), home.path());
        // These two take precedence over the defaults derived from HOME. If the calling
        // environment already sets them, changing HOME alone would still lead the tool to the
        // developer's own files.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    }

    // Starts the tool with the current env, so a test must change env before calling this. Each
    // call is a new process, and what passes from one run to the next is in the database or under
    // home.
    ToolRun run(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TESSAVO_COMPARE_EXE), args);
        // Also false if the program can't be started. It is EXPECT because the ASSERT macros
        // return without a value, which a function returning ToolRun doesn't allow. The wait also
        // collects the output, so a full pipe doesn't block the tool.
        EXPECT_TRUE(p.waitForFinished(60000));
        ToolRun r;
        // An exit code means nothing after a crash. Mapping a crash to -1 keeps it apart from the
        // codes 0, 1 and 2 that the tests expect.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.outBytes = p.readAllStandardOutput();
        r.out = QString::fromUtf8(r.outBytes);
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // A twelve-hour span around the records of 10:00 to 11:00 that the tests insert. Tests append
    // further options to it, so it holds nothing but the two required ones.
    const QStringList span = {QStringLiteral("--from"), QStringLiteral("2024-03-01 08:00"),
                              QStringLiteral("--to"), QStringLiteral("2024-03-01 20:00")};
    // Created anew for each test, since every test gets its own fixture object, and deleted with
    // its contents afterwards. Output files placed here need no cleanup.
    QTemporaryDir home;
    QProcessEnvironment env;
};

}  // namespace

TEST_F(CompareToolTest, WritesRowsAsCsvAndTheStatisticsLine)
{
    testsupport::clearProductionTables();
    testsupport::clearRobotTables();
    insertManual({{"10:30:00", "12", "L08S08", "A   "}, {"11:00:00", "1,2", "L\"1", "A   "}});
    insertReports({{5, "10:00:00", "BF12L08-S08", states5("10000")},
                   {6, "10:00:00", "BF12L08-S09", states5("11110")}});

    const ToolRun r = run(span);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Report 5 and the 10:30 record share spindle 12L08S08 and become one row. The other two stay
    // alone, with the time of the absent side left empty. The machine "1,2" and the spindle with a
    // quote mark join into one id, which is quoted because of the comma and has its quote mark
    // doubled. It comes first because a comma sorts before the digit 2.
    EXPECT_EQ(r.out, QStringLiteral("spindle_id,report_time,rec_time,report_id,s0,s1,s2,s3\n"
                                    "\"1,2L\"\"1\",,2024-03-01 11:00,,漏判,,,\n"
                                    "12L08S08,2024-03-01 10:00,2024-03-01 10:30,5,一致,,,\n"
                                    "12L08S09,2024-03-01 10:00,,6,断线,断线,断线,断线\n"));
    // The two manual marks are one agreed and one omitted, hence 50.0%. Report 6 is broken at all
    // four positions and adds nothing to the robot's breaks, so that count is 1 and not 5.
    EXPECT_EQ(r.err,
              QStringLiteral("对比统计：共3行，过滤后3行。其中人工记录断线数 2，漏判 1(50.0%); "
                             "机器人报告断线数 1，错判 0(0.0%)。\n"));
}

TEST_F(CompareToolTest, EmptySpanGivesTheHeaderOnly)
{
    testsupport::clearProductionTables();
    testsupport::clearRobotTables();
    // Uses the --name=value form, while span passes name and value as separate arguments. Having
    // no rows is a success, not an error, and the header is still written.
    const ToolRun r =
        run({QStringLiteral("--from=2024-03-01 08:00"), QStringLiteral("--to=2024-03-01 09:00")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("spindle_id,report_time,rec_time,report_id,s0,s1,s2,s3\n"));
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("对比统计：共0行，过滤后0行。")));
}

TEST_F(CompareToolTest, WrongPasswordEndsWithTheServerMessage)
{
    env.insert(QStringLiteral("TESSAVO_ERPDB_PASSWORD"), QStringLiteral("not-the-password"));
    const ToolRun r = run(span);
    EXPECT_EQ(r.exitCode, 1);
    // Even the header must be absent, so a reader of the pipe can't take a failed comparison for
    // an empty result.
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("对比失败："))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Access denied"))) << r.err.toStdString();
}

TEST_F(CompareToolTest, MissingConnectionSettingsAreNamed)
{
    // Changes the copy in env, not the test process, so later tests still find the settings. The
    // fresh home holds no per-user configuration that could stand in for them.
    for (const char* v : {"TESSAVO_ERPDB_HOST", "TESSAVO_ERPDB_USER", "TESSAVO_ERPDB_PASSWORD"})
        env.remove(QString::fromLatin1(v));
    const ToolRun r = run(span);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("未配置生产数据库连接"))) << r.err.toStdString();
}

TEST_F(CompareToolTest, BadArgumentsAreRefusedWithUsageCode)
{
    // Covers absent, incomplete, unknown and repeated options. The value 2024-13-01 has the right
    // shape but no such month, so checking the pattern alone isn't enough. In the case with
    // --by=day and --by=robot both values are valid, and the repetition is what is refused.
    const QList<QStringList> cases = {
        {},
        {QStringLiteral("--from"), QStringLiteral("2024-03-01 08:00")},
        {QStringLiteral("--from"), QStringLiteral("2024-03-01"), QStringLiteral("--to"),
         QStringLiteral("2024-03-01 20:00")},
        {QStringLiteral("--from"), QStringLiteral("2024-13-01 08:00"), QStringLiteral("--to"),
         QStringLiteral("2024-03-01 20:00")},
        {QStringLiteral("--to")},
        {QStringLiteral("--span"), QStringLiteral("x")},
        {QStringLiteral("--from"), QStringLiteral("2024-03-01 08:00"), QStringLiteral("--to"),
         QStringLiteral("2024-03-01 20:00"), QStringLiteral("--by"), QStringLiteral("week")},
        {QStringLiteral("--from"), QStringLiteral("2024-03-01 08:00"), QStringLiteral("--to"),
         QStringLiteral("2024-03-01 20:00"), QStringLiteral("--by")},
        {QStringLiteral("--from=2024-03-01 08:00"), QStringLiteral("--to=2024-03-01 20:00"),
         QStringLiteral("--by=day"), QStringLiteral("--by=robot")},
        {QStringLiteral("--from=2024-03-01 08:00"), QStringLiteral("--to=2024-03-01 20:00"),
         QStringLiteral("--output")},
        {QStringLiteral("--from=2024-03-01 08:00"), QStringLiteral("--to=2024-03-01 20:00"),
         QStringLiteral("--output=")},
    };
    for (const QStringList& args : cases) {
        // Names the argument list in a failure message, as the checks below are the same for all
        // cases. The empty list gives an empty trace.
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(QStringLiteral("tessavo-compare --help")))
            << r.err.toStdString();
    }
}

TEST_F(CompareToolTest, HelpExplainsUsageEnvironmentAndOutput)
{
    const ToolRun r = run({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    // Looks for fragments, so the wording around them may change. Renaming an option, a variable
    // or a CSV column without updating the help text fails here.
    for (const char* part :
         {"--from", "--to", "--output", "BOM", "TESSAVO_ERPDB_HOST", "TESSAVO_ROBOTDB_PASSWORD",
          "spindle_id,report_time,rec_time,report_id,s0,s1,s2,s3", "--by", "machine", "position",
          "omission_rate"})
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(part))) << part;
}

TEST_F(CompareToolTest, ReversedSpansAndRepeatedOptionsAreRefused)
{
    // Unlike the general argument test, this one fixes the message, which must come first on
    // standard error. The second --to repeats the same value and is still refused, so the rule is
    // about the count and not about conflicting values.
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{QStringLiteral("--from"), QStringLiteral("2024-03-01 20:00"), QStringLiteral("--to"),
          QStringLiteral("2024-03-01 08:00")},
         "开始时间 2024-03-01 20:00 晚于结束时间 2024-03-01 08:00"},
        {{QStringLiteral("--from"), QStringLiteral("2024-03-01 08:00"), QStringLiteral("--to"),
          QStringLiteral("2024-03-01 20:00"), QStringLiteral("--from=2024-03-01 09:00")},
         "参数 --from 只能给出一次"},
        {{QStringLiteral("--to"), QStringLiteral("2024-03-01 20:00"), QStringLiteral("--from"),
          QStringLiteral("2024-03-01 08:00"), QStringLiteral("--to"),
          QStringLiteral("2024-03-01 20:00")},
         "参数 --to 只能给出一次"},
        {{QStringLiteral("--from=2024-03-01 08:00"), QStringLiteral("--to=2024-03-01 20:00"),
          QStringLiteral("--output"), QStringLiteral("a.csv"), QStringLiteral("--output=b.csv")},
         "参数 --output 只能给出一次"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(QString::fromUtf8(c.message))) << r.err.toStdString();
    }
}

TEST_F(CompareToolTest, TimesInADaylightSavingGapAreValidDatabaseTimes)
{
    testsupport::clearProductionTables();
    testsupport::clearRobotTables();
    // Set for the tool alone; the test process keeps its own time zone.
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    // 02:00 to 03:00 of this day does not exist in Berlin's local time.
    testsupport::AdminSession(QStringLiteral("newcrm"))
        .exec(QStringLiteral("INSERT INTO yt_broken_rec (rec_time, machine_num, spindle_num, pos1) "
                             "VALUES ('2021-03-28 02:40:00','12','L08S08','A')"));
    // Both ends of the span and the record lie in the gap. Passing any of them through local time
    // could move it by an hour and lose the row or print another time, so they have to be handled
    // as plain wall times.
    const ToolRun r = run({QStringLiteral("--from"), QStringLiteral("2021-03-28 02:30"),
                           QStringLiteral("--to"), QStringLiteral("2021-03-28 02:45")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("spindle_id,report_time,rec_time,report_id,s0,s1,s2,s3\n"
                                    "12L08S08,,2021-03-28 02:40,,漏判,,,\n"));
}

// One table per grouping over three rows: 12L08S08 paired (一致 at 兔子嘴), 12L08S09 alone
// broken at all four positions (an empty spindle), and a manual record of machine "1,2".
TEST_F(CompareToolTest, GroupedCountsAsCsvWithATotalLine)
{
    testsupport::clearProductionTables();
    testsupport::clearRobotTables();
    insertManual({{"10:30:00", "12", "L08S08", "A   "}, {"11:00:00", "1,2", "L08S01", "AB  "}});
    insertReports({{5, "10:00:00", "BF12L08-S08", states5("10001")},
                   {6, "10:00:00", "BF12L08-S09", states5("11110")}});
    const QString header = QStringLiteral(
        "group,rows,manual_breaks,omissions,omission_rate,robot_breaks,misjudgements,"
        "misjudge_rate\n");
    // The manual marks are A on 12L08S08 and A and B on the other machine, three in all, of which
    // two have no report: 66.7%. Report 5 gives two robot breaks, one without a manual mark:
    // 50.0%. The line is the same for every grouping.
    const QString total = QStringLiteral("总计,3,3,2,66.7,2,1,50.0\n");
    // A row can count under several positions, so the rows of the position table add up to 9
    // against a total of 3, while its break counts do add up to the total. A rate with nothing to
    // divide by is printed as 0.0.
    const struct {
        const char* by;
        QString groups;
    } cases[] = {
        {"day", QStringLiteral("2024-03-01,3,3,2,66.7,2,1,50.0\n")},
        {"machine", QStringLiteral("\"1,2\",1,2,2,100.0,0,0,0.0\n12,2,1,0,0.0,2,1,50.0\n")},
        {"position", QStringLiteral("兔子嘴,3,2,1,50.0,1,0,0.0\n皮压辊,2,1,1,100.0,0,0,0.0\n"
                                    "铝筒管,1,0,0,0.0,0,0,0.0\n导丝钩,1,0,0,0.0,0,0,0.0\n"
                                    "其他,2,0,0,0.0,1,1,100.0\n")},
        {"robot", QStringLiteral("巡线车1,2,1,0,0.0,2,1,50.0\n无报告,1,2,2,100.0,0,0,0.0\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.by);
        const ToolRun r = run(span + QStringList{QStringLiteral("--by"), QLatin1String(c.by)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, header + c.groups + total);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("对比统计：共3行")));
    }
}

// --output: the bytes that standard output gets, in the file (after the byte-order mark on
// Windows); standard output itself never starts with the mark, so pipes get plain UTF-8.
TEST_F(CompareToolTest, OutputFileHoldsTheCsvOfStandardOutput)
{
    testsupport::clearProductionTables();
    testsupport::clearRobotTables();
    insertManual({{"10:30:00", "12", "L08S08", "A   "}, {"11:00:00", "1,2", "L08S01", "AB  "}});
    insertReports({{5, "10:00:00", "BF12L08-S08", states5("10001")},
                   {6, "10:00:00", "BF12L08-S09", states5("11110")}});
    // The name isn't ASCII, so this also covers passing such a path through the command line.
    const QString file = home.filePath(QStringLiteral("对比结果.csv"));
    // Both rounds write to the same path. The second must replace the first result completely,
    // since leftover or appended bytes would fail the comparison with standard output.
    for (const QStringList& grouping : {QStringList{}, QStringList{QStringLiteral("--by=robot")}}) {
        SCOPED_TRACE(grouping.join(' ').toStdString());
        const ToolRun piped = run(span + grouping);
        ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
        EXPECT_TRUE(piped.out.contains(QStringLiteral("漏判")) ||
                    piped.out.contains(QStringLiteral("无报告")));
        EXPECT_FALSE(piped.outBytes.startsWith("\xEF\xBB\xBF"));

        const ToolRun written =
            run(span + grouping + QStringList{QStringLiteral("--output"), file});
        EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
        EXPECT_TRUE(written.outBytes.isEmpty()) << written.out.toStdString();
        // Saving to a file moves the CSV alone; the statistics line still appears on standard
        // error, unchanged.
        EXPECT_EQ(written.err, piped.err);
        EXPECT_EQ(fileBytes(file), kCsvFileStart + piped.outBytes);
    }
}

TEST_F(CompareToolTest, FailedComparisonLeavesTheOutputFileAsItWas)
{
    const QString file = home.filePath(QStringLiteral("report.csv"));
    {
        // The inner block closes the file, and so flushes it, before the tool starts.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier result\n");
    }
    env.insert(QStringLiteral("TESSAVO_ERPDB_PASSWORD"), QStringLiteral("not-the-password"));
    const ToolRun r = run(span + QStringList{QStringLiteral("--output"), file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Access denied"))) << r.err.toStdString();
    EXPECT_EQ(fileBytes(file), QByteArray("earlier result\n"));
    // Nothing else is left beside it.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.csv")});
}

TEST_F(CompareToolTest, UnwritableOutputFailsBeforeComparing)
{
    // A folder where the file should be: no file can be saved under that name.
    const QString target = home.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir().mkpath(target));
    // No database either: the file is checked first.
    for (const char* v : {"TESSAVO_ERPDB_HOST", "TESSAVO_ERPDB_USER", "TESSAVO_ERPDB_PASSWORD"})
        env.remove(QString::fromLatin1(v));
    const ToolRun r = run(span + QStringList{QStringLiteral("--output=") + target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("无法保存文件“%1”").arg(QDir::toNativeSeparators(target))))
        << r.err.toStdString();
    // Both faults are present at once, so the absence of this message shows that the file was
    // refused before the connection settings were looked at.
    EXPECT_FALSE(r.err.contains(QStringLiteral("未配置"))) << r.err.toStdString();
}
