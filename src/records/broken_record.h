#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/wall_time.h"

namespace tessavo::records {

// The fields of a manual record, numbered as the grid's columns in their design order
// (the design index of a column is its field's number).
enum class Field { RecTime, Machine, Spindle, Posx, Pos4, Pos3, Pos2, Pos1, Remark };
constexpr int kFieldCount = 9;

inline Field fieldAt(int designIndex)
{
    return static_cast<Field>(designIndex);
}
inline int designIndexOf(Field f)
{
    return static_cast<int>(f);
}

// Column of yt_broken_rec, grid title (two-line titles hold "\n"), grid width and the
// longest text the table keeps (0 for the time).
struct FieldSpec {
    const char* column;
    const char* title;
    int width;
    int maxLength;
};
const FieldSpec& fieldSpec(Field f);
QString fieldColumn(Field f);
QString fieldTitle(Field f);
bool isPositionField(Field f);

// One row of yt_broken_rec. Every field may be null (no value), which is not the same
// as empty text.
class BrokenRecord {
public:
    qint64 recId = 0;  // 0 until the database has given the row its id
    // The stored time is the zero date of old rows: shown and checked as a missing time,
    // but a change or delete must still find the row by it.
    bool zeroTime = false;

    bool isNull(Field f) const { return (m_nulls >> designIndexOf(f)) & 1u; }
    std::optional<WallSeconds> time() const;
    void setTime(std::optional<WallSeconds> value);
    // The value of a text field (not the time); nullopt when null.
    std::optional<QString> value(Field f) const;
    void setValue(Field f, std::optional<QString> value);
    // Plain text of a field: the time as "yyyy-mm-dd hh:nn", empty text for null.
    QString text(Field f) const;

    bool sameValues(const BrokenRecord& other) const;
    // The field holds the same in both (null as null, the time to the second).
    bool sameField(const BrokenRecord& other, Field f) const;
    // Takes the field's value from other (the time with its zero-date mark).
    void copyField(const BrokenRecord& other, Field f);

private:
    WallSeconds m_time = 0;
    std::array<QString, kFieldCount - 1> m_texts;
    quint16 m_nulls = (1u << kFieldCount) - 1;
};

// A refused entry or store; the message is shown in an error box.
class EntryRefused : public Error {
public:
    using Error::Error;
};

// What the text-in rules look at besides the typed text.
struct EntryContext {
    QDate defaultDate;                   // the date of a short-form time
    QStringList machines;                // the machine numbers
    QStringList codeLines;               // lines of the break-code list ("A=样例")
    QLocale locale;                      // the workstation's date and time format
    QDate today = QDate::currentDate();  // places a two-digit year in its century
};

// Text in, per field. Each throws EntryRefused with the user's message.
// Empty text gives a null time. today places a two-digit year (fullYear).
std::optional<WallSeconds> parseRecTime(const QString& text, const QDate& defaultDate,
                                        const QLocale& locale = QLocale(),
                                        const QDate& today = QDate::currentDate());
// The workstation's general date-time reading (the fall-back of parseRecTime).
std::optional<WallSeconds> readStandardDateTime(const QString& text, const QDate& defaultDate,
                                                const QLocale& locale,
                                                const QDate& today = QDate::currentDate());
// The year that a two-digit year (0 to 99) stands for: the one within the hundred years
// from 80 years before thisYear to 19 years after it (00 is 2000 until 2080).
int fullYear(int twoDigits, int thisYear);
QString checkMachineNumber(const QString& text, const QStringList& machines);
QString normaliseSpindle(const QString& text);
QString positionCode(const QString& text, const QStringList& codeLines);

// Stores the text typed into a field's cell, or throws EntryRefused (the record is then
// unchanged).
void BrokenRecFieldSetText(BrokenRecord& record, Field field, const QString& text,
                           const EntryContext& context);
// The text of a cell, for display and for editing alike.
inline QString BrokenRecFieldGetText(const BrokenRecord& record, Field field)
{
    return record.text(field);
}

// The part of a break-code line before its first "="; hasName is false (and the
// answer empty) for a line without "=".
QString lineName(const QString& line, bool* hasName = nullptr);
// The first line whose name equals the code (ignoring case); -1 when there is none.
int lineIndexOfCode(const QStringList& lines, const QString& code);
// True for the titles of the five position columns.
bool IsPositionTitle(const QString& title);

// A grid column as the store check sees it.
struct CheckedColumn {
    QString title;
    bool visible = true;
    QStringList pickList;
    QString text;  // the cell's text in the row being stored
};
// The checks of the columns with a drop-down list, in the order given (the display
// order); nullopt when the row passes.
std::optional<QString> CheckListColumns(const std::vector<CheckedColumn>& columns);
// The whole check before a row is stored.
std::optional<QString> recordCheckMessage(const BrokenRecord& record,
                                          const std::vector<CheckedColumn>& columns);

}  // namespace tessavo::records
