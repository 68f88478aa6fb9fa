#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "compare/broken_comparer.h"

namespace tessavo::ui::compare {

// The comparison engine's names, as the pages' own.
using namespace tessavo::compare;

// The rows of a comparison as the result grid shows them. The model refers to the
// records of a TCompsiteBrokenRecords (it owns none of them) and keeps, per record, the
// few facts the filters need, so that refiltering 200 000 rows is one pass over plain
// integers and one model reset. With nothing to show it presents one blank row.
class CompareResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Columns; the row number is the vertical header.
    enum Column {
        colSpindle,
        colReportTime,
        colRecTime,
        colPos0,
        colPos1,
        colPos2,
        colPos3,
        colCount
    };
    static constexpr int kPosColumns = 4;
    // Background of a position cell while it is selected (BackgroundRole gives the other).
    static constexpr int SelectedBackgroundRole = Qt::UserRole + 1;

    struct Filter {
        int stateMask = 0;  // bit s: show rows with some slot in state s
        std::array<bool, kPosColumns>
            incPos{};               // false: hide rows whose robot part marks slot p broken
        bool excHasManual = false;  // hide rows with a manual part
        // Only the rows of one machine or of one robot (the analysis window's choice).
        enum class Group { All, Machine, Robot };
        Group group = Group::All;
        QString groupKey;  // the machine, the robot name, or "无报告" for rows without one
    };

    explicit CompareResultModel(QObject* parent = nullptr);

    // Takes the rows of a result (or none) and shows the blank row. The result must
    // outlive the model's use of it: call setSource(nullptr) before freeing it.
    void setSource(const TCompsiteBrokenRecords* records);
    // Shows the rows of the source that pass the filter, in the source's order; answers
    // their number.
    int applyFilter(const Filter& filter);
    // Shows the blank row only.
    void clearRows();

    // Marks rows as new (bold, with a band in the row header); indexed by the source's
    // rows, empty for none. Cleared by setSource.
    void setMarked(std::vector<char> bySourceRow);
    bool isSourceRowMarked(int sourceRow) const;
    // Takes the mark off one row.
    void unmark(int sourceRow);
    // The colour of a marked row's band.
    static QColor markBand() { return QColor(255, 140, 0); }

    int shownCount() const { return static_cast<int>(m_shown.size()); }
    // The record shown in a row; none for the blank row or outside the rows.
    std::optional<TCompsiteBrokenRec> record(int row) const;
    // The source's row index shown in a row; -1 for the blank row or outside the rows.
    int sourceRow(int row) const;
    const TCompsiteBrokenRecords* source() const { return m_records; }

    // Slot of a position column, -1 for the others.
    static int slotOfColumn(int column)
    {
        return column >= colPos0 && column <= colPos3 ? column - colPos0 : -1;
    }
    static QColor stateBackground(TCompareState state, bool selected);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Orders the shown rows by the text of a column; a negative column restores the
    // source's order. Row numbers follow the new order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    // What the filters and the colours need of one record, computed once per result.
    struct RowFacts {
        int row;  // in the source
        bool hasManual;
        std::uint8_t stateMask;
        std::uint8_t robotBrokenBits;  // bit p: the robot part marks slot p broken
        std::array<std::uint8_t, kPosColumns> state;
    };
    QString cellText(const RowFacts& facts, int column) const;

    bool inGroup(int sourceRow, const Filter& filter,
                 std::unordered_map<const QString*, bool>& machineCache) const;

    const TCompsiteBrokenRecords* m_records = nullptr;
    std::vector<RowFacts> m_all;
    std::vector<int> m_shown;    // indexes into m_all, in display order
    std::vector<char> m_marked;  // by source row; empty: none
};

}  // namespace tessavo::ui::compare
