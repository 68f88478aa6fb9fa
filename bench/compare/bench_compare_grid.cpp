// Filling the comparison page's result grid, as the page does after a comparison
// (setSource, FillCompareResult), into a shown view set up like the page's, then
// scrolling through it page by page.
//   bench_compare_grid [--rows N] [--runs N] [--pages N]
//       200,000 synthetic result rows (robot reports with findings, none paired)
//   bench_compare_grid --from "yyyy-mm-dd hh:nn" --to "yyyy-mm-dd hh:nn" [--runs N] [--pages N]
//       the result of comparing that span in the databases named by TESSAVO_ERPDB_* and
//       TESSAVO_ROBOTDB_* (the month of bench_month_data: about 1.1 million rows)
// Prints "fill grid ...: S s" (median of the runs) and "scroll ...: MS ms per page".
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "compare/broken_comparer.h"
#include "core/error.h"
#include "db/connection.h"
#include "db/connection_settings.h"
#include "ui/compare/compare_page.h"
#include "ui/compare/compare_result_model.h"

using namespace tessavo;
using namespace tessavo::compare;
using namespace tessavo::ui::compare;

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

std::unique_ptr<TCompsiteBrokenRecords> compareInDatabase(const QString& from, const QString& to)
{
    const auto parse = [](const QString& text) {
        const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
        if (!t.isValid())
            throw Error(QStringLiteral("not a time: %1").arg(text));
        return toWall(t);
    };
    const db::ConnectionSettings settings(nullptr, nullptr);
    db::Connection erp(QStringLiteral("newcrm"), 0), robots(QStringLiteral("robots"), 0);
    erp.setLogin(settings.login(db::DbTarget::Erp));
    robots.setLogin(settings.login(db::DbTarget::Robot));
    QElapsedTimer timer;
    timer.start();
    auto result = std::make_unique<TCompsiteBrokenRecords>(erp, robots, parse(from), parse(to));
    std::printf("comparison %s .. %s: %.2f s, %.1f MB held\n", qPrintable(from), qPrintable(to),
                timer.nsecsElapsed() / 1e9, result->memoryBytes() / 1e6);
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 200000, runs = 5, pages = 200;
    QString from, to;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows"))
            rows = args[i + 1].toInt();
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        if (args[i] == QLatin1String("--pages"))
            pages = std::max(1, args[i + 1].toInt());
        if (args[i] == QLatin1String("--from"))
            from = args[i + 1];
        if (args[i] == QLatin1String("--to"))
            to = args[i + 1];
    }
    std::unique_ptr<TCompsiteBrokenRecords> result;
    try {
        if (!from.isEmpty() || !to.isEmpty()) {
            result = compareInDatabase(from, to);
        } else {
            const WallSeconds t0 = toWall(2024, 3, 1, 0, 0, 0);
            result = std::make_unique<TCompsiteBrokenRecords>(
                TManualBrokenRecArray{}, makeReports(rows), t0, t0 + 7 * kSecondsPerDay);
        }
    } catch (const Error& e) {
        std::fprintf(stderr, "bench_compare_grid: %s\n", e.message().toUtf8().constData());
        return 1;
    }

    QTableView view;
    CompareResultModel model;
    ComparePage::setUpResultGrid(view, model);
    view.resize(722, 600);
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
        model.setSource(result.get());
        const int shown = model.applyFilter(all);
        view.repaint();
        QApplication::processEvents();
        fill.push_back(timer.nsecsElapsed() / 1e9);
        if (shown != result->Count())
            std::fprintf(stderr, "shown %d of %d\n", shown, result->Count());
    }
    std::printf("result rows: %d\n", result->Count());
    std::printf("fill grid (model + shown view, median of %d): %.3f s (target <= 0.5 s)\n", runs,
                median(fill));

    // Page-downs as the user presses them: the current row moves a page and the view
    // follows, each step painted before the next.
    view.setFocus();
    QApplication::processEvents();
    std::vector<double> steps;
    QElapsedTimer total;
    total.start();
    for (int p = 0; p < pages; ++p) {
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        view.viewport()->repaint();
        view.verticalHeader()->viewport()->repaint();
        QApplication::processEvents();
        steps.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double totalMs = total.nsecsElapsed() / 1e6;
    std::printf("scroll (%d page-downs to row %d): %.2f ms per page (median %.2f, worst %.2f)\n",
                pages, view.currentIndex().row() + 1, totalMs / pages, median(steps),
                *std::max_element(steps.begin(), steps.end()));

    QElapsedTimer timer;
    timer.start();
    CompareResultModel::Filter some = all;
    some.incPos[3] = false;
    const int shown = model.applyFilter(some);
    view.repaint();
    std::printf("refilter (导丝钩错判 unchecked, %d rows shown): %.3f s\n", shown,
                timer.nsecsElapsed() / 1e9);
    model.setSource(nullptr);
    return 0;
}
