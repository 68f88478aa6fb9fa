// Filling the comparison page's result grid: 200,000 result rows into the grid's model
// and a shown view, as the page does after a comparison (FillCompareResult).
//   bench_compare_grid [--rows N] [--runs N]
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <random>

#include "compare/broken_comparer.h"
#include "compare/compare_result_model.h"

using namespace tessavo;
using namespace tessavo::compare;

namespace {

// Robot reports with findings on distinct spindles, none paired: every one is a row.
TRobotBrokenRecArray makeReports(int count)
{
    std::mt19937 random(7);
    TRobotBrokenRecArray reports(static_cast<size_t>(count));
    const WallSeconds start = toWall(2024, 3, 1, 8, 0, 0);
    for (int i = 0; i < count; ++i) {
        TRobotBrokenRec& r = reports[static_cast<size_t>(i)];
        r.RobotName = QStringLiteral("巡线车1");
        r.ReportId = i + 1;
        r.ReportTime = start + i * 3;
        r.SpindleId = QStringLiteral("%1L%2S%3")
                          .arg(i % 90 + 10)
                          .arg(i / 90 % 100, 2, 10, QLatin1Char('0'))
                          .arg(i / 9000, 2, 10, QLatin1Char('0'));
        for (int slot = 0; slot < kSlotCount; ++slot) {
            r.StateOrd[static_cast<size_t>(slot)] = slot + 1;
            r.IsBroken[static_cast<size_t>(slot)] = random() % 4 == 0;
            r.StateText[static_cast<size_t>(slot)] = QStringLiteral("{}");
        }
        r.IsBroken[0] = true;
    }
    return reports;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 200000, runs = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows"))
            rows = args[i + 1].toInt();
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }
    const WallSeconds t0 = toWall(2024, 3, 1, 0, 0, 0);
    const TCompsiteBrokenRecords result({}, makeReports(rows), t0, t0 + 7 * kSecondsPerDay);

    QTableView view;
    CompareResultModel model;
    view.setModel(&model);
    view.setItemDelegate(new CompareStateDelegate(&view));
    view.resize(722, 500);
    view.show();
    QApplication::processEvents();

    CompareResultModel::Filter all;
    all.stateMask = 30;
    all.incPos = {true, true, true, true};
    std::vector<double> fill;
    for (int run = 0; run < runs; ++run) {
        model.setSource(nullptr);
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        model.setSource(&result);
        const int shown = model.applyFilter(all);
        view.repaint();
        QApplication::processEvents();
        fill.push_back(timer.nsecsElapsed() / 1e9);
        if (shown != result.Count())
            std::fprintf(stderr, "shown %d of %d\n", shown, result.Count());
    }
    std::sort(fill.begin(), fill.end());
    std::printf("result rows: %d\n", result.Count());
    std::printf("fill grid (model + shown view, median of %d): %.3f s (target < 0.5 s)\n", runs,
                fill[fill.size() / 2]);

    QElapsedTimer timer;
    timer.start();
    CompareResultModel::Filter some = all;
    some.incPos[3] = false;
    const int shown = model.applyFilter(some);
    view.repaint();
    std::printf("refilter (导丝钩错判 unchecked, %d rows shown): %.3f s\n", shown,
                timer.nsecsElapsed() / 1e9);
    return 0;
}
