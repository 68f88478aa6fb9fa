#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "compare/analysis_table.h"

namespace tessavo::compare {

// The groups of one analysis as a table (columns AnalysisColumn). Keeps its own copy of
// the groups, so it never refers to the comparison result. Sorts by any column, numbers
// by value; equal rows keep the analysis's order (ascending by group). Until a view
// sorts it otherwise, the worst groups (most 漏判 + 错判) come first.
class AnalysisTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The number behind a cell (counts, rates in percent), for sorting and tests.
    static constexpr int ValueRole = Qt::UserRole + 1;

    explicit AnalysisTableModel(QObject* parent = nullptr);

    // Shows the groups of an analysis in the current order; an empty list clears.
    void setGroups(std::vector<AnalysisGroup> groups);
    const AnalysisGroup& group(int row) const;
    QString key(int row) const { return group(row).key; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    void order();

    std::vector<AnalysisGroup> m_groups;  // the analysis's order
    std::vector<int> m_rows;              // indexes into m_groups in display order
    int m_sortColumn = acProblems;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
};

}  // namespace tessavo::compare
