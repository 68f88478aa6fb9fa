/*
 * Formats totals and rates the result already holds; nothing is counted here.
 */
#include "compare/compare_stats.h"

#include "compare/broken_comparer.h"

namespace tessavo::compare {

QString compareStatsText(const TCompsiteBrokenRecords& result, int shownRows)
{
    // Arguments are matched to placeholders by position and type, so both must change together.
    return QString::asprintf(
        "对比统计：共%d行，过滤后%d行。其中人工记录断线数 %d，漏判 %d(%.1f%%); "
        "机器人报告断线数 %d，错判 %d(%.1f%%)。",
        result.Count(), shownRows, result.ManualBrokenTotal, result.OmissionTotal,
        result.OmissionRate(), result.RobotBrokenTotal, result.MisjudgeTotal,
        result.MisjudgeRate());
}

}  // namespace tessavo::compare
