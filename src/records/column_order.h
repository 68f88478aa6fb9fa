#pragma once

#include <QString>
#include <vector>

namespace tessavo::records {

// Configuration key of the grid's column order.
inline constexpr char kColumnOrderKey[] = "断线记录表列顺序";

// The display order (design indexes, first displayed column first) that a stored value
// gives, starting from the design order. Entry i moves the column with that design
// index to display position i; the first entry that is not an integer from 0 to
// columnCount-1, or a missing entry, ends the loading silently, keeping earlier moves.
// An empty value keeps the design order.
std::vector<int> columnOrderFromText(const QString& stored, int columnCount);
// The stored value of a display order.
QString columnOrderToText(const std::vector<int>& displayOrder);
std::vector<int> designOrder(int columnCount);

}  // namespace tessavo::records
