#pragma once

#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "db/wall_time.h"

namespace tessavo::db {
class TfmDM;
}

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

// One row of a comparison: a robot report paired with a manual record, or either alone.
class TCompsiteBrokenRec {
public:
    TCompsiteBrokenRec(const TManualBrokenRec& manual, const TRobotBrokenRec& robot);
    explicit TCompsiteBrokenRec(const TManualBrokenRec& manual);
    explicit TCompsiteBrokenRec(const TRobotBrokenRec& robot);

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
    // GetState with IsEmptySpindle already answered (the totals ask it once per row).
    TCompareState StateOf(int slot, bool emptySpindle) const;
    // The number of slots 0 to 4 in that state.
    int CountSlotsIn(TCompareState state) const;
};

// The result of one comparison over a span, built completely by its constructor.
class TCompsiteBrokenRecords {
public:
    // Reads both databases through dm; throws the database error that stopped it.
    TCompsiteBrokenRecords(db::TfmDM& dm, WallSeconds T0, WallSeconds T1);
    // Builds from records already loaded (tests and benchmarks).
    TCompsiteBrokenRecords(TManualBrokenRecArray manual, TRobotBrokenRecArray robot, WallSeconds T0,
                           WallSeconds T1);

    int Count() const { return static_cast<int>(m_rows.size()); }
    const TCompsiteBrokenRec& operator[](int index) const
    {
        return *m_rows[static_cast<size_t>(index)];
    }

    // Reads of row i (sorted order) without building its TCompsiteBrokenRec: what the
    // grid, its filters and the analyses need, over a million rows.
    WallSeconds rowTime(int i) const;  // GetTime
    QString rowSpindleId(int i) const;
    bool rowHasRobot(int i) const;
    bool rowHasManual(int i) const;
    QString rowRobotName(int i) const;              // empty without a robot part
    bool rowEmptySpindle(int i) const;              // the robot part IsEmptySpindle
    TCompareState rowState(int i, int slot) const;  // GetState
    bool rowManualMarks(int i, int slot) const;     // manual Pos[slot] not empty
    bool rowRobotBroken(int i, int slot) const;     // robot IsBroken[slot]

    WallSeconds RobotT0 = 0, RobotT1 = 0, ManualT0 = 0, ManualT1 = 0;
    int ManualBrokenTotal = 0, OmissionTotal = 0, RobotBrokenTotal = 0, MisjudgeTotal = 0;
    double OmissionRate() const;
    double MisjudgeRate() const;

private:
    // The constructor's steps, in the order it runs them; the sort's comparison is
    // CompareBySpindleAndTime.
    void SetSpan(WallSeconds T0, WallSeconds T1);
    TManualBrokenRecArray LoadManualRecs(db::TfmDM& dm) const;
    TRobotBrokenRecArray LoadRobotRecs(db::TfmDM& dm) const;
    void MatchRecs(TManualBrokenRecArray& manual, TRobotBrokenRecArray& robot);
    void CalcTotals();
    void SortBySpindleAndTime();

    std::vector<std::unique_ptr<TCompsiteBrokenRec>> m_rows;
};

}  // namespace tessavo::compare
