// The model checker used by the model tests reports what it finds as test failures.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <QPersistentModelIndex>
#include <vector>

#include "compare/analysis_table_model.h"
#include "support/model_checker.h"

namespace {

// Announces a row that it never adds.
class LyingModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    void announceRow()
    {
        beginInsertRows({}, 2, 2);
        endInsertRows();
    }
};

TEST(ModelChecker, AnInconsistentSignalFailsTheTest)
{
    LyingModel model;
    tessavo::testsupport::ModelChecker checker(&model);
    EXPECT_NONFATAL_FAILURE(model.announceRow(), "model check");
}

}  // namespace

// The analysis window's table model under the checker: filled, refilled, emptied, and
// sorted by every column both ways with a row held by a persistent index.
namespace {

using tessavo::compare::AnalysisGroup;
using tessavo::compare::AnalysisTableModel;

AnalysisGroup group(const char* key, qint64 rows, qint64 omissions, qint64 misjudgements)
{
    AnalysisGroup g;
    g.key = QString::fromUtf8(key);
    g.counts.rows = rows;
    g.counts.manualBreaks = omissions + 1;
    g.counts.omissions = omissions;
    g.counts.robotBreaks = misjudgements + 2;
    g.counts.misjudgements = misjudgements;
    return g;
}

TEST(ModelChecker, AnalysisTableModelKeepsItsContractThroughFillsAndSorts)
{
    AnalysisTableModel model;
    tessavo::testsupport::ModelChecker checker(&model);
    const std::vector<std::vector<AnalysisGroup>> fills = {
        {group("M1", 3, 1, 0), group("M2", 10, 0, 4), group("M3", 2, 2, 2)},
        {group("巡线车1", 5, 0, 1)},
        {},
        {group("2024-03-01", 12, 11, 1), group("2024-03-02", 4, 3, 2), group("2024-03-03", 1, 0, 0),
         group("2024-03-04", 7, 3, 2)},
    };
    for (const auto& groups : fills) {
        model.setGroups(groups);
        ASSERT_EQ(model.rowCount(), static_cast<int>(groups.size()));
        const QPersistentModelIndex held =
            groups.empty() ? QPersistentModelIndex() : QPersistentModelIndex(model.index(0, 0));
        const QString heldKey = groups.empty() ? QString() : model.key(0);
        for (int column = 0; column < model.columnCount(); ++column) {
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                SCOPED_TRACE(column);
                model.sort(column, order);
                if (held.isValid()) {
                    EXPECT_EQ(model.key(held.row()), heldKey) << "the held row lost its group";
                }
            }
        }
    }
}

}  // namespace
