// The live comparison over the month of a large mill (bench_month_data): an 8-hour span
// refreshed every simulated minute for 12 simulated hours, from 2024-03-10 06:00, while
// the mill goes on. Each refresh is followed by a full comparison of the same span in
// the same process, and the two results must be equal row for row and total for total
// (the benchmark fails at the first difference).
//
//   bench_live_compare [--hours H] [--csv FILE]
//
// What the mill does each simulated minute, besides the month's own reports coming due:
// the robot files one report with two of its states and writes the rest a minute later;
// every 7th minute it files one whose time lies 6 minutes back; the inspectors add one
// or two records (some within 5 hours of a report of the same spindle, so that pairings
// change), correct one every 3rd minute and delete one every 5th. What the benchmark
// writes is marked (reports from id 100,000,000 on, records with the remark "live-bench")
// and removed at its start and end: the month stays as generated.
//
// Per refresh: the robot state rows read and the wall time of the refresh and of the full
// comparison; at the end their ratios (goals: rows <= 0.1, time <= 0.2 of the full
// comparison) and the live comparison's memory after the first and the last refresh
// (goal: within 10%), with the process's peak RSS.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_db.h"
#include "compare/broken_comparer.h"
#include "compare/live_comparison.h"
#include "core/background_task.h"
#include "core/error.h"
#include "core/wall_time.h"
#include "db/connection.h"
#include "db/connection_settings.h"

using namespace tessavo;
using namespace tessavo::compare;

namespace {

const WallSeconds kStart = toWall(2024, 3, 10, 6, 0, 0);
constexpr WallSeconds kSpan = 8 * 3600;
constexpr qint64 kFirstBenchReport = 100'000'000;
const QString kRemark = QStringLiteral("live-bench");

// Everything a result shows of a row, in one line.
std::string rowText(const TCompsiteBrokenRecords& r, int i)
{
    std::string s = r.rowSpindleId(i).toStdString();
    s += ' ' + std::to_string(r.rowReportId(i)) + ' ' + std::to_string(r.rowReportTime(i)) + ' ' +
         std::to_string(r.rowRecTime(i)) + ' ' + r.rowRobotName(i).toStdString();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        s += '|' + r.rowStateText(i, slot).toStdString() + ',' +
             std::to_string(r.rowStateOrd(i, slot)) + ',' +
             r.rowRobotStateText(i, slot).toStdString() + ',' +
             (r.rowManualMarks(i, slot) ? "m" : "-");
    }
    return s;
}

// Answers the first difference, empty when the results are equal.
std::string difference(const TCompsiteBrokenRecords& live, const TCompsiteBrokenRecords& full)
{
    const auto totals = [](const TCompsiteBrokenRecords& r) {
        return std::to_string(r.Count()) + ' ' + std::to_string(r.ManualBrokenTotal) + ' ' +
               std::to_string(r.OmissionTotal) + ' ' + std::to_string(r.RobotBrokenTotal) + ' ' +
               std::to_string(r.MisjudgeTotal);
    };
    if (totals(live) != totals(full))
        return "totals (rows, manual, omission, robot, misjudge): live " + totals(live) +
               ", full " + totals(full);
    for (int i = 0; i < live.Count(); ++i) {
        const std::string a = rowText(live, i), b = rowText(full, i);
        if (a != b)
            return "row " + std::to_string(i) + ": live " + a + "\n   full " + b;
    }
    return {};
}

long peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// What the mill does while the benchmark runs.
class Mill {
public:
    Mill(db::Connection& erp, db::Connection& robots) : m_erp(erp), m_robots(robots) {}

    void cleanUp()
    {
        m_robots.executeDirect(
            QStringLiteral("DELETE FROM robot_report_states WHERE report_id >= %1")
                .arg(kFirstBenchReport));
        m_robots.executeDirect(QStringLiteral("DELETE FROM robot_report WHERE report_id >= %1")
                                   .arg(kFirstBenchReport));
        m_erp.executeDirect(
            QStringLiteral("DELETE FROM yt_broken_rec WHERE remark = '%1'").arg(kRemark));
    }

    void minute(int minute, WallSeconds now)
    {
        // The rest of the states of the previous minute's report.
        if (m_pendingReport)
            writeStates(m_pendingReport, 3, 6);
        const qint64 id = m_nextId++;
        const WallSeconds reportTime = now - (minute % 7 == 0 ? 360 : m_random() % 60);
        const QString spindle = QStringLiteral("BF%1L0%2-S0%3")
                                    .arg(1 + m_random() % 96, 2, 10, QLatin1Char('0'))
                                    .arg(1 + m_random() % 9)
                                    .arg(1 + m_random() % 8);
        m_robots.executeDirect(
            QStringLiteral("INSERT INTO robot_report(report_id, robot_id, report_time, spindle_id) "
                           "VALUES (%1, %2, '%3', '%4')")
                .arg(id)
                .arg(1 + m_random() % 3)
                .arg(formatWallSeconds(reportTime), spindle));
        writeStates(id, 1, 2);
        m_pendingReport = id;
        m_spindles.push_back(spindle);

        // Inspectors' records: one or two, the first on a spindle the robot reported on.
        const int records = 1 + static_cast<int>(m_random() % 2);
        for (int k = 0; k < records; ++k) {
            const QString robotSpindle =
                k == 0 ? m_spindles[m_random() % m_spindles.size()] : spindle;
            const QString machine = robotSpindle.mid(2, 2);
            const QString number = robotSpindle.mid(4, 3) + robotSpindle.mid(8);
            const WallSeconds recTime = now - static_cast<WallSeconds>(m_random() % 1800);
            QStringList pos = {"''", "''", "''", "''"};
            pos[static_cast<int>(m_random() % 4)] = QStringLiteral("'A'");
            m_erp.executeDirect(
                QStringLiteral(
                    "INSERT INTO yt_broken_rec(rec_time, machine_num, spindle_num, pos1, "
                    "pos2, pos3, pos4, posx, remark) VALUES ('%1', '%2', '%3', %4, "
                    "'', '%5')")
                    .arg(formatWallSeconds(recTime), machine, number, pos.join(','), kRemark));
            m_records.push_back(
                bench::scalar(m_erp, QStringLiteral("SELECT LAST_INSERT_ID()")).toLongLong());
        }
        // Corrections and deletions of records of the last half hour or so.
        if (minute % 3 == 0)
            m_erp.executeDirect(
                QStringLiteral("UPDATE yt_broken_rec SET pos1 = IF(pos1 = '', 'B', ''), pos2 = 'C' "
                               "WHERE rec_id = %1")
                    .arg(m_records[recent()]));
        if (minute % 5 == 0) {
            const size_t k = recent();
            m_erp.executeDirect(
                QStringLiteral("DELETE FROM yt_broken_rec WHERE rec_id = %1").arg(m_records[k]));
            m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(k));
        }
        if (m_records.size() > 300)
            m_records.erase(m_records.begin(), m_records.begin() + 100);
        if (m_spindles.size() > 300)
            m_spindles.erase(m_spindles.begin(), m_spindles.begin() + 100);
    }

private:
    // One of the last 40 records written.
    size_t recent()
    {
        const size_t n = std::min<size_t>(40, m_records.size());
        return m_records.size() - 1 - m_random() % n;
    }

    void writeStates(qint64 id, int fromOrd, int toOrd)
    {
        static const char* const groups[] = {"兔子头", "皮压辊", "铝筒管",
                                             "导丝钩", "防圈器", "纱卷"};
        QStringList values;
        for (int ord = fromOrd; ord <= toOrd; ++ord) {
            const bool broken = ord <= 4 && m_random() % 3 == 0;
            values << QStringLiteral("(%1, %2, '%3', '%4', %5)")
                          .arg(id)
                          .arg(ord)
                          .arg(QString::fromUtf8(groups[ord - 1]),
                               broken ? QStringLiteral("断线{101}") : QStringLiteral("{}"))
                          .arg(broken ? 1 : 0);
        }
        m_robots.executeDirect(QStringLiteral("INSERT INTO robot_report_states(report_id, `ord`, "
                                              "state_group, state_text, is_broken) VALUES ") +
                               values.join(','));
    }

    db::Connection& m_erp;
    db::Connection& m_robots;
    std::mt19937_64 m_random{20240310};
    qint64 m_nextId = kFirstBenchReport;
    qint64 m_pendingReport = 0;
    std::vector<QString> m_spindles;
    std::vector<qint64> m_records;  // the ids of the records written, oldest first
};

struct Figures {
    qint64 liveRows = 0, fullRows = 0;
    double liveMs = 0, fullMs = 0;
};

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int hours = 12;
    QString csvPath;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--hours") && i + 1 < args.size()) {
            hours = args[++i].toInt();
        } else if (args[i] == QStringLiteral("--csv") && i + 1 < args.size()) {
            csvPath = args[++i];
        } else {
            std::fprintf(stderr, "usage: bench_live_compare [--hours H] [--csv FILE]\n");
            return 2;
        }
    }
    if (hours <= 0) {
        std::fprintf(stderr, "bench_live_compare: --hours needs a positive number\n");
        return 2;
    }
    try {
        db::Connection erp(QStringLiteral("newcrm"), 0), robots(QStringLiteral("robots"), 0);
        bench::setBenchLogins(erp, robots);
        db::Connection millErp(QStringLiteral("newcrm"), 0),
            millRobots(QStringLiteral("robots"), 0);
        bench::setBenchLogins(millErp, millRobots);
        if (bench::scalar(robots, QStringLiteral("SELECT COUNT(*) FROM robot_report")).toInt() <
            1'000'000)
            throw Error(QStringLiteral("the month is not loaded: run bench_month_data first"));

        Mill mill(millErp, millRobots);
        mill.cleanUp();
        QFile csv(csvPath);
        if (!csvPath.isEmpty()) {
            if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw Error(QStringLiteral("cannot write %1").arg(csvPath));
            csv.write("refresh,now,live_rows,full_rows,live_ms,full_ms,result_rows,live_bytes\n");
        }

        LiveComparison live;
        std::vector<Figures> figures;
        size_t firstBytes = 0, lastBytes = 0;
        const int refreshes = hours * 60;
        std::printf("%d refreshes of the 8 hours up to now, from %s\n", refreshes,
                    qPrintable(formatWallMinutes(kStart)));
        for (int n = 0; n < refreshes; ++n) {
            const WallSeconds now = kStart + WallSeconds{60} * n;
            if (n > 0)
                mill.minute(n, now);
            Figures f;
            QElapsedTimer timer;
            timer.start();
            const LiveComparison::Refresh refreshed = live.refresh(erp, robots, now - kSpan, now);
            f.liveMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            f.liveRows = refreshed.robotStateRows;

            // Counts the state rows the full comparison reads.
            TaskControl count;
            timer.restart();
            const TCompsiteBrokenRecords full(erp, robots, now - kSpan, now, &count);
            f.fullMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            f.fullRows = count.progress().count;

            const std::string diff = difference(*refreshed.result, full);
            if (!diff.empty()) {
                std::fprintf(stderr, "refresh %d at %s differs from the full comparison: %s\n", n,
                             qPrintable(formatWallSeconds(now)), diff.c_str());
                mill.cleanUp();
                return 1;
            }
            const size_t bytes = live.memoryBytes() + refreshed.result->memoryBytes();
            (n == 0 ? firstBytes : lastBytes) = bytes;
            if (n > 0)
                figures.push_back(f);
            if (csv.isOpen())
                csv.write(QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8\n")
                              .arg(n)
                              .arg(formatWallMinutes(now))
                              .arg(f.liveRows)
                              .arg(f.fullRows)
                              .arg(f.liveMs, 0, 'f', 2)
                              .arg(f.fullMs, 0, 'f', 2)
                              .arg(full.Count())
                              .arg(bytes)
                              .toUtf8());
            if (n % 60 == 0 || n + 1 == refreshes)
                std::printf("  %s: %lld of %lld state rows, %.1f of %.1f ms, %d rows, equal\n",
                            qPrintable(formatWallMinutes(now)), static_cast<long long>(f.liveRows),
                            static_cast<long long>(f.fullRows), f.liveMs, f.fullMs, full.Count());
            std::fflush(stdout);
        }
        mill.cleanUp();

        // The refreshes after the first, which reads its span whole.
        double rowRatioMax = 0, rowRatioSum = 0, timeRatioMax = 0, timeRatioSum = 0;
        for (const Figures& f : figures) {
            const double rows = f.fullRows ? double(f.liveRows) / double(f.fullRows) : 0;
            const double time = f.fullMs > 0 ? f.liveMs / f.fullMs : 0;
            rowRatioMax = std::max(rowRatioMax, rows);
            timeRatioMax = std::max(timeRatioMax, time);
            rowRatioSum += rows;
            timeRatioSum += time;
        }
        const double count = std::max<double>(1, static_cast<double>(figures.size()));
        const double growth =
            firstBytes ? (double(lastBytes) - double(firstBytes)) / double(firstBytes) : 0;
        const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
        std::printf(
            "== results over %zu refreshes after the first, each equal to the full "
            "comparison\n",
            figures.size());
        std::printf("state rows read, live / full:  mean %.4f, max %.4f  (goal <= 0.1: %s)\n",
                    rowRatioSum / count, rowRatioMax, verdict(rowRatioMax <= 0.1));
        std::printf("wall time, live / full:        mean %.4f, max %.4f  (goal <= 0.2: %s)\n",
                    timeRatioSum / count, timeRatioMax, verdict(timeRatioMax <= 0.2));
        std::printf("live memory after refresh 1:   %.2f MiB\n", firstBytes / 1048576.0);
        std::printf("live memory after refresh %d: %.2f MiB (%+.1f%%; goal within 10%%: %s)\n",
                    refreshes, lastBytes / 1048576.0, growth * 100,
                    verdict(growth <= 0.1 && growth >= -0.1));
        std::printf("peak RSS of the process:       %.1f MiB\n", peakRssKiB() / 1024.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_live_compare: %s\n", errorMessage(e).toUtf8().constData());
        return 1;
    }
}
