/*
 * Checks the break counts that analyse() groups by day, machine, position and robot, against
 * figures worked out by hand and against the engine's own totals. Each database case starts from
 * emptied tables and inserts what it needs; compare() then builds a TCompsiteBrokenRecords over a
 * time span, and analyse() counts that result. Data must be in the tables before compare() is
 * called. render() flattens the groups into Expected values, so a whole grouping is compared and
 * printed at once. The last two tests need no database.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QProcess>

#include "compare/compare_analysis.h"
#include "db/data_module.h"
#include "engine_fixture.h"

using namespace tessavo;
using namespace tessavo::compare;
using namespace tessavo::enginetest;

namespace {

struct Expected {
    std::string key;
    qint64 rows, manualBreaks, omissions, robotBreaks, misjudgements;
};

// Keeps the order of a.groups, so comparing the vectors checks the order of the groups as well as
// their counts.
std::vector<Expected> render(const Analysis& a)
{
    std::vector<Expected> out;
    for (const AnalysisGroup& g : a.groups)
        out.push_back({g.key.toStdString(), g.counts.rows, g.counts.manualBreaks,
                       g.counts.omissions, g.counts.robotBreaks, g.counts.misjudgements});
    return out;
}

bool operator==(const Expected& a, const Expected& b)
{
    return a.key == b.key && a.rows == b.rows && a.manualBreaks == b.manualBreaks &&
           a.omissions == b.omissions && a.robotBreaks == b.robotBreaks &&
           a.misjudgements == b.misjudgements;
}

// GoogleTest finds this through the namespace of Expected; without it a failed comparison would
// print the raw bytes of the struct.
void PrintTo(const Expected& e, std::ostream* os)
{
    *os << e.key << ": " << e.rows << " rows, " << e.manualBreaks << " manual, " << e.omissions
        << " omissions, " << e.robotBreaks << " robot, " << e.misjudgements << " misjudgements";
}

class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        testsupport::clearProductionTables();
        testsupport::clearRobotTables();
    }

    // The data module ends with this call, while the tests go on reading the returned result; the
    // result therefore has to hold its rows itself.
    std::unique_ptr<TCompsiteBrokenRecords> compare(const char* from, const char* to)
    {
        const auto dm = testsupport::makeTestDataModule();
        return std::make_unique<TCompsiteBrokenRecords>(*dm, wall(from), wall(to));
    }
};

// Six rows over two days, two machines and two robots:
//   a, b  12L08S08  one manual record (皮压辊) paired with two reports of 巡线车1: 一致 twice
//   c     12L08S09  巡线车2 alone, broken at 兔子嘴 and at slot 4: 错判 twice
//   d     13L01S01  a manual record alone (兔子嘴, 导丝钩): 漏判 twice, no robot
//   e     13L02S02  an empty-spindle report of 巡线车1 with a manual record (兔子嘴)
//   f     12L08S08  巡线车2 alone on the second day, broken at 铝筒管: 错判
void insertFixture()
{
    // insertReports() names only robot 1. Without this row the group key "巡线车2" would have no
    // source.
    testsupport::AdminSession(QStringLiteral("robots"))
        .exec(QStringLiteral("INSERT INTO robot(robot_id, robot_name) VALUES (2, '巡线车2')"));
    insertManual({{"2024-03-01 12:00:00", "12", "L08S08", " B  "},
                  {"2024-03-01 15:00:00", "13", "L01S01", "A  D"},
                  {"2024-03-02 10:00:00", "13", "L02S02", "A   "}});
    insertReports({{1, "2024-03-01 10:00:00", "BF12L08-S08", states5("01000")},
                   {2, "2024-03-01 11:00:00", "BF12L08-S08", states5("01000")},
                   {3, "2024-03-01 10:00:00", "BF12L08-S09", states5("10001"), 2},
                   {4,
                    "2024-03-02 09:00:00",
                    "BF13L02-S02",
                    {{"兔子头", "正常{}", false},
                     {"皮压辊", "正常{}", false},
                     {"铝筒管", "正常{}", false},
                     {"导丝钩", "正常{}", false},
                     {"纱卷", "没有纱卷{601}", false}}},
                   {5, "2024-03-02 09:00:00", "BF12L08-S08", states5("00100"), 2}});
}

}  // namespace

TEST_F(AnalysisTest, GroupsOfAHandComputedFixture)
{
    insertFixture();
    const auto result = compare("2024-03-01 08:00:00", "2024-03-02 20:00:00");
    ASSERT_EQ(result->Count(), 6) << ::testing::PrintToString(renderAll(*result));

    // First day: rows a to d. Manual breaks are 1 + 1 + 0 + 2 = 4, robot breaks 1 + 1 + 2 + 0 = 4.
    // On the second day the break recorded in row e is no omission, although the robot reported
    // none: its report says the spindle was empty.
    const std::vector<Expected> days = {{"2024-03-01", 4, 4, 2, 4, 2},
                                        {"2024-03-02", 2, 1, 0, 1, 1}};
    const std::vector<Expected> machines = {{"12", 4, 2, 0, 5, 3}, {"13", 2, 3, 2, 0, 0}};
    // Row e counts under all five positions, the other rows only where something is broken. 兔子嘴
    // has c, d and e, 皮压辊 has a, b and e. The row counts add up to 12 for 6 rows, while the break
    // counts still add up to the totals.
    const std::vector<Expected> positions = {{"兔子嘴", 3, 2, 1, 1, 1},
                                             {"皮压辊", 3, 2, 0, 2, 0},
                                             {"铝筒管", 2, 0, 0, 1, 1},
                                             {"导丝钩", 2, 1, 1, 0, 0},
                                             {"其他", 2, 0, 0, 1, 1}};
    // Row d has no report, so it falls under 无报告, which can hold omissions but no robot breaks.
    const std::vector<Expected> robots = {
        {"巡线车1", 3, 3, 0, 2, 0}, {"巡线车2", 2, 0, 0, 3, 3}, {"无报告", 1, 2, 2, 0, 0}};
    const struct {
        AnalysisGroupBy by;
        const std::vector<Expected>& groups;
    } cases[] = {{AnalysisGroupBy::Day, days},
                 {AnalysisGroupBy::Machine, machines},
                 {AnalysisGroupBy::Position, positions},
                 {AnalysisGroupBy::Robot, robots}};
    for (const auto& c : cases) {
        const Analysis a = analyse(*result, c.by);
        EXPECT_EQ(a.by, c.by);
        EXPECT_EQ(render(a), c.groups) << "grouping " << static_cast<int>(c.by);
        // The total must be the same for each grouping, also for positions, where summing the
        // groups' rows would give 12 instead of 6.
        EXPECT_EQ(a.total, (BreakCounts{6, 5, 2, 5, 3}));
    }
    // The totals are the engine's own.
    EXPECT_EQ(result->ManualBrokenTotal, 5);
    EXPECT_EQ(result->OmissionTotal, 2);
    EXPECT_EQ(result->RobotBrokenTotal, 5);
    EXPECT_EQ(result->MisjudgeTotal, 3);
}

// SetUp has emptied the tables and nothing is inserted. The position groups are a fixed list in
// the order of positionGroupNames(), whereas the other groups arise from rows.
TEST_F(AnalysisTest, EmptyResultHasNoGroupsButFivePositions)
{
    const auto result = compare("2024-03-01 08:00:00", "2024-03-01 20:00:00");
    for (AnalysisGroupBy by :
         {AnalysisGroupBy::Day, AnalysisGroupBy::Machine, AnalysisGroupBy::Robot}) {
        const Analysis a = analyse(*result, by);
        EXPECT_TRUE(a.groups.empty());
        EXPECT_EQ(a.total, BreakCounts{});
    }
    const Analysis positions = analyse(*result, AnalysisGroupBy::Position);
    ASSERT_EQ(positions.groups.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(positions.groups[i].key, positionGroupNames()[i]);
        EXPECT_EQ(positions.groups[i].counts, BreakCounts{});
    }
}

// The demo data has every kind of row over several days, machines and both robots.
TEST_F(AnalysisTest, GroupsSumToTheTotalsOnTheDemoData)
{
#ifdef _WIN32
    GTEST_SKIP() << "the demo data are made by python3 and loaded by the mariadb client of the "
                    "build machine";
#endif
    // The script prints SQL, which is piped into the mariadb client below. The fixed --now keeps
    // the generated days inside the span compared afterwards.
    QProcess data;
    data.start(QStringLiteral("python3"),
               {QStringLiteral(TESSAVO_SOURCE_DIR "/scripts/lib/demo_data.py"),
                QStringLiteral("--now"), QStringLiteral("2024-03-12 10:00"),
                QStringLiteral("--photos"), testsupport::serverFilesDir()});
    ASSERT_TRUE(data.waitForFinished(60000));
    ASSERT_EQ(data.exitCode(), 0) << data.readAllStandardError().toStdString();
    QProcess client;
    client.start(QStringLiteral("mariadb"),
                 {QStringLiteral("--defaults-file=%1/client.cnf")
                      .arg(qEnvironmentVariable("TESSAVO_TEST_MARIADB_DIR"))});
    client.write(data.readAllStandardOutput());
    // The client reads statements until its input ends; with the channel left open it would wait
    // for more and run into the timeout.
    client.closeWriteChannel();
    ASSERT_TRUE(client.waitForFinished(60000));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();

    const auto result = compare("2024-03-08 08:00:00", "2024-03-12 10:00:00");
    ASSERT_GT(result->Count(), 100);
    const BreakCounts totals{result->Count(), result->ManualBrokenTotal, result->OmissionTotal,
                             result->RobotBrokenTotal, result->MisjudgeTotal};
    for (AnalysisGroupBy by : {AnalysisGroupBy::Day, AnalysisGroupBy::Machine,
                               AnalysisGroupBy::Position, AnalysisGroupBy::Robot}) {
        const Analysis a = analyse(*result, by);
        EXPECT_EQ(a.total, totals);
        EXPECT_GT(a.groups.size(), 1u);
        BreakCounts sum;
        for (size_t i = 0; i < a.groups.size(); ++i) {
            sum += a.groups[i].counts;
            // Strictly less also proves that no key occurs twice. Positions are left out because
            // they keep their slot order.
            if (i > 0 && by != AnalysisGroupBy::Position) {
                EXPECT_LT(a.groups[i - 1].key, a.groups[i].key);
            }
        }
        // Position groups count rows once per slot they touch; the counts still add up.
        if (by == AnalysisGroupBy::Position)
            sum.rows = totals.rows;
        EXPECT_EQ(sum, totals) << "grouping " << static_cast<int>(by);
    }
    // Plain string order puts 无报告 last, since 无 (U+65E0) comes after 巡 (U+5DE1).
    const Analysis robots = analyse(*result, AnalysisGroupBy::Robot);
    EXPECT_EQ(robots.groups.back().key, QStringLiteral("无报告"));
}

TEST(AnalysisCounts, RatesArePercentagesAndZeroWithoutADivisor)
{
    // The omission rate divides by manual breaks, 3 / 8 = 37.5%, and the misjudgement rate by
    // robot breaks, 1 / 4 = 25%. With no robot breaks the rate is 0 rather than a division by
    // zero.
    const BreakCounts c{10, 8, 3, 0, 0};
    EXPECT_DOUBLE_EQ(c.omissionRate(), 37.5);
    EXPECT_DOUBLE_EQ(c.misjudgeRate(), 0.0);
    EXPECT_DOUBLE_EQ((BreakCounts{1, 0, 0, 4, 1}).misjudgeRate(), 25.0);
}

TEST(AnalysisCounts, MachineIsTheSpindleIdWithoutItsLastSixCharacters)
{
    // Ids of six characters or fewer leave an empty machine; the shorter ones must not be cut at a
    // negative length.
    const struct {
        const char* spindle;
        const char* machine;
    } cases[] = {{"12L08S08", "12"}, {"B12L08S08", "B12"}, {"L08S08", ""}, {"S08", ""}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(machineOfSpindle(QString::fromUtf8(c.spindle)), QString::fromUtf8(c.machine))
            << c.spindle;
}
