/*
 * Keeps the grid's column order as comma text and rebuilds it by moving columns, one stored entry
 * at a time, within the design order.
 */
#include "records/column_order.h"

#include <QStringList>
#include <algorithm>
#include <numeric>

#include "records/comma_text.h"

namespace tessavo::records {

std::vector<int> designOrder(int columnCount)
{
    // A negative count is raised to 0, as it would turn into a huge size.
    std::vector<int> order(static_cast<size_t>(std::max(columnCount, 0)));
    std::iota(order.begin(), order.end(), 0);
    return order;
}

std::vector<int> columnOrderFromText(const QString& stored, int columnCount)
{
    std::vector<int> order = designOrder(columnCount);
    const QStringList items = fromCommaText(stored);
    if (toCommaText(items).isEmpty())
        return order;
    for (int i = 0; i < columnCount; ++i) {
        if (i >= items.size())
            break;
        bool ok = false;
        const int designIndex = items[i].trimmed().toInt(&ok);
        if (!ok || designIndex < 0 || designIndex >= columnCount)
            break;
        // Take the column out of its place and put it in at position i.
        const auto from = std::find(order.begin(), order.end(), designIndex);
        // Moves keep each index in the list exactly once, so the search finds any index in range.
        // For four columns, "2,0" gives 2,0,1,3.
        order.erase(from);
        order.insert(order.begin() + i, designIndex);
    }
    return order;
}

QString columnOrderToText(const std::vector<int>& displayOrder)
{
    QStringList items;
    for (const int designIndex : displayOrder)
        items << QString::number(designIndex);
    return toCommaText(items);
}

}  // namespace tessavo::records
