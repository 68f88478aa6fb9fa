#pragma once

#include <QStringList>
#include <vector>

#include "compare/broken_comparer.h"

namespace tessavo::db {
class TfmDM;
}

// The steps of the comparison, shared by TCompsiteBrokenRecords, its tests and its
// benchmark.
namespace tessavo::compare::matcher {

// The statements of the two loads (":t0"/":t1" the span, ":empty" the empty text).
QStringList manualRecsStatement();
QStringList robotRecsStatement();
// The robot statement for the reports from one id on (":from"), as a live comparison reads
// what is new.
QStringList robotRecsSinceStatement();

// The manual records with a position mark from t0 to t1 (both included), by time.
TManualBrokenRecArray loadManualRecs(db::TfmDM& dm, WallSeconds t0, WallSeconds t1);
// The robot reports from t0 to t1, their states folded into one record per report and
// spindle, by report id.
TRobotBrokenRecArray loadRobotRecs(db::TfmDM& dm, WallSeconds t0, WallSeconds t1);

// One row of the comparison before sorting: indexes into the two arrays, -1 for an
// absent part.
struct MatchRow {
    int manual = -1;
    int robot = -1;
    friend bool operator==(const MatchRow&, const MatchRow&) = default;
};

// The rows in the order the comparison makes them: for each robot record in array
// order, a row with the first manual record in array order of the same spindle id
// whose RecTime lies from ReportTime to ReportTime + kMatchWindowSeconds; then every
// manual record no report paired with, in array order; then every unpaired robot
// record with a finding, in array order.
//
// matchIndexed does this in O((R + M) log M) when the manual array is in RecTime
// order (as it is loaded); for any other order it falls back to the plain scan.
std::vector<MatchRow> matchIndexed(const TManualBrokenRecArray& manual,
                                   const TRobotBrokenRecArray& robot);

// The same by scanning every manual record for every robot record (the reference).
std::vector<MatchRow> matchNested(const TManualBrokenRecArray& manual,
                                  const TRobotBrokenRecArray& robot);

}  // namespace tessavo::compare::matcher
