#include "compare/compare_analysis.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "core/background_task.h"
#include "core/wall_time.h"

namespace tessavo::compare {

namespace {

// Rows between two looks at the control (a cancel, the progress).
constexpr int kProgressRows = 1 << 16;

// Slots 0..3 are the four positions an inspector marks; slot 4 is the robot's own.
constexpr int kManualSlots = 4;

// The counts of row i in each slot and in all, as the engine's totals count them.
struct RowCounts {
    BreakCounts row;
    std::array<BreakCounts, kSlotCount> slot;
};

void countRow(const TCompsiteBrokenRecords& records, int i, RowCounts& c)
{
    c.row = BreakCounts{};
    c.row.rows = 1;
    const std::array<TCompareState, kSlotCount> states = records.rowStates(i);
    for (int s = 0; s < kSlotCount; ++s) {
        BreakCounts& slot = c.slot[static_cast<size_t>(s)];
        slot = BreakCounts{};
        const TCompareState state = states[static_cast<size_t>(s)];
        if (state == csNone)
            continue;
        slot.rows = 1;
        if (state == csEmptySpindle) {
            // An empty spindle counts the inspector's marks and nothing of the robot's.
            slot.manualBreaks = s < kManualSlots && records.rowManualMarks(i, s);
        } else {
            // Otherwise the state says it all: bit 1 the inspector's mark, bit 2 the
            // robot's break.
            slot.manualBreaks = (state & csOmission) != 0;
            slot.robotBreaks = (state & csMisJudge) != 0;
            slot.omissions = state == csOmission;
            slot.misjudgements = state == csMisJudge;
        }
        c.row.manualBreaks += slot.manualBreaks;
        c.row.robotBreaks += slot.robotBreaks;
        c.row.omissions += slot.omissions;
        c.row.misjudgements += slot.misjudgements;
    }
}

// Groups keyed by a text the result keeps once per distinct value (spindle ids, robot
// names). Rows come in runs of one text (the result is sorted by spindle), so the last
// text and group answer most rows; a small cache of texts answers the rest of a few
// distinct texts (robots) without working out their key again.
class TextGroups {
public:
    template <typename KeyOf>
    BreakCounts& of(const QString* text, KeyOf keyOf)
    {
        if (text == m_lastText)
            return *m_last;
        m_lastText = text;
        if (const auto it = m_groupOfText.find(text); it != m_groupOfText.end())
            return *(m_last = it->second);
        QString key = keyOf(*text);
        if (!m_last || key != m_lastKey)
            m_last = &m_groups[key];
        m_lastKey = std::move(key);
        if (m_groupOfText.size() < kCachedTexts)
            m_groupOfText.emplace(text, m_last);
        return *m_last;
    }
    std::vector<AnalysisGroup> groups() const
    {
        std::vector<AnalysisGroup> out;
        out.reserve(m_groups.size());
        for (const auto& [key, counts] : m_groups)
            out.push_back({key, counts});
        return out;
    }

private:
    static constexpr size_t kCachedTexts = 1024;
    std::map<QString, BreakCounts> m_groups;  // std::map: its elements never move
    std::unordered_map<const QString*, BreakCounts*> m_groupOfText;
    const QString* m_lastText = nullptr;
    QString m_lastKey;
    BreakCounts* m_last = nullptr;
};

// Groups by calendar day: a span of up to some years in a flat array by day number.
class DayGroups {
public:
    BreakCounts& of(WallSeconds t)
    {
        const qint64 day = t / kSecondsPerDay - (t % kSecondsPerDay < 0 ? 1 : 0);
        if (m_days.empty()) {
            m_first = day;
        } else if (day < m_first) {
            m_days.insert(m_days.begin(), static_cast<size_t>(m_first - day), BreakCounts{});
            m_first = day;
        }
        const auto index = static_cast<size_t>(day - m_first);
        if (index >= m_days.size())
            m_days.resize(index + 1);
        return m_days[index];
    }
    std::vector<AnalysisGroup> groups() const
    {
        std::vector<AnalysisGroup> out;
        for (size_t i = 0; i < m_days.size(); ++i)
            if (m_days[i].rows > 0)
                out.push_back({wallDate((m_first + static_cast<qint64>(i)) * kSecondsPerDay)
                                   .toString(QStringLiteral("yyyy-MM-dd")),
                               m_days[i]});
        return out;
    }

private:
    qint64 m_first = 0;
    std::vector<BreakCounts> m_days;
};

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

const QString& noReportGroupName()
{
    static const QString name = QStringLiteral("无报告");
    return name;
}

const std::vector<QString>& positionGroupNames()
{
    static const std::vector<QString> names = {QStringLiteral("兔子嘴"), QStringLiteral("皮压辊"),
                                               QStringLiteral("铝筒管"), QStringLiteral("导丝钩"),
                                               QStringLiteral("其他")};
    return names;
}

std::vector<Analysis> analyse(const TCompsiteBrokenRecords& records,
                              const std::vector<AnalysisGroupBy>& groupings, TaskControl* control)
{
    const auto wanted = [&groupings](AnalysisGroupBy by) {
        return std::find(groupings.begin(), groupings.end(), by) != groupings.end();
    };
    const bool byDay = wanted(AnalysisGroupBy::Day), byMachine = wanted(AnalysisGroupBy::Machine),
               byPosition = wanted(AnalysisGroupBy::Position),
               byRobot = wanted(AnalysisGroupBy::Robot);

    BreakCounts total;
    DayGroups days;
    TextGroups machines, robots;
    std::array<BreakCounts, kSlotCount> positions{};
    RowCounts c;
    const int n = records.Count();
    for (int i = 0; i < n; ++i) {
        if (control && i % kProgressRows == 0) {
            control->throwIfCancelled();
            control->setProgress(static_cast<double>(i) / n, i);
        }
        countRow(records, i, c);
        total += c.row;
        if (byDay)
            days.of(records.rowTime(i)) += c.row;
        if (byMachine)
            machines.of(&records.rowSpindleId(i), machineOfSpindle) += c.row;
        if (byRobot)
            robots.of(records.rowHasRobot(i) ? &records.rowRobotName(i) : &noReportGroupName(),
                      [](const QString& name) { return name; }) += c.row;
        if (byPosition)
            for (size_t s = 0; s < positions.size(); ++s)
                positions[s] += c.slot[s];
    }

    std::vector<Analysis> out;
    for (AnalysisGroupBy by : groupings) {
        Analysis& a = out.emplace_back();
        a.by = by;
        a.total = total;
        switch (by) {
            case AnalysisGroupBy::Day:
                a.groups = days.groups();
                break;
            case AnalysisGroupBy::Machine:
                a.groups = machines.groups();
                break;
            case AnalysisGroupBy::Robot:
                a.groups = robots.groups();
                break;
            case AnalysisGroupBy::Position:
                for (size_t s = 0; s < positions.size(); ++s)
                    a.groups.push_back({positionGroupNames()[s], positions[s]});
                break;
        }
    }
    return out;
}

Analysis analyse(const TCompsiteBrokenRecords& records, AnalysisGroupBy by)
{
    return std::move(analyse(records, std::vector<AnalysisGroupBy>{by}).front());
}

}  // namespace tessavo::compare
