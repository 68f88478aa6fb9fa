// Query mode of the records page over a large span:
//   (a) opening: the statement, fetching every row into the table model,
//   (b) the whole page: query click to rows shown in the grid,
//   (c) scrolling the grid from top to bottom, counting statements sent meanwhile,
//   (d) the memory that the listed rows take.
// The rows (100,000 by default, in the year 2030 so that other data is left alone) are
// added to the server named by TESSAVO_ERPDB_* and removed at the end.
// Usage: bench_records [--rows N] [--keep]

#include <QApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstdio>

#include "core/app_config.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "records/broken_rec_model.h"
#include "ui/records/broken_rec_grid.h"
#include "ui/records/records_page.h"
#include "ui_records_page.h"

using namespace tessavo;
using namespace tessavo::records;
using namespace tessavo::ui::records;

namespace {

db::ServerLogin envLogin()
{
    // The TESSAVO_ERPDB_* variables, as the program reads them.
    return db::ConnectionSettings(nullptr, nullptr).login(db::DbTarget::Erp);
}

// Resident memory of this process in MiB.
double residentMiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * 4096.0 / (1024 * 1024) : 0;
}

const QDateTime kT0(QDate(2030, 1, 1), QTime(0, 0));
const QDateTime kT1(QDate(2031, 1, 1), QTime(0, 0));

void exec(db::Connection& c, const QString& sql)
{
    c.executeDirect(sql);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 100000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--rows" && i + 1 < argc)
            rows = QByteArray(argv[++i]).toInt();
        else if (a == "--keep")
            keep = true;
    }
    if (qEnvironmentVariableIsEmpty("TESSAVO_ERPDB_HOST")) {
        std::fprintf(stderr, "TESSAVO_ERPDB_* not set\n");
        return 2;
    }

    db::TfmDM dm;
    dm.ErpDB().setLogin(envLogin());
    db::Connection admin(QStringLiteral("newcrm"), 0);
    admin.setLogin(envLogin());
    const QString span = QStringLiteral("rec_time >= '2030-01-01' AND rec_time < '2031-01-01'");
    exec(admin, QStringLiteral("DELETE FROM yt_broken_rec WHERE ") + span);
    QElapsedTimer timer;
    timer.start();
    // One row every 5 minutes, ten machines, 96 spindles, a code on every seventh row.
    exec(admin,
         QStringLiteral(
             "INSERT INTO yt_broken_rec (rec_time, machine_num, spindle_num, pos1, pos3, remark) "
             "SELECT '2030-01-01 00:00:00' + INTERVAL (seq * 5) MINUTE, CONCAT('M', seq MOD 10), "
             "CONCAT(IF(seq MOD 2, 'L', 'R'), LPAD(seq MOD 12 + 1, 2, '0'), 'S', "
             "LPAD(seq MOD 8 + 1, 2, '0')), IF(seq MOD 7 = 0, 'A', ''), IF(seq MOD 11 = 0, 'B', "
             "''), "
             "IF(seq MOD 50 = 0, '断头后补', '') FROM seq_0_to_%1")
             .arg(rows - 1));
    std::printf("rows: %d (generated in %.1f s)\n", rows, timer.elapsed() / 1000.0);

    // (a) the table model alone.
    {
        const double before = residentMiB();
        BrokenRecModel model(dm);
        model.setReadOnly(true);
        for (int run = 0; run < 3; ++run) {
            timer.restart();
            model.openSpan(toWall(kT0), toWall(kT1));
            std::printf("(a) model open, run %d: %lld ms, %d rows\n", run + 1,
                        static_cast<long long>(timer.elapsed()), model.recordCount());
        }
        std::printf("(d) memory of the listed rows: %.1f MiB (resident %.1f -> %.1f MiB)\n",
                    residentMiB() - before, before, residentMiB());
    }

    // (b) the page: query click to rows shown.
    QTemporaryDir dir;
    TAppConfig config(dir.filePath(QStringLiteral("bench.cfg")), false);
    QProgressBar pb;
    RecordsPage page(dm, config, pb);
    page.resize(1074, 500);
    page.show();
    page.prepare(QDateTime::currentDateTime());
    page.form().dtpQryT0->setDateTime(kT0);
    page.form().dtpQryT1->setDateTime(kT1);
    timer.restart();
    page.form().rbQueryMode->setChecked(true);
    QApplication::processEvents();
    page.grid().viewport()->repaint();
    std::printf("(b) page query to rows shown: %lld ms, %d rows\n",
                static_cast<long long>(timer.elapsed()), page.qryBrokenRec().recordCount());

    // (c) scrolling: every page of the grid painted once, no statement sent.
    int statements = 0;
    dm.ErpDB().setLogHook([&](db::Connection&, db::LogEvent kind, const QString&) {
        if (kind == db::LogEvent::Execute)
            ++statements;
    });
    BrokenRecGrid& grid = page.grid();
    QScrollBar* bar = grid.verticalScrollBar();
    timer.restart();
    int pages = 0;
    for (int v = bar->minimum(); v <= bar->maximum(); v += std::max(1, bar->pageStep())) {
        bar->setValue(v);
        grid.viewport()->repaint();
        ++pages;
    }
    const qint64 scrollMs = timer.elapsed();
    std::printf("(c) scrolled %d pages in %lld ms (%.2f ms a page), statements sent: %d\n", pages,
                static_cast<long long>(scrollMs), pages ? double(scrollMs) / pages : 0.0,
                statements);

    if (!keep)
        exec(admin, QStringLiteral("DELETE FROM yt_broken_rec WHERE ") + span);
    return 0;
}
