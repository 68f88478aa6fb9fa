/*
 * Presents the groups of one analysis as a sortable Qt table without moving the groups themselves.
 * m_groups stays in the order it was given, and m_rows maps each display row to an index in it.
 * setGroups and sort both call order(), which rearranges only m_rows by the remembered column and
 * direction, so new groups appear in the order last chosen. Cells are read through group(), which
 * follows that mapping.
 */
#include "compare/analysis_table_model.h"

#include <algorithm>
#include <numeric>

namespace tessavo::compare {

AnalysisTableModel::AnalysisTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void AnalysisTableModel::setGroups(std::vector<AnalysisGroup> groups)
{
    beginResetModel();
    m_groups = std::move(groups);
    m_rows.resize(m_groups.size());
    std::iota(m_rows.begin(), m_rows.end(), 0);
    order();
    endResetModel();
}

const AnalysisGroup& AnalysisTableModel::group(int row) const
{
    return m_groups.at(static_cast<size_t>(m_rows.at(static_cast<size_t>(row))));
}

int AnalysisTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int AnalysisTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : acColumnCount;
}

QVariant AnalysisTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= acColumnCount)
        return {};
    const int column = index.column();
    const AnalysisGroup& g = group(index.row());
    switch (role) {
        case Qt::DisplayRole:
            if (column == acGroup)
                return g.key;
            if (isRateColumn(column))
                return formatRate(analysisNumber(g.counts, column));
            // The cast to an integer shows a count without decimals or an exponent.
            return QString::number(static_cast<qint64>(analysisNumber(g.counts, column)));
        case ValueRole:
            return column == acGroup ? QVariant(g.key) : QVariant(analysisNumber(g.counts, column));
        case Qt::TextAlignmentRole:
            return column == acGroup ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                     : int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant AnalysisTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= acColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return analysisColumnTitle(section);
    return {};
}

// Reorders without a model reset, so that selections and other persistent indexes stay on their
// groups.
void AnalysisTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= acColumnCount)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // The group behind each persistent index, noted before m_rows changes.
    std::vector<int> groupsBefore;
    for (const QModelIndex& index : before)
        groupsBefore.push_back(m_rows[static_cast<size_t>(index.row())]);

    m_sortColumn = column;
    m_sortOrder = order;
    // The parameter hides the method of the same name, hence this->.
    this->order();

    // The inverse of m_rows: with m_rows {2, 0, 1}, group 0 is at row 1, group 1 at row 2 and
    // group 2 at row 0, giving {1, 2, 0}.
    std::vector<int> rowOfGroup(m_groups.size());
    for (size_t row = 0; row < m_rows.size(); ++row)
        rowOfGroup[static_cast<size_t>(m_rows[row])] = static_cast<int>(row);
    QModelIndexList after;
    for (qsizetype k = 0; k < before.size(); ++k)
        after << index(rowOfGroup[static_cast<size_t>(groupsBefore[static_cast<size_t>(k)])],
                       before[k].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void AnalysisTableModel::order()
{
    // The group column sorts by the analysis's order, which is ascending by group.
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    const int column = m_sortColumn;
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](int a, int b) {
        if (column == acGroup)
            return descending ? a > b : a < b;
        const double va = analysisNumber(m_groups[static_cast<size_t>(a)].counts, column);
        const double vb = analysisNumber(m_groups[static_cast<size_t>(b)].counts, column);
        if (va != vb)
            return descending ? va > vb : va < vb;
        // Ascending in both directions: of two equal groups 0 and 3, group 0 comes first even in a
        // descending sort.
        return a < b;
    });
}

}  // namespace tessavo::compare
