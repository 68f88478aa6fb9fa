#pragma once

#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "compare/chunked_array.h"
#include "core/wall_time.h"

namespace tessavo {
class TaskControl;
}  // namespace tessavo

namespace tessavo::db {
class Connection;
class TfmDM;
}  // namespace tessavo::db

namespace tessavo::compare {

// Yarn-path positions compared: 0 兔子嘴, 1 皮压辊, 2 铝筒管, 3 导丝钩, 4 every other robot
// state group (never marked on the manual side).
inline constexpr int kSlotCount = 5;
// Seconds a manual record may follow the robot report it confirms.
inline constexpr WallSeconds kMatchWindowSeconds = 18000;

// Names of the slots as the associated report shows them ("" for slot 4).
const std::array<QString, kSlotCount>& PosNames();

// The numbers are bit positions of the filters and of GetStateMask.
enum TCompareState { csNone = 0, csOmission = 1, csMisJudge = 2, csIdent = 3, csEmptySpindle = 4 };

struct TManualBrokenRec {
    WallSeconds RecTime = 0;
    QString SpindleId;                    // machine number followed by spindle number
    std::array<QString, kSlotCount> Pos;  // pos1..pos4 in slots 0..3; slot 4 always empty
    QString PosX;                         // broken by hand: carried, not compared
    bool Matched = false;
};
using TManualBrokenRecArray = std::vector<TManualBrokenRec>;

struct TRobotBrokenRec {
    QString RobotName;
    WallSeconds ReportTime = 0;
    qint64 ReportId = 0;
    QString SpindleId;  // reduced to the manual side's form
    std::array<qint32, kSlotCount> StateOrd{};
    std::array<bool, kSlotCount> IsBroken{};
    std::array<QString, kSlotCount> StateText;
    bool Matched = false;

    bool HasFinding() const;
    bool IsEmptySpindle() const;
};
using TRobotBrokenRecArray = std::vector<TRobotBrokenRec>;

class TCompsiteBrokenRecords;
class RobotReportCache;

// One row of a comparison as records: a robot report paired with a manual record, or
// either alone (row i of a result, TCompsiteBrokenRecords::operator[]). Its states,
// texts and counts are those of the result's row: the rules exist once, in the result.
class TCompsiteBrokenRec {
public:
    QString SpindleId;
    bool HasRobot = false;
    TRobotBrokenRec Robot;
    bool HasManual = false;
    TManualBrokenRec Manual;

    WallSeconds GetTime() const;
    TCompareState GetState(int slot) const;
    QString GetStateText(int slot) const;
    int GetStateMask() const;
    int GetManualBrokenCount() const;
    int GetRobotBrokenCount() const;
    int GetOmissionCount() const;
    int GetMisjudgeCount() const;

private:
    friend class TCompsiteBrokenRecords;
    TCompsiteBrokenRec(const TCompsiteBrokenRecords& result, int row);
    // The number of slots 0 to 4 in that state.
    int CountSlotsIn(TCompareState state) const;

    const TCompsiteBrokenRecords* m_result;
    int m_row;
};

// The result of one comparison over a span, built completely by its constructor.
//
// A month of a large mill has millions of robot state rows and a million result rows,
// so the result is kept compact: texts (spindle ids, robot names, state texts, break
// codes) are stored once and referred to by number, times are integers, a robot
// report is one fixed-size record, and a report that yields no row is not kept at
// all. Rows are read streaming and paired as each report is complete; the
// TCompsiteBrokenRec of a row is built on request.
class TCompsiteBrokenRecords {
public:
    // Reads both databases through dm; throws the database error that stopped it.
    TCompsiteBrokenRecords(db::TfmDM& dm, WallSeconds T0, WallSeconds T1);
    // The same on the given connections (a comparison on a thread of its own). With a
    // control, progress is the share of the robot reports' span read (rows come in report
    // order) and the robot state rows read; a cancel ends the build with TaskCancelled.
    TCompsiteBrokenRecords(db::Connection& erp, db::Connection& robots, WallSeconds T0,
                           WallSeconds T1, TaskControl* control = nullptr);
    // The same with the robot reports that cache keeps (a live comparison): only the manual
    // records are read. The reports are those of the span as update() last read it.
    TCompsiteBrokenRecords(db::Connection& erp, const RobotReportCache& robots, WallSeconds T0,
                           WallSeconds T1);
    // Builds from records already loaded (tests and benchmarks).
    TCompsiteBrokenRecords(const TManualBrokenRecArray& manual, const TRobotBrokenRecArray& robot,
                           WallSeconds T0, WallSeconds T1);
    ~TCompsiteBrokenRecords();
    TCompsiteBrokenRecords(const TCompsiteBrokenRecords&) = delete;
    TCompsiteBrokenRecords& operator=(const TCompsiteBrokenRecords&) = delete;

    int Count() const { return static_cast<int>(m_rows.size()); }
    // Row i in sorted order as records, built from the compact form (valid while the
    // result lives).
    TCompsiteBrokenRec operator[](int i) const;

    // Reads of row i (sorted order) without building its TCompsiteBrokenRec: what the
    // grid, its filters and the analyses need, over a million rows.
    WallSeconds rowTime(int i) const;  // GetTime
    const QString& rowSpindleId(int i) const;
    bool rowHasRobot(int i) const { return m_rows[static_cast<size_t>(i)].robot >= 0; }
    bool rowHasManual(int i) const { return m_rows[static_cast<size_t>(i)].manual >= 0; }
    const QString& rowRobotName(int i) const;       // empty without a robot part
    bool rowEmptySpindle(int i) const;              // the robot part IsEmptySpindle
    TCompareState rowState(int i, int slot) const;  // GetState
    // rowState of every slot, and the robot part's IsBroken as bits (bit s: slot s), with
    // one look at the row's parts: what a grid needs of each of a million rows.
    std::array<TCompareState, kSlotCount> rowStates(int i) const;
    quint8 rowRobotBrokenBits(int i) const;
    QString rowStateText(int i, int slot) const;  // GetStateText
    bool rowManualMarks(int i, int slot) const;   // manual Pos[slot] not empty
    bool rowRobotBroken(int i, int slot) const;   // robot IsBroken[slot]
    int rowManualBreaks(int i) const;             // the slots the manual part marks
    int rowRobotBreaks(int i) const;  // the robot part's broken slots (0 for an empty spindle)
    WallSeconds rowReportTime(int i) const;                   // 0 without a robot part
    WallSeconds rowRecTime(int i) const;                      // 0 without a manual part
    qint64 rowReportId(int i) const;                          // 0 without a robot part
    qint32 rowStateOrd(int i, int slot) const;                // 0 without a robot part
    const QString& rowRobotStateText(int i, int slot) const;  // the robot's own text

    WallSeconds RobotT0 = 0, RobotT1 = 0, ManualT0 = 0, ManualT1 = 0;
    int ManualBrokenTotal = 0, OmissionTotal = 0, RobotBrokenTotal = 0, MisjudgeTotal = 0;
    double OmissionRate() const;
    double MisjudgeRate() const;

    // Bytes held by the result (benchmarks).
    size_t memoryBytes() const;

private:
    class Builder;
    friend class Builder;
    friend class TCompsiteBrokenRec;

    using TextId = quint32;  // index into m_texts; 0 is the empty text

    struct ManualPart {
        WallSeconds recTime;
        TextId spindle;
        std::array<TextId, 4> pos;
        TextId posX;
        bool matched;
    };
    struct RobotPart {
        qint64 reportId;
        WallSeconds reportTime;
        TextId robotName;
        TextId spindle;
        std::array<qint32, kSlotCount> stateOrd;
        std::array<TextId, kSlotCount> stateText;
        quint8 broken;  // bit s: IsBroken of slot s
        quint8 noYarn;  // bit s: the text of slot s says "没有纱卷"
        bool emptySpindle;
    };
    struct Row {
        qint32 manual;  // index into m_manual, -1 without a manual part
        qint32 robot;   // index into m_robot, -1 without a robot part
    };

    // The constructor's steps, in the order it runs them; the sort's comparison is
    // CompareBySpindleAndTime.
    void SetSpan(WallSeconds T0, WallSeconds T1);
    void LoadManualRecs(db::Connection& erp, Builder& builder) const;
    void LoadRobotRecs(db::Connection& robots, Builder& builder, TaskControl* control) const;
    void LoadRobotRecs(const RobotReportCache& robots, Builder& builder) const;
    void MatchRecs(Builder& builder);
    void CalcTotals();
    void SortBySpindleAndTime();

    const RobotPart* robotOf(int i) const;
    const ManualPart* manualOf(int i) const;
    // GetState of every slot of a row.
    std::array<TCompareState, kSlotCount> statesOf(const Row& row) const;
    const QString& text(TextId id) const { return m_texts[id]; }

    std::vector<QString> m_texts;
    std::vector<ManualPart> m_manual;
    ChunkedArray<RobotPart> m_robot;
    std::vector<Row> m_rows;
};

}  // namespace tessavo::compare
