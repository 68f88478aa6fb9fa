/*
 * Defines what an analysis table shows: the column titles, the number behind each column, and the
 * texts of rates and groupings. analysisNumber picks a figure from a group's BreakCounts by
 * column, and formatRate makes display text of a rate. analyseAll gets the four groupings from one
 * analyse() call and stores them by name in an AnalysisSet, from which of() picks one.
 */
#include "compare/analysis_table.h"

namespace tessavo::compare {

const QString& analysisColumnTitle(int column)
{
    // In the order of AnalysisColumn; at() throws std::out_of_range for a column outside it.
    static const std::array<QString, acColumnCount> titles = {
        QStringLiteral("分组"), QStringLiteral("行数"),   QStringLiteral("人工记录断线数"),
        QStringLiteral("漏判"), QStringLiteral("漏判率"), QStringLiteral("机器人报告断线数"),
        QStringLiteral("错判"), QStringLiteral("错判率"), QStringLiteral("问题数")};
    return titles.at(static_cast<size_t>(column));
}

bool isRateColumn(int column)
{
    return column == acOmissionRate || column == acMisjudgeRate;
}

double analysisNumber(const BreakCounts& counts, int column)
{
    switch (column) {
        case acRows:
            return static_cast<double>(counts.rows);
        case acManualBreaks:
            return static_cast<double>(counts.manualBreaks);
        case acOmissions:
            return static_cast<double>(counts.omissions);
        case acOmissionRate:
            return counts.omissionRate();
        case acRobotBreaks:
            return static_cast<double>(counts.robotBreaks);
        case acMisjudgements:
            return static_cast<double>(counts.misjudgements);
        case acMisjudgeRate:
            return counts.misjudgeRate();
        case acProblems:
            // Added up here rather than read from a field: 3 omissions and 2 misjudgements give 5.
            return static_cast<double>(counts.omissions + counts.misjudgements);
        default:
            // acGroup has no number and ends here, as does a column outside the enum.
            return 0.0;
    }
}

QString formatRate(double percent)
{
    return QString::asprintf("%.1f%%", percent);
}

QString groupingTitle(AnalysisGroupBy by)
{
    switch (by) {
        case AnalysisGroupBy::Day:
            return QStringLiteral("按日");
        case AnalysisGroupBy::Machine:
            return QStringLiteral("按机台");
        case AnalysisGroupBy::Position:
            return QStringLiteral("按位置");
        case AnalysisGroupBy::Robot:
            return QStringLiteral("按巡线车");
    }
    return {};
}

const Analysis& AnalysisSet::of(AnalysisGroupBy by) const
{
    switch (by) {
        case AnalysisGroupBy::Machine:
            return byMachine;
        case AnalysisGroupBy::Position:
            return byPosition;
        case AnalysisGroupBy::Robot:
            return byRobot;
        case AnalysisGroupBy::Day:
            // Leaves the switch, so Day shares the return below with a value that has no case.
            break;
    }
    return byDay;
}

AnalysisSet analyseAll(const TCompsiteBrokenRecords& records, TaskControl* control)
{
    std::vector<Analysis> all = analyse(records,
                                        {AnalysisGroupBy::Day, AnalysisGroupBy::Machine,
                                         AnalysisGroupBy::Position, AnalysisGroupBy::Robot},
                                        control);
    // Positions count: this order must match both the request above and the members of
    // AnalysisSet, or tables are swapped silently.
    return {std::move(all[0]), std::move(all[1]), std::move(all[2]), std::move(all[3])};
}

}  // namespace tessavo::compare
