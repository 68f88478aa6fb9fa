#pragma once

#include <QString>

namespace tessavo::compare {

class TCompsiteBrokenRecords;

// The statistics line of a comparison: "对比统计：共…行，过滤后…行。…". The totals and
// rates are those of the whole result; shownRows is the number of rows on display.
QString compareStatsText(const TCompsiteBrokenRecords& result, int shownRows);

}  // namespace tessavo::compare
