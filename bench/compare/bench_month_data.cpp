// A month of a large mill for the comparison benchmarks: 1,515,153 robot reports with
// 9,090,733 state rows and 58,358 manual break records over the 30 days from
// 2024-03-01 00:00 to 2024-03-31 00:00, in the server named by TESSAVO_ERPDB_*.
//
//   bench_month_data [--regenerate]
//   bench_month_data --sql     prints the comparison's two statements over the month, the
//                              span's values in place of the parameters, one per line
//                              (manual, then robot), for the mariadb client
//
// The data is generated with a fixed seed as tab-separated files in the server's file
// folder (TESSAVO_TEST_FILES_DIR) and loaded with LOAD DATA INFILE; a mark in
// newcrm.ct_config, written last, tells a later run that the month is there whole, so
// that it is reused. Prints the span as "from<TAB>to" on its last line.
//
// The shape follows the robot's real reports: 96 machines of 320 spindles, three robots,
// six state groups per report (兔子头, 皮压辊, 铝筒管, 导丝钩, 防圈器, 纱卷); about a quarter of
// the reports find nothing, a few only something at the anti-ballooning ring (防圈器),
// most report a break at a compared position (mostly not confirmed), a few an empty
// spindle. Most manual records confirm a break a few hours after its report,
// some follow a report that found nothing or something else, some have no report at
// all, a few mark only a break by hand (posx) and are not compared.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_db.h"
#include "compare/broken_comparer.h"
#include "compare/broken_matcher.h"
#include "core/error.h"
#include "core/wall_time.h"
#include "db/connection.h"
#include "db/connection_settings.h"
#include "db/query.h"

using namespace tessavo;

namespace {

constexpr int kReports = 1'515'153;
constexpr qint64 kStateRows = 9'090'733;
constexpr int kManualRecords = 58'358;
constexpr int kGroups = 6;
// Reports without the 纱卷 group, so that the state rows come to kStateRows.
constexpr qint64 kFiveGroupReports = qint64{kReports} * kGroups - kStateRows;
constexpr char kDataMark[] = "bench_month_data_v3";

const WallSeconds kT0 = toWall(2024, 3, 1, 0, 0, 0);
const WallSeconds kT1 = toWall(2024, 3, 31, 0, 0, 0);

// Shares of the reports, in per mille: nothing found, only the 防圈器 group, breaks at
// the compared positions, an empty spindle. Tuned so that the month's comparison has
// about 1.1 million rows: the robot reports breaks far more often than the inspectors
// confirm them. A 防圈器 finding alone makes no row: the 纱卷 state after it is the
// last of the group the comparison does not tell apart.
constexpr int kNothingPerMille = 240;
constexpr int kRingPerMille = 50;
constexpr int kBreakPerMille = 690;
static_assert(kNothingPerMille + kRingPerMille + kBreakPerMille < 1000);

constexpr int kMachines = 96;
constexpr int kRobots = 3;

const char* const kGroupNames[kGroups] = {"兔子头", "皮压辊", "铝筒管", "导丝钩", "防圈器", "纱卷"};
const std::vector<std::vector<const char*>> kBrokenTexts = {
    {"兔子头断纱{501}", "纱线未过兔子头{502}"},
    {"皮压辊断纱{401}", "无皮压辊{403}"},
    {"铝筒管锦纶断{201}"},
    {"导丝钩氨纶断{103}", "无导丝钩{101}", "氨纶没过导丝钩{102}"},
    {"纱线未过防圈器中心{301}", "防圈器偏左{304}", "防圈器偏右{305}",
     "防圈器偏高(标准32.0;差值:1.5){302}"},
};
const char* const kRemarks[] = {"", "", "", "已接头", "巡检发现", "夜班记录", "复查"};

class Random {
public:
    explicit Random(quint64 seed) : m_engine(seed) {}
    // Uniform in [lo, hi]; by modulo, so that every platform draws the same data.
    qint64 between(qint64 lo, qint64 hi)
    {
        return lo + static_cast<qint64>(m_engine() % static_cast<quint64>(hi - lo + 1));
    }
    bool chance(int perMille) { return between(0, 999) < perMille; }

private:
    std::mt19937_64 m_engine;
};

struct Spindle {
    int machine, section, spindle;
    char side, row;

    static Spindle random(Random& r)
    {
        return {static_cast<int>(r.between(1, kMachines)), static_cast<int>(r.between(1, 10)),
                static_cast<int>(r.between(1, 8)), r.between(0, 1) ? 'L' : 'R',
                r.between(0, 1) ? 'S' : 'X'};
    }
    // The manual side's spindle number, e.g. "L08S08".
    std::string number() const
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%c%02d%c%02d", side, section, row, spindle);
        return buf;
    }
    std::string machineText() const
    {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02d", machine);
        return buf;
    }
    // The robot's form, e.g. "BF12L08-S08".
    std::string robotId() const
    {
        char buf[24];
        std::snprintf(buf, sizeof buf, "BF%02d%c%02d-%c%02d", machine, side, section, row, spindle);
        return buf;
    }
};

enum class Kind : quint8 { Nothing, Ring, Break, Empty };

struct Report {
    WallSeconds time;
    Spindle spindle;
    Kind kind;
    quint8 brokenSlots;  // bit s: compared position s broken
};

std::string timeText(WallSeconds t)
{
    return formatWallSeconds(t).toStdString();
}

void appendField(std::string& out, const std::string& field, char end = '\t')
{
    out += field;
    out += end;
}

// The state rows of one report.
void appendStates(std::string& out, qint64 id, const Report& report, bool fiveGroups, Random& r)
{
    const std::string prefix = std::to_string(id) + '\t';
    bool noYarn = false;
    bool ringBroken = report.kind == Kind::Ring || (report.kind == Kind::Break && r.chance(150));
    if (report.kind == Kind::Empty)
        noYarn = !fiveGroups && report.brokenSlots != 0x0f;
    for (int g = 0; g < (fiveGroups ? kGroups - 1 : kGroups); ++g) {
        std::string text = "{}";
        bool broken = false;
        if (g < 4 && (report.brokenSlots >> g & 1u)) {
            const auto& texts = kBrokenTexts[static_cast<size_t>(g)];
            text = texts[static_cast<size_t>(r.between(0, static_cast<qint64>(texts.size()) - 1))];
            broken = true;
        } else if (g == 4 && ringBroken) {
            const auto& texts = kBrokenTexts[4];
            text = texts[static_cast<size_t>(r.between(0, static_cast<qint64>(texts.size()) - 1))];
            broken = true;
        } else if (g == 4 && report.kind == Kind::Nothing && r.chance(30)) {
            text = "略过";  // skipped: the comparison does not read the row
        } else if (g == 5 && noYarn) {
            text = "没有纱卷{601}";
        } else if (g == 1 && r.chance(50)) {
            text = "纱线在皮压辊上未居中{402}";  // a note, no break
        }
        out += prefix;
        out += std::to_string(g + 1);
        out += '\t';
        appendField(out, kGroupNames[g]);
        appendField(out, text);
        out += broken ? "1\n" : "0\n";
    }
}

struct Data {
    std::string reports, states, manual;
    qint64 stateRows = 0;
};

Data generate()
{
    Random r(20240301);
    std::vector<Report> reports(static_cast<size_t>(kReports));
    std::vector<WallSeconds> times(reports.size());
    for (WallSeconds& t : times)
        t = r.between(kT0, kT1 - 1);
    std::sort(times.begin(), times.end());
    std::vector<int> withBreak, withRing, withNothing;
    for (size_t i = 0; i < reports.size(); ++i) {
        Report& rep = reports[i];
        rep.time = times[i];
        rep.spindle = Spindle::random(r);
        const qint64 draw = r.between(0, 999);
        rep.brokenSlots = 0;
        if (draw < kNothingPerMille) {
            rep.kind = Kind::Nothing;
            withNothing.push_back(static_cast<int>(i));
        } else if (draw < kNothingPerMille + kRingPerMille) {
            rep.kind = Kind::Ring;
            withRing.push_back(static_cast<int>(i));
        } else if (draw < kNothingPerMille + kRingPerMille + kBreakPerMille) {
            rep.kind = Kind::Break;
            rep.brokenSlots = static_cast<quint8>(1u << r.between(0, 3));
            if (r.chance(200))
                rep.brokenSlots |= static_cast<quint8>(1u << r.between(0, 3));
            withBreak.push_back(static_cast<int>(i));
        } else {
            rep.kind = Kind::Empty;
            // Four positions broken at once, or no yarn package (with or without a break).
            rep.brokenSlots = r.chance(300) ? 0x0f : (r.chance(500) ? 0x01 : 0x00);
        }
    }

    Data data;
    data.reports.reserve(static_cast<size_t>(kReports) * 44);
    data.states.reserve(static_cast<size_t>(kStateRows) * 40);
    for (size_t i = 0; i < reports.size(); ++i) {
        const qint64 id = static_cast<qint64>(i) + 1;
        const Report& rep = reports[i];
        // Spread evenly: exactly kFiveGroupReports reports lack the 纱卷 group.
        const bool fiveGroups =
            (id * kFiveGroupReports) / kReports != ((id - 1) * kFiveGroupReports) / kReports;
        if (rep.kind == Kind::Empty && fiveGroups && rep.brokenSlots != 0x0f)
            reports[i].brokenSlots = 0x0f;  // no 纱卷 state to say it: four breaks instead
        appendField(data.reports, std::to_string(id));
        appendField(data.reports, std::to_string(r.between(1, kRobots)));
        appendField(data.reports, timeText(rep.time));
        appendField(data.reports, rep.spindle.robotId(), '\n');
        appendStates(data.states, id, reports[i], fiveGroups, r);
        data.stateRows += fiveGroups ? kGroups - 1 : kGroups;
    }

    struct Manual {
        WallSeconds time;
        Spindle spindle;
        quint8 marks;
        bool byHand;
    };
    std::vector<Manual> manual;
    manual.reserve(kManualRecords);
    const auto after = [&r](const Report& rep) {
        // Whole minutes, 5 minutes to 4 hours 50 minutes after the report.
        const WallSeconds t = rep.time + r.between(5, 290) * 60;
        return t - t % 60;
    };
    const auto pick = [&r, &reports](const std::vector<int>& from) -> const Report& {
        return reports[static_cast<size_t>(
            from[static_cast<size_t>(r.between(0, static_cast<qint64>(from.size()) - 1))])];
    };
    const auto oneMark = [&r] { return static_cast<quint8>(1u << r.between(0, 3)); };
    while (manual.size() < static_cast<size_t>(kManualRecords)) {
        const qint64 draw = r.between(0, 99);
        if (draw < 2) {  // a break by hand only
            const WallSeconds t = r.between(kT0, kT1 - 1);
            manual.push_back({t - t % 60, Spindle::random(r), 0, true});
        } else if (draw < 67) {  // confirms the robot's break
            const Report& rep = pick(withBreak);
            quint8 marks = rep.brokenSlots;
            if (r.chance(150))
                marks |= oneMark();
            manual.push_back({after(rep), rep.spindle, marks, false});
        } else if (draw < 75) {  // the robot saw only the ring
            const Report& rep = pick(withRing);
            manual.push_back({after(rep), rep.spindle, oneMark(), false});
        } else if (draw < 85) {  // the robot saw nothing
            const Report& rep = pick(withNothing);
            manual.push_back({after(rep), rep.spindle, oneMark(), false});
        } else {  // no report before it
            const WallSeconds t = r.between(kT0, kT1 - 1);
            manual.push_back({t - t % 60, Spindle::random(r), oneMark(), false});
        }
    }
    std::stable_sort(manual.begin(), manual.end(),
                     [](const Manual& a, const Manual& b) { return a.time < b.time; });
    data.manual.reserve(manual.size() * 64);
    for (const Manual& m : manual) {
        appendField(data.manual, timeText(m.time));
        appendField(data.manual, m.spindle.machineText());
        appendField(data.manual, m.spindle.number());
        for (int slot = 0; slot < 4; ++slot)
            appendField(data.manual,
                        (m.marks >> slot & 1u) ? std::string(1, "ABCDE"[r.between(0, 4)]) : "");
        appendField(data.manual, m.byHand ? std::string(1, "ABCDE"[r.between(0, 4)]) : "");
        appendField(data.manual, kRemarks[r.between(0, std::size(kRemarks) - 1)], '\n');
    }
    return data;
}

QString markValue()
{
    return QStringLiteral("%1 reports, %2 states, %3 manual")
        .arg(kReports)
        .arg(kStateRows)
        .arg(kManualRecords);
}

bool monthPresent(db::Connection& erp, db::Connection& robots)
{
    return bench::scalar(erp, QStringLiteral("SELECT `value` FROM ct_config WHERE `code`='%1'")
                                  .arg(QLatin1String(kDataMark))) == markValue() &&
           bench::scalar(robots, QStringLiteral("SELECT COUNT(*) FROM robot_report")).toInt() ==
               kReports &&
           bench::scalar(erp, QStringLiteral("SELECT COUNT(*) FROM yt_broken_rec")).toInt() ==
               kManualRecords;
}

void generateAndLoad(db::Connection& erp, db::Connection& robots)
{
    const QString dir = bench::serverFilesDir();
    QElapsedTimer timer;
    timer.start();
    std::printf("generating the month ...\n");
    std::fflush(stdout);
    const Data data = generate();
    if (data.stateRows != kStateRows)
        throw Error(QStringLiteral("generated %1 state rows").arg(data.stateRows));
    const QString reportsFile = QDir(dir).filePath(QStringLiteral("month_reports.tsv"));
    const QString statesFile = QDir(dir).filePath(QStringLiteral("month_states.tsv"));
    const QString manualFile = QDir(dir).filePath(QStringLiteral("month_manual.tsv"));
    bench::writeFile(reportsFile, data.reports);
    bench::writeFile(statesFile, data.states);
    bench::writeFile(manualFile, data.manual);
    std::printf("generated in %.1f s; loading ...\n", timer.elapsed() / 1000.0);
    std::fflush(stdout);

    erp.executeDirect(
        QStringLiteral("DELETE FROM ct_config WHERE `code`='%1'").arg(QLatin1String(kDataMark)));
    for (db::Connection* c : {&erp, &robots}) {
        // Empty tables load in bulk when the checks are off.
        c->executeDirect(QStringLiteral("SET SESSION unique_checks=0"));
        c->executeDirect(QStringLiteral("SET SESSION foreign_key_checks=0"));
    }
    robots.executeDirect(QStringLiteral("TRUNCATE TABLE robot_report_states"));
    robots.executeDirect(QStringLiteral("TRUNCATE TABLE robot_report"));
    robots.executeDirect(QStringLiteral("DELETE FROM robot"));
    robots.executeDirect(
        QStringLiteral("INSERT INTO robot(robot_id, robot_name) VALUES "
                       "(1,'巡线车1'),(2,'巡线车2'),(3,'巡线车3')"));
    erp.executeDirect(QStringLiteral("TRUNCATE TABLE yt_broken_rec"));
    bench::loadTabFile(robots, reportsFile, "robot_report",
                       "report_id, robot_id, report_time, spindle_id");
    bench::loadTabFile(robots, statesFile, "robot_report_states",
                       "report_id, `ord`, state_group, state_text, is_broken");
    bench::loadTabFile(erp, manualFile, "yt_broken_rec",
                       "rec_time, machine_num, spindle_num, pos1, pos2, pos3, pos4, posx, remark");
    // The optimizer's figures for the new tables, as a server that has run a while has.
    robots.executeDirect(QStringLiteral("ANALYZE TABLE robot_report, robot_report_states"));
    erp.executeDirect(QStringLiteral("ANALYZE TABLE yt_broken_rec"));
    erp.executeDirect(
        QStringLiteral("INSERT INTO ct_config(`code`, `name`, `value`) VALUES ('%1', '%1', '%2')")
            .arg(QLatin1String(kDataMark), markValue()));
    std::printf("generated and loaded in %.1f s\n", timer.elapsed() / 1000.0);
}

// A statement of the comparison as one line of text, the parameters replaced by their
// values as the comparison of the month binds them.
QString literalStatement(const QStringList& lines, WallSeconds t0, WallSeconds t1)
{
    const auto quoted = [](const QString& text) {
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    };
    return lines.join(QLatin1Char(' '))
        .replace(QStringLiteral(":t0"), quoted(formatWallSeconds(t0)))
        .replace(QStringLiteral(":t1"), quoted(formatWallSeconds(t1)))
        .replace(QStringLiteral(":empty"), quoted(QString()));
}

void printStatements()
{
    // The spans of TCompsiteBrokenRecords::SetSpan.
    using compare::kMatchWindowSeconds;
    std::printf("%s\n", literalStatement(compare::matcher::manualRecsStatement(), kT0,
                                         kT1 + kMatchWindowSeconds)
                            .toUtf8()
                            .constData());
    std::printf("%s\n", literalStatement(compare::matcher::robotRecsStatement(),
                                         kT0 - kMatchWindowSeconds, kT1)
                            .toUtf8()
                            .constData());
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const bool regenerate = app.arguments().contains(QStringLiteral("--regenerate"));
    if (app.arguments().contains(QStringLiteral("--sql"))) {
        printStatements();
        return 0;
    }
    try {
        db::Connection erp(QStringLiteral("newcrm"), 0), robots(QStringLiteral("robots"), 0);
        bench::setBenchLogins(erp, robots);
        if (regenerate || !monthPresent(erp, robots))
            generateAndLoad(erp, robots);
        else
            std::printf("reusing the loaded month\n");
        std::printf("%lld reports, %lld state rows, %lld manual records\n",
                    static_cast<long long>(kReports), static_cast<long long>(kStateRows),
                    static_cast<long long>(kManualRecords));
        std::printf("%s\t%s\n", qPrintable(formatWallMinutes(kT0)),
                    qPrintable(formatWallMinutes(kT1)));
        return 0;
    } catch (const Error& e) {
        std::fprintf(stderr, "bench_month_data: %s\n", e.message().toUtf8().constData());
        return 1;
    }
}
