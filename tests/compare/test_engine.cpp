/*
 * Runs the comparison of manual and robot thread-break records against test databases and checks
 * the result against literal expectations: rendered rows and totals, record fields, or the SQL
 * that reached the server. Database tests share their tables, so both fixtures clear them before
 * each test. Source rows must be inserted before the result object is constructed, because its
 * constructor does the reading. The statistics tests pass records straight in and need no tables.
 * The last tests load 4,400 state rows, enough to pass one progress step, and check progress and
 * cancelling.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QScopeGuard>
#include <utility>
#include <vector>

#include "compare/broken_comparer.h"
#include "compare/compare_stats.h"
#include "compare/live_comparison.h"
#include "core/background_task.h"
#include "db/data_module.h"
#include "engine_fixture.h"

using namespace tessavo;
using namespace tessavo::compare;
using namespace tessavo::enginetest;

namespace {

// The span of every case: 08:00 to 20:00 of kDay. Robot reports are read from 03:00,
// manual records up to 01:00 of the next day.
const WallSeconds kT0 = wall("08:00:00");
// Both sides are widened by the five hours a manual record may follow its report: 08:00 minus five
// hours is the robot side's 03:00, and 20:00 plus five hours is the manual side's 01:00 on the
// next day.
const WallSeconds kT1 = wall("20:00:00");

// The cases fill this by position, so {1, 0, 1, 1} means one manual break, no omission, one robot
// break and one misjudgement. Changing the field order would silently change what every case
// expects.
struct Totals {
    int manualBroken, omission, robotBroken, misjudge;
};

// One comparison from inserted rows to expected result. The cases are brace-initialised by
// position, so a new field belongs at the end or needs every case edited.
struct EngineCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores, as GoogleTest demands.
    const char* name;
    std::vector<ManualRow> manual;
    std::vector<ReportRow> reports;
    // Each text is the spindle, R and the report time, M and the manual time, then five slots
    // split by bars. A dash stands for a side without a record, and an empty slot has no finding.
    std::vector<std::string> rows;  // rendered, in the result's order
    Totals totals;
};

// The robot's id loses its first two characters and its eighth: "BF12L08-S08" becomes "12L08S08".
// That equals machine "12" joined to spindle "L08S08", which is what lets the two sides pair.
const char* const kSpindle = "BF12L08-S08";  // the manual side's 12 / L08S08

// A manual row gives time, machine, spindle, four slot characters (blank for no break) and
// optionally the posx mark. A report gives id, time, robot spindle id and its states. Bare times
// fall on kDay; the cases at the far end of the span write the date out. Pairing needs the same
// spindle and a manual time from the report time up to five hours later, both ends included, hence
// the cases one second outside.
std::vector<EngineCase> engineCases()
{
    // In MixedTotals, S08 has manual breaks in slots 0 and 1 and robot breaks in 0 and 3: one
    // agreement, one omission, one misjudgement. S09 adds a manual break and an omission, S10 a
    // robot break and a misjudgement. S11 has four broken slots, so it is an empty spindle and
    // counts nowhere, which leaves {3, 2, 3, 2}. In SortComparesKeysAsBytes the key is the spindle
    // followed by the time, so "X102024" precedes "X12024" because '0' is below '2'.
    return {
        {"ManualExactlyFiveHoursAfterReportPairs",
         {{"15:00:00", "12", "L08S08", "A   "}},
         {{1, "10:00:00", kSpindle, states5("10000")}},
         {"12L08S08 R10:00:00 M15:00:00 一致||||"},
         {1, 0, 1, 0}},
        {"ManualOneSecondLaterDoesNotPair",
         {{"15:00:01", "12", "L08S08", "A   "}},
         {{1, "10:00:00", kSpindle, states5("10000")}},
         {"12L08S08 R10:00:00 M- 错判||||", "12L08S08 R- M15:00:01 漏判||||"},
         {1, 1, 1, 1}},
        {"ManualAtReportTimePairs",
         {{"10:00:00", "12", "L08S08", "A   "}},
         {{1, "10:00:00", kSpindle, states5("10000")}},
         {"12L08S08 R10:00:00 M10:00:00 一致||||"},
         {1, 0, 1, 0}},
        {"ManualOneSecondBeforeReportDoesNotPair",
         {{"09:59:59", "12", "L08S08", "A   "}},
         {{1, "10:00:00", kSpindle, states5("10000")}},
         {"12L08S08 R- M09:59:59 漏判||||", "12L08S08 R10:00:00 M- 错判||||"},
         {1, 1, 1, 1}},
        {"ManualOfAnotherSpindleDoesNotPair",
         {{"10:30:00", "12", "L08S09", "A   "}},
         {{1, "10:00:00", kSpindle, states5("10000")}},
         {"12L08S08 R10:00:00 M- 错判||||", "12L08S09 R- M10:30:00 漏判||||"},
         {1, 1, 1, 1}},
        {"TwoReportsPairWithOneManualRecordAndCountItTwice",
         {{"12:00:00", "12", "L08S08", " B  "}},
         {{1, "09:00:00", kSpindle, states5("01000")}, {2, "11:00:00", kSpindle, states5("01000")}},
         {"12L08S08 R09:00:00 M12:00:00 |一致|||", "12L08S08 R11:00:00 M12:00:00 |一致|||"},
         {2, 0, 2, 0}},
        {"ReportPairsWithTheEarlierOfTwoManualRecords",
         {{"11:00:00", "12", "L08S08", "  C "}, {"13:00:00", "12", "L08S08", "  C "}},
         {{1, "10:00:00", kSpindle, states5("00100")}},
         {"12L08S08 R10:00:00 M11:00:00 ||一致||", "12L08S08 R- M13:00:00 ||漏判||"},
         {2, 1, 1, 0}},
        {"UnbrokenReportPairsWithAFittingManualRecord",
         {{"11:00:00", "12", "L08S08", "   D"}},
         {{1, "10:00:00", kSpindle, states5("00000")}},
         {"12L08S08 R10:00:00 M11:00:00 |||漏判|"},
         {1, 1, 0, 0}},
        {"UnbrokenReportAloneGivesNoRow",
         {},
         {{1, "10:00:00", kSpindle, states5("00000")}},
         {},
         {0, 0, 0, 0}},
        {"NoYarnTextMakesAnEmptySpindle",
         {{"11:00:00", "12", "L08S08", "A   "}},
         {{1,
           "10:00:00",
           kSpindle,
           {{"兔子头", "断线{501}", true},
            {"皮压辊", "正常{}", false},
            {"铝筒管", "正常{}", false},
            {"导丝钩", "正常{}", false},
            {"纱卷", "没有纱卷{601}", false}}}},
         {"12L08S08 R10:00:00 M11:00:00 断线|空锭|空锭|空锭|没有纱卷"},
         {1, 0, 0, 0}},
        {"NoYarnAloneIsAFinding",
         {},
         {{1, "10:00:00", kSpindle, {{"纱卷", "没有纱卷{601}", false}}}},
         {"12L08S08 R10:00:00 M- 空锭|空锭|空锭|空锭|没有纱卷"},
         {0, 0, 0, 0}},
        {"FourBrokenSlotsMakeAnEmptySpindle",
         {},
         {{1, "10:00:00", kSpindle, states5("11110")}},
         {"12L08S08 R10:00:00 M- 断线|断线|断线|断线|空锭"},
         {0, 0, 0, 0}},
        {"FourBrokenSlotsCountSlotFour",
         {},
         {{1, "10:00:00", kSpindle, states5("10111")}},
         {"12L08S08 R10:00:00 M- 断线|空锭|断线|断线|断线"},
         {0, 0, 0, 0}},
        {"ThreeBrokenSlotsAreNoEmptySpindle",
         {},
         {{1, "10:00:00", kSpindle, states5("11100")}},
         {"12L08S08 R10:00:00 M- 错判|错判|错判||"},
         {0, 0, 3, 3}},
        {"GroupTextChoosesTheSlot",
         {},
         {{1, "10:00:00", "BF01L01-S01", {{"兔子头", "断线", true}}},
          {2, "10:00:00", "BF01L01-S02", {{"防圈器", "断线", true}}},
          {3, "10:00:00", "BF01L01-S03", {{"纱卷", "断线", true}}},
          {4, "10:00:00", "BF01L01-S04", {{"皮压辊导丝钩", "断线", true}}},
          {5, "10:00:00", "BF01L01-S05", {{"氨纶导丝钩", "断线", true}}},
          {6, "10:00:00", "BF01L01-S06", {{"铝筒管", "断线", true}}}},
         {"01L01S01 R10:00:00 M- 错判||||", "01L01S02 R10:00:00 M- ||||错判",
          "01L01S03 R10:00:00 M- ||||错判", "01L01S04 R10:00:00 M- |错判|||",
          "01L01S05 R10:00:00 M- |||错判|", "01L01S06 R10:00:00 M- ||错判||"},
         {0, 0, 6, 6}},
        {"LastStateOfASlotWins",
         {},
         // Inserted out of order: the state order decides, not the insertion.
         {{1,
           "10:00:00",
           "BF01L01-S01",
           {{"纱卷", "正常{}", false, 2}, {"防圈器", "断线", true, 1}}},
          {2,
           "10:00:00",
           "BF01L01-S02",
           {{"纱卷", "断线", true, 2}, {"防圈器", "正常{}", false, 1}}}},
         {"01L01S02 R10:00:00 M- ||||错判"},
         {0, 0, 1, 1}},
        {"RobotSpindleIdIsReduced",
         {},
         {{1, "10:00:00", "ABCDEFGHIJK", states5("10000")},
          {2, "10:00:00", "ABCDEFG", states5("10000")},
          {3, "10:00:00", "AB", states5("10000")}},
         {" R10:00:00 M- 错判||||", "CDEFG R10:00:00 M- 错判||||",
          "CDEFGIJK R10:00:00 M- 错判||||"},
         {0, 0, 3, 3}},
        {"GroupKeyIsTheJoinedText",
         // "1" + "2AB12L08-S08" and "12" + "AB12L08-S08" are the same key: one record.
         {},
         {{1, "10:00:00", "2AB12L08-S08", {{"兔子头", "断线", true}}},
          {12, "11:00:00", "AB12L08-S08", {{"皮压辊", "断线", true}}}},
         {"B12L0-S08 R10:00:00 M- 错判|错判|||"},
         {0, 0, 2, 2}},
        {"SortComparesKeysAsBytes",
         {{"10:00:00", "X", "1", "A   "}, {"10:00:00", "X", "10", "A   "}},
         {},
         {"X10 R- M10:00:00 漏判||||", "X1 R- M10:00:00 漏判||||"},
         {2, 2, 0, 0}},
        {"SortIsBySpindleThenMinute",
         {{"11:00:00", "12", "L08S08", "A   "},
          {"09:00:00", "12", "L08S08", "A   "},
          {"10:00:00", "11", "L08S08", "A   "}},
         {},
         {"11L08S08 R- M10:00:00 漏判||||", "12L08S08 R- M09:00:00 漏判||||",
          "12L08S08 R- M11:00:00 漏判||||"},
         {3, 3, 0, 0}},
        {"NoSourcesGiveNoRows", {}, {}, {}, {0, 0, 0, 0}},
        {"ManualOnlyMarkedByHandIsNotRead",
         {{"10:00:00", "12", "L08S08", "    ", "X"}, {"10:00:00", "12", "L08S09", "A   ", "Y"}},
         {},
         {"12L08S09 R- M10:00:00 漏判||||"},
         {1, 1, 0, 0}},
        {"SkippedStatesAreLeftOut",
         {},
         {{1, "10:00:00", "BF01L01-S01", {{"兔子头", "略过{}", true}, {"皮压辊", "断线", true}}},
          {2, "10:00:00", "BF01L01-S02", {{"兔子头", "已略过检查", true}}}},
         {"01L01S01 R10:00:00 M- |错判|||"},
         {0, 0, 1, 1}},
        {"SpansIncludeBothEnds",
         {{"07:59:59", "01", "L01S05", "A   "},
          {"08:00:00", "01", "L01S06", "A   "},
          {"2024-03-02 01:00:00", "01", "L01S07", "A   "},
          {"2024-03-02 01:00:01", "01", "L01S08", "A   "}},
         {{1, "02:59:59", "BF01L01-S01", states5("10000")},
          {2, "03:00:00", "BF01L01-S02", states5("10000")},
          {3, "20:00:00", "BF01L01-S03", states5("10000")},
          {4, "20:00:01", "BF01L01-S04", states5("10000")}},
         {"01L01S02 R03:00:00 M- 错判||||", "01L01S03 R20:00:00 M- 错判||||",
          "01L01S06 R- M08:00:00 漏判||||", "01L01S07 R- M01:00:00 漏判||||"},
         {2, 2, 2, 2}},
        {"MixedTotals",
         {{"10:30:00", "12", "L08S08", "AB  "}, {"11:00:00", "12", "L08S09", "  C "}},
         {{1, "10:00:00", kSpindle, states5("10010")},
          {2, "10:00:00", "BF12L08-S10", states5("00001")},
          {3, "10:00:00", "BF12L08-S11", states5("11110")}},
         {"12L08S08 R10:00:00 M10:30:00 一致|漏判||错判|", "12L08S09 R- M11:00:00 ||漏判||",
          "12L08S10 R10:00:00 M- ||||错判", "12L08S11 R10:00:00 M- 断线|断线|断线|断线|空锭"},
         {3, 2, 3, 2}},
    };
}

// Takes its input from the case table. The data module is made in the test body here, after the
// case's rows are in place.
class EngineCaseTest : public ::testing::TestWithParam<EngineCase> {
protected:
    void SetUp() override
    {
        app();
        // Cases reuse the same small report ids and the same day, so rows left by an earlier case
        // would collide with the new ones or turn up in its result.
        testsupport::clearProductionTables();
        testsupport::clearRobotTables();
    }
};

}  // namespace

TEST_P(EngineCaseTest, RowsAndTotals)
{
    const EngineCase& c = GetParam();
    insertManual(c.manual);
    insertReports(c.reports);
    auto dm = testsupport::makeTestDataModule();
    // The constructor reads both databases, pairs the records and adds up the totals, so
    // everything below only looks at finished values.
    const TCompsiteBrokenRecords result(*dm, kT0, kT1);
    // EXPECT rather than ASSERT, so that a case with wrong rows still shows its totals, which
    // helps to tell an ordering error from a counting error.
    EXPECT_EQ(renderAll(result), c.rows);
    EXPECT_EQ(result.ManualBrokenTotal, c.totals.manualBroken);
    EXPECT_EQ(result.OmissionTotal, c.totals.omission);
    EXPECT_EQ(result.RobotBrokenTotal, c.totals.robotBroken);
    EXPECT_EQ(result.MisjudgeTotal, c.totals.misjudge);
}

// The table is built while tests are being registered, before any SetUp has run, so engineCases()
// must not depend on the databases.
INSTANTIATE_TEST_SUITE_P(Engine, EngineCaseTest, ::testing::ValuesIn(engineCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

namespace {

// For tests that need the data module itself, to open its connections early, look up their server
// threads or hand them to a comparison one by one.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        testsupport::clearProductionTables();
        testsupport::clearRobotTables();
        dm = testsupport::makeTestDataModule();
    }
    std::unique_ptr<db::TfmDM> dm;
};

}  // namespace

TEST_F(EngineTest, RowsCarryTheRecordsAsRead)
{
    // The null machine number is stored as NULL, and SQL's concat gives NULL as soon as one part
    // is NULL, so the second row has no spindle id at all.
    insertManual(
        {{"10:30:00", "12", "L08S08", "A  D", "Z"}, {"11:00:00", nullptr, "L08S09", " B  "}});
    // State orders 3 and 7 differ from the slots 0 and 4 that the group texts choose, so a mix-up
    // of order and slot would show. The trailing 9 of report 7002 is a robot id without a row in
    // the robot table.
    insertReports({{7001,
                    "10:00:00",
                    kSpindle,
                    {{"兔子头", "断线{501}", true, 3}, {"防圈器", "正常{}", false, 7}}},
                   {7002, "10:05:00", "BF12L08-S12", {{"皮压辊", "断线{401}", true, 2}}, 9}});
    const TCompsiteBrokenRecords result(*dm, kT0, kT1);

    EXPECT_EQ(result.RobotT0, wall("03:00:00"));
    EXPECT_EQ(result.RobotT1, kT1);
    EXPECT_EQ(result.ManualT0, kT0);
    EXPECT_EQ(result.ManualT1, wall("2024-03-02 01:00:00"));

    // ASSERT, because the rows are indexed next and a shorter result would be read past its end.
    ASSERT_EQ(result.Count(), 3);
    const TCompsiteBrokenRec& paired = result[0];
    ASSERT_TRUE(paired.HasRobot && paired.HasManual);
    EXPECT_EQ(paired.SpindleId, QStringLiteral("12L08S08"));
    // With both sides present the row's time is the report's 10:00, not the manual 10:30; a row
    // without a report falls back to the manual time, as the third row shows.
    EXPECT_EQ(paired.GetTime(), wall("10:00:00"));
    EXPECT_EQ(paired.Robot.ReportId, 7001);
    EXPECT_EQ(paired.Robot.RobotName, QStringLiteral("巡线车1"));
    EXPECT_EQ(paired.Robot.SpindleId, QStringLiteral("12L08S08"));
    // Slots for which the report has no state keep order 0, not broken and an empty text.
    EXPECT_EQ(paired.Robot.StateOrd, (std::array<qint32, 5>{3, 0, 0, 0, 7}));
    EXPECT_EQ(paired.Robot.IsBroken, (std::array<bool, 5>{true, false, false, false, false}));
    EXPECT_EQ(paired.Robot.StateText, (std::array<QString, 5>{"断线{501}", "", "", "", "正常{}"}));
    EXPECT_EQ(paired.Manual.RecTime, wall("10:30:00"));
    // The table has four position columns, so the fifth slot of a manual record stays empty; posx
    // is kept apart in PosX.
    EXPECT_EQ(paired.Manual.Pos, (std::array<QString, 5>{"A", "", "", "D", ""}));
    EXPECT_EQ(paired.Manual.PosX, QStringLiteral("Z"));
    EXPECT_TRUE(paired.Robot.Matched);
    EXPECT_TRUE(paired.Manual.Matched);
    // The mask has one bit for each finding that occurs in a slot, however often: slot 0 agrees,
    // slot 3 is an omission, and the other three share the csNone bit.
    EXPECT_EQ(paired.GetStateMask(), (1 << csNone) | (1 << csOmission) | (1 << csIdent));

    // A robot without a name row: the name is NULL and reads as empty.
    const TCompsiteBrokenRec& robotOnly = result[1];
    EXPECT_FALSE(robotOnly.HasManual);
    EXPECT_EQ(robotOnly.Robot.ReportId, 7002);
    EXPECT_EQ(robotOnly.Robot.RobotName, QString());
    EXPECT_EQ(robotOnly.GetStateMask(), (1 << csNone) | (1 << csMisJudge));

    // A NULL machine number makes the spindle id NULL: read as the empty text, whose
    // key (the bare time "2024...") sorts after "12L08...".
    const TCompsiteBrokenRec& manualOnly = result[2];
    EXPECT_EQ(manualOnly.SpindleId, QString());
    EXPECT_FALSE(manualOnly.HasRobot);
    EXPECT_FALSE(manualOnly.Manual.Matched);
    EXPECT_EQ(manualOnly.GetTime(), wall("11:00:00"));
}

// The manual record has slots 0 and 1, the robot 0, 3 and 4. Slot 0 agrees, slot 1 is an omission,
// slots 3 and 4 are misjudgements and slot 2 has nothing, so all four lowest bits of the mask are
// set.
TEST_F(EngineTest, RowShares)
{
    insertManual({{"10:30:00", "12", "L08S08", "AB  "}});
    insertReports({{1, "10:00:00", kSpindle, states5("10011")},
                   {2, "10:00:00", "BF12L08-S09", states5("11110")}});
    const TCompsiteBrokenRecords result(*dm, kT0, kT1);
    ASSERT_EQ(result.Count(), 2);
    const TCompsiteBrokenRec& paired = result[0];
    EXPECT_EQ(paired.GetManualBrokenCount(), 2);
    EXPECT_EQ(paired.GetRobotBrokenCount(), 3);
    EXPECT_EQ(paired.GetOmissionCount(), 1);
    EXPECT_EQ(paired.GetMisjudgeCount(), 2);
    EXPECT_EQ(paired.GetStateMask(), 0b1111);  // none, omission, misjudgement, agreement
    const TCompsiteBrokenRec& empty = result[1];
    // Four broken slots turn the whole spindle into an empty one: its breaks leave the counts, and
    // csEmptySpindle is the only bit, with no csNone from the unbroken fifth slot.
    EXPECT_EQ(empty.GetRobotBrokenCount(), 0);
    EXPECT_EQ(empty.GetMisjudgeCount(), 0);
    EXPECT_EQ(empty.GetStateMask(), 1 << csEmptySpindle);
}

TEST_F(EngineTest, FailedRobotQueryPropagatesAndRollsBack)
{
    insertManual({{"10:30:00", "12", "L08S08", "A   "}});
    // A session apart from the data module's, so its RENAME statements do not appear under the
    // thread id examined below.
    testsupport::AdminSession admin(QStringLiteral("robots"));
    admin.exec(QStringLiteral("RENAME TABLE vwBFProdReport TO vwBFProdReport_away"));
    // Puts the view back however the test ends, including the early return of FAIL(); otherwise
    // every later comparison would fail. It is declared after admin and so runs while that session
    // still exists.
    const auto restore = qScopeGuard(
        [&] { admin.exec(QStringLiteral("RENAME TABLE vwBFProdReport_away TO vwBFProdReport")); });
    // Opened before the log starts, to keep the connection's own set-up statements out of it.
    dm->RobotDB().open();
    testsupport::GeneralLog log;
    try {
        TCompsiteBrokenRecords result(*dm, kT0, kT1);
        FAIL() << "the comparison ran without its view";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("vwBFProdReport")))
            << e.message().toStdString();
    }
    QStringList sent;
    // SET and SHOW are session housekeeping; dropping them leaves the statements that show how the
    // transaction went.
    for (const QString& s : log.statementsOf(dm->RobotDB().serverThreadId()))
        if (!s.startsWith(QLatin1String("SET ")) && !s.startsWith(QLatin1String("SHOW ")))
            sent << s;
    // The exact list also proves that nothing was committed after the failure.
    EXPECT_EQ(sent, (QStringList{"START TRANSACTION", "ROLLBACK"}));
}

// The tables are empty, yet both queries must still be sent. Comparing the full text pins the
// widened spans as the server received them.
TEST_F(EngineTest, StatementsAndParametersReachTheServer)
{
    dm->ErpDB().open();
    dm->RobotDB().open();
    testsupport::GeneralLog log;
    const TCompsiteBrokenRecords result(*dm, kT0, kT1);
    EXPECT_EQ(result.Count(), 0);
    const QStringList erp = log.statementsOf(dm->ErpDB().serverThreadId());
    const QStringList robot = log.statementsOf(dm->RobotDB().serverThreadId());
    // The filter names pos1 to pos4 but not posx, which is why a record marked only there is never
    // read. Using contains() leaves room for transaction and session statements around the query.
    EXPECT_TRUE(erp.contains(QStringLiteral(
        "SELECT rec_time, concat(machine_num, spindle_num) as spindle_id, pos1, pos2, pos3, pos4, "
        "posx FROM yt_broken_rec WHERE rec_time BETWEEN TIMESTAMP'2024-03-01 08:00:00' AND "
        "TIMESTAMP'2024-03-02 01:00:00' AND (pos1<>'' or pos2<>'' or pos3<>'' or pos4<>'') ORDER "
        "BY rec_time")))
        << erp.join('\n').toStdString();
    // Skipped states are removed by the server. The order by report and state_ord matters to the
    // engine: the last state of a slot wins, so another order could change a finding.
    EXPECT_TRUE(robot.contains(QStringLiteral(
        "SELECT report_id, state_ord, robot_name, report_time, spindle_id, state_group, "
        "state_text, is_broken FROM vwBFProdReport V WHERE (report_time BETWEEN "
        "TIMESTAMP'2024-03-01 "
        "03:00:00' AND TIMESTAMP'2024-03-01 20:00:00') AND (state_text NOT LIKE '%略过%') ORDER BY "
        "report_id, state_ord")))
        << robot.join('\n').toStdString();
}

// ---- statistics line ----------------------------------------------------------------

namespace {

// Builds a record as if it had been read. pos must hold at least four characters, blank for no
// break, since four are read without a length check.
TManualBrokenRec manualRec(const char* time, const char* spindle, const char* pos)
{
    TManualBrokenRec m;
    m.RecTime = wall(time);
    m.SpindleId = QString::fromUtf8(spindle);
    for (int i = 0; i < 4; ++i)
        if (pos[i] != ' ')
            m.Pos[i] = QString(QLatin1Char(pos[i]));
    return m;
}

// mask needs five characters, '1' for a broken slot. The spindle is stored as given, without the
// reduction applied to ids read from the database, so it must equal the manual one to pair.
TRobotBrokenRec robotRec(qint64 id, const char* time, const char* spindle, const char* mask)
{
    TRobotBrokenRec r;
    r.ReportId = id;
    r.ReportTime = wall(time);
    r.SpindleId = QString::fromUtf8(spindle);
    for (int i = 0; i < 5; ++i)
        r.IsBroken[i] = mask[i] == '1';
    return r;
}

}  // namespace

TEST(CompareStats, LineShowsCountsTotalsAndRatesWithOneDecimal)
{
    // Manual: 3 breaks, all seen. Robot: 5 breaks, 2 unconfirmed (40 %).
    const TCompsiteBrokenRecords result(
        {manualRec("10:30:00", "S1", "AB  "), manualRec("11:00:00", "S2", "A   ")},
        {robotRec(1, "10:00:00", "S1", "11000"), robotRec(2, "10:00:00", "S2", "10000"),
         robotRec(3, "10:00:00", "S3", "00011")},
        kT0, kT1);
    EXPECT_EQ(result.Count(), 3);
    EXPECT_NEAR(result.OmissionRate(), 0.0, 1e-9);
    // The filtered count is the caller's second argument and is printed as given; the other
    // numbers come from the result. Here 2 of 5 robot breaks give 40.0%.
    EXPECT_EQ(compareStatsText(result, 2),
              QStringLiteral("对比统计：共3行，过滤后2行。其中人工记录断线数 3，漏判 0(0.0%); "
                             "机器人报告断线数 5，错判 2(40.0%)。"));

    // Two thirds on both sides: the rate is rounded to one decimal.
    const TCompsiteBrokenRecords thirds(
        {manualRec("10:30:00", "S1", "AB  "), manualRec("10:30:00", "S2", "A   ")},
        {robotRec(1, "10:00:00", "S1", "10000"), robotRec(2, "10:00:00", "S2", "00100"),
         robotRec(3, "10:00:00", "S3", "10000")},
        kT0, kT1);
    // On S1 the robot misses B, and on S2 it reports slot 2 instead of A: 2 of 3 manual breaks
    // omitted. The breaks of S2 and S3 are unconfirmed: 2 of 3 robot breaks misjudged. Rates are
    // percentages, so 200/3 prints as 66.7%.
    EXPECT_NEAR(thirds.OmissionRate(), 200.0 / 3, 1e-9);
    EXPECT_NEAR(thirds.MisjudgeRate(), 200.0 / 3, 1e-9);
    EXPECT_EQ(compareStatsText(thirds, 0),
              QStringLiteral("对比统计：共3行，过滤后0行。其中人工记录断线数 3，漏判 2(66.7%); "
                             "机器人报告断线数 3，错判 2(66.7%)。"));
}

// With no breaks the divisor would be zero; the rate must then be exactly 0, so that the line
// shows 0.0% and not a NaN.
TEST(CompareStats, RatesAreZeroWithoutBreaks)
{
    const TCompsiteBrokenRecords none({}, {}, kT0, kT1);
    EXPECT_EQ(none.Count(), 0);
    EXPECT_EQ(none.OmissionRate(), 0.0);
    EXPECT_EQ(none.MisjudgeRate(), 0.0);
    EXPECT_EQ(compareStatsText(none, 0),
              QStringLiteral("对比统计：共0行，过滤后0行。其中人工记录断线数 0，漏判 0(0.0%); "
                             "机器人报告断线数 0，错判 0(0.0%)。"));
}

TEST(CompareStats, PosNamesNameTheSlots)
{
    EXPECT_EQ(PosNames(), (std::array<QString, 5>{"兔子嘴", "皮压辊", "铝筒管", "氨纶导丝钩", ""}));
}

namespace {

// 880 reports of five states each (4,400 state rows), one a minute from 03:00, the start
// of the robot side's span (03:00 to 20:00).
void insertManyReports()
{
    testsupport::AdminSession s(QStringLiteral("robots"));
    // IGNORE lets the call succeed when robot 1 is already there.
    s.exec(QStringLiteral("INSERT IGNORE INTO robot(robot_id, robot_name) VALUES (1, '巡线车1')"));
    // The rows are collected into two multi-row INSERTs, which spares thousands of round trips to
    // the server.
    QStringList reports, states;
    for (int i = 0; i < 880; ++i) {
        // Ids rise with the report time, so reading in report_id order also moves forward through
        // the span and the share told to the task can only grow.
        const qint64 id = 9000 + i;
        reports << QStringLiteral("(%1, 1, '%2', '%3')")
                       .arg(id)
                       .arg(QDateTime::fromString(fullTime("03:00:00"),
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                .addSecs(60 * i)
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            QString::fromUtf8(kSpindle));
        // State orders run from 1 to 5 within each report, following the order in which states5
        // returns the slots.
        int place = 0;
        for (const StateRow& st : states5("10000"))
            states << QStringLiteral("(%1, %2, '%3', '%4', %5)")
                          .arg(id)
                          .arg(++place)
                          .arg(QString::fromUtf8(st.group), QString::fromUtf8(st.text))
                          .arg(st.broken ? 1 : 0);
    }
    s.exec(QStringLiteral("INSERT INTO robot_report(report_id, robot_id, report_time, spindle_id) "
                          "VALUES ") +
           reports.join(','));
    s.exec(QStringLiteral("INSERT INTO robot_report_states(report_id, `ord`, state_group, "
                          "state_text, is_broken) VALUES ") +
           states.join(','));
}

}  // namespace

// The task of a comparison is told the robot state rows read and the share of the robot
// side's span their reports reached, every 4,096 rows and at the end.
TEST_F(EngineTest, ATaskIsToldTheRowsReadAndTheShareOfTheSpan)
{
    insertManyReports();
    TaskControl control;
    std::vector<std::pair<double, qint64>> told;
    // Stores a copy of the values at each call, as the control itself keeps changing while the
    // comparison runs.
    control.setProgressListener([&] {
        const TaskControl::Progress p = control.progress();
        told.emplace_back(p.share, p.count);
    });
    const TCompsiteBrokenRecords result(dm->ErpDB(), dm->RobotDB(), kT0, kT1, &control);
    // Every report has slot 0 broken and no manual record to pair with, so each gives one row.
    EXPECT_EQ(result.Count(), 880);
    // 4,400 rows pass 4,096 once, which makes one call on the way and one at the end.
    ASSERT_EQ(told.size(), 2u);
    // Row 4,096 belongs to the report of 03:00 + 819 minutes.
    EXPECT_DOUBLE_EQ(told[0].first, 819.0 * 60 / (17 * 3600));
    EXPECT_EQ(told[0].second, 4096);
    // The last report is at 17:39, well before the span's end at 20:00, so the final 1.0 means
    // that reading is complete, not that a report lies there.
    EXPECT_EQ(told[1], (std::pair<double, qint64>{1.0, 4400}));
}

// A cancelled task ends the comparison with TaskCancelled at its next look, whether it
// compares whole or as a live comparison.
TEST_F(EngineTest, ACancelledTaskEndsTheComparison)
{
    insertManyReports();
    TaskControl control;
    // Cancelled before the start, so the outcome does not depend on timing.
    control.cancel();
    EXPECT_THROW(TCompsiteBrokenRecords(dm->ErpDB(), dm->RobotDB(), kT0, kT1, &control),
                 TaskCancelled);
    LiveComparison live;
    // The same two connections served the cancelled comparison above and serve the full refresh
    // below, so a cancelled run must leave them usable.
    EXPECT_THROW(live.refresh(dm->ErpDB(), dm->RobotDB(), kT0, kT1, &control), TaskCancelled);
    // The cancelled refresh kept nothing: the next one reads the span whole.
    EXPECT_EQ(live.refresh(dm->ErpDB(), dm->RobotDB(), kT0, kT1).robotStateRows, 4400);
}
