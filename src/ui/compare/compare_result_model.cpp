/*
 * Feeds a table view with the rows of a comparison result it reads through a borrowed pointer.
 * setSource digests each record into a small fact entry in m_all, applyFilter picks entries by
 * index into m_shown, and sort permutes those indices, so a view row leads through m_shown to
 * m_all and from there to the source row. Setting a source shows no records until applyFilter
 * runs, and applyFilter puts rows back in source order, so any sort has to follow it. With nothing
 * shown, the grid still gets one blank row.
 */
#include "ui/compare/compare_result_model.h"

#include <QFont>
#include <algorithm>
#include <numeric>

#include "compare/compare_analysis.h"

namespace tessavo::ui::compare {

namespace {

// Indexed by column number, so the order has to match the model's column constants, with the
// position columns last.
const char* const kTitles[CompareResultModel::colCount] = {
    "锭位", "巡线车报告时间", "人工记录时间", "兔子嘴", "皮压辊", "铝筒管", "导丝钩"};

}  // namespace

CompareResultModel::CompareResultModel(QObject* parent) : QAbstractTableModel(parent) {}

// The records are not copied: cell texts are fetched through the pointer whenever the view asks,
// so they must stay alive until another source, or null, is set here.
void CompareResultModel::setSource(const TCompsiteBrokenRecords* records)
{
    beginResetModel();
    m_records = records;
    // Marks are indexed by source row and would land on unrelated records of the new result.
    m_marked.clear();
    m_shown.clear();
    m_all.clear();
    m_all.shrink_to_fit();
    if (records) {
        m_all.reserve(static_cast<size_t>(records->Count()));
        // Sets the low kPosColumns bits; a width of 4, for example, gives 16 - 1 = 15.
        constexpr std::uint8_t kPosBits = (1u << kPosColumns) - 1;
        for (int i = 0; i < records->Count(); ++i) {
            RowFacts f{i,
                       records->rowHasManual(i),
                       0,
                       static_cast<std::uint8_t>(records->rowRobotBrokenBits(i) & kPosBits),
                       {}};
            // The state mask from the same states (what GetStateMask answers), so that
            // each state is worked out once.
            const std::array<TCompareState, kSlotCount> states = records->rowStates(i);
            for (int slot = 0; slot < kSlotCount; ++slot) {
                // One bit per state value, so a state of 2 adds 4. The cast keeps eight bits, so
                // state values have to stay below 8. Slots past the position columns count here
                // too, though their state is not stored.
                f.stateMask |= static_cast<std::uint8_t>(1u << states[slot]);
                if (slot < kPosColumns)
                    f.state[slot] = static_cast<std::uint8_t>(states[slot]);
            }
            m_all.push_back(f);
        }
    }
    endResetModel();
}

// The cache holds verdicts for one groupKey only, which is why applyFilter starts each run with an
// empty one.
bool CompareResultModel::inGroup(int sourceRow, const Filter& filter,
                                 std::unordered_map<const QString*, bool>& machineCache) const
{
    switch (filter.group) {
        case Filter::Group::All:
            return true;
        case Filter::Group::Robot:
            if (!m_records->rowHasRobot(sourceRow))
                return filter.groupKey == noReportGroupName();
            return m_records->rowRobotName(sourceRow) == filter.groupKey;
        case Filter::Group::Machine: {
            // Spindle ids are shared texts: each distinct id is looked at once.
            const QString& spindle = m_records->rowSpindleId(sourceRow);
            // Keyed by the text's address, not its content; equal ids stored separately are merely
            // worked out twice.
            const auto [it, added] = machineCache.try_emplace(&spindle, false);
            if (added)
                it->second = machineOfSpindle(spindle) == filter.groupKey;
            return it->second;
        }
    }
    return true;
}

// Rebuilds m_shown from all facts, so filters never accumulate. Returns the number of real rows,
// which is 0 when the grid displays its blank row.
int CompareResultModel::applyFilter(const Filter& filter)
{
    std::uint8_t hiddenBroken = 0;
    for (int p = 0; p < kPosColumns; ++p)
        if (!filter.incPos[p])
            hiddenBroken |= static_cast<std::uint8_t>(1u << p);

    beginResetModel();
    m_shown.clear();
    m_shown.reserve(m_all.size());
    std::unordered_map<const QString*, bool> machineCache;
    for (size_t i = 0; i < m_all.size(); ++i) {
        const RowFacts& f = m_all[i];
        // One matching slot is enough to keep a row; an empty filter mask hides all rows.
        if ((f.stateMask & filter.stateMask) == 0)
            continue;
        if (filter.excHasManual && f.hasManual)
            continue;
        // One broken position that is switched off drops the row, even if others are switched on.
        // With only position 1 off, hiddenBroken is 2, and a row with bits 6 (positions 1 and 2)
        // goes, as 6 & 2 is not 0.
        if (f.robotBrokenBits & hiddenBroken)
            continue;
        if (!inGroup(f.row, filter, machineCache))
            continue;
        m_shown.push_back(static_cast<int>(i));
    }
    endResetModel();
    return shownCount();
}

// Keeps the facts and the source, so a later applyFilter can bring the rows back.
void CompareResultModel::clearRows()
{
    beginResetModel();
    m_shown.clear();
    endResetModel();
}

// A vector shorter than the result is fine: rows beyond its end count as unmarked.
void CompareResultModel::setMarked(std::vector<char> bySourceRow)
{
    m_marked = std::move(bySourceRow);
    if (!m_shown.empty()) {
        emit dataChanged(index(0, 0), index(shownCount() - 1, colCount - 1), {Qt::FontRole});
        emit headerDataChanged(Qt::Vertical, 0, shownCount() - 1);
    }
}

// Accepts -1, which sourceRow answers for the blank row, so callers need no check of their own.
bool CompareResultModel::isSourceRowMarked(int sourceRow) const
{
    return sourceRow >= 0 && static_cast<size_t>(sourceRow) < m_marked.size() &&
           m_marked[static_cast<size_t>(sourceRow)] != 0;
}

// The mark is cleared even when the filter hides the row; repainting is then left out.
void CompareResultModel::unmark(int sourceRow)
{
    if (!isSourceRowMarked(sourceRow))
        return;
    m_marked[static_cast<size_t>(sourceRow)] = 0;
    for (int row = 0; row < shownCount(); ++row) {
        if (this->sourceRow(row) == sourceRow) {
            emit dataChanged(index(row, 0), index(row, colCount - 1), {Qt::FontRole});
            emit headerDataChanged(Qt::Vertical, row, row);
        }
    }
}

int CompareResultModel::sourceRow(int row) const
{
    if (row < 0 || row >= shownCount())
        return -1;
    return m_all[static_cast<size_t>(m_shown[static_cast<size_t>(row)])].row;
}

std::optional<TCompsiteBrokenRec> CompareResultModel::record(int row) const
{
    const int source = sourceRow(row);
    if (source < 0)
        return std::nullopt;
    return (*m_records)[source];
}

// Selection raises the blue part to 255, so red (255, 0, 0) turns magenta (255, 0, 255). Other
// states give an invalid colour, which data turns into an empty answer.
QColor CompareResultModel::stateBackground(TCompareState state, bool selected)
{
    switch (state) {
        case csOmission:
            return selected ? QColor(128, 128, 255) : QColor(128, 128, 128);
        case csMisJudge:
            return selected ? QColor(255, 0, 255) : QColor(255, 0, 0);
        case csIdent:
            return selected ? QColor(0, 255, 255) : QColor(0, 255, 0);
        default:
            return {};
    }
}

int CompareResultModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // The blank row has no entry in m_shown, so code taking a view row must check it against
    // shownCount, not rowCount.
    return m_shown.empty() ? 1 : shownCount();
}

int CompareResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

// Also supplies the sort keys. The column must already be in range, since anything past the time
// columns is taken as a position slot.
QString CompareResultModel::cellText(const RowFacts& facts, int column) const
{
    const int i = facts.row;
    switch (column) {
        case colSpindle:
            return m_records->rowSpindleId(i);
        case colReportTime:
            return m_records->rowHasRobot(i) ? formatWallMinutes(m_records->rowReportTime(i))
                                             : QString();
        case colRecTime:
            return facts.hasManual ? formatWallMinutes(m_records->rowRecTime(i)) : QString();
        default:
            return m_records->rowStateText(i, column - colPos0);
    }
}

QVariant CompareResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= colCount)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    const int row = index.row();
    if (row < 0 || row >= shownCount())
        return {};  // the blank row
    const RowFacts& facts = m_all[static_cast<size_t>(m_shown[static_cast<size_t>(row)])];
    switch (role) {
        case Qt::DisplayRole:
            return cellText(facts, index.column());
        case Qt::FontRole:
            if (isSourceRowMarked(facts.row)) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::BackgroundRole:
        case SelectedBackgroundRole: {
            const int slot = slotOfColumn(index.column());
            if (slot < 0)
                return {};
            const QColor c = stateBackground(static_cast<TCompareState>(facts.state[slot]),
                                             role == SelectedBackgroundRole);
            return c.isValid() ? QVariant(c) : QVariant();
        }
        default:
            return {};
    }
}

QVariant CompareResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // Numbers follow the display order, so the top row is 1 after any sort, while marks travel
        // with their source row.
        if (role == Qt::DisplayRole)
            return section < shownCount() ? QVariant(section + 1) : QVariant(QString());
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::BackgroundRole && isSourceRowMarked(sourceRow(section)))
            return markBand();
        if (role == Qt::FontRole && isSourceRowMarked(sourceRow(section))) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    }
    if (section < 0 || section >= colCount)
        return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromUtf8(kTitles[section]);
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        case Qt::FontRole: {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        default:
            return {};
    }
}

// Orders by the displayed text, so a missing time, being empty, comes first when ascending. The
// choice is not remembered for rows filtered in later.
void CompareResultModel::sort(int column, Qt::SortOrder order)
{
    // Also keeps out the blank row, whose persistent indexes would have no entry in the row maps
    // below.
    if (m_shown.size() < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal, because views may create persistent indexes in response to it.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> oldRowOf(m_all.size(), -1);
    for (size_t r = 0; r < m_shown.size(); ++r)
        oldRowOf[static_cast<size_t>(m_shown[r])] = static_cast<int>(r);

    // A column out of range, such as -1, restores source order, as m_all is filled in that order.
    if (column < 0 || column >= colCount) {
        std::sort(m_shown.begin(), m_shown.end());
    } else {
        // Case-insensitive, as the grid compares its texts; folded once per row.
        std::vector<QString> keys(m_all.size());
        for (int i : m_shown)
            keys[static_cast<size_t>(i)] =
                cellText(m_all[static_cast<size_t>(i)], column).toCaseFolded();
        // Ties keep their present order in both directions, so sorting by one column and then
        // another nests the two.
        std::stable_sort(m_shown.begin(), m_shown.end(), [&](int a, int b) {
            const int c =
                QString::compare(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)]);
            return order == Qt::AscendingOrder ? c < 0 : c > 0;
        });
    }

    // Maps old view rows to new ones. If m_shown goes from {4, 7, 2} to {2, 4, 7}, entry 4 was in
    // row 0 and is now in row 1, so newRowOfOld is {1, 2, 0}.
    std::vector<int> newRowOfOld(m_shown.size());
    for (size_t r = 0; r < m_shown.size(); ++r)
        newRowOfOld[static_cast<size_t>(oldRowOf[static_cast<size_t>(m_shown[r])])] =
            static_cast<int>(r);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& idx : before)
        after << index(newRowOfOld[static_cast<size_t>(idx.row())], idx.column());
    // Has to precede layoutChanged, so that selection and current cell already point to their
    // moved rows when the views react.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace tessavo::ui::compare
