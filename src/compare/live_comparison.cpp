#include "compare/live_comparison.h"

namespace tessavo::compare {

LiveComparison::Refresh LiveComparison::refresh(db::Connection& erp, db::Connection& robots,
                                                WallSeconds T0, WallSeconds T1,
                                                TaskControl* control)
{
    const std::lock_guard lock(m_mutex);
    Refresh refresh;
    // The robot reports of the span as a full comparison reads them: from 5 hours before
    // its start, so that they can pair with the manual records at its start.
    refresh.robotStateRows = m_reports.update(robots, T0 - kMatchWindowSeconds, T1, control);
    refresh.result = std::make_shared<const TCompsiteBrokenRecords>(erp, m_reports, T0, T1);
    return refresh;
}

void LiveComparison::reset()
{
    const std::lock_guard lock(m_mutex);
    m_reports.clear();
}

size_t LiveComparison::memoryBytes() const
{
    const std::lock_guard lock(m_mutex);
    return sizeof(*this) + m_reports.memoryBytes();
}

}  // namespace tessavo::compare
