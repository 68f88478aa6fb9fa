#pragma once

// Test data for the comparison: manual records in newcrm.yt_broken_rec and robot
// reports in the robots tables, written through an administrative session.

#include <QCoreApplication>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "compare/broken_comparer.h"
#include "support/test_db.h"

namespace tessavo::enginetest {

inline QCoreApplication& app()
{
    static int argc = 1;
    static char arg0[] = "test_engine";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// The day of the cases; a time without a date ("10:00:00") lies on it.
inline constexpr char kDay[] = "2024-03-01";

inline QString fullTime(const char* t)
{
    const QString s = QString::fromUtf8(t);
    return s.contains(QLatin1Char('-')) ? s : QStringLiteral("%1 %2").arg(QLatin1String(kDay), s);
}

inline WallSeconds wall(const char* t)
{
    const QDateTime dt = QDateTime::fromString(fullTime(t), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return toWall(dt.date(), dt.time());
}

struct ManualRow {
    const char* time;
    const char* machine;  // nullptr: NULL
    const char* spindle;
    const char* pos = "    ";  // pos1..pos4, one character each, blank = empty
    const char* posx = "";
};

struct StateRow {
    const char* group;
    const char* text;
    bool broken;
    int ord = 0;  // 0: its place in the list, counting from 1
};

struct ReportRow {
    qint64 id;
    const char* time;
    const char* spindle;  // the robot's form, e.g. "BF12L08-S08"
    std::vector<StateRow> states;
    int robotId = 1;  // robot 1 is "巡线车1"; others have no name row
};

// Five states, one per slot, broken where the mask has a '1' ("10000": only 兔子头).
inline std::vector<StateRow> states5(const char* mask)
{
    static const char* groups[] = {"兔子头", "皮压辊", "铝筒管", "导丝钩", "防圈器"};
    std::vector<StateRow> out;
    for (int i = 0; i < 5; ++i)
        out.push_back({groups[i], mask[i] == '1' ? "断线{101}" : "正常{}", mask[i] == '1', i + 1});
    return out;
}

inline QString sqlText(const char* s)
{
    return s ? QStringLiteral("'%1'").arg(QString::fromUtf8(s)) : QStringLiteral("NULL");
}

inline void insertManual(const std::vector<ManualRow>& rows)
{
    if (rows.empty())
        return;
    testsupport::AdminSession s(QStringLiteral("newcrm"));
    QStringList values;
    for (const ManualRow& r : rows) {
        QStringList pos;
        for (int i = 0; i < 4; ++i)
            pos << (r.pos[i] == ' ' ? QStringLiteral("''")
                                    : QStringLiteral("'%1'").arg(QLatin1Char(r.pos[i])));
        values << QStringLiteral("('%1', %2, %3, %4, %5)")
                      .arg(fullTime(r.time), sqlText(r.machine), sqlText(r.spindle), pos.join(','),
                           sqlText(r.posx));
    }
    s.exec(
        QStringLiteral("INSERT INTO yt_broken_rec(rec_time, machine_num, spindle_num, pos1, pos2, "
                       "pos3, pos4, posx) VALUES ") +
        values.join(','));
}

inline void insertReports(const std::vector<ReportRow>& reports)
{
    testsupport::AdminSession s(QStringLiteral("robots"));
    s.exec(QStringLiteral("INSERT IGNORE INTO robot(robot_id, robot_name) VALUES (1, '巡线车1')"));
    for (const ReportRow& r : reports) {
        s.exec(
            QStringLiteral("INSERT INTO robot_report(report_id, robot_id, report_time, spindle_id) "
                           "VALUES (%1, %2, '%3', '%4')")
                .arg(r.id)
                .arg(r.robotId)
                .arg(fullTime(r.time), QString::fromUtf8(r.spindle)));
        int place = 0;
        for (const StateRow& st : r.states) {
            ++place;
            s.exec(QStringLiteral("INSERT INTO robot_report_states(report_id, `ord`, state_group, "
                                  "state_text, is_broken) VALUES (%1, %2, '%3', '%4', %5)")
                       .arg(r.id)
                       .arg(st.ord ? st.ord : place)
                       .arg(QString::fromUtf8(st.group), QString::fromUtf8(st.text))
                       .arg(st.broken ? 1 : 0));
        }
    }
}

// One row in a form that shows everything the cases decide: spindle id, report time,
// record time ("-" for a missing part) and the texts of the five slots.
inline std::string render(const compare::TCompsiteBrokenRec& r)
{
    const auto hms = [](WallSeconds t) { return formatWallSeconds(t).mid(11); };
    QString s = r.SpindleId + QStringLiteral(" R") + (r.HasRobot ? hms(r.Robot.ReportTime) : "-") +
                QStringLiteral(" M") + (r.HasManual ? hms(r.Manual.RecTime) : "-") + ' ';
    for (int slot = 0; slot < compare::kSlotCount; ++slot)
        s += (slot ? "|" : "") + r.GetStateText(slot);
    return s.toStdString();
}

inline std::vector<std::string> renderAll(const compare::TCompsiteBrokenRecords& result)
{
    std::vector<std::string> out;
    for (int i = 0; i < result.Count(); ++i)
        out.push_back(render(result[i]));
    return out;
}

}  // namespace tessavo::enginetest
