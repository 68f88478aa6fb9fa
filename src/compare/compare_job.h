#pragma once

#include <memory>

#include "compare/broken_comparer.h"
#include "db/connection.h"

namespace tessavo {
class TaskControl;
}

namespace tessavo::compare {

class LiveComparison;

// One comparison run, the work of a background task: it reads both databases over
// connections of its own, so that the window keeps answering for the tens of seconds a
// month takes, and the keep-alive and the photo query never wait for it. Cancelling its
// task ends every wait of its connections at once.
class CompareJob {
public:
    struct Logins {
        db::ServerLogin erp;
        db::ServerLogin robots;
    };
    using Result = std::shared_ptr<const TCompsiteBrokenRecords>;
    // Time-outs of the run's connections. A read waits for the server's sort of a whole
    // month (tens of seconds on a loaded server) before the first row comes, so it gets
    // minutes; a cancel ends every wait at once in any case.
    static constexpr unsigned kConnectTimeoutSeconds = 15;
    static constexpr unsigned kReadTimeoutSeconds = 300;
    static constexpr unsigned kWriteTimeoutSeconds = 60;

    // With live, a refresh of that live comparison: only what is new is read.
    CompareJob(const Logins& logins, WallSeconds T0, WallSeconds T1,
               std::shared_ptr<LiveComparison> live = nullptr);

    // Runs the comparison on the calling thread. Progress: the share of the span read
    // (robot rows come in report order) and the robot state rows read. Throws the
    // database's error, or TaskCancelled.
    Result operator()(TaskControl& control) const;

private:
    Logins m_logins;
    WallSeconds m_t0, m_t1;
    std::shared_ptr<LiveComparison> m_live;
};

}  // namespace tessavo::compare
