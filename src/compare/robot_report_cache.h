#pragma once

#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "compare/broken_comparer.h"

namespace tessavo::db {
class Connection;
}

namespace tessavo::compare {

// The robot's reports of a moving span, folded as a comparison folds them and kept between
// reads, so that a read fetches only what was filed since the previous one.
//
// The robot database is append-only for Tessavo, and its report ids grow in the order the
// reports are filed. A read fetches every report whose id is at least the cut: the lowest
// id of the reports kept whose time lies within kLateSeconds of the previous span's end (or,
// when there are none, the next id after the highest one read). Reports filed up to that
// long after their own time, and states written up to that long after their report, are
// therefore read again whole and replace what an earlier read saw of them.
class RobotReportCache {
public:
    static constexpr WallSeconds kLateSeconds = 600;

    RobotReportCache();
    ~RobotReportCache();
    RobotReportCache(const RobotReportCache&) = delete;
    RobotReportCache& operator=(const RobotReportCache&) = delete;

    // Brings the reports up to the span t0 to t1 (both included): reads what is new, drops
    // what lies before t0. A span that starts earlier than the previous one is read whole.
    // Nothing changes when the read fails (the error propagates) or is cancelled through
    // control (TaskCancelled), which is told the share of the span read. Answers the state
    // rows read.
    qint64 update(db::Connection& robots, WallSeconds t0, WallSeconds t1,
                  TaskControl* control = nullptr);
    // Forgets every report: the next update reads its span whole.
    void clear();

    size_t reportCount() const { return m_reports.size(); }
    // Bytes held (benchmarks).
    size_t memoryBytes() const;

private:
    friend class TCompsiteBrokenRecords;
    class Reader;

    using TextId = quint32;  // index into m_texts; 0 is the empty text
    // One report and spindle, its states folded into the slots (what a comparison reads).
    struct Report {
        qint64 id;
        WallSeconds time;
        TextId robotName;
        TextId spindle;  // reduced to the manual side's form
        std::array<qint32, kSlotCount> stateOrd;
        std::array<TextId, kSlotCount> stateText;
        quint8 broken;  // bit s: slot s is broken
    };
    // Interns texts by their bytes; opaque here.
    class Texts;

    const QString& text(TextId id) const;
    size_t textCount() const;
    void setCut(WallSeconds spanEnd);
    // Re-interns the texts of the reports kept when most texts are no longer used.
    void compactTexts();

    std::unique_ptr<Texts> m_texts;
    std::vector<Report> m_reports;  // in id order
    bool m_read = false;            // a span has been read
    WallSeconds m_t0 = 0;
    qint64 m_cut = 0;    // the next read fetches the ids from here on
    qint64 m_maxId = 0;  // the highest id read
};

}  // namespace tessavo::compare
