// Entry rules of the record grid: comma text, cell parsing, the store check, column order.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include "records/broken_record.h"
#include "records/column_order.h"
#include "records/comma_text.h"

using namespace tessavo;
using namespace tessavo::records;

namespace {

using testsupport::q;

// The message of the EntryRefused that fn throws; empty when it throws none.
template <typename Fn>
QString refusal(Fn&& fn)
{
    // Only EntryRefused is caught. Any other exception leaves the helper and gtest reports it as a
    // failure of the running test. A call that is accepted gives an empty string, so comparing
    // with an expected message also fails when nothing was refused.
    try {
        fn();
    } catch (const EntryRefused& e) {
        return e.message();
    }
    return {};
}

// --- comma text ---------------------------------------------------------------------------

struct CommaCase {
    QStringList list;
    const char* text;
};

// Each row is checked in both directions, so its text must be exactly what the writer produces,
// not just something the reader accepts. The first two rows keep no items apart from one empty
// item: the first is empty text, the second is a pair of quotes.
TEST(CommaText, WritesAndReadsBack)
{
    const CommaCase cases[] = {
        {{}, ""},
        {{q("")}, "\"\""},
        {{q("A=样例"), q("B=样例")}, "A=样例,B=样例"},
        {{q("A=有 空格")}, "\"A=有 空格\""},
        {{q("say \"hi\"")}, "\"say \"\"hi\"\"\""},
        {{q("a,b"), q("c")}, "\"a,b\",c"},
        {{q("tab\there")}, "\"tab\there\""},
        {{q("A"), q(""), q("B")}, "A,,B"},
        {{q("8"), q("7"), q("0")}, "8,7,0"},
        {{q("中文，全角")}, "中文，全角"},  // characters outside ASCII never cause quotes
    };
    for (const CommaCase& c : cases) {
        EXPECT_EQ(toCommaText(c.list), q(c.text)) << c.text;
        EXPECT_EQ(fromCommaText(q(c.text)), c.list) << c.text;
    }
}

TEST(CommaText, ReadsHandMadeText)
{
    // Only reading is checked here, because several texts can give the same list: " A , B " and "A
    // B" both read as A and B, and the writer can produce just one text for it.
    const CommaCase cases[] = {
        {{q("A"), q("B")}, " A , B "},
        {{q("A"), q("B")}, "A B"},  // an unquoted space splits an item
        {{q("A"), q("")}, "A,"},    // a trailing comma adds an empty item
        {{q(""), q("")}, ","},
        {{q("x,y")}, "\"x,y\""},
        {{q("open")}, "\"open"},  // a quote that is never closed runs to the end
        {{q("A=1"), q("B=2")}, "A=1\r\nB=2"},
    };
    for (const CommaCase& c : cases)
        EXPECT_EQ(fromCommaText(q(c.text)), c.list) << c.text;
}

TEST(CommaText, MemoLinesRoundTrip)
{
    // The lists {} and {""} must come back different, as must {"A"} and {"A", ""}, so the text
    // between the two calls has to carry the number of lines even when the last one is empty.
    const QStringList lists[] = {
        {}, {q("")}, {q("A=样例")}, {q("A"), q("")}, {q(""), q("")}, {q("A=1"), q("B=2")}};
    for (const QStringList& lines : lists)
        EXPECT_EQ(linesFromText(textFromLines(lines)), lines) << lines.join(u'|').toStdString();
    // A final line break ends the last line and does not start an empty third one.
    EXPECT_EQ(linesFromText(q("A=1\nB=2\n")), (QStringList{q("A=1"), q("B=2")}));
    EXPECT_EQ(linesFromText(QString()), QStringList());
}

// --- times ------------------------------------------------------------------------------

const QDate kDefaultDate(2021, 9, 10);

struct TimeCase {
    const char* text;
    const char* expected;  // "yyyy-mm-dd hh:nn:ss", "" for null, "!" for a refusal
};

// Text holding only a time takes its day from kDefaultDate: "0830" becomes 08:30 on 2021-09-10. A
// date alone gets midnight. Seconds show which reading was used: "2021-09-10 08:05:33" loses its
// 33 seconds, while the same moment written with a T keeps them.
TEST(RecTimeEntry, FormsAndRefusals)
{
    const TimeCase cases[] = {
        {"0830", "2021-09-10 08:30:00"},
        {"08:30", "2021-09-10 08:30:00"},
        {"2359", "2021-09-10 23:59:00"},
        {"0000", "2021-09-10 00:00:00"},
        {"2400", "!"},
        {"24:00", "!"},
        {"0860", "!"},
        {"0960", "!"},
        {"830", "!"},  // not the short form; the general reading refuses it too
        {"08-30", "!"},
        {"2021-9-10 8:05", "2021-09-10 08:05:00"},
        {"2021/09/10 08:05", "2021-09-10 08:05:00"},
        {"2021.9.10 8:5", "2021-09-10 08:05:00"},
        {"2021-9/10 8:05", "2021-09-10 08:05:00"},
        {"2021-09-10 08:05:33", "2021-09-10 08:05:00"},  // typed seconds are dropped
        {"2021-02-30 08:00", "!"},
        {"2021-09-10 24:00", "!"},
        {"2021-09-10 08:60", "!"},
        {"0000-01-01 08:00", "!"},
        {"2021-09-10  08:05", "2021-09-10 08:05:00"},    // general reading
        {"2021-09-10T08:05:33", "2021-09-10 08:05:33"},  // general reading keeps seconds
        {"2021-09-11", "2021-09-11 00:00:00"},
        {"9:15", "2021-09-10 09:15:00"},
        {"", ""},
        {"abc", "!"},
        {"０８３０", "!"},  // only ASCII digits make the short form
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Wrapping the expected text in QByteArray compares characters; comparing the bare const
        // char* with "!" would compare addresses.
        if (QByteArray(c.expected) == "!") {
            EXPECT_EQ(refusal([&] { parseRecTime(q(c.text), kDefaultDate, QLocale::c()); }),
                      q("时间格式不正确"));
            // A refused text has no value to check, and parsing it again outside refusal() would
            // let the exception end the whole test.
            continue;
        }
        const auto value = parseRecTime(q(c.text), kDefaultDate, QLocale::c());
        // Empty input is neither a time nor a refusal: the parser returns an empty optional, which
        // FieldSetText relies on to clear the cell.
        if (QByteArray(c.expected).isEmpty()) {
            EXPECT_FALSE(value.has_value());
        } else {
            // ASSERT rather than EXPECT, since the next line dereferences the optional. A failure
            // here leaves the test, so later rows are not run.
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(formatWallSeconds(*value), q(c.expected));
        }
    }
}

// The locale writes the text itself and the parser must read it back, so the test does not depend
// on how Qt's locale data spells the short format. That format carries no seconds, hence a time on
// a whole minute.
TEST(RecTimeEntry, ReadsTheWorkstationsOwnFormat)
{
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QDateTime dt(QDate(2021, 9, 10), QTime(14, 25));
    const QString text = locale.toString(dt, QLocale::ShortFormat);
    const auto value = parseRecTime(text, kDefaultDate, locale);
    ASSERT_TRUE(value.has_value()) << text.toStdString();
    EXPECT_EQ(formatWallSeconds(*value), q("2021-09-10 14:25:00"));
}

TEST(RecTimeEntry, TwoDigitYearsLieInTheCenturyAroundToday)
{
    struct YearCase {
        int twoDigits, thisYear, expected;
    };
    // The rows pin a window of 100 years from thisYear - 80 to thisYear + 19, so two digits fit
    // exactly one year in it. For 2021 that is 1941 to 2040: 40 gives 2040 and 41 gives 1941. For
    // 2081 the top is 2100, for 2000 the bottom is 1920.
    const YearCase years[] = {{0, 2021, 2000},  {21, 2021, 2021}, {40, 2021, 2040},
                              {41, 2021, 1941}, {99, 2021, 1999}, {0, 2081, 2100},
                              {1, 2000, 2001},  {19, 2000, 2019}, {20, 2000, 1920}};
    for (const YearCase& c : years)
        EXPECT_EQ(fullYear(c.twoDigits, c.thisYear), c.expected)
            << c.twoDigits << " in " << c.thisYear;

    // Workstations whose short format writes the year with two digits.
    const QDate today(2021, 9, 11);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    // These guard the table below: with four-digit years in the short format, its rows would no
    // longer test the century rule. The separators around yy matter, because a plain search for
    // "yy" would also succeed on "yyyy".
    ASSERT_TRUE(us.dateTimeFormat(QLocale::ShortFormat).contains(q("/yy ")));
    ASSERT_TRUE(de.dateTimeFormat(QLocale::ShortFormat).contains(q(".yy ")));
    // February 29 makes a wrong century visible: 2000 is a leap year and 1900 is not, so "2/29/00"
    // can be accepted only if 00 means 2000. "2/29/01" is refused because 2001 has no such day.
    // The US rows put the month first, the German ones the day, so "01.03.41" is 1 March.
    const struct {
        QLocale locale;
        const char* text;
        const char* expected;  // as in FormsAndRefusals
    } cases[] = {
        {us, "2/29/00 9:05 AM", "2000-02-29 09:05:00"},
        {us, "9/10/21 2:25 PM", "2021-09-10 14:25:00"},
        {us, "12/31/99 11:59 PM", "1999-12-31 23:59:00"},
        {us, "1/2/40 8:00 AM", "2040-01-02 08:00:00"},
        {us, "1/2/41 8:00 AM", "1941-01-02 08:00:00"},
        {us, "2/29/2000 9:05 AM", "2000-02-29 09:05:00"},  // the year typed in full
        {us, "2/29/00", "2000-02-29 00:00:00"},            // a date alone
        {us, "2/29/01 9:05 AM", "!"},
        {us, "2/29/0 9:05 AM", "!"},
        {de, "29.02.00 09:05", "2000-02-29 09:05:00"},
        {de, "01.03.41 17:30", "1941-03-01 17:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (QByteArray(c.expected) == "!") {
            EXPECT_EQ(refusal([&] { parseRecTime(q(c.text), kDefaultDate, c.locale, today); }),
                      q("时间格式不正确"));
            continue;
        }
        // The fixed reference day is passed in, so the expected centuries do not shift with the
        // clock of the machine running the test.
        const auto value = parseRecTime(q(c.text), kDefaultDate, c.locale, today);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(formatWallSeconds(*value), q(c.expected));
    }
}

// --- spindle, machine and codes --------------------------------------------------------

TEST(SpindleEntry, Normalises)
{
    // Accepted text is upper-cased and each number padded to two digits: "R12x3" becomes "R12X03".
    // Three digits are refused even when the extra ones are zeros, and a leading space is not
    // trimmed away.
    const std::pair<const char*, const char*> cases[] = {
        {"l8s8", "L08S08"}, {"L08S08", "L08S08"}, {"R12x3", "R12X03"}, {"r1X12", "R01X12"},
        {"L008S8", "!"},    {"L8S", "!"},         {"M8S8", "!"},       {"", "!"},
        {" L8S8", "!"},     {"L8T8", "!"},
    };
    // The lambda below captures text, a structured binding, which standard C++ allows from C++20
    // on.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        if (QByteArray(expected) == "!")
            EXPECT_EQ(refusal([&] { normaliseSpindle(q(text)); }), q("锭位号格式不正确"));
        else
            EXPECT_EQ(normaliseSpindle(q(text)), q(expected));
    }
}

TEST(MachineEntry, MustBeInTheList)
{
    // Matching ignores case but returns the typed text, not the spelling in the list: "m1" matches
    // "M1" and stays "m1". An empty number gets no special treatment and passes only when the list
    // itself has an empty entry.
    const QStringList machines{q("M1"), q("10"), q("包覆3")};
    EXPECT_EQ(checkMachineNumber(q("m1"), machines), q("m1"));  // stored as typed
    EXPECT_EQ(checkMachineNumber(q("包覆3"), machines), q("包覆3"));
    EXPECT_EQ(refusal([&] { checkMachineNumber(q("11"), machines); }), q("机台号不存在"));
    EXPECT_EQ(refusal([&] { checkMachineNumber(q(""), machines); }), q("机台号不存在"));
    EXPECT_EQ(checkMachineNumber(q(""), QStringList{q("M1"), q("")}), q(""));
}

TEST(PositionEntry, UpperCasesAndPicksLines)
{
    // Input equal to a whole line, ignoring case, gives the part before "=", so "b=样例" becomes "B"
    // and "cx" becomes empty. Other input is upper-cased in its ASCII letters only, which leaves
    // "ä" alone. "C" is returned though no line has that code; such codes are refused later by the
    // store check.
    const QStringList lines{q("A=样例"), q("B=样例"), q("CX"), q("=无名")};
    const std::pair<const char*, const char*> cases[] = {
        {"a", "A"},   {"B=样例", "B"}, {"b=样例", "B"},
        {"c", "C"},   {"", ""},        {"cx", ""},  // a line without "=" has an empty name
        {"ab", "AB"}, {"ä", "ä"},      {"=无名", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(positionCode(q(text), lines), q(expected)) << text;
    EXPECT_EQ(positionCode(q("b"), {}), q("B"));
}

TEST(FieldSetText, DispatchesByFieldAndKeepsRefusedCells)
{
    // The context carries everything the parsers need besides the text: default day, machine list,
    // code lines and locale. Each call below uses the part that belongs to its field.
    const EntryContext ctx{kDefaultDate, {q("M1")}, {q("A=样例")}, QLocale::c()};
    BrokenRecord rec;
    BrokenRecFieldSetText(rec, Field::RecTime, q("0830"), ctx);
    BrokenRecFieldSetText(rec, Field::Machine, q("m1"), ctx);
    BrokenRecFieldSetText(rec, Field::Spindle, q("l8s8"), ctx);
    BrokenRecFieldSetText(rec, Field::Pos2, q("A=样例"), ctx);
    BrokenRecFieldSetText(rec, Field::Remark, q(" as typed "), ctx);
    EXPECT_EQ(rec.text(Field::RecTime), q("2021-09-10 08:30"));
    EXPECT_EQ(rec.text(Field::Machine), q("m1"));
    EXPECT_EQ(rec.text(Field::Spindle), q("L08S08"));
    EXPECT_EQ(rec.text(Field::Pos2), q("A"));
    EXPECT_EQ(rec.text(Field::Remark), q(" as typed "));
    // A field that was never set is null, which is not the same as empty text; the store check
    // gives different answers for the two.
    EXPECT_TRUE(rec.isNull(Field::Pos1));

    // The refusal must come before the record is changed, so the earlier L08S08 is still in the
    // cell afterwards.
    EXPECT_EQ(refusal([&] { BrokenRecFieldSetText(rec, Field::Spindle, q("x"), ctx); }),
              q("锭位号格式不正确"));
    EXPECT_EQ(rec.text(Field::Spindle), q("L08S08"));
    BrokenRecFieldSetText(rec, Field::RecTime, q(""), ctx);  // clearing the time is accepted
    EXPECT_TRUE(rec.isNull(Field::RecTime));
}

// --- store check -------------------------------------------------------------------------

std::vector<CheckedColumn> columnsFor(const BrokenRecord& rec, const QStringList& machines,
                                      const QStringList& codes, const std::vector<int>& order)
{
    // Builds visible columns in the given order, with a list only for the machine and position
    // fields. The others get an empty list, which the check takes as no restriction. Cell text is
    // read here, so change the record before calling this.
    std::vector<CheckedColumn> cols;
    for (const int d : order) {
        const Field f = fieldAt(d);
        QStringList list;
        if (f == Field::Machine)
            list = machines;
        else if (isPositionField(f))
            list = codes;
        cols.push_back({fieldTitle(f), true, list, rec.text(f)});
    }
    return cols;
}

TEST(RecordCheck, StopsAtTheFirstFailure)
{
    const QStringList machines{q("M1"), q("M2")};
    const QStringList codes{q("A=样例"), q("B=样例")};
    // Gives a record that passes the check, so each case has to break only what it is about.
    auto full = [] {
        BrokenRecord r;
        r.setTime(toWall(2021, 9, 10, 8, 30, 0));
        r.setValue(Field::Machine, q("m1"));
        r.setValue(Field::Spindle, q("L08S08"));
        return r;
    };
    struct Case {
        const char* name;
        std::function<void(BrokenRecord&)> change;
        QStringList machines, codes;
        const char* message;  // "" passes
    };
    // A null machine is reported as missing, but an empty one counts as a value and fails only
    // against the list, so without a list it passes. Codes match without regard to case: "b" finds
    // "B=样例". The line "CX" has no "=", so it does not make CX a known code. Position messages
    // start with the column title, including its line break.
    const Case cases[] = {
        {"complete", [](BrokenRecord&) {}, machines, codes, ""},
        {"no time", [](BrokenRecord& r) { r.setTime(std::nullopt); }, machines, codes,
         "时间不能为空"},
        {"no machine", [](BrokenRecord& r) { r.setValue(Field::Machine, std::nullopt); }, machines,
         codes, "机台号不能为空"},
        {"no spindle", [](BrokenRecord& r) { r.setValue(Field::Spindle, std::nullopt); }, machines,
         codes, "锭位号不能为空"},
        {"time before machine",
         [](BrokenRecord& r) {
             // Time and machine are both missing, and only the time is reported, which fixes the
             // order of the required fields.
             r.setTime(std::nullopt);
             r.setValue(Field::Machine, std::nullopt);
         },
         machines, codes, "时间不能为空"},
        {"empty machine", [](BrokenRecord& r) { r.setValue(Field::Machine, q("")); }, machines,
         codes, "机台号不存在"},
        {"unknown machine", [](BrokenRecord& r) { r.setValue(Field::Machine, q("M9")); }, machines,
         codes, "机台号不存在"},
        {"empty machine, no list",
         [](BrokenRecord& r) { r.setValue(Field::Machine, q("")); },
         {},
         codes,
         ""},
        {"known code", [](BrokenRecord& r) { r.setValue(Field::Pos1, q("b")); }, machines, codes,
         ""},
        {"unknown code", [](BrokenRecord& r) { r.setValue(Field::Pos1, q("C")); }, machines, codes,
         "兔子嘴位置\n自己断的断线代码不存在"},
        {"unknown 人工打断", [](BrokenRecord& r) { r.setValue(Field::Posx, q("C")); }, machines,
         codes, "人工打断的断线代码不存在"},
        {"any code without list",
         [](BrokenRecord& r) { r.setValue(Field::Pos4, q("Z")); },
         machines,
         {},
         ""},
        {"line without name",
         [](BrokenRecord& r) { r.setValue(Field::Pos3, q("CX")); },
         machines,
         {q("CX")},
         "铝筒管位置\n自己断的断线代码不存在"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case keeps one change from leaking into the next.
        BrokenRecord r = full();
        c.change(r);
        const auto msg = recordCheckMessage(r, columnsFor(r, c.machines, c.codes, designOrder(9)));
        // Passing gives no message; value_or turns that into a null QString, which Qt compares
        // equal to the empty expected text.
        EXPECT_EQ(msg.value_or(QString()), q(c.message));
    }
}

TEST(RecordCheck, ChecksColumnsInDisplayOrderAndSkipsHiddenOnes)
{
    // Two cells are wrong here, machine M9 and position code Z, so the message shows which column
    // was looked at first. Reversing the order swaps the answer, and hiding the position column
    // brings the machine message back.
    BrokenRecord r;
    r.setTime(toWall(2021, 9, 10, 8, 30, 0));
    r.setValue(Field::Machine, q("M9"));
    r.setValue(Field::Spindle, q("L08S08"));
    r.setValue(Field::Pos1, q("Z"));
    const QStringList machines{q("M1")};
    const QStringList codes{q("A=样例")};
    auto design = columnsFor(r, machines, codes, designOrder(9));
    EXPECT_EQ(CheckListColumns(design).value_or(QString()), q("机台号不存在"));
    auto reversed = columnsFor(r, machines, codes, {8, 7, 6, 5, 4, 3, 2, 1, 0});
    EXPECT_EQ(CheckListColumns(reversed).value_or(QString()),
              q("兔子嘴位置\n自己断的断线代码不存在"));
    reversed[1].visible = false;  // 兔子嘴 hidden
    EXPECT_EQ(CheckListColumns(reversed).value_or(QString()), q("机台号不存在"));
}

TEST(PositionTitles, AreRecognisedBySubstring)
{
    // Recognition by title must agree with isPositionField for every field, so a changed title
    // that breaks the match fails here. The shorter text "兔子" alone is not enough to count.
    for (int i = 0; i < kFieldCount; ++i)
        EXPECT_EQ(IsPositionTitle(fieldTitle(fieldAt(i))), isPositionField(fieldAt(i))) << i;
    EXPECT_FALSE(IsPositionTitle(q("兔子")));
}

// --- column order --------------------------------------------------------------------------

TEST(ColumnOrder, LoadsStoredValues)
{
    // Every result holds each column once, whatever was stored. Entries act as moves on the design
    // order: in "2,0,x,5,5" column 2 goes to the front and 0 follows it, then x ends the reading
    // and the remaining columns keep their design order, giving 2,0,1,3 and onward.
    const std::pair<const char*, std::vector<int>> cases[] = {
        {"", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"8,7,6,5,4,3,2,1,0", {8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"2,0,x,5,5", {2, 0, 1, 3, 4, 5, 6, 7, 8}},  // stops at x, keeping two moves
        {"0,1,2", {0, 1, 2, 3, 4, 5, 6, 7, 8}},      // too short: stops at the fourth
        {"3,9,1", {3, 0, 1, 2, 4, 5, 6, 7, 8}},      // out of range
        {"-1", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"\"\"", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"1,0,2,3,4,5,6,7,8,0", {1, 0, 2, 3, 4, 5, 6, 7, 8}},  // extra entries are ignored
        {"0,3,1,2,8,7,6,5,4", {0, 3, 1, 2, 8, 7, 6, 5, 4}},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(columnOrderFromText(q(stored), 9), expected) << stored;
}

TEST(ColumnOrder, SavesAndRestores)
{
    EXPECT_EQ(columnOrderToText(designOrder(9)), q("0,1,2,3,4,5,6,7,8"));
    // This order mixes columns that stay in place, such as 0 and 5, with ones that move either
    // way, such as 7 and 3, so a slip in the shifting would show.
    const std::vector<int> order{0, 1, 2, 7, 6, 5, 4, 8, 3};
    EXPECT_EQ(columnOrderFromText(columnOrderToText(order), 9), order);
}

}  // namespace
