#pragma once

#include <QString>
#include <array>

#include "compare/compare_analysis.h"

namespace tessavo::compare {

// The columns of an analysis table, the same in the analysis window and its workbook.
enum AnalysisColumn {
    acGroup,
    acRows,
    acManualBreaks,
    acOmissions,
    acOmissionRate,
    acRobotBreaks,
    acMisjudgements,
    acMisjudgeRate,
    acProblems,  // 漏判 + 错判
    acColumnCount
};

const QString& analysisColumnTitle(int column);
bool isRateColumn(int column);
// The number of a group in a column other than acGroup; rates in percent.
double analysisNumber(const BreakCounts& counts, int column);
// A rate as the tables show it: one decimal and "%".
QString formatRate(double percent);

// The tables' groupings in the order the window and the workbook show them.
inline constexpr std::array<AnalysisGroupBy, 4> kTableGroupings = {
    AnalysisGroupBy::Day, AnalysisGroupBy::Machine, AnalysisGroupBy::Position,
    AnalysisGroupBy::Robot};
// "按日", "按机台", "按位置", "按巡线车".
QString groupingTitle(AnalysisGroupBy by);

// Every analysis of one comparison result. Holds no reference to the result.
struct AnalysisSet {
    Analysis byDay, byMachine, byPosition, byRobot;
    const Analysis& of(AnalysisGroupBy by) const;
};
// With a control: progress and cancel as analyse() has them.
AnalysisSet analyseAll(const TCompsiteBrokenRecords& records, TaskControl* control = nullptr);

}  // namespace tessavo::compare
