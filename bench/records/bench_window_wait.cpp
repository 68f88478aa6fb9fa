// The window's thread while the production server is stopped (kill -STOP of mariadbd:
// its connections stay open and nothing comes back), in the main window against the
// server named by TESSAVO_ERPDB_* whose pid file is $TESSAVO_TEST_MARIADB_DIR/mysqld.pid.
//
//   bench_window_wait [--stop-seconds N]     (N: 30 unless given)
//
// Three phases: a new row is stored, the list is refreshed, 查询模式 reads its span; in each
// the server is stopped as the operation starts and continued N seconds later by a timer
// of the window's own thread. Reports the longest gap between the ticks of a 10 ms timer on
// the window's thread during each phase (goal: under 100 ms). Then a copy of itself stores
// a row into the stopped server and is closed (关闭程序): reports the time from the close to
// the end of that process (goal: under 2 s).

#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/main_window.h"
#include "core/app_config.h"
#include "core/error.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "records/broken_rec_model.h"
#include "ui/prompter.h"
#include "ui/records/records_page.h"
#include "ui/window_wait.h"
#include "ui_records_page.h"

using namespace tessavo;

namespace {

// Answers every box: errors are counted, closing while waiting closes.
class BenchPrompter : public ui::Prompter {
public:
    void error(QWidget*, const QString& text) override
    {
        ++errors;
        std::fprintf(stderr, "error box: %s\n", text.toUtf8().constData());
    }
    void information(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return true; }
    bool closeWhileWaiting(QWidget*, const QString&) override { return true; }
    bool unhandledError(QWidget*, const QString&) override { return true; }
    int errors = 0;
};

pid_t serverPid()
{
    QFile file(QDir(qEnvironmentVariable("TESSAVO_TEST_MARIADB_DIR")).filePath("mysqld.pid"));
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("no pid file in TESSAVO_TEST_MARIADB_DIR"));
    return static_cast<pid_t>(file.readAll().trimmed().toLong());
}

// The longest gap between the ticks of a 10 ms timer while work runs.
qint64 longestGapDuring(const std::function<void()>& work)
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 longest = 0;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (clock.isValid())
            longest = std::max(longest, clock.restart());
        else
            clock.start();
    });
    timer.start();
    clock.start();
    work();
    longest = std::max(longest, clock.elapsed());
    return longest;
}

struct Window {
    QTemporaryDir dir;
    db::TfmDM dm;
    TAppConfig config{dir.filePath(QStringLiteral("Tessavo.cfg")), false};
    db::ConnectionSettings settings{&config, nullptr};
    std::unique_ptr<TfmMain> main;
    ui::records::RecordsPage* page = nullptr;

    Window()
    {
        const db::ServerLogin login = settings.login(db::DbTarget::Erp);
        if (login.host.isEmpty())
            throw Error(QStringLiteral("TESSAVO_ERPDB_HOST etc. are not set"));
        dm.ErpDB().setLogin(login);
        dm.RobotDB().setLogin(settings.login(db::DbTarget::Robot));
        main = std::make_unique<TfmMain>(dm, config, settings, QStringLiteral("bench"));
        page = main->findChild<ui::records::RecordsPage*>();
        page->setUnsavedRowFile(dir.filePath(QStringLiteral("unsaved-row.json")));
        bool prepared = false;
        QObject::connect(main.get(), &TfmMain::prepared, [&prepared] { prepared = true; });
        main->show();
        main->activateWindow();
        QElapsedTimer clock;
        clock.start();
        while (!prepared && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!prepared)
            throw Error(QStringLiteral("the window was not prepared"));
    }
    records::BrokenRecModel& model() { return page->qryBrokenRec(); }
    void typeNewRow()
    {
        records::BrokenRecord initial;
        initial.setTime(toWall(QDate::currentDate().addDays(-1), QTime(8, 30)));
        initial.setValue(records::Field::Machine, QStringLiteral("BW1"));
        const int row = model().append(initial);
        model().setFieldText(row, records::Field::Spindle, QStringLiteral("l1s1"));
        model().setFieldText(row, records::Field::Pos1, QStringLiteral("A"));
        model().setFieldText(row, records::Field::Remark, QStringLiteral("bench_window_wait"));
    }
};

// Stops the server now and continues it after seconds, by a timer of this thread.
void stopServerFor(pid_t pid, int seconds)
{
    ::kill(pid, SIGSTOP);
    QTimer::singleShot(seconds * 1000, [pid] { ::kill(pid, SIGCONT); });
}

int closingCopy()
{
    Window window;
    window.typeNewRow();
    QTimer::singleShot(1000, [&window] {
        std::printf("closing %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
        window.main->close();
    });
    ::kill(serverPid(), SIGSTOP);
    window.page->dbnBrokenRecClick(ui::records::BrokenRecNavigator::Post);
    return 3;  // not reached: the close ends the process
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    auto* prompter = new BenchPrompter;
    ui::setPrompter(std::unique_ptr<ui::Prompter>(prompter));
    int stopSeconds = 30;
    const QStringList args = app.arguments();
    try {
        if (args.contains(QStringLiteral("--closing-copy")))
            return closingCopy();
        if (const qsizetype i = args.indexOf(QStringLiteral("--stop-seconds")); i > 0)
            stopSeconds = args.value(i + 1).toInt();
        if (stopSeconds <= 0) {
            std::fprintf(stderr, "usage: bench_window_wait [--stop-seconds N]\n");
            return 2;
        }
        const pid_t pid = serverPid();
        {
            // The machine of the rows typed here.
            db::TfmDM dm;
            dm.ErpDB().setLogin(db::ConnectionSettings(nullptr, nullptr).login(db::DbTarget::Erp));
            dm.ErpDB().executeDirect(
                QStringLiteral("INSERT IGNORE INTO ct_machine(`number`) VALUES ('BW1')"));
        }
        Window window;
        std::printf("server stopped for %d s in each phase\n", stopSeconds);
        std::fflush(stdout);
        struct Phase {
            const char* name;
            std::function<void()> work;
        };
        const Phase phases[] = {
            {"store a new row",
             [&] {
                 window.typeNewRow();
                 window.page->dbnBrokenRecClick(ui::records::BrokenRecNavigator::Post);
             }},
            {"refresh the list",
             [&] { window.page->dbnBrokenRecClick(ui::records::BrokenRecNavigator::Refresh); }},
            {"查询模式 read",
             [&] {
                 window.page->form().rbQueryMode->setChecked(true);
                 window.page->ModeChange();
             }},
        };
        bool met = true;
        for (const Phase& phase : phases) {
            QElapsedTimer clock;
            clock.start();
            const int errorsBefore = prompter->errors;
            const qint64 gap = longestGapDuring([&] {
                stopServerFor(pid, stopSeconds);
                phase.work();
            });
            // The server is continued by the timer even when the operation ended first.
            while (clock.elapsed() < stopSeconds * 1000 + 200)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            met = met && gap < 100;
            std::printf("%-18s longest tick gap %4lld ms, operation %.1f s%s\n", phase.name,
                        static_cast<long long>(gap), clock.elapsed() / 1000.0,
                        prompter->errors > errorsBefore ? " (ended with an error box)" : "");
            std::fflush(stdout);
        }
        window.dm.ErpDB().executeDirect(
            QStringLiteral("DELETE FROM yt_broken_rec WHERE remark='bench_window_wait'"));

        QProcess copy;
        copy.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--closing-copy")});
        if (!copy.waitForReadyRead(60000))
            throw Error(QStringLiteral("the closing copy said nothing"));
        const qint64 closedAt =
            QString::fromLatin1(copy.readLine()).split(' ').value(1).toLongLong();
        copy.waitForFinished(30000);
        const qint64 endedAt = QDateTime::currentMSecsSinceEpoch();
        ::kill(pid, SIGCONT);
        const qint64 closeMs = endedAt - closedAt;
        std::printf("close to process end: %lld ms (exit code %d)\n",
                    static_cast<long long>(closeMs), copy.exitCode());
        met = met && closeMs < 2000 && copy.exitStatus() == QProcess::NormalExit;
        std::printf("%s\n", met ? "goals met" : "goals MISSED");
        return 0;
    } catch (const std::exception& e) {
        ::kill(serverPid(), SIGCONT);
        std::fprintf(stderr, "bench_window_wait: %s\n", errorMessage(e).toUtf8().constData());
        return 1;
    }
}
