// Speed and memory of the comparison on a large data set:
//   (a) fetching the rows of the two statements and nothing else,
//   (b) the whole comparison (same span, same run),
//   (c) the indexed pairing against the plain nested scan on the same records,
//   (d) the peak memory of tessavo-compare over the span.
// The data (200,000 reports with 5 states each, 20,000 manual records) is generated
// once into the server named by TESSAVO_ERPDB_* and reused while it is complete.
// Usage: bench_compare [--regenerate] [--runs N]

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <random>

#include "bench_db.h"
#include "compare/broken_comparer.h"
#include "compare/broken_matcher.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "db/query.h"

using namespace tessavo;
using namespace tessavo::compare;

namespace {

constexpr int kReports = 200'000;
constexpr int kStatesPerReport = 5;
constexpr int kManualRecords = 20'000;
// Stored as a code in ct_config to mark a finished data set. A changed mark makes data generated
// under the old one count as absent.
constexpr char kDataMark[] = "bench_compare_data_v1";

// The compared span is seven days. The generated data reaches one match window before it for
// reports and one after it for manual records.
const WallSeconds kT0 = toWall(2024, 3, 1, 0, 0, 0);
const WallSeconds kT1 = toWall(2024, 3, 8, 0, 0, 0);

db::ServerLogin envLogin()
{
    // The TESSAVO_ERPDB_* variables, as the program reads them.
    return db::ConnectionSettings(nullptr, nullptr).login(db::DbTarget::Erp);
}

QString wallText(WallSeconds s)
{
    return formatWallSeconds(s);
}

// Demands exact row counts as well as the mark, so tables changed in size since generation are
// built anew. A missing mark makes scalar return an empty string, which is not "1".
bool dataPresent(db::Connection& erp, db::Connection& robots)
{
    return bench::scalar(robots, QStringLiteral("SELECT COUNT(*) FROM robot_report")).toInt() ==
               kReports &&
           bench::scalar(robots, QStringLiteral("SELECT COUNT(*) FROM robot_report_states"))
                   .toInt() == kReports * kStatesPerReport &&
           bench::scalar(erp, QStringLiteral("SELECT COUNT(*) FROM yt_broken_rec")).toInt() ==
               kManualRecords &&
           bench::scalar(erp, QStringLiteral("SELECT `value` FROM ct_config WHERE `code`='%1'")
                                  .arg(QLatin1String(kDataMark))) == QLatin1String("1");
}

// Empties the tables, builds the rows in memory as tab-separated text, then bulk-loads them.
// Reports come first, because most manual records are derived from the findings collected while
// writing them.
void generate(db::Connection& erp, db::Connection& robots)
{
    // Asked for first because it throws when the folder is not set; at this point no table has
    // been emptied yet.
    const QString dir = bench::serverFilesDir();
    std::printf("generating data ...\n");
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    // The fixed seed repeats the same sequence of draws. Adding, removing or moving a draw changes
    // the data that follows it, and the mark should then change too.
    std::mt19937 rng(2024);
    // Both ends are included, so uniform(0, 49) == 0 holds about once in 50 draws.
    const auto uniform = [&rng](qint64 lo, qint64 hi) {  // [lo, hi]
        return lo + static_cast<qint64>(rng() % static_cast<quint64>(hi - lo + 1));
    };

    robots.executeDirect(QStringLiteral("TRUNCATE TABLE robot_report_states"));
    robots.executeDirect(QStringLiteral("TRUNCATE TABLE robot_report"));
    robots.executeDirect(QStringLiteral("DELETE FROM robot"));
    robots.executeDirect(
        QStringLiteral("INSERT INTO robot(robot_id, robot_name) VALUES "
                       "(1,'巡线车1'),(2,'巡线车2'),(3,'巡线车3')"));
    erp.executeDirect(QStringLiteral("TRUNCATE TABLE yt_broken_rec"));
    erp.executeDirect(
        QStringLiteral("DELETE FROM ct_config WHERE `code`='%1'").arg(QLatin1String(kDataMark)));

    // 40 machines x 2 sides x 12 sections x S/X x 10 spindles.
    struct Spindle {
        // The ranges allow 19,200 spindles, so 200,000 reports come back to the same spindle about
        // ten times on average.
        int machine, section, spindle;
        char side, row;
    };
    // Braces evaluate their members from left to right, which fixes the order of the five draws.
    const auto randomSpindle = [&] {
        return Spindle{static_cast<int>(uniform(1, 40)), static_cast<int>(uniform(1, 12)),
                       static_cast<int>(uniform(1, 10)), uniform(0, 1) ? 'L' : 'R',
                       uniform(0, 1) ? 'S' : 'X'};
    };

    // Reports in time order over the robot span.
    std::vector<WallSeconds> times(kReports);
    // Reports start one match window before the span, the same range that fetchOnly and
    // loadRobotRecs ask for, since a record inside the span may belong to a report made before it.
    for (auto& t : times)
        t = uniform(kT0 - kMatchWindowSeconds, kT1);
    // Ids are handed out by index below, so after sorting they rise with the report time.
    std::sort(times.begin(), times.end());
    struct Finding {
        WallSeconds time;
        Spindle spindle;
        // Holds the first four states only, matching pos1 to pos4 of a manual record. The fifth
        // state has no place here.
        std::array<bool, 4> broken;
    };
    std::vector<Finding> findings;
    QByteArray reports, states;
    reports.reserve(kReports * 40);
    states.reserve(kReports * kStatesPerReport * 40);
    // The two arrays run in parallel: index k gives the group and the finding code of state k + 1.
    static const char* groups[] = {"兔子头", "皮压辊", "铝筒管", "导丝钩", "防圈器"};
    static const char* codes[] = {"{501}", "{401}", "{201}", "{101;104}", "{301}"};
    for (int i = 0; i < kReports; ++i) {
        const Spindle s = randomSpindle();
        // Machine 7, side L, section 3, row S, spindle 5 gives BF07L03-S05. The fields stand in
        // the order of the column list passed to loadTabFile.
        reports += QByteArray::number(i + 1) + '\t' + QByteArray::number(uniform(1, 3)) + '\t' +
                   wallText(times[static_cast<size_t>(i)]).toLatin1() + '\t' +
                   QStringLiteral("BF%1%2%3-%4%5")
                       .arg(s.machine, 2, 10, QLatin1Char('0'))
                       .arg(QLatin1Char(s.side))
                       .arg(s.section, 2, 10, QLatin1Char('0'))
                       .arg(QLatin1Char(s.row))
                       .arg(s.spindle, 2, 10, QLatin1Char('0'))
                       .toLatin1() +
                   '\n';
        const bool noYarn = uniform(0, 199) == 0;
        std::array<bool, 4> broken{};
        // Each of five states is broken once in 50 and yarn is missing once in 200, so about one
        // report in ten, some 20,000, ends up with a finding.
        bool any = noYarn;
        for (int k = 0; k < kStatesPerReport; ++k) {
            const bool b = uniform(0, 49) == 0;
            any |= b;
            if (k < 4)
                broken[static_cast<size_t>(k)] = b;
            QByteArray group = groups[k];
            QByteArray text = b ? QByteArray("断线") + codes[k] : QByteArray("正常{}");
            // Replaces the group and text of the fifth state but leaves its is_broken flag as
            // drawn, so a row without yarn usually carries 0.
            if (k == 4 && noYarn) {
                group = "纱卷";
                text = "没有纱卷{601}";
            }
            states += QByteArray::number(i + 1) + '\t' + QByteArray::number(k + 1) + '\t' + group +
                      '\t' + text + '\t' + (b ? '1' : '0') + '\n';
        }
        // Kept for the manual records, which copy the time, spindle and marks from here.
        if (any)
            findings.push_back({times[static_cast<size_t>(i)], s, broken});
    }

    // Manual records: most confirm a finding within 5 hours, the rest stand alone.
    QByteArray manual;
    manual.reserve(kManualRecords * 48);
    int written = 0;
    // The marks are taken by value, so the one added here does not reach the caller. A record with
    // no mark at all gets one at random, which also serves findings whose only broken state is the
    // fifth.
    const auto writeManual = [&](WallSeconds t, const Spindle& s, std::array<bool, 4> marks) {
        if (std::none_of(marks.begin(), marks.end(), [](bool b) { return b; }))
            marks[static_cast<size_t>(uniform(0, 3))] = true;
        // The same spindle is split over two columns and loses the prefix and the dash:
        // BF07L03-S05 becomes 07 and L03S05.
        manual += wallText(t).toLatin1() + '\t' +
                  QByteArray::number(s.machine).rightJustified(2, '0') + '\t' +
                  QStringLiteral("%1%2%3%4")
                      .arg(QLatin1Char(s.side))
                      .arg(s.section, 2, 10, QLatin1Char('0'))
                      .arg(QLatin1Char(s.row))
                      .arg(s.spindle, 2, 10, QLatin1Char('0'))
                      .toLatin1();
        // Each position writes its tab even when unmarked, so that the columns after it stay in
        // place.
        for (bool m : marks) {
            manual += '\t';
            if (m)
                manual += "ABCDEFG"[uniform(0, 6)];
        }
        // Ends the line with posx, which is filled in about one record of 20.
        manual += uniform(0, 19) == 0 ? "\tX\n" : "\t\n";
        ++written;
    };
    // Makes 14,000 of the 20,000 records. Findings are drawn with repetition, so several records
    // may refer to the same one.
    while (written < kManualRecords * 7 / 10) {
        const Finding& f =
            findings[static_cast<size_t>(uniform(0, static_cast<qint64>(findings.size()) - 1))];
        // A record is never earlier than its finding and at most one match window later.
        const WallSeconds t = f.time + uniform(0, kMatchWindowSeconds);
        // A finding from before the span can give a record time before kT0. Such a draw is
        // repeated and not counted, so the total stays exact.
        if (t < kT0 || t > kT1 + kMatchWindowSeconds)
            continue;
        std::array<bool, 4> marks = f.broken;
        // One record in five gets a further random mark, which may fall on a position already set.
        if (uniform(0, 4) == 0)
            marks[static_cast<size_t>(uniform(0, 3))] = true;
        writeManual(t, f.spindle, marks);
    }
    // The empty marks make writeManual choose one position. Time and spindle are drawn without
    // regard to the findings.
    while (written < kManualRecords)
        writeManual(uniform(kT0, kT1 + kMatchWindowSeconds), randomSpindle(), {});

    const QString reportsFile = QDir(dir).filePath(QStringLiteral("bench_reports.tsv"));
    const QString statesFile = QDir(dir).filePath(QStringLiteral("bench_states.tsv"));
    const QString manualFile = QDir(dir).filePath(QStringLiteral("bench_manual.tsv"));
    bench::writeFile(reportsFile, reports);
    bench::writeFile(statesFile, states);
    bench::writeFile(manualFile, manual);
    // The server itself reads these files, so they must lie in the folder from serverFilesDir.
    // loadTabFile removes each one after loading it.
    bench::loadTabFile(robots, reportsFile, "robot_report",
                       "report_id, robot_id, report_time, spindle_id");
    bench::loadTabFile(robots, statesFile, "robot_report_states",
                       "report_id, `ord`, state_group, state_text, is_broken");
    bench::loadTabFile(erp, manualFile, "yt_broken_rec",
                       "rec_time, machine_num, spindle_num, pos1, pos2, pos3, pos4, posx");
    // Written last: if generation stops earlier, the mark is absent and the next run generates
    // again.
    erp.executeDirect(
        QStringLiteral("INSERT INTO ct_config(`code`, `name`, `value`) VALUES ('%1', '%1', '1')")
            .arg(QLatin1String(kDataMark)));
    std::printf("generated in %.1f s (%zu reports with a finding)\n", timer.elapsed() / 1000.0,
                findings.size());
}

struct FetchCounts {
    qint64 manualRows = 0, robotRows = 0;
};

// (a): the two statements of the comparison, opened and read to the end the same way,
// without looking at a single value.
FetchCounts fetchOnly(db::TfmDM& dm)
{
    FetchCounts n;
    db::inTransaction(dm.ErpDB(), [&] {
        db::Query q(dm.ErpDB());
        q.setSql(matcher::manualRecsStatement());
        q.bindWallTime(QStringLiteral("t0"), kT0);
        // The manual span is one window longer at its end and the robot span below one window
        // longer at its start. Both must match the loads in part (c), or the counts describe
        // different rows.
        q.bindWallTime(QStringLiteral("t1"), kT1 + kMatchWindowSeconds);
        q.bindText(QStringLiteral("empty"), QString());
        q.open(db::Query::Fetch::Streaming);
        while (q.next())
            ++n.manualRows;
        q.close();
    });
    db::inTransaction(dm.RobotDB(), [&] {
        db::Query q(dm.RobotDB());
        q.setSql(matcher::robotRecsStatement());
        q.bindWallTime(QStringLiteral("t0"), kT0 - kMatchWindowSeconds);
        q.bindWallTime(QStringLiteral("t1"), kT1);
        q.open(db::Query::Fetch::Streaming);
        while (q.next())
            ++n.robotRows;
        q.close();
    });
    return n;
}

double seconds(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e9;
}

// Sorts its own copy and needs at least one value. For an even count it takes the upper of the
// middle two: of four times, the third smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool regenerate = args.contains(QStringLiteral("--regenerate"));
    int runs = 5;
    // Text that is not a number converts to 0 and is raised to 1, so median always has a value to
    // return.
    if (const qsizetype i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size())
        runs = std::max(1, args[i + 1].toInt());

    try {
        const db::ServerLogin login = envLogin();
        if (login.host.isEmpty())
            throw Error(QStringLiteral("TESSAVO_ERPDB_HOST etc. are not set"));
        {
            // These connections serve only the check and the generation; the block ends them
            // before the measured module is set up.
            db::Connection erp(QStringLiteral("newcrm"), 0), robots(QStringLiteral("robots"), 0);
            erp.setLogin(login);
            robots.setLogin(login);
            // With --regenerate the counting queries are skipped altogether.
            if (regenerate || !dataPresent(erp, robots))
                generate(erp, robots);
            else
                std::printf("reusing the generated data\n");
        }

        db::TfmDM dm;
        dm.ErpDB().setLogin(login);
        dm.RobotDB().setLogin(login);
        std::printf("span %s .. %s, %d runs each\n", qPrintable(formatWallMinutes(kT0)),
                    qPrintable(formatWallMinutes(kT1)), runs);

        // Warm the server's buffers and the connections first.
        const FetchCounts counts = fetchOnly(dm);
        std::printf("rows: %lld manual, %lld robot states\n",
                    static_cast<long long>(counts.manualRows),
                    static_cast<long long>(counts.robotRows));

        std::vector<double> fetchTimes, wholeTimes;
        int rows = 0;
        // Fetch and whole comparison alternate, so a change in server load during the runs touches
        // both sides of the ratio.
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            fetchOnly(dm);
            fetchTimes.push_back(seconds(t));
            t.restart();
            // The constructor does the whole work being timed. The result is destroyed at the end
            // of the pass, after its time has been taken.
            const TCompsiteBrokenRecords result(dm, kT0, kT1);
            wholeTimes.push_back(seconds(t));
            rows = result.Count();
        }
        const double fetch = median(fetchTimes), whole = median(wholeTimes);
        std::printf("(a) fetch only:          %.3f s (median)\n", fetch);
        std::printf(
            "(b) whole comparison:    %.3f s (median), %d rows; ratio %.2f (target <= 1.5)\n",
            whole, rows, whole / fetch);

        // (c) on the very records the comparison loads.
        const TManualBrokenRecArray manual =
            matcher::loadManualRecs(dm, kT0, kT1 + kMatchWindowSeconds);
        const TRobotBrokenRecArray robot =
            matcher::loadRobotRecs(dm, kT0 - kMatchWindowSeconds, kT1);
        std::vector<double> indexedTimes;
        std::vector<matcher::MatchRow> indexed;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            // The last result is kept to be checked against the nested scan.
            indexed = matcher::matchIndexed(manual, robot);
            indexedTimes.push_back(seconds(t));
        }
        const double indexedTime = median(indexedTimes);
        QElapsedTimer t;
        t.start();
        // Timed once rather than as a median. Its rows serve as the reference: a difference is
        // printed and also makes the exit code 1.
        const std::vector<matcher::MatchRow> nested = matcher::matchNested(manual, robot);
        const double nestedTime = seconds(t);
        std::printf(
            "(c) %zu robot x %zu manual records: indexed %.4f s, nested %.2f s: %.0fx faster%s\n",
            robot.size(), manual.size(), indexedTime, nestedTime, nestedTime / indexedTime,
            indexed == nested ? "" : "  *** RESULTS DIFFER ***");

        // (d) the console tool over the same span, its output thrown away.
        QProcess tool;
        // Only standard output is dropped; standard error stays readable and is printed at the
        // end.
        tool.setStandardOutputFile(QProcess::nullDevice());
        t.restart();
        tool.start(QStringLiteral(TESSAVO_COMPARE_EXE),
                   {QStringLiteral("--from"), formatWallMinutes(kT0), QStringLiteral("--to"),
                    formatWallMinutes(kT1)});
        // -1 waits without a time limit. The wait must come before getrusage, because
        // RUSAGE_CHILDREN covers only children that have ended and been waited for.
        tool.waitForFinished(-1);
        const double toolTime = seconds(t);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        std::printf("(d) tessavo-compare: exit %d in %.2f s, peak memory %.1f MB (target < 512)\n",
                    tool.exitCode(), toolTime, usage.ru_maxrss / 1024.0);
        std::printf("    %s", tool.readAllStandardError().constData());
        // Missed speed or memory targets do not fail the run; only differing results or a failing
        // tool do.
        return indexed == nested && tool.exitCode() == 0 ? 0 : 1;
    } catch (const Error& e) {
        std::fprintf(stderr, "bench_compare: %s\n", e.message().toUtf8().constData());
        return 1;
    }
}
