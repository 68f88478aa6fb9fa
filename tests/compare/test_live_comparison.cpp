/*
 * Checks that a comparison kept up to date by repeated refreshes gives the same rows and totals as
 * one computed from scratch over the same 8 hours. The table-driven cases change the databases
 * between refreshes and compare after each one; one LiveComparison lives through all steps of a
 * case, so a mistake in what it carries over shows up in a later step. The fixture tests then
 * check how many state rows a refresh reads, how it recovers from a failed read, and what happens
 * when the span moves back in time. Both fixtures clear the tables first, since leftover rows
 * would enter the spans.
 */
#include <gtest/gtest.h>

#include <functional>

#include "compare/broken_comparer.h"
#include "compare/live_comparison.h"
#include "db/data_module.h"
#include "engine_fixture.h"

using namespace tessavo;
using namespace tessavo::compare;
using namespace tessavo::enginetest;

namespace {

const char* const kSpindle = "BF12L08-S08";  // the manual side's 12 / L08S08
const char* const kOther = "BF12L08-S09";    // 12 / L08S09

// A live span is the 8 hours up to now.
constexpr WallSeconds kSpanSeconds = 8 * 3600;

void exec(const char* database, const QString& sql)
{
    testsupport::AdminSession(QString::fromLatin1(database)).exec(sql);
}

// The texts go between quotes exactly as given, so they must hold no quote or percent marker.
// Adding a row leaves the report's own time as it was, which is how a report can grow after a
// refresh has read it.
void addState(qint64 report, int ord, const char* group, const char* text, bool broken)
{
    exec("robots", QStringLiteral(
                       "INSERT INTO robot_report_states(report_id, `ord`, state_group, state_text, "
                       "is_broken) VALUES (%1, %2, '%3', '%4', %5)")
                       .arg(report)
                       .arg(ord)
                       .arg(QString::fromUtf8(group), QString::fromUtf8(text))
                       .arg(broken ? 1 : 0));
}

// One refresh of a case: what changes in the databases before it, and its now.
struct Step {
    // Empty when only the clock moves on; the test calls it only if it is set.
    std::function<void()> change;
    // End of the refresh's span. The midnight case spells out the date to reach the next day.
    const char* now;
};

// The manual and report rows are in place before the first refresh; the steps then run in order.
struct LiveCase {
    const char* name;
    std::vector<ManualRow> manual;
    std::vector<ReportRow> reports;
    std::vector<Step> steps;
};

// googletest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const LiveCase& c, std::ostream* os)
{
    *os << c.name;
}

// The times sit on the edges of the spans. With now at 16:00:00 manual records count from 08:00:00
// and reports from 03:00:00, exactly the times of that case's first record and of report 50; one
// second later both lie outside.
std::vector<LiveCase> liveCases()
{
    return {
        {"ReportFiledLateWithAnEarlierTime",
         {{"14:30:00", "12", "L08S08", "A   "}, {"14:40:00", "12", "L08S09", " B  "}},
         {{10, "14:00:00", kSpindle, states5("10000")}},
         {{{}, "15:00:00"},
          // Filed after report 10's refresh, five minutes before the refresh's now.
          {[] {
               // 14:56 is before the previous refresh's 15:00, so reading only reports newer than
               // that refresh would miss this one.
               insertReports({{11, "14:56:00", kOther, states5("01000")}});
           },
           "15:01:00"},
          {[] {
               // Report 12 is inserted after report 11 but carries an earlier time, so the order
               // of filing and the order of time differ.
               insertReports({{12, "14:50:00", kOther, states5("00100")}});
           },
           "15:02:00"}}},
        {"ReportWhoseStatesAreWrittenInTwoSteps",
         {{"14:30:00", "12", "L08S08", "  C "}},
         {{20, "14:20:00", kSpindle, {{"兔子头", "正常{}", false, 1}}}},
         {{{}, "14:21:00"},
          {[] {
               // The report was already read at 14:21 with one state. Its time of 14:20 does not
               // change, so it must be read again to pick up states 2 and 3, and once more for
               // state 4.
               addState(20, 2, "皮压辊", "正常{}", false);
               addState(20, 3, "铝筒管", "断线{301}", true);
           },
           "14:22:00"},
          {[] { addState(20, 4, "导丝钩", "断线{401}", true); }, "14:31:00"}}},
        {"ManualRecordCorrectedAndDeletedAfterPairing",
         {{"14:30:00", "12", "L08S08", "A   "}, {"14:35:00", "12", "L08S09", "A   "}},
         {{30, "14:00:00", kSpindle, states5("10000")}, {31, "14:10:00", kOther, states5("10000")}},
         {{{}, "15:00:00"},
          {[] {
               // The record was compared at 15:00 already; its time stays the same while the
               // marked position changes, so a kept copy of the row would be out of date.
               exec("newcrm",
                    "UPDATE yt_broken_rec SET pos1 = '', pos2 = 'B' WHERE spindle_num = 'L08S08'");
           },
           "15:01:00"},
          {[] { exec("newcrm", "DELETE FROM yt_broken_rec WHERE spindle_num = 'L08S09'"); },
           "15:02:00"},
          {[] {
               // A new record for the spindle whose record the previous step deleted.
               insertManual({{"15:02:30", "12", "L08S09", "A   "}});
           },
           "15:03:00"}}},
        {"RecordsLeaveTheSpanAtItsStart",
         // Robot reports are read from 13 hours before now, manual records from 8 hours.
         {{"07:00:30", "12", "L08S08", "A   "}, {"09:00:00", "12", "L08S09", "A   "}},
         {{40, "02:00:30", kSpindle, states5("10000")},
          {41, "06:00:00", kOther, states5("10000")},
          {42, "08:00:00", kSpindle, states5("01000")}},
         {{{}, "15:01:00"}, {{}, "15:02:00"}, {{}, "16:00:00"}, {{}, "21:00:30"}}},
        {"ReportFiveHoursBeforeAManualRecordAtTheSpansEdge",
         {{"08:00:00", "12", "L08S08", "A   "}, {"15:00:00", "12", "L08S09", "A   "}},
         {{50, "03:00:00", kSpindle, states5("10000")}, {51, "10:00:00", kOther, states5("10000")}},
         {{{}, "16:00:00"},
          // The span's start passes the manual record: its report leaves with it.
          {{}, "16:00:01"},
          {[] {
               // Has the same time and spindle as an existing record but another position. It is
               // also dated an hour before this refresh, so looking only at recent manual records
               // would miss it.
               insertManual({{"15:00:00", "12", "L08S09", " B  "}});
           },
           "16:01:00"}}},
        {"RefreshAcrossMidnight",
         {{"23:50:00", "12", "L08S08", "A   "}},
         {{60, "23:40:00", kSpindle, states5("10000")}},
         {{{}, "23:59:00"},
          {[] {
               insertReports({{61, "2024-03-02 00:00:30", kOther, states5("00010")}});
               insertManual({{"2024-03-02 00:00:40", "12", "L08S09", "   D"}});
           },
           "2024-03-02 00:01:00"},
          {[] {
               insertReports({{62, "2024-03-02 00:01:30", kSpindle, states5("11111")}});
           },
           "2024-03-02 00:02:00"}}},
    };
}

// Adding the report id and the totals makes the comparison stricter: two results whose rows look
// alike but are paired with different reports still differ.
std::vector<std::string> renderWithTotals(const TCompsiteBrokenRecords& result)
{
    std::vector<std::string> out = renderAll(result);
    // Relies on renderAll returning at least one string per row, in row order.
    for (int i = 0; i < result.Count(); ++i)
        out[static_cast<size_t>(i)] += " #" + std::to_string(result.rowReportId(i));
    out.push_back("totals " + std::to_string(result.ManualBrokenTotal) + "/" +
                  std::to_string(result.OmissionTotal) + "/" +
                  std::to_string(result.RobotBrokenTotal) + "/" +
                  std::to_string(result.MisjudgeTotal));
    return out;
}

class LiveCaseTest : public ::testing::TestWithParam<LiveCase> {
protected:
    void SetUp() override
    {
        app();
        testsupport::clearProductionTables();
        testsupport::clearRobotTables();
    }
};

}  // namespace

// Each step changes the data, refreshes, then builds the full result from the same rows, with no
// change between the two.
TEST_P(LiveCaseTest, EveryRefreshEqualsAFullComparison)
{
    const LiveCase& c = GetParam();
    insertManual(c.manual);
    insertReports(c.reports);
    auto dm = testsupport::makeTestDataModule();
    // Created once, outside the loop, so that every refresh after the first builds on the state
    // left by the one before.
    LiveComparison live;
    int step = 0;
    for (const Step& s : c.steps) {
        if (s.change)
            s.change();
        const WallSeconds T1 = wall(s.now);
        const WallSeconds T0 = T1 - kSpanSeconds;
        const auto refreshed = live.refresh(dm->ErpDB(), dm->RobotDB(), T0, T1);
        const TCompsiteBrokenRecords full(dm->ErpDB(), dm->RobotDB(), T0, T1);
        EXPECT_EQ(renderWithTotals(*refreshed.result), renderWithTotals(full))
            << "refresh " << step << " at " << s.now;
        ++step;
    }
}

// googletest accepts only letters, digits and underscores in these names, and they must be unique,
// which limits how a case may be named.
INSTANTIATE_TEST_SUITE_P(Live, LiveCaseTest, ::testing::ValuesIn(liveCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

namespace {

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        testsupport::clearProductionTables();
        testsupport::clearRobotTables();
        dm = testsupport::makeTestDataModule();
    }
    // Successive calls share the fixture's LiveComparison, so their order matters: each result
    // depends on the now of the call before.
    LiveComparison::Refresh refreshAt(const char* now)
    {
        const WallSeconds T1 = wall(now);
        return live.refresh(dm->ErpDB(), dm->RobotDB(), T1 - kSpanSeconds, T1);
    }
    std::unique_ptr<db::TfmDM> dm;
    LiveComparison live;
};

}  // namespace

TEST_F(LiveTest, ARefreshReadsOnlyTheReportsOfTheLastMinutes)
{
    // Five reports an hour apart: the first refresh reads all of them (5 states each),
    // the next ones only those within ten minutes of the previous refresh's now.
    insertReports({{1, "10:00:00", kSpindle, states5("10000")},
                   {2, "11:00:00", kSpindle, states5("10000")},
                   {3, "12:00:00", kSpindle, states5("10000")},
                   {4, "13:00:00", kSpindle, states5("10000")},
                   {5, "14:55:00", kSpindle, states5("10000")}});
    EXPECT_EQ(refreshAt("15:00:00").robotStateRows, 25);
    // Report 5 lies within ten minutes of 15:00 and is read again with the new one.
    insertReports({{6, "15:00:30", kOther, states5("01000")}});
    EXPECT_EQ(refreshAt("15:01:00").robotStateRows, 10);
    EXPECT_EQ(refreshAt("15:02:00").robotStateRows, 10);
    // 14:55 is still within ten minutes of the previous refresh (15:02).
    EXPECT_EQ(refreshAt("15:07:00").robotStateRows, 10);
    // Only report 6 is within ten minutes of 15:07.
    EXPECT_EQ(refreshAt("15:20:00").robotStateRows, 5);
    // Nothing within ten minutes of 15:20: nothing is read.
    EXPECT_EQ(refreshAt("15:21:00").robotStateRows, 0);
    // The refresh reads no state rows, yet all six reports are still in the result, from what
    // earlier refreshes kept.
    EXPECT_EQ(refreshAt("15:21:00").result->Count(), 6);
}

TEST_F(LiveTest, AFailedRefreshChangesNothingAndTheNextOneCatchesUp)
{
    insertReports({{1, "14:00:00", kSpindle, states5("10000")}});
    ASSERT_EQ(refreshAt("15:00:00").result->Count(), 1);
    insertReports({{2, "15:00:30", kOther, states5("01000")}});
    exec("robots", "RENAME TABLE robot_report_states TO robot_report_states_away");
    // An EXPECT rather than an ASSERT, so the test goes on and the table gets its name back even
    // if nothing is thrown.
    EXPECT_THROW(refreshAt("15:01:00"), std::exception);
    exec("robots", "RENAME TABLE robot_report_states_away TO robot_report_states");
    const auto refreshed = refreshAt("15:02:00");
    const TCompsiteBrokenRecords full(dm->ErpDB(), dm->RobotDB(), wall("15:02:00") - kSpanSeconds,
                                      wall("15:02:00"));
    EXPECT_EQ(renderWithTotals(*refreshed.result), renderWithTotals(full));
    // Equality alone would also hold if both results lacked report 2; the count rules that out.
    EXPECT_EQ(refreshed.result->Count(), 2);
}

TEST_F(LiveTest, ASpanThatStartsEarlierIsReadWhole)
{
    insertReports(
        {{1, "09:00:00", kSpindle, states5("10000")}, {2, "14:00:00", kOther, states5("10000")}});
    // 09:00 lies before the robot span of 23:00 (from 10:00).
    EXPECT_EQ(refreshAt("23:00:00").result->Count(), 1);
    // At 22:00 the robot span starts at 09:00, exactly the time of report 1. Both reports are
    // read, 2 x 5 rows, although report 2 was known already.
    EXPECT_EQ(refreshAt("22:00:00").robotStateRows, 10);
    EXPECT_EQ(refreshAt("22:00:00").result->Count(), 2);
}
