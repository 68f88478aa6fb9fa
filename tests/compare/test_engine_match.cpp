/*
 * Checks how manual records and robot reports of broken ends are paired, and the sorted result
 * built from the pairs. matchNested serves as the reference: matchIndexed must return the same
 * rows in the same order, and TCompsiteBrokenRecords must hold those rows sorted by spindle and
 * time. A MatchRow holds indices into the two input arrays, with -1 for an absent side, so the
 * arrays must not be reordered between matching and reading the rows. Small hand-written cases fix
 * the rules for ties and order, and generated data from fixed seeds covers the rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "compare/broken_matcher.h"

using namespace tessavo;
using namespace tessavo::compare;
using tessavo::compare::matcher::MatchRow;

namespace {

// Marks the first position alone, while robot() below sets slot 1. Records from these two helpers
// therefore don't agree on a position, and pairs among them rest on spindle and time.
TManualBrokenRec manual(WallSeconds t, const QString& spindle)
{
    TManualBrokenRec m;
    m.RecTime = t;
    m.SpindleId = spindle;
    m.Pos[0] = QStringLiteral("A");
    return m;
}

TRobotBrokenRec robot(WallSeconds t, const QString& spindle, bool broken)
{
    TRobotBrokenRec r;
    r.ReportTime = t;
    r.SpindleId = spindle;
    r.IsBroken[1] = broken;
    return r;
}

struct RandomData {
    TManualBrokenRecArray manual;
    TRobotBrokenRecArray robot;
};

// Many records on few spindles, with times on a coarse grid so that equal times and
// exact 5-hour distances are common. The manual records are in time order (as they
// are loaded), equal times in random order.
RandomData randomData(unsigned seed, int spindles, int manualCount, int robotCount)
{
    // One generator feeds all draws, so adding or removing a draw changes every record after it.
    // The tests check relations between results and not particular records.
    std::mt19937 rng(seed);
    // Ids run from 12L08S0 upwards, so with more than ten spindles some are prefixes of others,
    // such as 12L08S1 and 12L08S10. The number of spindles must be above zero because of the
    // remainder.
    const auto spindle = [&] {
        return QStringLiteral("12L08S%1").arg(rng() % static_cast<unsigned>(spindles));
    };
    const auto time = [&] {
        // Half-hour steps over two days, sometimes nudged by a second.
        const WallSeconds t = static_cast<WallSeconds>(rng() % 96) * 1800;
        // One draw in five adds a second and one in five takes one away. Five hours are ten grid
        // steps, or 18000 seconds, so gaps such as 17999 and 18001 also occur, one on each side of
        // the limit.
        const int nudge = static_cast<int>(rng() % 5);
        return 1'000'000'000 + t + (nudge == 0 ? 1 : nudge == 1 ? -1 : 0);
    };
    RandomData d;
    for (int i = 0; i < manualCount; ++i)
        d.manual.push_back(manual(time(), spindle()));
    // Compares nothing but the time, so records of equal time keep the order in which they were
    // drawn. That order matters because the first one in the array wins a tie. The reports below
    // stay unsorted.
    std::stable_sort(d.manual.begin(), d.manual.end(),
                     [](const auto& a, const auto& b) { return a.RecTime < b.RecTime; });
    for (int i = 0; i < robotCount; ++i)
        d.robot.push_back(robot(time(), spindle(), rng() % 3 == 0));
    return d;
}

}  // namespace

TEST(EngineMatch, IndexedEqualsNestedScanOnRandomData)
{
    struct Shape {
        int spindles, manual, robot;
    };
    // From about 13 manual records per spindle up to about 30, so both short and longer lists per
    // spindle are searched.
    for (const Shape shape : {Shape{3, 40, 60}, Shape{20, 500, 800}, Shape{100, 3000, 5000}}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << ", " << shape.spindles << " spindles");
            const RandomData d = randomData(seed, shape.spindles, shape.manual, shape.robot);
            const std::vector<MatchRow> nested = matcher::matchNested(d.manual, d.robot);
            const std::vector<MatchRow> indexed = matcher::matchIndexed(d.manual, d.robot);
            // Compares order as well as content, because the result's stable sort keeps the
            // pairing order for rows with equal keys. It stops here on a difference, as the counts
            // below would add nothing.
            ASSERT_EQ(indexed, nested);
            // The data must exercise every kind of row.
            const auto pairs = std::count_if(nested.begin(), nested.end(), [](const MatchRow& r) {
                return r.manual >= 0 && r.robot >= 0;
            });
            const auto manualOnly = std::count_if(nested.begin(), nested.end(),
                                                  [](const MatchRow& r) { return r.robot < 0; });
            const auto robotOnly = std::count_if(nested.begin(), nested.end(),
                                                 [](const MatchRow& r) { return r.manual < 0; });
            // Without these three checks, two matchers that agree on data with no pairs at all
            // would pass.
            EXPECT_GT(pairs, 0);
            EXPECT_GT(manualOnly, 0);
            EXPECT_GT(robotOnly, 0);
        }
    }
}

TEST(EngineMatch, EqualTimesPairWithTheFirstRecordInArrayOrder)
{
    const QString s = QStringLiteral("12L08S08");
    const TManualBrokenRecArray m = {manual(5000, QStringLiteral("other")), manual(5000, s),
                                     manual(5000, s), manual(6000, s)};
    const TRobotBrokenRecArray r = {robot(4000, s, false), robot(5000, s, true),
                                    robot(5001, s, true)};
    // Report 0 at 4000 takes the first record of its spindle that isn't earlier, record 1. Report
    // 1 at 5000 takes it too: equal times count, and one record may serve several reports. For
    // report 2 at 5001 the records at 5000 are too early, so it gets record 3. Rows with a report
    // come first in report order, then the unused records: 0 is on another spindle, and 2 stands
    // behind its twin.
    const std::vector<MatchRow> expected = {{1, 0}, {1, 1}, {3, 2}, {0, -1}, {2, -1}};
    EXPECT_EQ(matcher::matchNested(m, r), expected);
    EXPECT_EQ(matcher::matchIndexed(m, r), expected);
}

TEST(EngineMatch, RecordsOutOfTimeOrderStillPairWithTheFirstInArrayOrder)
{
    // Not as loaded, but the pairing rule is about array order.
    const QString s = QStringLiteral("12L08S08");
    // Both records lie within five hours after the report at 10:00. The one at 11:00 is nearer,
    // but the one at 13:00 stands first in the array and wins. An index that sorts by time would
    // pick the wrong one.
    const TManualBrokenRecArray m = {manual(13 * 3600, s), manual(11 * 3600, s)};
    const TRobotBrokenRecArray r = {robot(10 * 3600, s, true)};
    const std::vector<MatchRow> expected = {{0, 0}, {1, -1}};
    EXPECT_EQ(matcher::matchNested(m, r), expected);
    EXPECT_EQ(matcher::matchIndexed(m, r), expected);
}

TEST(EngineMatch, ResultRowsFollowThePairing)
{
    // The whole comparison over generated records: each pairing becomes one row, the
    // paired parts are marked, nothing is lost.
    const RandomData d = randomData(42, 20, 500, 800);
    const std::vector<MatchRow> rows = matcher::matchNested(d.manual, d.robot);
    const TCompsiteBrokenRecords result(d.manual, d.robot, 0, 0);
    ASSERT_EQ(result.Count(), static_cast<int>(rows.size()));
    // A multiset, because generated rows can be identical and each copy has to be found again.
    // Order is left out of this comparison and checked separately through the keys.
    std::multiset<std::tuple<QString, WallSeconds, WallSeconds, bool, bool>> want, got;
    for (const MatchRow& row : rows) {
        const bool hasM = row.manual >= 0, hasR = row.robot >= 0;
        // The value -1 marks an absent side; generated times lie near 1,000,000,000, so it can't
        // be mistaken for one. The last two fields expect Matched to be set on both sides of a
        // pair and on neither side of a lone row.
        want.emplace(hasM ? d.manual[row.manual].SpindleId : d.robot[row.robot].SpindleId,
                     hasR ? d.robot[row.robot].ReportTime : -1,
                     hasM ? d.manual[row.manual].RecTime : -1, hasM && hasR, hasM && hasR);
    }
    std::string prevKey;
    for (int i = 0; i < result.Count(); ++i) {
        const TCompsiteBrokenRec& row = result[i];
        got.emplace(row.SpindleId, row.HasRobot ? row.Robot.ReportTime : -1,
                    row.HasManual ? row.Manual.RecTime : -1, row.HasRobot && row.Robot.Matched,
                    row.HasManual && row.Manual.Matched);
        std::string key = row.SpindleId.toStdString();
        // Appends the time to the spindle id, which gives one text that sorts by both. Equal
        // neighbours are allowed, hence the comparison with "less or equal", and the empty first
        // prevKey passes against any key.
        appendWallSortKey(row.GetTime(), key);
        EXPECT_LE(prevKey, key) << "row " << i;
        prevKey = key;
    }
    EXPECT_EQ(got, want);
}

TEST(EngineMatch, ResultIsThePairingInStableSpindleAndTimeOrder)
{
    // Row by row: the pairing's rows in the order they are made, stably sorted by
    // spindle and time (half-hour times make equal keys common). Manual records in
    // time order (as loaded) and shuffled (the pairing then scans each spindle's list);
    // spindle ids of which some are prefixes of others ("12L08S1", "12L08S10") and ids
    // of which none is.
    for (const bool shuffled : {false, true}) {
        for (const bool prefixes : {false, true}) {
            for (unsigned seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << (shuffled ? ", shuffled" : "")
                                                << (prefixes ? ", prefix ids" : ""));
                RandomData d = randomData(seed, 12, 400, 700);
                // Has to happen before the matching below, which returns positions in the array.
                if (shuffled)
                    std::shuffle(d.manual.begin(), d.manual.end(), std::mt19937(seed));
                // Times of this century (twelve-digit keys), ids without prefixes: the
                // usual shape of a comparison.
                const WallSeconds shift = toWall(2024, 3, 1, 0, 0, 20) - 1'000'000'000;
                // Manual records and reports get the same shift and the same suffix. Distances and
                // spindle matches stay as they were, so the pairing doesn't change. With the
                // suffix, 12L08S1X is no longer a prefix of 12L08S10X.
                for (TManualBrokenRec& m : d.manual) {
                    m.RecTime += shift;
                    if (!prefixes)
                        m.SpindleId += QLatin1Char('X');
                }
                for (TRobotBrokenRec& r : d.robot) {
                    r.ReportTime += shift;
                    if (!prefixes)
                        r.SpindleId += QLatin1Char('X');
                }
                using Key =
                    std::tuple<QString, WallSeconds, WallSeconds>;  // spindle, report, record
                std::vector<std::pair<std::string, Key>> want;
                for (const MatchRow& row : matcher::matchNested(d.manual, d.robot)) {
                    const TManualBrokenRec* m = row.manual >= 0 ? &d.manual[row.manual] : nullptr;
                    const TRobotBrokenRec* r = row.robot >= 0 ? &d.robot[row.robot] : nullptr;
                    const QString& spindle = m ? m->SpindleId : r->SpindleId;
                    std::string sortKey = spindle.toStdString();
                    // A row with a report sorts by the report's time, and a lone manual record by
                    // its own. A report of 10:00 paired with a record of 10:30 thus stands at
                    // 10:00.
                    appendWallSortKey(r ? r->ReportTime : m->RecTime, sortKey);
                    want.emplace_back(sortKey,
                                      Key{spindle, r ? r->ReportTime : -1, m ? m->RecTime : -1});
                }
                // Compares the key and nothing else. Sorting whole pairs would order equal keys by
                // their content and hide whether the result keeps the order of the pairing.
                std::stable_sort(want.begin(), want.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                const TCompsiteBrokenRecords result(d.manual, d.robot, 0, 0);
                ASSERT_EQ(result.Count(), static_cast<int>(want.size()));
                for (int i = 0; i < result.Count(); ++i) {
                    // Reads the row through the compact accessors and asks for a time after
                    // checking that its side is present.
                    const Key got{result.rowSpindleId(i),
                                  result.rowHasRobot(i) ? result.rowReportTime(i) : -1,
                                  result.rowHasManual(i) ? result.rowRecTime(i) : -1};
                    ASSERT_EQ(got, want[static_cast<size_t>(i)].second) << "row " << i;
                }
            }
        }
    }
}

TEST(EngineMatch, StateTextsThatDifferOnlyAtTheStartStayApart)
{
    // Texts of one length and one ending, used in turn: each row keeps its own.
    const QString marks = QStringLiteral("甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉");
    TRobotBrokenRecArray reports;
    for (int i = 0; i < 400; ++i) {
        TRobotBrokenRec r = robot(1000 + i, QStringLiteral("12L08S%1").arg(i), true);
        // The result is sorted by id text, where 12L08S10 comes before 12L08S2, so row i isn't
        // report i. The report number leads back to the source record below.
        r.ReportId = i + 1;
        r.RobotName = QStringLiteral("%1号车").arg(marks[i % 3]);
        // Steps through the 20 marks by 7 per row and 3 per slot: row 0 starts with marks 0, 3 and
        // 6. As 7 and 20 share no factor, each slot meets all 20 marks within 20 rows. Sharing
        // texts that agree in length and ending would swap them between rows.
        for (int slot = 0; slot < kSlotCount; ++slot)
            r.StateText[slot] = marks[(i * 7 + slot * 3) % marks.size()] + QStringLiteral("{101}");
        reports.push_back(r);
    }
    const TCompsiteBrokenRecords result({}, reports, 0, 0);
    ASSERT_EQ(result.Count(), static_cast<int>(reports.size()));
    for (int i = 0; i < result.Count(); ++i) {
        const TRobotBrokenRec& r = reports[static_cast<size_t>(result.rowReportId(i) - 1)];
        EXPECT_EQ(result.rowRobotName(i), r.RobotName) << "row " << i;
        for (int slot = 0; slot < kSlotCount; ++slot)
            EXPECT_EQ(result.rowRobotStateText(i, slot), r.StateText[slot]) << "row " << i;
    }
}

TEST(EngineMatch, RowReadsAgreeWithTheBuiltRows)
{
    // Random states in every slot, texts that repeat, and "没有纱卷" now and then: the
    // compact reads must answer what the row built from them answers.
    std::mt19937 rng(7);
    RandomData d = randomData(7, 15, 300, 600);
    const QString texts[] = {QString(), QStringLiteral("正常{}"), QStringLiteral("断线{101;104}"),
                             QStringLiteral("没有纱卷{601}")};
    for (TRobotBrokenRec& r : d.robot) {
        r.RobotName = QStringLiteral("巡线车%1").arg(rng() % 3);
        r.ReportId = static_cast<qint64>(rng() % 100000);
        for (int slot = 0; slot < kSlotCount; ++slot) {
            r.IsBroken[slot] = rng() % 4 == 0;
            // In one draw of four the index is 0 or 3, and 3 in one of seven of those, so "没有纱卷"
            // appears in about one slot of 28. The other draws choose among the first three texts,
            // including the empty one.
            r.StateText[slot] = texts[rng() % 4 == 0 ? 3 * (rng() % 7 == 0) : rng() % 3];
            r.StateOrd[slot] = static_cast<qint32>(rng() % 9);
        }
    }
    // Overwrites the mark set by manual(), so about one record in five has no mark in these four
    // slots. Rows with a manual record but no manual break are covered that way.
    for (TManualBrokenRec& m : d.manual)
        for (int slot = 0; slot < 4; ++slot)
            m.Pos[slot] = rng() % 3 == 0 ? QStringLiteral("B") : QString();
    const TCompsiteBrokenRecords result(d.manual, d.robot, 0, 0);
    ASSERT_GT(result.Count(), 0);
    int manualBreaks = 0, robotBreaks = 0, omissions = 0, misjudgements = 0, empty = 0;
    for (int i = 0; i < result.Count(); ++i) {
        SCOPED_TRACE(i);
        // The built row is the yardstick for all compact reads in this loop. Where a side is
        // absent, the compact read must answer false or an empty text.
        const TCompsiteBrokenRec row = result[i];
        EXPECT_EQ(result.rowSpindleId(i), row.SpindleId);
        EXPECT_EQ(result.rowTime(i), row.GetTime());
        EXPECT_EQ(result.rowHasRobot(i), row.HasRobot);
        EXPECT_EQ(result.rowHasManual(i), row.HasManual);
        EXPECT_EQ(result.rowEmptySpindle(i), row.HasRobot && row.Robot.IsEmptySpindle());
        EXPECT_EQ(result.rowRobotName(i), row.HasRobot ? row.Robot.RobotName : QString());
        const std::array<TCompareState, kSlotCount> states = result.rowStates(i);
        const quint8 brokenBits = result.rowRobotBrokenBits(i);
        for (int slot = 0; slot < kSlotCount; ++slot) {
            EXPECT_EQ(result.rowState(i, slot), row.GetState(slot));
            EXPECT_EQ(states[slot], row.GetState(slot));
            // Slot 0 is the lowest bit: the value 5 means slots 0 and 2 are broken. Without a
            // report all bits must be clear.
            EXPECT_EQ((brokenBits >> slot & 1u) != 0, row.HasRobot && row.Robot.IsBroken[slot]);
            EXPECT_EQ(result.rowStateText(i, slot), row.GetStateText(slot));
            EXPECT_EQ(result.rowRobotBroken(i, slot), row.HasRobot && row.Robot.IsBroken[slot]);
            EXPECT_EQ(result.rowManualMarks(i, slot),
                      row.HasManual && !row.Manual.Pos[slot].isEmpty());
        }
        // Adds up the counts of the built rows, to be held against the totals that the result
        // carries itself.
        manualBreaks += row.GetManualBrokenCount();
        robotBreaks += row.GetRobotBrokenCount();
        omissions += row.GetOmissionCount();
        misjudgements += row.GetMisjudgeCount();
        empty += result.rowEmptySpindle(i);
    }
    // Makes sure that the random texts and states produced at least one empty spindle; otherwise
    // that read would have been tested on false alone.
    EXPECT_GT(empty, 0);
    EXPECT_EQ(result.ManualBrokenTotal, manualBreaks);
    EXPECT_EQ(result.RobotBrokenTotal, robotBreaks);
    EXPECT_EQ(result.OmissionTotal, omissions);
    EXPECT_EQ(result.MisjudgeTotal, misjudgements);
}

TEST(EngineMatch, SpindleIdsThatArePrefixesOfOthersSortByTheWholeKey)
{
    // "12L08S1" + "2024…" against "12L08S10" + "2024…": the time's digits meet the
    // longer id's last character. The empty id ("2024…") sorts among the digits.
    const WallSeconds early = toWall(2024, 3, 1, 8, 0, 0), late = toWall(2024, 3, 1, 9, 0, 0);
    // The key of 12L08S1 goes on with the 2 of the year where 12L08S10 has its 0, so 12L08S10
    // sorts first, although comparing ids before times would give the opposite. In the same way
    // the id "1" gives "12024…", which comes before all ids that start with "12L".
    const TManualBrokenRecArray m = {
        manual(late, QStringLiteral("12L08S1")),  manual(early, QStringLiteral("12L08S10")),
        manual(early, QStringLiteral("12L08S1")), manual(early, QString()),
        manual(early, QStringLiteral("12L08S3")), manual(early, QStringLiteral("12L08S2")),
        manual(early, QStringLiteral("1")),       manual(0, QStringLiteral("12L08S1"))};
    const TCompsiteBrokenRecords result(m, {}, 0, 0);
    std::vector<std::string> keys;
    for (int i = 0; i < result.Count(); ++i) {
        std::string key = result.rowSpindleId(i).toStdString();
        appendWallSortKey(result.rowTime(i), key);
        keys.push_back(key);
    }
    // Sorts a copy of the keys as plain text. Equal keys look alike in this comparison, so a
    // stable sort isn't needed.
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
    // With no reports, each of the eight records is a row of its own, even the one with the empty
    // id. A lost row would not show in the order check above.
    ASSERT_EQ(result.Count(), 8);
}
