#include "compare/broken_comparer.h"

#include <QHash>
#include <algorithm>
#include <bit>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "compare/broken_matcher.h"
#include "compare/robot_report_cache.h"
#include "core/background_task.h"
#include "db/connection.h"
#include "db/data_module.h"
#include "db/query.h"

namespace tessavo::compare {

namespace {

// Robot state texts say this when the spindle carries no yarn package at all.
constexpr QStringView kNoYarn = u"没有纱卷";
constexpr std::string_view kNoYarnUtf8 = "没有纱卷";

// Loads start with room for this many records (then the vector grows by itself).
constexpr size_t kInitialRecords = 1000;
// Progress is reported, and a cancel noticed, after this many state rows.
constexpr qint64 kProgressRows = 4096;

bool hasNoYarn(const QString& text)
{
    return text.contains(kNoYarn);
}

// A report of an empty spindle: "没有纱卷" in some slot, or at least 4 of the 5 slots
// broken (bit s of each mask: slot s).
bool isEmptySpindle(quint8 noYarn, quint8 broken)
{
    return noYarn != 0 || std::popcount(broken) >= 4;
}

// A report that found something: a break or "没有纱卷" in some slot.
bool hasFinding(quint8 noYarn, quint8 broken)
{
    return (noYarn | broken) != 0;
}

quint8 noYarnBits(const TRobotBrokenRec& r)
{
    quint8 bits = 0;
    for (int slot = 0; slot < kSlotCount; ++slot)
        bits |= static_cast<quint8>(hasNoYarn(r.StateText[slot]) ? 1u << slot : 0u);
    return bits;
}

quint8 brokenBits(const TRobotBrokenRec& r)
{
    quint8 bits = 0;
    for (int slot = 0; slot < kSlotCount; ++slot)
        bits |= static_cast<quint8>(r.IsBroken[slot] ? 1u << slot : 0u);
    return bits;
}

std::string_view bytesOf(QByteArrayView bytes)
{
    return {bytes.data(), static_cast<size_t>(bytes.size())};
}

// The slot of a robot state: the first position name found in its group decides
// (a byte search in UTF-8 finds exactly the character matches).
int slotOfGroup(std::string_view group)
{
    static constexpr std::string_view kNeedles[] = {"兔", "皮压辊", "铝筒管", "导丝钩"};
    for (int slot = 0; slot < 4; ++slot)
        if (group.find(kNeedles[slot]) != std::string_view::npos)
            return slot;
    return 4;
}

// The robot writes spindles as e.g. "BF12L08-S08"; the manual side as "12L08S08":
// characters 1, 2 and 8 are dropped.
std::string reduceRobotSpindleId(std::string_view raw)
{
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<uchar>(c) < 0x80; })) {
        std::string reduced(raw.substr(std::min<size_t>(2, raw.size()), 5));
        if (raw.size() > 8)
            reduced += raw.substr(8);
        return reduced;
    }
    const QString text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    return (text.mid(2, 5) + text.mid(8)).toStdString();
}

// Consecutive state rows belong to one report while their group key, the report
// id's text followed by the raw spindle id, stays the same.
class ReportKey {
public:
    // Whether this row begins a new report (the key differs from the previous row's).
    bool startsReport(bool idNull, qint64 id, std::string_view spindle)
    {
        const bool sameParts =
            m_open && idNull == m_prevIdNull && id == m_prevId && spindle == m_prevSpindle;
        m_prevIdNull = idNull;
        m_prevId = id;
        if (sameParts)
            return false;
        m_prevSpindle.assign(spindle);
        // Different parts can still join to the same text ("1" + "2X" = "12" + "X").
        m_key = idNull ? std::string() : std::to_string(id);
        m_key += m_prevSpindle;
        const bool sameKey = m_open && m_key == m_prevKey;
        std::swap(m_key, m_prevKey);
        m_open = true;
        return !sameKey;
    }

private:
    bool m_open = false;
    bool m_prevIdNull = false;
    qint64 m_prevId = 0;
    std::string m_prevSpindle, m_key, m_prevKey;
};

// Receives the robot statement's rows folded into reports.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual void beginReport(qint64 id, WallSeconds time, std::string_view robotName,
                             std::string_view reducedSpindle) = 0;
    virtual void setState(int slot, qint32 ord, bool broken, std::string_view text) = 0;
    virtual void endReport() = 0;
};

// The share of the span t0 to t1 that the report time reached covers.
double spanShare(WallSeconds t0, WallSeconds t1, WallSeconds reached)
{
    if (t1 <= t0)
        return 0.0;
    const double done = static_cast<double>(reached - t0) / static_cast<double>(t1 - t0);
    return std::clamp(done, 0.0, 1.0);
}

// Runs the robot statement on its connection and folds its rows into sink: within a
// report the last row of each slot wins. With fromId, only the reports from that id on.
// Tells control the share of the span reached and the rows read, and stops with
// TaskCancelled once it is cancelled. Answers the state rows read.
qint64 foldRobotRows(db::Connection& robots, WallSeconds t0, WallSeconds t1, ReportSink& sink,
                     TaskControl* control, std::optional<qint64> fromId = std::nullopt)
{
    enum { cReportId, cStateOrd, cRobotName, cReportTime, cSpindleId, cGroup, cText, cBroken };
    // A failed read (or a cancel) rolls the transaction back.
    const qint64 rows = db::inTransaction(robots, [&] {
        db::Query q(robots);
        q.setSql(fromId ? matcher::robotRecsSinceStatement() : matcher::robotRecsStatement());
        q.bindWallTime(QStringLiteral("t0"), t0);
        q.bindWallTime(QStringLiteral("t1"), t1);
        if (fromId)
            q.bindInt64(QStringLiteral("from"), *fromId);
        q.open(db::Query::Fetch::Streaming);

        ReportKey key;
        bool open = false;
        qint64 read = 0;
        WallSeconds reached = t0;
        while (q.next()) {
            const std::string_view spindle = bytesOf(q.rawBytes(cSpindleId));
            if (key.startsReport(q.isNull(cReportId), q.toInt64(cReportId), spindle)) {
                if (open)
                    sink.endReport();
                const WallSeconds time = q.toWallTime(cReportTime);
                reached = std::max(reached, time);
                sink.beginReport(q.toInt64(cReportId), time, bytesOf(q.rawBytes(cRobotName)),
                                 reduceRobotSpindleId(spindle));
                open = true;
            }
            sink.setState(slotOfGroup(bytesOf(q.rawBytes(cGroup))), q.toInt32(cStateOrd),
                          q.toBool(cBroken), bytesOf(q.rawBytes(cText)));
            if (++read % kProgressRows == 0 && control) {
                control->throwIfCancelled();
                control->setProgress(spanShare(t0, t1, reached), read);
            }
        }
        if (open)
            sink.endReport();
        q.close();
        return read;
    });
    if (control)
        control->setProgress(spanShare(t0, t1, t1), rows);
    return rows;
}

// Runs the manual statement and hands each record's fields to add(time, spindle,
// pos1..pos4, posx) as UTF-8.
template <typename Add>
void readManualRows(db::Connection& erp, WallSeconds t0, WallSeconds t1, Add&& add)
{
    db::inTransaction(erp, [&] {
        db::Query q(erp);
        q.setSql(matcher::manualRecsStatement());
        q.bindWallTime(QStringLiteral("t0"), t0);
        q.bindWallTime(QStringLiteral("t1"), t1);
        q.bindText(QStringLiteral("empty"), QString());
        q.open(db::Query::Fetch::Streaming);
        while (q.next()) {
            add(q.toWallTime(0), bytesOf(q.rawBytes(1)),
                std::array<std::string_view, 4>{bytesOf(q.rawBytes(2)), bytesOf(q.rawBytes(3)),
                                                bytesOf(q.rawBytes(4)), bytesOf(q.rawBytes(5))},
                bytesOf(q.rawBytes(6)));
        }
        q.close();
    });
}

bool inWindow(WallSeconds recTime, WallSeconds reportTime)
{
    return recTime - kMatchWindowSeconds <= reportTime && reportTime <= recTime;
}

// Interns texts by their UTF-8 bytes: each distinct text becomes one QString, and
// records refer to it by number (0 is the empty text).
class TextPool {
public:
    explicit TextPool(std::vector<QString>& texts) : m_texts(texts)
    {
        if (m_texts.empty())
            m_texts.emplace_back();
        m_noYarn.assign(m_texts.size(), 0);
    }

    quint32 intern(std::string_view utf8)
    {
        if (utf8.empty())
            return 0;
        // Nine in ten rows repeat one of a few texts ("{}", a robot's name): those are
        // answered from the small cache without a look into the large table.
        Recent& recent = m_recent[recentSlot(utf8)];
        if (recent.id != 0 && recent.bytes == utf8)
            return recent.id;
        const quint32 id = internUncached(utf8);
        recent.bytes.assign(utf8);
        recent.id = id;
        return id;
    }
    // For texts that seldom repeat soon (spindle ids): looked up in the table alone, so
    // that they do not push the repeating texts out of the cache.
    quint32 internUncached(std::string_view utf8)
    {
        if (utf8.empty())
            return 0;
        if (const auto it = m_ids.find(utf8); it != m_ids.end())
            return it->second;
        const auto id = static_cast<quint32>(m_texts.size());
        m_texts.push_back(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
        m_noYarn.push_back(utf8.find(kNoYarnUtf8) != std::string_view::npos);
        m_ids.emplace(std::string(utf8), id);
        return id;
    }
    quint32 intern(const QString& text) { return intern(text.toStdString()); }
    bool noYarn(quint32 id) const { return m_noYarn[id] != 0; }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    // A direct-mapped cache of texts met lately, placed by their length and last bytes
    // (state texts end in their code, "{401}").
    static constexpr size_t kRecentSlots = 64;
    struct Recent {
        std::string bytes;
        quint32 id = 0;
    };
    static size_t recentSlot(std::string_view utf8)
    {
        const size_t n = utf8.size();
        const auto byte = [&utf8](size_t i) {
            return static_cast<size_t>(static_cast<uchar>(utf8[i]));
        };
        return (n * 131 + byte(n - 1) * 31 + byte(n / 2) * 7 + byte(n > 1 ? n - 2 : 0)) %
               kRecentSlots;
    }

    std::vector<QString>& m_texts;
    std::vector<char> m_noYarn;
    std::unordered_map<std::string, quint32, Hash, std::equal_to<>> m_ids;
    std::array<Recent, kRecentSlots> m_recent;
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
    return hasFinding(noYarnBits(*this), brokenBits(*this));
}

bool TRobotBrokenRec::IsEmptySpindle() const
{
    return isEmptySpindle(noYarnBits(*this), brokenBits(*this));
}

// ---- TCompsiteBrokenRec -----------------------------------------------------------

TCompsiteBrokenRec::TCompsiteBrokenRec(const TCompsiteBrokenRecords& result, int row)
    : m_result(&result), m_row(row)
{
    SpindleId = result.rowSpindleId(row);
    HasManual = result.rowHasManual(row);
    HasRobot = result.rowHasRobot(row);
    if (const TCompsiteBrokenRecords::ManualPart* m = result.manualOf(row)) {
        Manual.RecTime = m->recTime;
        Manual.SpindleId = result.text(m->spindle);
        for (int slot = 0; slot < 4; ++slot)
            Manual.Pos[slot] = result.text(m->pos[slot]);
        Manual.PosX = result.text(m->posX);
        Manual.Matched = m->matched;
    }
    if (const TCompsiteBrokenRecords::RobotPart* r = result.robotOf(row)) {
        Robot.RobotName = result.text(r->robotName);
        Robot.ReportTime = r->reportTime;
        Robot.ReportId = r->reportId;
        Robot.SpindleId = result.text(r->spindle);
        Robot.StateOrd = r->stateOrd;
        for (int slot = 0; slot < kSlotCount; ++slot) {
            Robot.IsBroken[slot] = (r->broken >> slot & 1u) != 0;
            Robot.StateText[slot] = result.text(r->stateText[slot]);
        }
        Robot.Matched = HasManual;
    }
}

WallSeconds TCompsiteBrokenRec::GetTime() const
{
    return m_result->rowTime(m_row);
}

TCompareState TCompsiteBrokenRec::GetState(int slot) const
{
    return m_result->rowState(m_row, slot);
}

QString TCompsiteBrokenRec::GetStateText(int slot) const
{
    return m_result->rowStateText(m_row, slot);
}

int TCompsiteBrokenRec::GetStateMask() const
{
    int mask = 0;
    for (const TCompareState state : m_result->rowStates(m_row))
        mask |= 1 << state;
    return mask;
}

int TCompsiteBrokenRec::GetManualBrokenCount() const
{
    return m_result->rowManualBreaks(m_row);
}

int TCompsiteBrokenRec::GetRobotBrokenCount() const
{
    return m_result->rowRobotBreaks(m_row);
}

int TCompsiteBrokenRec::CountSlotsIn(TCompareState state) const
{
    const auto states = m_result->rowStates(m_row);
    return static_cast<int>(std::count(states.begin(), states.end(), state));
}

int TCompsiteBrokenRec::GetOmissionCount() const
{
    return CountSlotsIn(csOmission);
}

int TCompsiteBrokenRec::GetMisjudgeCount() const
{
    return CountSlotsIn(csMisJudge);
}

// ---- building the compact result --------------------------------------------------

// Takes the manual records, then the robot reports one at a time: each report is
// paired as soon as it is complete, and kept only when it makes a row.
class TCompsiteBrokenRecords::Builder : public ReportSink {
public:
    explicit Builder(TCompsiteBrokenRecords& result) : m_result(result), m_pool(result.m_texts)
    {
        m_result.m_manual.reserve(kInitialRecords);
    }

    TextId intern(std::string_view utf8) { return m_pool.intern(utf8); }
    TextId intern(const QString& text) { return m_pool.intern(text); }

    void addManual(WallSeconds time, TextId spindle, const std::array<TextId, 4>& pos, TextId posX)
    {
        m_result.m_manual.push_back({time, spindle, pos, posX, false});
    }

    // All manual records are in: each spindle's records in array order, for pairing.
    void manualDone()
    {
        auto& manual = m_result.m_manual;
        manual.shrink_to_fit();
        m_manualInTimeOrder =
            std::is_sorted(manual.begin(), manual.end(),
                           [](const auto& a, const auto& b) { return a.recTime < b.recTime; });
        // A counting sort by spindle text id: the records of spindle s are
        // m_bySpindle[m_spindleRuns[s]] up to m_bySpindle[m_spindleRuns[s + 1]], in array
        // order. One flat array, so that a report's look-up touches one or two cache lines.
        m_spindleRuns.assign(m_result.m_texts.size() + 1, 0);
        for (const ManualPart& m : manual)
            ++m_spindleRuns[m.spindle + 1];
        std::partial_sum(m_spindleRuns.begin(), m_spindleRuns.end(), m_spindleRuns.begin());
        m_bySpindle.resize(manual.size());
        std::vector<quint32> next(m_spindleRuns.begin(), m_spindleRuns.end() - 1);
        for (size_t m = 0; m < manual.size(); ++m)
            m_bySpindle[next[manual[m].spindle]++] = {manual[m].recTime, static_cast<qint32>(m)};
    }

    void beginReport(qint64 id, WallSeconds time, std::string_view robotName,
                     std::string_view reducedSpindle) override
    {
        beginReport(id, time, intern(robotName), m_pool.internUncached(reducedSpindle));
    }
    void beginReport(qint64 id, WallSeconds time, TextId robotName, TextId spindle)
    {
        m_report = RobotPart{id, time, robotName, spindle, {}, {}, 0, 0, false};
    }

    void setState(int slot, qint32 ord, bool broken, std::string_view text) override
    {
        setState(slot, ord, broken, intern(text));
    }
    void setState(int slot, qint32 ord, bool broken, TextId text)
    {
        const auto bit = static_cast<quint8>(1u << slot);
        m_report.stateOrd[slot] = ord;
        m_report.stateText[slot] = text;
        m_report.broken = broken ? (m_report.broken | bit) : (m_report.broken & ~bit);
        m_report.noYarn = m_pool.noYarn(text) ? (m_report.noYarn | bit) : (m_report.noYarn & ~bit);
    }

    void endReport() override
    {
        RobotPart& r = m_report;
        r.emptySpindle = isEmptySpindle(r.noYarn, r.broken);
        const qint32 manual = pairFor(r);
        if (manual >= 0) {
            m_result.m_manual[static_cast<size_t>(manual)].matched = true;
            m_pairs.push_back({manual, keep(r)});
        } else if (hasFinding(r.noYarn, r.broken)) {
            m_unpairedRobots.push_back(keep(r));
        }
    }

    // The rows in the order the comparison makes them: the pairs in report order, the
    // manual records no report paired with, the unpaired reports that found something.
    void finish()
    {
        auto& rows = m_result.m_rows;
        size_t unpairedManual = 0;
        for (const ManualPart& m : m_result.m_manual)
            unpairedManual += !m.matched;
        rows.clear();
        rows.reserve(m_pairs.size() + unpairedManual + m_unpairedRobots.size());
        rows.insert(rows.end(), m_pairs.begin(), m_pairs.end());
        for (size_t m = 0; m < m_result.m_manual.size(); ++m)
            if (!m_result.m_manual[m].matched)
                rows.push_back({static_cast<qint32>(m), -1});
        for (qint32 r : m_unpairedRobots)
            rows.push_back({-1, r});
        m_pairs = {};
        m_unpairedRobots = {};
        m_bySpindle = {};
        m_spindleRuns = {};
    }

private:
    qint32 keep(const RobotPart& r)
    {
        m_result.m_robot.push_back(r);
        return static_cast<qint32>(m_result.m_robot.size() - 1);
    }

    // The first manual record in array order of the report's spindle whose time lies
    // from the report's time to 5 hours after it; -1 when there is none.
    qint32 pairFor(const RobotPart& r) const
    {
        // Texts interned after the manual records are no manual record's spindle.
        if (r.spindle + size_t{1} >= m_spindleRuns.size())
            return -1;
        const auto first = m_bySpindle.begin() + m_spindleRuns[r.spindle];
        const auto last = m_bySpindle.begin() + m_spindleRuns[r.spindle + 1];
        if (m_manualInTimeOrder) {
            // In time order the first record at or after the report is the wanted one.
            const auto fit =
                std::lower_bound(first, last, r.reportTime,
                                 [](const ManualTime& m, WallSeconds t) { return m.recTime < t; });
            return fit != last && inWindow(fit->recTime, r.reportTime) ? fit->manual : -1;
        }
        for (auto m = first; m != last; ++m)
            if (inWindow(m->recTime, r.reportTime))
                return m->manual;
        return -1;
    }

    TCompsiteBrokenRecords& m_result;
    TextPool m_pool;
    struct ManualTime {
        WallSeconds recTime;
        qint32 manual;  // index into m_manual
    };
    bool m_manualInTimeOrder = true;
    std::vector<quint32> m_spindleRuns;   // by spindle text id, see manualDone
    std::vector<ManualTime> m_bySpindle;  // the manual records, grouped by spindle
    RobotPart m_report{};
    std::vector<Row> m_pairs;
    std::vector<qint32> m_unpairedRobots;
};

// ---- TCompsiteBrokenRecords -------------------------------------------------------

TCompsiteBrokenRecords::TCompsiteBrokenRecords(db::TfmDM& dm, WallSeconds T0, WallSeconds T1)
    : TCompsiteBrokenRecords(dm.ErpDB(), dm.RobotDB(), T0, T1)
{
}

TCompsiteBrokenRecords::TCompsiteBrokenRecords(db::Connection& erp, db::Connection& robots,
                                               WallSeconds T0, WallSeconds T1, TaskControl* control)
{
    SetSpan(T0, T1);
    Builder builder(*this);
    LoadManualRecs(erp, builder);
    LoadRobotRecs(robots, builder, control);
    MatchRecs(builder);
    CalcTotals();
    SortBySpindleAndTime();
}

TCompsiteBrokenRecords::TCompsiteBrokenRecords(const TManualBrokenRecArray& manual,
                                               const TRobotBrokenRecArray& robot, WallSeconds T0,
                                               WallSeconds T1)
{
    SetSpan(T0, T1);
    Builder builder(*this);
    for (const TManualBrokenRec& m : manual)
        builder.addManual(m.RecTime, builder.intern(m.SpindleId),
                          {builder.intern(m.Pos[0]), builder.intern(m.Pos[1]),
                           builder.intern(m.Pos[2]), builder.intern(m.Pos[3])},
                          builder.intern(m.PosX));
    builder.manualDone();
    for (const TRobotBrokenRec& r : robot) {
        builder.beginReport(r.ReportId, r.ReportTime, builder.intern(r.RobotName),
                            builder.intern(r.SpindleId));
        for (int slot = 0; slot < kSlotCount; ++slot)
            builder.setState(slot, r.StateOrd[slot], r.IsBroken[slot],
                             builder.intern(r.StateText[slot]));
        builder.endReport();
    }
    MatchRecs(builder);
    CalcTotals();
    SortBySpindleAndTime();
}

TCompsiteBrokenRecords::TCompsiteBrokenRecords(db::Connection& erp, const RobotReportCache& robots,
                                               WallSeconds T0, WallSeconds T1)
{
    SetSpan(T0, T1);
    Builder builder(*this);
    LoadManualRecs(erp, builder);
    LoadRobotRecs(robots, builder);
    MatchRecs(builder);
    CalcTotals();
    SortBySpindleAndTime();
}

TCompsiteBrokenRecords::~TCompsiteBrokenRecords() = default;

void TCompsiteBrokenRecords::SetSpan(WallSeconds T0, WallSeconds T1)
{
    // Robot reports up to 5 hours before the span can still pair with a manual record
    // in it, and manual records up to 5 hours after it with a report in it.
    RobotT0 = T0 - kMatchWindowSeconds;
    RobotT1 = T1;
    ManualT0 = T0;
    ManualT1 = T1 + kMatchWindowSeconds;
}

double TCompsiteBrokenRecords::OmissionRate() const
{
    return ManualBrokenTotal > 0 ? OmissionTotal * 100.0 / ManualBrokenTotal : 0.0;
}

double TCompsiteBrokenRecords::MisjudgeRate() const
{
    return RobotBrokenTotal > 0 ? MisjudgeTotal * 100.0 / RobotBrokenTotal : 0.0;
}

void TCompsiteBrokenRecords::LoadManualRecs(db::Connection& erp, Builder& builder) const
{
    readManualRows(erp, ManualT0, ManualT1,
                   [&builder](WallSeconds time, std::string_view spindle,
                              const std::array<std::string_view, 4>& pos, std::string_view posX) {
                       builder.addManual(time, builder.intern(spindle),
                                         {builder.intern(pos[0]), builder.intern(pos[1]),
                                          builder.intern(pos[2]), builder.intern(pos[3])},
                                         builder.intern(posX));
                   });
    builder.manualDone();
}

void TCompsiteBrokenRecords::LoadRobotRecs(db::Connection& robots, Builder& builder,
                                           TaskControl* control) const
{
    // Each report is paired with the manual records as soon as its rows are read.
    foldRobotRows(robots, RobotT0, RobotT1, builder, control);
}

void TCompsiteBrokenRecords::LoadRobotRecs(const RobotReportCache& robots, Builder& builder) const
{
    // The reports of the span in id order, as the robot statement reads them, each paired
    // as the statement's rows would be. A text is interned once however many reports use it.
    std::vector<TextId> ids(robots.textCount(), 0);
    const auto intern = [&](RobotReportCache::TextId cached) {
        if (cached != 0 && ids[cached] == 0)
            ids[cached] = builder.intern(robots.text(cached));
        return ids[cached];
    };
    for (const RobotReportCache::Report& r : robots.m_reports) {
        if (r.time < RobotT0 || r.time > RobotT1)
            continue;
        builder.beginReport(r.id, r.time, intern(r.robotName), intern(r.spindle));
        for (int slot = 0; slot < kSlotCount; ++slot)
            builder.setState(slot, r.stateOrd[slot], (r.broken >> slot & 1u) != 0,
                             intern(r.stateText[slot]));
        builder.endReport();
    }
}

void TCompsiteBrokenRecords::MatchRecs(Builder& builder)
{
    builder.finish();
}

const TCompsiteBrokenRecords::RobotPart* TCompsiteBrokenRecords::robotOf(int i) const
{
    const qint32 r = m_rows[static_cast<size_t>(i)].robot;
    return r >= 0 ? &m_robot[static_cast<size_t>(r)] : nullptr;
}

const TCompsiteBrokenRecords::ManualPart* TCompsiteBrokenRecords::manualOf(int i) const
{
    const qint32 m = m_rows[static_cast<size_t>(i)].manual;
    return m >= 0 ? &m_manual[static_cast<size_t>(m)] : nullptr;
}

std::array<TCompareState, kSlotCount> TCompsiteBrokenRecords::statesOf(const Row& row) const
{
    std::array<TCompareState, kSlotCount> states;
    const RobotPart* r = row.robot >= 0 ? &m_robot[static_cast<size_t>(row.robot)] : nullptr;
    if (r && r->emptySpindle) {
        states.fill(csEmptySpindle);
        return states;
    }
    const ManualPart* m = row.manual >= 0 ? &m_manual[static_cast<size_t>(row.manual)] : nullptr;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        int state = 0;
        if (m && slot < 4 && m->pos[slot] != 0)
            state += csOmission;
        if (r && (r->broken >> slot & 1u))
            state += csMisJudge;
        states[slot] = static_cast<TCompareState>(state);
    }
    return states;
}

void TCompsiteBrokenRecords::CalcTotals()
{
    ManualBrokenTotal = OmissionTotal = RobotBrokenTotal = MisjudgeTotal = 0;
    for (int i = 0; i < Count(); ++i) {
        ManualBrokenTotal += rowManualBreaks(i);
        RobotBrokenTotal += rowRobotBreaks(i);
        for (const TCompareState state : rowStates(i)) {
            OmissionTotal += state == csOmission;
            MisjudgeTotal += state == csMisJudge;
        }
    }
}

void TCompsiteBrokenRecords::SortBySpindleAndTime()
{
    // The key of a row is its spindle id's UTF-8 bytes followed by its time as
    // "yyyymmddhhnn", compared byte by byte. Rows of different spindles compare by the
    // spindle ids alone unless one id is a prefix of the other; rows of one spindle by
    // their times' keys, held as numbers while they are twelve digits.
    const size_t n = m_rows.size();
    struct Key {
        TextId spindle;
        quint64 minutes;  // the twelve digits as a number, or kOddKey
    };
    constexpr quint64 kOddKey = ~quint64{0};
    std::vector<Key> keys(n);
    std::vector<char> isRowSpindle(m_texts.size());
    std::vector<TextId> spindles;
    for (size_t i = 0; i < n; ++i) {
        const int row = static_cast<int>(i);
        std::string digits;
        appendWallSortKey(rowTime(row), digits);
        quint64 minutes = 0;
        const bool twelveDigits =
            digits.size() == 12 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        for (char c : digits)
            minutes = minutes * 10 + static_cast<quint64>(c - '0');
        const ManualPart* m = manualOf(row);
        keys[i] = {m ? m->spindle : robotOf(row)->spindle, twelveDigits ? minutes : kOddKey};
        isRowSpindle[keys[i].spindle] = 1;
    }
    for (TextId id = 0; id < isRowSpindle.size(); ++id)
        if (isRowSpindle[id])
            spindles.push_back(id);

    // The spindle ids in byte order. An id that is a prefix of any other is a prefix
    // of the id that follows it: one look finds the few ids that need the full key.
    std::vector<std::string> utf8(spindles.size());
    for (size_t s = 0; s < spindles.size(); ++s)
        utf8[s] = text(spindles[s]).toStdString();
    std::vector<size_t> byBytes(spindles.size());
    std::iota(byBytes.begin(), byBytes.end(), size_t{0});
    std::sort(byBytes.begin(), byBytes.end(),
              [&utf8](size_t a, size_t b) { return utf8[a] < utf8[b]; });
    struct SpindleOrder {
        quint32 rank = 0;
        bool isPrefix = false;  // of some other id
        const std::string* bytes = nullptr;
    };
    // By text id (few texts are not spindle ids: the table stays small).
    std::vector<SpindleOrder> orderOf(m_texts.size());
    bool anyPrefix = false;
    for (size_t k = 0; k < byBytes.size(); ++k) {
        const std::string& bytes = utf8[byBytes[k]];
        const bool isPrefix = k + 1 < byBytes.size() && utf8[byBytes[k + 1]].starts_with(bytes);
        orderOf[spindles[byBytes[k]]] = {static_cast<quint32>(k), isPrefix, &bytes};
        anyPrefix |= isPrefix;
    }
    std::vector<Row> sorted;
    const bool anyOdd =
        std::any_of(keys.begin(), keys.end(), [](const Key& k) { return k.minutes == kOddKey; });
    if (!anyPrefix && !anyOdd) {
        // The usual case: a row's key is its spindle's rank and its minutes, and rows
        // with equal keys keep the order in which they were made. The keys themselves
        // are sorted, which keeps the sort within a few cache lines at a time.
        struct PlainKey {
            quint32 rank;
            quint32 row;
            quint64 minutes;
        };
        std::vector<PlainKey> plain(n);
        for (size_t i = 0; i < n; ++i)
            plain[i] = {orderOf[keys[i].spindle].rank, static_cast<quint32>(i), keys[i].minutes};
        keys = {};  // before the sorted rows are made: the peak stays lower
        std::sort(plain.begin(), plain.end(), [](const PlainKey& a, const PlainKey& b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            if (a.minutes != b.minutes)
                return a.minutes < b.minutes;
            return a.row < b.row;
        });
        sorted.reserve(n);
        for (const PlainKey& k : plain)
            sorted.push_back(m_rows[k.row]);
        m_rows = std::move(sorted);
        return;
    }
    const auto fullKey = [this, &keys](unsigned i) {
        std::string key = text(keys[i].spindle).toStdString();
        appendWallSortKey(rowTime(static_cast<int>(i)), key);
        return key;
    };
    const auto CompareBySpindleAndTime = [&](unsigned a, unsigned b) {
        const Key& ka = keys[a];
        const Key& kb = keys[b];
        if (ka.spindle == kb.spindle) {
            if (ka.minutes != kOddKey && kb.minutes != kOddKey)
                return ka.minutes < kb.minutes;
            return fullKey(a) < fullKey(b);
        }
        const SpindleOrder& oa = orderOf[ka.spindle];
        const SpindleOrder& ob = orderOf[kb.spindle];
        // The first difference lies within the ids unless the lower one is a prefix of
        // the other: then the time's digits meet the rest of the longer id.
        const SpindleOrder& lower = oa.rank < ob.rank ? oa : ob;
        const SpindleOrder& upper = oa.rank < ob.rank ? ob : oa;
        if (!lower.isPrefix || !upper.bytes->starts_with(*lower.bytes))
            return oa.rank < ob.rank;
        return fullKey(a) < fullKey(b);
    };
    std::vector<unsigned> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // Stable: rows with equal keys keep the order in which they were made.
    std::stable_sort(order.begin(), order.end(), CompareBySpindleAndTime);
    sorted.reserve(n);
    for (unsigned i : order)
        sorted.push_back(m_rows[i]);
    m_rows = std::move(sorted);
}

// ---- RobotReportCache -------------------------------------------------------------

class RobotReportCache::Texts {
public:
    Texts() : m_pool(m_texts) {}
    TextId intern(std::string_view utf8) { return m_pool.intern(utf8); }
    TextId internUncached(std::string_view utf8) { return m_pool.internUncached(utf8); }
    const QString& text(TextId id) const { return m_texts[id]; }
    size_t size() const { return m_texts.size(); }
    size_t memoryBytes() const
    {
        size_t bytes = m_texts.capacity() * sizeof(QString);
        for (const QString& t : m_texts)
            bytes += static_cast<size_t>(t.capacity()) * sizeof(QChar) * 2;  // and the look-up
        return bytes;
    }

private:
    std::vector<QString> m_texts;
    TextPool m_pool;
};

// Folds the rows of one read into reports whose texts are the cache's.
class RobotReportCache::Reader : public ReportSink {
public:
    explicit Reader(Texts& texts) : m_texts(texts) {}

    void beginReport(qint64 id, WallSeconds time, std::string_view robotName,
                     std::string_view reducedSpindle) override
    {
        m_reports.push_back(Report{id,
                                   time,
                                   m_texts.intern(robotName),
                                   m_texts.internUncached(reducedSpindle),
                                   {},
                                   {},
                                   0});
    }
    void setState(int slot, qint32 ord, bool broken, std::string_view text) override
    {
        Report& r = m_reports.back();
        const auto bit = static_cast<quint8>(1u << slot);
        r.stateOrd[slot] = ord;
        r.stateText[slot] = m_texts.intern(text);
        r.broken = broken ? (r.broken | bit) : (r.broken & ~bit);
    }
    void endReport() override {}

    std::vector<Report>& reports() { return m_reports; }

private:
    Texts& m_texts;
    std::vector<Report> m_reports;
};

RobotReportCache::RobotReportCache() : m_texts(std::make_unique<Texts>()) {}

RobotReportCache::~RobotReportCache() = default;

const QString& RobotReportCache::text(TextId id) const
{
    return m_texts->text(id);
}

size_t RobotReportCache::textCount() const
{
    return m_texts->size();
}

void RobotReportCache::clear()
{
    m_reports = {};
    m_texts = std::make_unique<Texts>();
    m_read = false;
    m_t0 = 0;
    m_cut = 0;
    m_maxId = 0;
}

qint64 RobotReportCache::update(db::Connection& robots, WallSeconds t0, WallSeconds t1,
                                TaskControl* control)
{
    if (m_read && t0 < m_t0)
        clear();
    Reader reader(*m_texts);
    const qint64 rows =
        foldRobotRows(robots, t0, t1, reader, control,
                      m_read ? std::optional<qint64>(m_cut) : std::optional<qint64>());

    // The read went through: its reports replace those from the cut on.
    std::vector<Report>& fresh = reader.reports();
    const auto cut = std::lower_bound(m_reports.begin(), m_reports.end(), m_cut,
                                      [](const Report& r, qint64 id) { return r.id < id; });
    m_reports.erase(m_read ? cut : m_reports.begin(), m_reports.end());
    std::erase_if(m_reports, [t0](const Report& r) { return r.time < t0; });
    // Room grows by a tenth, not by doubling: a cache that lives for days holds about what
    // its span holds.
    if (const size_t needed = m_reports.size() + fresh.size(); needed > m_reports.capacity())
        m_reports.reserve(needed + needed / 10);
    m_reports.insert(m_reports.end(), fresh.begin(), fresh.end());
    for (const Report& r : fresh)
        m_maxId = std::max(m_maxId, r.id);
    m_read = true;
    m_t0 = t0;
    setCut(t1);
    compactTexts();
    // A vector that held a longer span keeps its room otherwise.
    if (m_reports.capacity() > m_reports.size() + m_reports.size() / 5 + kInitialRecords)
        m_reports.shrink_to_fit();
    return rows;
}

void RobotReportCache::setCut(WallSeconds spanEnd)
{
    qint64 cut = m_maxId + 1;
    for (const Report& r : m_reports)
        if (r.time >= spanEnd - kLateSeconds)
            cut = std::min(cut, r.id);
    m_cut = cut;
}

void RobotReportCache::compactTexts()
{
    // The texts of the reports that left the span go when they are a fifth of the table:
    // the table then holds about what the span uses, however long the cache lives.
    const size_t texts = m_texts->size();
    if (texts < 1024)
        return;
    std::vector<char> used(texts, 0);
    size_t usedCount = 0;
    const auto mark = [&](TextId id) { usedCount += used[id] ? 0 : (used[id] = 1); };
    for (const Report& r : m_reports) {
        mark(r.robotName);
        mark(r.spindle);
        for (TextId id : r.stateText)
            mark(id);
    }
    if (usedCount * 5 > texts * 4)
        return;
    auto fresh = std::make_unique<Texts>();
    std::vector<TextId> ids(texts, 0);
    const auto move = [&](TextId id) {
        if (id != 0 && ids[id] == 0)
            ids[id] = fresh->internUncached(m_texts->text(id).toStdString());
        return ids[id];
    };
    for (Report& r : m_reports) {
        r.robotName = move(r.robotName);
        r.spindle = move(r.spindle);
        for (TextId& id : r.stateText)
            id = move(id);
    }
    m_texts = std::move(fresh);
}

size_t RobotReportCache::memoryBytes() const
{
    return sizeof(*this) + m_reports.capacity() * sizeof(Report) + m_texts->memoryBytes();
}

// ---- reading rows -----------------------------------------------------------------

TCompsiteBrokenRec TCompsiteBrokenRecords::operator[](int i) const
{
    return TCompsiteBrokenRec(*this, i);
}

WallSeconds TCompsiteBrokenRecords::rowTime(int i) const
{
    const RobotPart* r = robotOf(i);
    return r ? r->reportTime : manualOf(i)->recTime;
}

const QString& TCompsiteBrokenRecords::rowSpindleId(int i) const
{
    const ManualPart* m = manualOf(i);
    return text(m ? m->spindle : robotOf(i)->spindle);
}

const QString& TCompsiteBrokenRecords::rowRobotName(int i) const
{
    const RobotPart* r = robotOf(i);
    return text(r ? r->robotName : 0);
}

bool TCompsiteBrokenRecords::rowEmptySpindle(int i) const
{
    const RobotPart* r = robotOf(i);
    return r && r->emptySpindle;
}

TCompareState TCompsiteBrokenRecords::rowState(int i, int slot) const
{
    return statesOf(m_rows[static_cast<size_t>(i)])[static_cast<size_t>(slot)];
}

std::array<TCompareState, kSlotCount> TCompsiteBrokenRecords::rowStates(int i) const
{
    return statesOf(m_rows[static_cast<size_t>(i)]);
}

quint8 TCompsiteBrokenRecords::rowRobotBrokenBits(int i) const
{
    const RobotPart* r = robotOf(i);
    return r ? r->broken : 0;
}

QString TCompsiteBrokenRecords::rowStateText(int i, int slot) const
{
    switch (rowState(i, slot)) {
        case csNone:
            return QString();
        case csOmission:
            return QStringLiteral("漏判");
        case csMisJudge:
            return QStringLiteral("错判");
        case csIdent:
            return QStringLiteral("一致");
        case csEmptySpindle: {
            const RobotPart* r = robotOf(i);
            if (r->noYarn >> slot & 1u)
                return QStringLiteral("没有纱卷");
            if (r->broken >> slot & 1u)
                return QStringLiteral("断线");
            return QStringLiteral("空锭");
        }
    }
    return QString();
}

bool TCompsiteBrokenRecords::rowManualMarks(int i, int slot) const
{
    const ManualPart* m = manualOf(i);
    return m && slot < 4 && m->pos[slot] != 0;
}

bool TCompsiteBrokenRecords::rowRobotBroken(int i, int slot) const
{
    const RobotPart* r = robotOf(i);
    return r && (r->broken >> slot & 1u);
}

int TCompsiteBrokenRecords::rowManualBreaks(int i) const
{
    const ManualPart* m = manualOf(i);
    return m ? static_cast<int>(
                   std::count_if(m->pos.begin(), m->pos.end(), [](TextId p) { return p != 0; }))
             : 0;
}

int TCompsiteBrokenRecords::rowRobotBreaks(int i) const
{
    const RobotPart* r = robotOf(i);
    return r && !r->emptySpindle ? std::popcount(r->broken) : 0;
}

WallSeconds TCompsiteBrokenRecords::rowReportTime(int i) const
{
    const RobotPart* r = robotOf(i);
    return r ? r->reportTime : 0;
}

WallSeconds TCompsiteBrokenRecords::rowRecTime(int i) const
{
    const ManualPart* m = manualOf(i);
    return m ? m->recTime : 0;
}

qint64 TCompsiteBrokenRecords::rowReportId(int i) const
{
    const RobotPart* r = robotOf(i);
    return r ? r->reportId : 0;
}

qint32 TCompsiteBrokenRecords::rowStateOrd(int i, int slot) const
{
    const RobotPart* r = robotOf(i);
    return r ? r->stateOrd[slot] : 0;
}

const QString& TCompsiteBrokenRecords::rowRobotStateText(int i, int slot) const
{
    const RobotPart* r = robotOf(i);
    return text(r ? r->stateText[slot] : 0);
}

size_t TCompsiteBrokenRecords::memoryBytes() const
{
    size_t bytes = sizeof(*this) + m_texts.capacity() * sizeof(QString) +
                   m_manual.capacity() * sizeof(ManualPart) + m_robot.memoryBytes() +
                   m_rows.capacity() * sizeof(Row);
    for (const QString& t : m_texts)
        bytes += static_cast<size_t>(t.capacity()) * sizeof(QChar);
    return bytes;
}

// ---- pairing ----------------------------------------------------------------------

namespace matcher {

namespace {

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

// Collects the folded reports as records, their texts shared.
class RecordSink : public ReportSink {
public:
    RecordSink() : m_pool(m_texts) { m_records.reserve(kInitialRecords); }

    void beginReport(qint64 id, WallSeconds time, std::string_view robotName,
                     std::string_view reducedSpindle) override
    {
        TRobotBrokenRec& rec = m_records.emplace_back();
        rec.ReportId = id;
        rec.ReportTime = time;
        rec.RobotName = shared(robotName);
        rec.SpindleId = shared(reducedSpindle);
    }
    void setState(int slot, qint32 ord, bool broken, std::string_view text) override
    {
        TRobotBrokenRec& rec = m_records.back();
        rec.StateOrd[slot] = ord;
        rec.IsBroken[slot] = broken;
        rec.StateText[slot] = shared(text);
    }
    void endReport() override {}

    TRobotBrokenRecArray take() { return std::move(m_records); }

private:
    QString shared(std::string_view text) { return m_texts[m_pool.intern(text)]; }

    std::vector<QString> m_texts;
    TextPool m_pool;
    TRobotBrokenRecArray m_records;
};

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

QStringList robotRecsSinceStatement()
{
    QStringList statement = robotRecsStatement();
    statement.insert(statement.size() - 1, QStringLiteral("AND (report_id >= :from)"));
    return statement;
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
    manual.reserve(kInitialRecords);
    const auto text = [](std::string_view s) {
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    };
    readManualRows(dm.ErpDB(), t0, t1,
                   [&](WallSeconds time, std::string_view spindle,
                       const std::array<std::string_view, 4>& pos, std::string_view posX) {
                       TManualBrokenRec& rec = manual.emplace_back();
                       rec.RecTime = time;
                       rec.SpindleId = text(spindle);
                       for (int slot = 0; slot < 4; ++slot)
                           rec.Pos[slot] = text(pos[slot]);
                       rec.PosX = text(posX);
                   });
    return manual;
}

TRobotBrokenRecArray loadRobotRecs(db::TfmDM& dm, WallSeconds t0, WallSeconds t1)
{
    RecordSink sink;
    foldRobotRows(dm.RobotDB(), t0, t1, sink, nullptr);
    return sink.take();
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
