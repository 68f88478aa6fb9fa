#pragma once

#include <memory>
#include <mutex>

#include "compare/broken_comparer.h"
#include "compare/robot_report_cache.h"

namespace tessavo::db {
class Connection;
}

namespace tessavo::compare {

// A comparison that follows a moving span (the last hours up to now), refreshed again and
// again: each refresh reads the robot reports filed since the previous one (see
// RobotReportCache) and the manual records of the span whole (they change anywhere and
// carry no change mark, and they are few). The result of every refresh equals that of a
// full comparison of the same span: it is built by the same pairing, totals and sort from
// the same records.
//
// Refreshes may come from different threads, one at a time: a refresh waits until the one
// before it has ended.
class LiveComparison {
public:
    struct Refresh {
        std::shared_ptr<const TCompsiteBrokenRecords> result;
        qint64 robotStateRows = 0;  // state rows read by this refresh
    };

    // Compares the span T0 to T1, telling control how far the robot reports are read.
    // Throws the database error that stopped it, or TaskCancelled; the reports read before
    // stay for the next refresh.
    Refresh refresh(db::Connection& erp, db::Connection& robots, WallSeconds T0, WallSeconds T1,
                    TaskControl* control = nullptr);
    // The next refresh reads its span whole.
    void reset();

    // Bytes held between refreshes (benchmarks).
    size_t memoryBytes() const;

private:
    mutable std::mutex m_mutex;
    RobotReportCache m_reports;
};

}  // namespace tessavo::compare
