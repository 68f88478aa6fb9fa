#pragma once

#include <QString>
#include <vector>

#include "compare/broken_comparer.h"

namespace tessavo {
class TaskControl;
}

namespace tessavo::compare {

// How a comparison's rows are grouped for the analysis.
enum class AnalysisGroupBy {
    Day,       // the calendar day of the row's time (GetTime)
    Machine,   // the row's spindle id without its last six characters
    Position,  // the five slots; a slot's counts are that slot's alone
    Robot      // the robot name of the row's report; "无报告" without one
};

// The four totals of the comparison counted over some rows, and those rows' number.
struct BreakCounts {
    qint64 rows = 0;
    qint64 manualBreaks = 0;
    qint64 omissions = 0;
    qint64 robotBreaks = 0;
    qint64 misjudgements = 0;

    // Percentages as the statistics line shows them; 0 when the divisor is 0.
    double omissionRate() const;
    double misjudgeRate() const;
    BreakCounts& operator+=(const BreakCounts& other);
    friend bool operator==(const BreakCounts&, const BreakCounts&) = default;
};

struct AnalysisGroup {
    QString key;  // "yyyy-mm-dd", the machine, the slot's name, the robot or "无报告"
    BreakCounts counts;
};

struct Analysis {
    AnalysisGroupBy by = AnalysisGroupBy::Day;
    std::vector<AnalysisGroup> groups;  // ascending by key; positions in slot order
    BreakCounts total;                  // the whole result
};

// The machine of a spindle id: the id without its last six characters.
QString machineOfSpindle(const QString& spindleId);

// The robot group of the rows without a report: "无报告".
const QString& noReportGroupName();

// The names of the position groups in slot order: 兔子嘴, 皮压辊, 铝筒管, 导丝钩, 其他.
const std::vector<QString>& positionGroupNames();

Analysis analyse(const TCompsiteBrokenRecords& records, AnalysisGroupBy by);
// The analyses of several groupings in one pass over the rows, in the order asked. With
// a control (work in the background): progress is the share of the rows counted, and a
// cancel ends it with TaskCancelled.
std::vector<Analysis> analyse(const TCompsiteBrokenRecords& records,
                              const std::vector<AnalysisGroupBy>& groupings,
                              TaskControl* control = nullptr);

}  // namespace tessavo::compare
