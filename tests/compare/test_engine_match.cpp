#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "compare/broken_matcher.h"

using namespace tessavo;
using namespace tessavo::compare;
using tessavo::compare::matcher::MatchRow;

namespace {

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
    std::mt19937 rng(seed);
    const auto spindle = [&] {
        return QStringLiteral("12L08S%1").arg(rng() % static_cast<unsigned>(spindles));
    };
    const auto time = [&] {
        // Half-hour steps over two days, sometimes nudged by a second.
        const WallSeconds t = static_cast<WallSeconds>(rng() % 96) * 1800;
        const int nudge = static_cast<int>(rng() % 5);
        return 1'000'000'000 + t + (nudge == 0 ? 1 : nudge == 1 ? -1 : 0);
    };
    RandomData d;
    for (int i = 0; i < manualCount; ++i)
        d.manual.push_back(manual(time(), spindle()));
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
    for (const Shape shape : {Shape{3, 40, 60}, Shape{20, 500, 800}, Shape{100, 3000, 5000}}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << ", " << shape.spindles << " spindles");
            const RandomData d = randomData(seed, shape.spindles, shape.manual, shape.robot);
            const std::vector<MatchRow> nested = matcher::matchNested(d.manual, d.robot);
            const std::vector<MatchRow> indexed = matcher::matchIndexed(d.manual, d.robot);
            ASSERT_EQ(indexed, nested);
            // The data must exercise every kind of row.
            const auto pairs = std::count_if(nested.begin(), nested.end(), [](const MatchRow& r) {
                return r.manual >= 0 && r.robot >= 0;
            });
            const auto manualOnly = std::count_if(nested.begin(), nested.end(),
                                                  [](const MatchRow& r) { return r.robot < 0; });
            const auto robotOnly = std::count_if(nested.begin(), nested.end(),
                                                 [](const MatchRow& r) { return r.manual < 0; });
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
    const std::vector<MatchRow> expected = {{1, 0}, {1, 1}, {3, 2}, {0, -1}, {2, -1}};
    EXPECT_EQ(matcher::matchNested(m, r), expected);
    EXPECT_EQ(matcher::matchIndexed(m, r), expected);
}

TEST(EngineMatch, RecordsOutOfTimeOrderStillPairWithTheFirstInArrayOrder)
{
    // Not as loaded, but the pairing rule is about array order.
    const QString s = QStringLiteral("12L08S08");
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
    std::multiset<std::tuple<QString, WallSeconds, WallSeconds, bool, bool>> want, got;
    for (const MatchRow& row : rows) {
        const bool hasM = row.manual >= 0, hasR = row.robot >= 0;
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
        appendWallSortKey(row.GetTime(), key);
        EXPECT_LE(prevKey, key) << "row " << i;
        prevKey = key;
    }
    EXPECT_EQ(got, want);
}
