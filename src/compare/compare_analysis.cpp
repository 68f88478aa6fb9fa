#include "compare/compare_analysis.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "db/wall_time.h"

namespace tessavo::compare {

namespace {

// Slots 0..3 are the four positions an inspector marks; slot 4 is the robot's own.
constexpr int kManualSlots = 4;

// The counts of one slot of row i, as the engine's totals count them.
BreakCounts slotCounts(const TCompsiteBrokenRecords& records, int i, int slot)
{
    BreakCounts c;
    const TCompareState state = records.rowState(i, slot);
    if (state == csNone)
        return c;
    c.rows = 1;
    c.manualBreaks = slot < kManualSlots && records.rowManualMarks(i, slot);
    c.robotBreaks =
        records.rowHasRobot(i) && !records.rowEmptySpindle(i) && records.rowRobotBroken(i, slot);
    c.omissions = state == csOmission;
    c.misjudgements = state == csMisJudge;
    return c;
}

BreakCounts rowCounts(const TCompsiteBrokenRecords& records, int i)
{
    BreakCounts c;
    for (int slot = 0; slot < kSlotCount; ++slot)
        c += slotCounts(records, i, slot);
    c.rows = 1;
    return c;
}

// Groups rows by a text the result keeps once per distinct value (spindle ids, robot
// names): the text's address stands for it until the groups are named.
template <typename KeyOf>
std::vector<AnalysisGroup> groupByText(const TCompsiteBrokenRecords& records, KeyOf keyOf)
{
    std::map<QString, BreakCounts> groups;
    std::unordered_map<const QString*, BreakCounts*> groupOf;
    for (int i = 0; i < records.Count(); ++i) {
        const QString* text = nullptr;
        const QString& key = keyOf(i, text);
        auto it = groupOf.find(text);
        if (it == groupOf.end())
            it = groupOf.emplace(text, &groups[key]).first;
        *it->second += rowCounts(records, i);
    }
    std::vector<AnalysisGroup> out;
    out.reserve(groups.size());
    for (auto& [key, counts] : groups)
        out.push_back({key, counts});
    return out;
}

}  // namespace

double BreakCounts::omissionRate() const
{
    return manualBreaks > 0 ? static_cast<double>(omissions) * 100.0 / manualBreaks : 0.0;
}

double BreakCounts::misjudgeRate() const
{
    return robotBreaks > 0 ? static_cast<double>(misjudgements) * 100.0 / robotBreaks : 0.0;
}

BreakCounts& BreakCounts::operator+=(const BreakCounts& other)
{
    rows += other.rows;
    manualBreaks += other.manualBreaks;
    omissions += other.omissions;
    robotBreaks += other.robotBreaks;
    misjudgements += other.misjudgements;
    return *this;
}

QString machineOfSpindle(const QString& spindleId)
{
    return spindleId.left(std::max<qsizetype>(0, spindleId.size() - 6));
}

const std::vector<QString>& positionGroupNames()
{
    static const std::vector<QString> names = {QStringLiteral("兔子嘴"), QStringLiteral("皮压辊"),
                                               QStringLiteral("铝筒管"), QStringLiteral("导丝钩"),
                                               QStringLiteral("其他")};
    return names;
}

Analysis analyse(const TCompsiteBrokenRecords& records, AnalysisGroupBy by)
{
    Analysis a;
    a.by = by;
    const int n = records.Count();
    for (int i = 0; i < n; ++i)
        a.total += rowCounts(records, i);

    switch (by) {
        case AnalysisGroupBy::Day: {
            std::map<qint64, BreakCounts> days;
            for (int i = 0; i < n; ++i) {
                const WallSeconds t = records.rowTime(i);
                const qint64 day = t / kSecondsPerDay - (t % kSecondsPerDay < 0 ? 1 : 0);
                days[day] += rowCounts(records, i);
            }
            for (const auto& [day, counts] : days)
                a.groups.push_back(
                    {wallDate(day * kSecondsPerDay).toString(QStringLiteral("yyyy-MM-dd")),
                     counts});
            break;
        }
        case AnalysisGroupBy::Machine: {
            std::unordered_map<const QString*, QString> machines;
            a.groups = groupByText(records, [&](int i, const QString*& text) -> const QString& {
                text = &records.rowSpindleId(i);
                auto it = machines.find(text);
                if (it == machines.end())
                    it = machines.emplace(text, machineOfSpindle(*text)).first;
                return it->second;
            });
            break;
        }
        case AnalysisGroupBy::Robot: {
            static const QString noReport = QStringLiteral("无报告");
            a.groups = groupByText(records, [&](int i, const QString*& text) -> const QString& {
                if (!records.rowHasRobot(i)) {
                    text = &noReport;
                    return noReport;
                }
                text = &records.rowRobotName(i);
                return *text;
            });
            break;
        }
        case AnalysisGroupBy::Position: {
            std::vector<BreakCounts> perSlot(static_cast<size_t>(kSlotCount));
            for (int i = 0; i < n; ++i)
                for (int slot = 0; slot < kSlotCount; ++slot)
                    perSlot[static_cast<size_t>(slot)] += slotCounts(records, i, slot);
            for (int slot = 0; slot < kSlotCount; ++slot)
                a.groups.push_back({positionGroupNames()[static_cast<size_t>(slot)],
                                    perSlot[static_cast<size_t>(slot)]});
            break;
        }
    }
    return a;
}

}  // namespace tessavo::compare
