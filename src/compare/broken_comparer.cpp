#include "compare/broken_comparer.h"

#include <QHash>
#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "compare/broken_matcher.h"
#include "db/data_module.h"

namespace tessavo::compare {

namespace {

// Robot state texts say this when the spindle carries no yarn package at all.
constexpr QStringView kNoYarn = u"没有纱卷";

// Loads start with room for this many records (then the vector grows by itself).
constexpr size_t kInitialRecords = 1000;

bool hasNoYarn(const QString& text)
{
    // Most texts are short and lack the first character: look for it alone first.
    const QStringView view(text);
    for (qsizetype at = view.indexOf(kNoYarn.front()); at >= 0;
         at = view.indexOf(kNoYarn.front(), at + 1))
        if (view.sliced(at).startsWith(kNoYarn))
            return true;
    return false;
}

// The slot of a robot state: the first position name found in its group decides
// (a byte search in UTF-8 finds exactly the character matches).
int slotOfGroup(QByteArrayView group)
{
    static constexpr std::string_view kNeedles[] = {"兔", "皮压辊", "铝筒管", "导丝钩"};
    const std::string_view text(group.data(), static_cast<size_t>(group.size()));
    for (int slot = 0; slot < 4; ++slot)
        if (text.find(kNeedles[slot]) != std::string_view::npos)
            return slot;
    return 4;
}

// The robot writes spindles as e.g. "BF12L08-S08"; the manual side as "12L08S08":
// characters 1, 2 and 8 are dropped.
QString reduceRobotSpindleId(const QString& raw)
{
    return raw.mid(2, 5) + raw.mid(8);
}

// Folds the state rows of the robot statement into records. Consecutive rows belong
// to one record while their group key, the report id's text followed by the raw
// spindle id, stays the same; within a record the last row of each slot wins.
class RobotStateFolder {
public:
    RobotStateFolder() { m_records.reserve(kInitialRecords); }

    // Whether this row begins a new record (the key differs from the previous row's).
    bool startsRecord(bool idNull, qint64 id, QByteArrayView spindle)
    {
        const bool sameParts = m_open && idNull == m_prevIdNull && id == m_prevId &&
                               spindle == QByteArrayView(m_prevSpindle);
        m_prevIdNull = idNull;
        m_prevId = id;
        if (sameParts)
            return false;
        m_prevSpindle.assign(spindle.data(), static_cast<size_t>(spindle.size()));
        // Different parts can still join to the same text ("1" + "2X" = "12" + "X").
        m_key = idNull ? std::string() : std::to_string(id);
        m_key += m_prevSpindle;
        const bool sameKey = m_open && m_key == m_prevKey;
        std::swap(m_key, m_prevKey);
        return !sameKey;
    }

    TRobotBrokenRec& beginRecord()
    {
        flush();
        m_open = true;
        return m_records.emplace_back();
    }

    void setState(int slot, qint32 ord, bool broken, QByteArrayView text)
    {
        TRobotBrokenRec& rec = m_records.back();
        rec.StateOrd[slot] = ord;
        rec.IsBroken[slot] = broken;
        m_texts[slot].assign(text.data(), static_cast<size_t>(text.size()));
        m_hasText[slot] = true;
    }

    // Shares one QString per distinct text: state texts and robot names repeat a lot.
    QString text(QByteArrayView bytes)
    {
        const std::string_view key(bytes.data(), static_cast<size_t>(bytes.size()));
        if (key.empty())
            return QString();
        if (const auto it = m_shared.find(key); it != m_shared.end())
            return it->second;
        QString value = QString::fromUtf8(bytes);
        if (m_shared.size() < kMaxShared)
            m_shared.emplace(std::string(key), value);
        return value;
    }

    TRobotBrokenRecArray finish()
    {
        flush();
        m_open = false;
        return std::move(m_records);
    }

private:
    static constexpr size_t kMaxShared = 10000;

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    // The texts of the record being folded become QStrings once it is complete.
    void flush()
    {
        if (!m_open)
            return;
        TRobotBrokenRec& rec = m_records.back();
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (m_hasText[slot])
                rec.StateText[slot] = text(QByteArrayView(
                    m_texts[slot].data(), static_cast<qsizetype>(m_texts[slot].size())));
            m_hasText[slot] = false;
        }
    }

    TRobotBrokenRecArray m_records;
    bool m_open = false;
    bool m_prevIdNull = false;
    qint64 m_prevId = 0;
    std::string m_prevSpindle, m_key, m_prevKey;
    std::array<std::string, kSlotCount> m_texts;
    std::array<bool, kSlotCount> m_hasText{};
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_shared;
};

}  // namespace

const std::array<QString, kSlotCount>& PosNames()
{
    static const std::array<QString, kSlotCount> names = {
        QStringLiteral("兔子嘴"), QStringLiteral("皮压辊"), QStringLiteral("铝筒管"),
        QStringLiteral("氨纶导丝钩"), QString()};
    return names;
}

// ---- TRobotBrokenRec --------------------------------------------------------------

bool TRobotBrokenRec::HasFinding() const
{
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (IsBroken[slot] || hasNoYarn(StateText[slot]))
            return true;
    return false;
}

bool TRobotBrokenRec::IsEmptySpindle() const
{
    for (const QString& text : StateText)
        if (hasNoYarn(text))
            return true;
    return std::count(IsBroken.begin(), IsBroken.end(), true) >= 4;
}

// ---- TCompsiteBrokenRec -----------------------------------------------------------

TCompsiteBrokenRec::TCompsiteBrokenRec(const TManualBrokenRec& manual, const TRobotBrokenRec& robot)
    : SpindleId(manual.SpindleId), HasRobot(true), Robot(robot), HasManual(true), Manual(manual)
{
}

TCompsiteBrokenRec::TCompsiteBrokenRec(const TManualBrokenRec& manual)
    : SpindleId(manual.SpindleId), HasRobot(false), HasManual(true), Manual(manual)
{
}

TCompsiteBrokenRec::TCompsiteBrokenRec(const TRobotBrokenRec& robot)
    : SpindleId(robot.SpindleId), HasRobot(true), Robot(robot), HasManual(false)
{
}

WallSeconds TCompsiteBrokenRec::GetTime() const
{
    return HasRobot ? Robot.ReportTime : Manual.RecTime;
}

TCompareState TCompsiteBrokenRec::StateOf(int slot, bool emptySpindle) const
{
    if (emptySpindle)
        return csEmptySpindle;
    int state = 0;
    if (HasManual && !Manual.Pos[slot].isEmpty())
        state += csOmission;
    if (HasRobot && Robot.IsBroken[slot])
        state += csMisJudge;
    return static_cast<TCompareState>(state);
}

TCompareState TCompsiteBrokenRec::GetState(int slot) const
{
    return StateOf(slot, HasRobot && Robot.IsEmptySpindle());
}

QString TCompsiteBrokenRec::GetStateText(int slot) const
{
    switch (GetState(slot)) {
        case csNone:
            return QString();
        case csOmission:
            return QStringLiteral("漏判");
        case csMisJudge:
            return QStringLiteral("错判");
        case csIdent:
            return QStringLiteral("一致");
        case csEmptySpindle:
            if (hasNoYarn(Robot.StateText[slot]))
                return QStringLiteral("没有纱卷");
            if (Robot.IsBroken[slot])
                return QStringLiteral("断线");
            return QStringLiteral("空锭");
    }
    return QString();
}

int TCompsiteBrokenRec::GetStateMask() const
{
    const bool empty = HasRobot && Robot.IsEmptySpindle();
    int mask = 0;
    for (int slot = 0; slot < kSlotCount; ++slot)
        mask |= 1 << StateOf(slot, empty);
    return mask;
}

int TCompsiteBrokenRec::GetManualBrokenCount() const
{
    if (!HasManual)
        return 0;
    return static_cast<int>(std::count_if(Manual.Pos.begin(), Manual.Pos.end(),
                                          [](const QString& p) { return !p.isEmpty(); }));
}

int TCompsiteBrokenRec::GetRobotBrokenCount() const
{
    if (!HasRobot || Robot.IsEmptySpindle())
        return 0;
    return static_cast<int>(std::count(Robot.IsBroken.begin(), Robot.IsBroken.end(), true));
}

int TCompsiteBrokenRec::CountSlotsIn(TCompareState state) const
{
    const bool empty = HasRobot && Robot.IsEmptySpindle();
    int n = 0;
    for (int slot = 0; slot < kSlotCount; ++slot)
        n += StateOf(slot, empty) == state;
    return n;
}

int TCompsiteBrokenRec::GetOmissionCount() const
{
    return CountSlotsIn(csOmission);
}

int TCompsiteBrokenRec::GetMisjudgeCount() const
{
    return CountSlotsIn(csMisJudge);
}

// ---- TCompsiteBrokenRecords -------------------------------------------------------

TCompsiteBrokenRecords::TCompsiteBrokenRecords(db::TfmDM& dm, WallSeconds T0, WallSeconds T1)
{
    SetSpan(T0, T1);
    TManualBrokenRecArray manual = LoadManualRecs(dm);
    TRobotBrokenRecArray robot = LoadRobotRecs(dm);
    MatchRecs(manual, robot);
    CalcTotals();
    SortBySpindleAndTime();
}

TCompsiteBrokenRecords::TCompsiteBrokenRecords(TManualBrokenRecArray manual,
                                               TRobotBrokenRecArray robot, WallSeconds T0,
                                               WallSeconds T1)
{
    SetSpan(T0, T1);
    MatchRecs(manual, robot);
    CalcTotals();
    SortBySpindleAndTime();
}

void TCompsiteBrokenRecords::SetSpan(WallSeconds T0, WallSeconds T1)
{
    // Robot reports up to 5 hours before the span can still pair with a manual record
    // in it, and manual records up to 5 hours after it with a report in it.
    RobotT0 = T0 - kMatchWindowSeconds;
    RobotT1 = T1;
    ManualT0 = T0;
    ManualT1 = T1 + kMatchWindowSeconds;
}

WallSeconds TCompsiteBrokenRecords::rowTime(int i) const
{
    return (*this)[i].GetTime();
}

QString TCompsiteBrokenRecords::rowSpindleId(int i) const
{
    return (*this)[i].SpindleId;
}

bool TCompsiteBrokenRecords::rowHasRobot(int i) const
{
    return (*this)[i].HasRobot;
}

bool TCompsiteBrokenRecords::rowHasManual(int i) const
{
    return (*this)[i].HasManual;
}

QString TCompsiteBrokenRecords::rowRobotName(int i) const
{
    return (*this)[i].HasRobot ? (*this)[i].Robot.RobotName : QString();
}

bool TCompsiteBrokenRecords::rowEmptySpindle(int i) const
{
    return (*this)[i].HasRobot && (*this)[i].Robot.IsEmptySpindle();
}

TCompareState TCompsiteBrokenRecords::rowState(int i, int slot) const
{
    return (*this)[i].GetState(slot);
}

bool TCompsiteBrokenRecords::rowManualMarks(int i, int slot) const
{
    return (*this)[i].HasManual && !(*this)[i].Manual.Pos[slot].isEmpty();
}

bool TCompsiteBrokenRecords::rowRobotBroken(int i, int slot) const
{
    return (*this)[i].HasRobot && (*this)[i].Robot.IsBroken[slot];
}

double TCompsiteBrokenRecords::OmissionRate() const
{
    return ManualBrokenTotal > 0 ? OmissionTotal * 100.0 / ManualBrokenTotal : 0.0;
}

double TCompsiteBrokenRecords::MisjudgeRate() const
{
    return RobotBrokenTotal > 0 ? MisjudgeTotal * 100.0 / RobotBrokenTotal : 0.0;
}

TManualBrokenRecArray TCompsiteBrokenRecords::LoadManualRecs(db::TfmDM& dm) const
{
    return matcher::loadManualRecs(dm, ManualT0, ManualT1);
}

TRobotBrokenRecArray TCompsiteBrokenRecords::LoadRobotRecs(db::TfmDM& dm) const
{
    return matcher::loadRobotRecs(dm, RobotT0, RobotT1);
}

void TCompsiteBrokenRecords::MatchRecs(TManualBrokenRecArray& manual, TRobotBrokenRecArray& robot)
{
    m_rows.clear();
    const std::vector<matcher::MatchRow> rows = matcher::matchIndexed(manual, robot);
    for (const matcher::MatchRow& row : rows) {
        if (row.manual >= 0 && row.robot >= 0) {
            manual[static_cast<size_t>(row.manual)].Matched = true;
            robot[static_cast<size_t>(row.robot)].Matched = true;
        }
    }
    m_rows.reserve(rows.size());
    for (const matcher::MatchRow& row : rows) {
        if (row.robot < 0)
            m_rows.push_back(
                std::make_unique<TCompsiteBrokenRec>(manual[static_cast<size_t>(row.manual)]));
        else if (row.manual < 0)
            m_rows.push_back(
                std::make_unique<TCompsiteBrokenRec>(robot[static_cast<size_t>(row.robot)]));
        else
            m_rows.push_back(std::make_unique<TCompsiteBrokenRec>(
                manual[static_cast<size_t>(row.manual)], robot[static_cast<size_t>(row.robot)]));
    }
}

void TCompsiteBrokenRecords::CalcTotals()
{
    ManualBrokenTotal = OmissionTotal = RobotBrokenTotal = MisjudgeTotal = 0;
    for (const auto& row : m_rows) {
        const bool empty = row->HasRobot && row->Robot.IsEmptySpindle();
        ManualBrokenTotal += row->GetManualBrokenCount();
        if (row->HasRobot && !empty)
            RobotBrokenTotal += static_cast<int>(
                std::count(row->Robot.IsBroken.begin(), row->Robot.IsBroken.end(), true));
        for (int slot = 0; slot < kSlotCount; ++slot) {
            const TCompareState state = row->StateOf(slot, empty);
            OmissionTotal += state == csOmission;
            MisjudgeTotal += state == csMisJudge;
        }
    }
}

void TCompsiteBrokenRecords::SortBySpindleAndTime()
{
    // Keys are built once: the spindle id's UTF-8 bytes and the time as "yyyymmddhhnn",
    // compared byte by byte (std::string compares as unsigned chars).
    std::vector<std::string> keys(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const QByteArray id = m_rows[i]->SpindleId.toUtf8();
        keys[i].reserve(static_cast<size_t>(id.size()) + 12);
        keys[i].assign(id.constData(), static_cast<size_t>(id.size()));
        appendWallSortKey(m_rows[i]->GetTime(), keys[i]);
    }
    std::vector<unsigned> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto CompareBySpindleAndTime = [&keys](unsigned a, unsigned b) {
        return keys[a] < keys[b];
    };
    std::sort(order.begin(), order.end(), CompareBySpindleAndTime);
    std::vector<std::unique_ptr<TCompsiteBrokenRec>> sorted;
    sorted.reserve(m_rows.size());
    for (unsigned i : order)
        sorted.push_back(std::move(m_rows[i]));
    m_rows = std::move(sorted);
}

// ---- pairing ----------------------------------------------------------------------

namespace matcher {

namespace {

bool inWindow(WallSeconds recTime, WallSeconds reportTime)
{
    return recTime - kMatchWindowSeconds <= reportTime && reportTime <= recTime;
}

// Appends the rows that follow the pairs: unpaired manual records, then unpaired
// robot records that found something.
void appendUnpaired(const TManualBrokenRecArray& manual, const TRobotBrokenRecArray& robot,
                    const std::vector<char>& manualPaired, const std::vector<char>& robotPaired,
                    std::vector<MatchRow>& rows)
{
    for (size_t m = 0; m < manual.size(); ++m)
        if (!manualPaired[m])
            rows.push_back({static_cast<int>(m), -1});
    for (size_t r = 0; r < robot.size(); ++r)
        if (!robotPaired[r] && robot[r].HasFinding())
            rows.push_back({-1, static_cast<int>(r)});
}

}  // namespace

QStringList manualRecsStatement()
{
    return {
        QStringLiteral("SELECT rec_time, concat(machine_num, spindle_num) as spindle_id, pos1, "
                       "pos2, pos3, pos4, posx"),
        QStringLiteral("FROM yt_broken_rec"),
        QStringLiteral("WHERE rec_time BETWEEN :t0 AND :t1"),
        QStringLiteral("AND (pos1<>:empty or pos2<>:empty or pos3<>:empty or pos4<>:empty)"),
        QStringLiteral("ORDER BY rec_time"),
    };
}

QStringList robotRecsStatement()
{
    return {
        QStringLiteral("SELECT report_id, state_ord, robot_name, report_time, spindle_id, "
                       "state_group, state_text, is_broken"),
        QStringLiteral("FROM vwBFProdReport V"),
        QStringLiteral("WHERE (report_time BETWEEN :t0 AND :t1)"),
        QStringLiteral("AND (state_text NOT LIKE '%略过%')"),
        QStringLiteral("ORDER BY report_id, state_ord"),
    };
}

TManualBrokenRecArray loadManualRecs(db::TfmDM& dm, WallSeconds t0, WallSeconds t1)
{
    TManualBrokenRecArray manual;
    // The query commits its transaction when it is closed or released, also when
    // reading fails.
    auto q = dm.NewErpQuery();
    q->setSql(manualRecsStatement());
    q->bindWallTime(QStringLiteral("t0"), t0);
    q->bindWallTime(QStringLiteral("t1"), t1);
    q->bindText(QStringLiteral("empty"), QString());
    q->open(db::Query::Fetch::Streaming);
    manual.reserve(kInitialRecords);
    while (q->next()) {
        TManualBrokenRec& rec = manual.emplace_back();
        rec.RecTime = q->toWallTime(0);
        rec.SpindleId = q->text(1);
        for (int slot = 0; slot < 4; ++slot)
            rec.Pos[slot] = q->text(2 + slot);
        rec.PosX = q->text(6);
    }
    q->close();
    return manual;
}

TRobotBrokenRecArray loadRobotRecs(db::TfmDM& dm, WallSeconds t0, WallSeconds t1)
{
    enum { cReportId, cStateOrd, cRobotName, cReportTime, cSpindleId, cGroup, cText, cBroken };
    auto q = dm.NewRobotQuery();
    q->setSql(robotRecsStatement());
    q->bindWallTime(QStringLiteral("t0"), t0);
    q->bindWallTime(QStringLiteral("t1"), t1);
    q->open(db::Query::Fetch::Streaming);

    // A report has several state rows: they are folded straight from the query's
    // buffers, and texts become QStrings once per record, shared between records.
    RobotStateFolder folder;
    while (q->next()) {
        const QByteArrayView spindle = q->rawBytes(cSpindleId);
        if (folder.startsRecord(q->isNull(cReportId), q->toInt64(cReportId), spindle)) {
            TRobotBrokenRec& rec = folder.beginRecord();
            rec.RobotName = folder.text(q->rawBytes(cRobotName));
            rec.ReportTime = q->toWallTime(cReportTime);
            rec.ReportId = q->toInt64(cReportId);
            rec.SpindleId = reduceRobotSpindleId(QString::fromUtf8(spindle));
        }
        folder.setState(slotOfGroup(q->rawBytes(cGroup)), q->toInt32(cStateOrd), q->toBool(cBroken),
                        q->rawBytes(cText));
    }
    q->close();
    return folder.finish();
}

std::vector<MatchRow> matchNested(const TManualBrokenRecArray& manual,
                                  const TRobotBrokenRecArray& robot)
{
    std::vector<MatchRow> rows;
    std::vector<char> manualPaired(manual.size()), robotPaired(robot.size());
    for (size_t r = 0; r < robot.size(); ++r) {
        for (size_t m = 0; m < manual.size(); ++m) {
            if (inWindow(manual[m].RecTime, robot[r].ReportTime) &&
                manual[m].SpindleId == robot[r].SpindleId) {
                rows.push_back({static_cast<int>(m), static_cast<int>(r)});
                manualPaired[m] = robotPaired[r] = 1;
                break;
            }
        }
    }
    appendUnpaired(manual, robot, manualPaired, robotPaired, rows);
    return rows;
}

std::vector<MatchRow> matchIndexed(const TManualBrokenRecArray& manual,
                                   const TRobotBrokenRecArray& robot)
{
    const auto byTime = [](const TManualBrokenRec& a, const TManualBrokenRec& b) {
        return a.RecTime < b.RecTime;
    };
    // Only in time order is the first fitting record in array order the earliest fit.
    if (!std::is_sorted(manual.begin(), manual.end(), byTime))
        return matchNested(manual, robot);

    // Each spindle's records in array order, hence in time order with equal times in
    // array order: the first record at or after a report's time is the wanted one.
    QHash<QString, std::vector<int>> bySpindle;
    bySpindle.reserve(static_cast<qsizetype>(manual.size()));
    for (size_t m = 0; m < manual.size(); ++m)
        bySpindle[manual[m].SpindleId].push_back(static_cast<int>(m));

    std::vector<MatchRow> rows;
    rows.reserve(robot.size() + manual.size());
    std::vector<char> manualPaired(manual.size()), robotPaired(robot.size());
    for (size_t r = 0; r < robot.size(); ++r) {
        const auto bucket = bySpindle.constFind(robot[r].SpindleId);
        if (bucket == bySpindle.cend())
            continue;
        const WallSeconds reportTime = robot[r].ReportTime;
        const auto first = std::lower_bound(
            bucket->begin(), bucket->end(), reportTime,
            [&manual](int m, WallSeconds t) { return manual[static_cast<size_t>(m)].RecTime < t; });
        if (first == bucket->end() ||
            !inWindow(manual[static_cast<size_t>(*first)].RecTime, reportTime))
            continue;
        rows.push_back({*first, static_cast<int>(r)});
        manualPaired[static_cast<size_t>(*first)] = robotPaired[r] = 1;
    }
    appendUnpaired(manual, robot, manualPaired, robotPaired, rows);
    return rows;
}

}  // namespace matcher

}  // namespace tessavo::compare
