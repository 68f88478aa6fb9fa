// The analysis workbook of a large comparison: 1,100,000 result rows (past one sheet's
// limit), mixed paired and single rows over a month, written to a file.
//   bench_analysis_xlsx [--rows N] [--out FILE]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "compare/analysis_xlsx.h"
#include "compare/broken_comparer.h"

using namespace tessavo;
using namespace tessavo::compare;

namespace {

// The figure is a high-water mark: it never falls when memory is freed, so a later reading can
// only equal or exceed an earlier one. Linux gives it in kilobytes, hence the divisions by 1024
// where it is printed as MB.
long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Reports with findings on distinct spindles over 30 days, a third of them confirmed by
// a record an hour later, and as many records alone.
void makeData(int rows, TManualBrokenRecArray& manual, TRobotBrokenRecArray& robot)
{
    std::mt19937 random(11);
    const WallSeconds start = toWall(2024, 3, 1, 0, 0, 0);
    // Two thirds of the rows come from reports and the rest from records alone: 1,100,000 rows
    // give 733,333 reports and 366,667 such records.
    const int reports = rows * 2 / 3;
    // The three numbers are the digits of i in a mixed base, so different i give different
    // spindles. For i = 9123: 33 + 10 = 43, 101 % 100 = 01, 9123 / 9000 = 001, which makes
    // 43L01S001.
    const auto spindle = [](int i) {
        return QStringLiteral("%1L%2S%3")
            .arg(i % 90 + 10)
            .arg(i / 90 % 100, 2, 10, QLatin1Char('0'))
            .arg(i / 9000, 3, 10, QLatin1Char('0'));
    };
    for (int i = 0; i < reports; ++i) {
        TRobotBrokenRec r;
        r.RobotName = QStringLiteral("巡线车%1").arg(i % 6 + 1);
        r.ReportId = i + 1;
        // Multiplying before dividing keeps the spacing of about 3.5 s between 733,333 reports; a
        // whole-number step worked out first would be cut to 3 s.
        r.ReportTime = start + static_cast<WallSeconds>(i) * 30 * kSecondsPerDay / reports;
        r.SpindleId = spindle(i);
        for (int slot = 0; slot < kSlotCount; ++slot) {
            r.StateOrd[static_cast<size_t>(slot)] = slot + 1;
            r.IsBroken[static_cast<size_t>(slot)] = random() % 4 == 0;
            r.StateText[static_cast<size_t>(slot)] = QStringLiteral("{}");
        }
        // One slot is set whatever the draws gave, so no report is without a finding. The
        // confirming record below marks the same slot.
        r.IsBroken[1] = true;
        if (i % 2 == 0) {
            TManualBrokenRec m;
            m.RecTime = r.ReportTime + 3600;
            m.SpindleId = r.SpindleId;
            m.Pos[1] = QStringLiteral("B");
            manual.push_back(m);
        }
        robot.push_back(r);
    }
    for (int k = 0; k < rows - reports; ++k) {
        TManualBrokenRec m;
        m.RecTime = start + static_cast<WallSeconds>(k) * 7;
        // Numbering goes on after the last report, so these records share no spindle with a report
        // and cannot confirm one.
        m.SpindleId = spindle(reports + k);
        m.Pos[0] = QStringLiteral("A");
        manual.push_back(m);
    }
    // The confirming records and the lone ones were appended as two runs, each in time order;
    // sorting merges them into one.
    std::stable_sort(manual.begin(), manual.end(),
                     [](const auto& a, const auto& b) { return a.RecTime < b.RecTime; });
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rows = 1100000;
    QString out;
    const QStringList args = app.arguments();
    // Stopping one short of the end keeps args[i + 1] valid. An option given last without a value
    // is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows"))
            rows = args[i + 1].toInt();
        if (args[i] == QLatin1String("--out"))
            out = args[i + 1];
    }
    // Lives until main returns and then deletes the default workbook with its folder; a file named
    // by --out stays.
    QTemporaryDir dir;
    if (out.isEmpty())
        out = dir.filePath(QStringLiteral("analysis.xlsx"));

    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<TCompsiteBrokenRecords> result;
    {
        // The input arrays end with this block, so they are not held during the analyses and the
        // writing.
        TManualBrokenRecArray manual;
        TRobotBrokenRecArray robot;
        makeData(rows, manual, robot);
        const WallSeconds t0 = toWall(2024, 3, 1, 0, 0, 0);
        result =
            std::make_unique<TCompsiteBrokenRecords>(manual, robot, t0, t0 + 31 * kSecondsPerDay);
    }
    std::printf("result: %d rows, %.1f s, peak %ld MB\n", result->Count(), timer.elapsed() / 1000.0,
                peakResidentKb() / 1024);

    for (AnalysisGroupBy by : kTableGroupings) {
        timer.restart();
        const Analysis one = analyse(*result, by);
        std::printf("analysis %s: %zu groups, %.2f s\n", qPrintable(groupingTitle(by)),
                    one.groups.size(), timer.elapsed() / 1000.0);
    }
    timer.restart();
    const AnalysisSet analyses = analyseAll(*result);
    std::printf("all four analyses in one pass: %.2f s\n", timer.elapsed() / 1000.0);

    // Taken before writing, so that any rise in the peak printed below belongs to the workbook.
    const long before = peakResidentKb();
    timer.restart();
    writeAnalysisWorkbook(out, *result, analyses);
    std::printf("workbook: %.1f s, %.1f MB, peak %ld MB (was %ld MB before writing)\n",
                timer.elapsed() / 1000.0, QFileInfo(out).size() / 1048576.0,
                peakResidentKb() / 1024, before / 1024);
    return 0;
}
