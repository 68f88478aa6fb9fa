/*
 * Turns text typed into grid cells into the values of a record, and checks a row before it is
 * stored. BrokenRecFieldSetText picks the reading rule for a field; the rule returns a value or
 * throws EntryRefused, and only a returned value reaches the record. Times go from the strict
 * entry forms to a general reading and at last to the formats of the locale. The later row check
 * works differently: it hands back a message instead of throwing, and looks at nulls before it
 * compares cells with their drop-down lists.
 */
#include "records/broken_record.h"

#include <QRegularExpression>
#include <utility>

namespace tessavo::records {

namespace {

// fieldSpec indexes this table by the field's number, so the rows must stay in the order of the
// enum Field.
const FieldSpec kFields[kFieldCount] = {
    {"rec_time", "时间", 120, 0},
    {"machine_num", "机台号", 72, 10},
    {"spindle_num", "锭位号", 84, 10},
    {"posx", "人工打断", 56, 1},
    {"pos4", "氨纶导丝钩\n位置自己断", 72, 1},
    {"pos3", "铝筒管位置\n自己断", 72, 1},
    {"pos2", "皮压辊位置\n自己断", 72, 1},
    {"pos1", "兔子嘴位置\n自己断", 72, 1},
    {"remark", "备注", 200, 100},
};

const QString kBadTime = QStringLiteral("时间格式不正确");

QRegularExpression anchored(const char* pattern)
{
    // anchoredPattern makes the expression match the whole text, so extra characters before or
    // after a form lead to no match.
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
}

int number(const QRegularExpressionMatch& m, int group)
{
    // An optional group that took no part in the match is captured as an empty string, which toInt
    // reads as 0. The callers rely on this: "2024-03-05" gets hour, minute and second 0.
    return m.captured(group).toInt();
}

bool validTime(int hour, int minute, int second = 0)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

std::optional<WallSeconds> wallIfValid(int year, int month, int day, int hour, int minute,
                                       int second)
{
    // QDate also accepts negative years, and four typed digits can be "0000", so the year is
    // limited here as well as the calendar day.
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day) ||
        !validTime(hour, minute, second))
        return std::nullopt;
    return toWall(year, month, day, hour, minute, second);
}

bool isNumericToken(QChar letter, qsizetype count)
{
    // Tells whether a run of one pattern letter stands for digits in the text. The year search
    // counts these runs, so a name such as "MMM" must not count.
    switch (letter.unicode()) {
        case u'd':
        case u'M':
            return count <= 2;  // longer ones are day and month names
        case u'h':
        case u'H':
        case u'm':
        case u's':
        case u'z':
            return true;
        default:
            return false;
    }
}

// A pattern of the workstation that writes the year with two digits, and the text read
// with it, changed to a four-digit year in its century. Qt itself would read the two
// digits as 19xx, which refuses 29 February 2000 ("2/29/00") and puts every date a
// century early. Answers nothing when the pattern has no two-digit year or the text
// does not hold it where expected.
std::optional<std::pair<QString, QString>> withFourDigitYear(const QString& text,
                                                             const QString& pattern, int thisYear)
{
    // Which number of the text is the year: count the numeric fields before it.
    int numbersBefore = 0;
    qsizetype yearAt = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        // Letters inside quotes are literal text, not fields. A doubled quote toggles twice and so
        // leaves the state as it was.
        if (c == u'\'') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (quoted || !c.isLetter()) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < pattern.size() && pattern.at(end) == c)
            ++end;
        // A run of four "y" ends the search too: such a pattern is then used unchanged.
        if (c == u'y') {
            if (end - i != 2)
                return std::nullopt;
            yearAt = i;
            break;
        }
        // For "M/d/yy" the count reaches 2, so the year is the third number of the text; for
        // "yy-MM-dd" it stays 0 and the year is the first.
        if (isNumericToken(c, end - i))
            ++numbersBefore;
        i = end;
    }
    if (yearAt < 0)
        return std::nullopt;

    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    auto it = digits.globalMatch(text);
    for (int n = 0; it.hasNext(); ++n) {
        const QRegularExpressionMatch m = it.next();
        if (n < numbersBefore)
            continue;
        QString fourDigitPattern = pattern;
        // The pattern is widened even when the text already has four digits, since both must agree
        // when the locale reads them.
        fourDigitPattern.replace(yearAt, 2, QStringLiteral("yyyy"));
        if (m.capturedLength() == 4)  // typed in full
            return std::pair{text, fourDigitPattern};
        // A year typed with one, three or more than four digits is not changed; the caller then
        // tries the text with the original pattern.
        if (m.capturedLength() != 2)
            return std::nullopt;
        QString fourDigitText = text;
        // With thisYear 2024, "2/29/00" becomes "2/29/2000", to be read with "M/d/yyyy".
        fourDigitText.replace(m.capturedStart(), 2,
                              QString::number(fullYear(m.captured().toInt(), thisYear)));
        return std::pair{fourDigitText, fourDigitPattern};
    }
    return std::nullopt;
}

}  // namespace

const FieldSpec& fieldSpec(Field f)
{
    return kFields[designIndexOf(f)];
}
QString fieldColumn(Field f)
{
    return QString::fromLatin1(fieldSpec(f).column);
}
QString fieldTitle(Field f)
{
    return QString::fromUtf8(fieldSpec(f).title);
}

bool isPositionField(Field f)
{
    return f == Field::Posx || f == Field::Pos4 || f == Field::Pos3 || f == Field::Pos2 ||
           f == Field::Pos1;
}

// --- BrokenRecord ----------------------------------------------------------------------

std::optional<WallSeconds> BrokenRecord::time() const
{
    if (isNull(Field::RecTime))
        return std::nullopt;
    return m_time;
}

void BrokenRecord::setTime(std::optional<WallSeconds> value)
{
    // Each field has one bit in m_nulls, at its design index. The setters change the bit and the
    // stored value together, so the two agree.
    const quint16 bit = 1u << designIndexOf(Field::RecTime);
    if (value) {
        m_time = *value;
        m_nulls &= ~bit;
    } else {
        m_time = 0;
        m_nulls |= bit;
    }
}

std::optional<QString> BrokenRecord::value(Field f) const
{
    if (f == Field::RecTime || isNull(f))
        return std::nullopt;
    // The time is kept in m_time, so the texts start one place lower: Machine, field 1, is in slot
    // 0 and Remark, field 8, in slot 7.
    return m_texts[designIndexOf(f) - 1];
}

void BrokenRecord::setValue(Field f, std::optional<QString> value)
{
    // The time cannot be set as text; a call for it is ignored without an error.
    if (f == Field::RecTime)
        return;
    const quint16 bit = 1u << designIndexOf(f);
    QString& slot = m_texts[designIndexOf(f) - 1];
    if (value) {
        slot = std::move(*value);
        m_nulls &= ~bit;
    } else {
        // Emptying the slot of a null field lets sameValues compare all the slots without asking
        // which are null.
        slot.clear();
        m_nulls |= bit;
    }
}

QString BrokenRecord::text(Field f) const
{
    if (isNull(f))
        return {};
    if (f == Field::RecTime)
        return formatWallMinutes(m_time);
    return m_texts[designIndexOf(f) - 1];
}

bool BrokenRecord::sameValues(const BrokenRecord& other) const
{
    // The null bits must agree first: a null text and an empty one have equal slots and differ
    // only here. The row id and the zero-date mark count as well, which sameField leaves out.
    if (m_nulls != other.m_nulls || recId != other.recId || zeroTime != other.zeroTime)
        return false;
    if (!isNull(Field::RecTime) && m_time != other.m_time)
        return false;
    for (int i = 1; i < kFieldCount; ++i) {
        if (m_texts[i - 1] != other.m_texts[i - 1])
            return false;
    }
    return true;
}

bool BrokenRecord::sameField(const BrokenRecord& other, Field f) const
{
    if (isNull(f) != other.isNull(f))
        return false;
    if (f == Field::RecTime)
        return time() == other.time();
    return value(f) == other.value(f);
}

void BrokenRecord::copyField(const BrokenRecord& other, Field f)
{
    if (f == Field::RecTime) {
        // setTime does not touch the zero-date mark, so the mark is copied in a step of its own.
        setTime(other.time());
        zeroTime = other.zeroTime;
    } else {
        setValue(f, other.value(f));
    }
}

// --- text in --------------------------------------------------------------------------

std::optional<WallSeconds> readStandardDateTime(const QString& text, const QDate& defaultDate,
                                                const QLocale& locale, const QDate& today)
{
    // Outer spaces go and inner runs of white space become one space, so the patterns below need
    // to allow for just one.
    const QString s = text.simplified();
    // Empty text is a valid entry that clears the time; recordCheckMessage refuses the missing
    // time only when the row is to be stored.
    if (s.isEmpty())
        return std::nullopt;
    // Date, optionally with a time (seconds kept), in the program's own display form
    // and its usual relatives.
    static const QRegularExpression dateTime = anchored(
        "([0-9]{4})[-/.]([0-9]{1,2})[-/.]([0-9]{1,2})"
        "(?:[ T]([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2}))?)?");
    // Text of this shape is decided here. "2024-02-30" is refused at once and not offered to the
    // locale's formats, which might read it in another way.
    if (const auto m = dateTime.match(s); m.hasMatch()) {
        if (auto v = wallIfValid(number(m, 1), number(m, 2), number(m, 3), number(m, 4),
                                 number(m, 5), number(m, 6)))
            return v;
        throw EntryRefused(kBadTime);
    }
    // A time alone is taken on the default date.
    static const QRegularExpression timeOnly =
        anchored("([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2}))?");
    // parseRecTime has already taken "07:05"; this form adds one-digit parts and seconds, such as
    // "7:05" or "07:05:30". Without a valid default date there is no day to put the time on, so
    // the entry is refused.
    if (const auto m = timeOnly.match(s); m.hasMatch()) {
        if (defaultDate.isValid() && validTime(number(m, 1), number(m, 2), number(m, 3)))
            return toWall(defaultDate, QTime(number(m, 1), number(m, 2), number(m, 3)));
        throw EntryRefused(kBadTime);
    }
    // The workstation's own date and time formats.
    const int thisYear = today.isValid() ? today.year() : QDate::currentDate().year();
    // Tries one locale pattern and answers nothing if it does not fit, so that the loops below can
    // go on to the next. A date without a time becomes midnight of that day.
    auto read = [&](const QString& pattern, bool withTime) -> std::optional<WallSeconds> {
        QString t = s;
        QString p = pattern;
        if (auto fourDigits = withFourDigitYear(s, pattern, thisYear))
            std::tie(t, p) = *fourDigits;
        // Only the years a database time can hold (a locale format also reads "-45").
        auto storable = [](const QDate& d) {
            return d.isValid() && d.year() >= 1 && d.year() <= 9999;
        };
        if (withTime) {
            const QDateTime dt = locale.toDateTime(t, p);
            if (dt.isValid() && storable(dt.date()))
                return toWall(dt);
        } else {
            const QDate d = locale.toDate(t, p);
            if (storable(d))
                return toWall(d, QTime(0, 0));
        }
        return std::nullopt;
    };
    // The patterns with a time are tried first, then those with a date alone, each in the short
    // form before the long one. The first that fits decides the value.
    for (const auto format : {QLocale::ShortFormat, QLocale::LongFormat}) {
        if (auto v = read(locale.dateTimeFormat(format), true))
            return v;
    }
    for (const auto format : {QLocale::ShortFormat, QLocale::LongFormat}) {
        if (auto v = read(locale.dateFormat(format), false))
            return v;
    }
    throw EntryRefused(kBadTime);
}

int fullYear(int twoDigits, int thisYear)
{
    const int first = thisYear - 80;
    // The remainder in C++ takes the sign of the dividend, so 100 is added to bring it into 0 to
    // 99. For thisYear 2024, first is 1944: 43 gives -1901 % 100 = -1, then 99, so 2043; 44 gives
    // 0, so 1944.
    return first + ((twoDigits - first) % 100 + 100) % 100;
}

std::optional<WallSeconds> parseRecTime(const QString& text, const QDate& defaultDate,
                                        const QLocale& locale, const QDate& today)
{
    // Takes "0730" and "07:30" with exactly two digits each. The text is matched as typed; with
    // spaces around it, "07:30" is still read by the fall-back, which trims.
    static const QRegularExpression shortForm = anchored("([0-9]{2}):?([0-9]{2})");
    if (const auto m = shortForm.match(text); m.hasMatch()) {
        const int hour = number(m, 1);
        const int minute = number(m, 2);
        // Four digits are always taken as a time, so "2460" is refused and never tried as
        // something else.
        if (!defaultDate.isValid() || !validTime(hour, minute))
            throw EntryRefused(kBadTime);
        return toWall(defaultDate, QTime(hour, minute));
    }
    // This form needs a date, one space and a time. A date alone, or one joined to its time by
    // "T", goes to readStandardDateTime, which keeps seconds.
    static const QRegularExpression fullForm = anchored(
        "([0-9]{4})[/\\-.]([0-9]{1,2})[/\\-.]([0-9]{1,2}) ([0-9]{1,2}):([0-9]{1,2})(:[0-9]{1,2})?");
    if (const auto m = fullForm.match(text); m.hasMatch()) {
        // Seconds, if typed, are dropped.
        if (auto v = wallIfValid(number(m, 1), number(m, 2), number(m, 3), number(m, 4),
                                 number(m, 5), 0))
            return v;
        throw EntryRefused(kBadTime);
    }
    return readStandardDateTime(text, defaultDate, locale, today);
}

QString checkMachineNumber(const QString& text, const QStringList& machines)
{
    // The comparison ignores case, but the value returned is the typed text, not the spelling in
    // the list. With an empty list every number is refused.
    if (!machines.contains(text, Qt::CaseInsensitive))
        throw EntryRefused(QStringLiteral("机台号不存在"));
    return text;
}

QString normaliseSpindle(const QString& text)
{
    static const QRegularExpression spindle = anchored("([lLrR])([0-9]{1,2})([sSxX])([0-9]{1,2})");
    const auto m = spindle.match(text);
    if (!m.hasMatch())
        throw EntryRefused(QStringLiteral("锭位号格式不正确"));
    // Puts a zero in front and keeps the last two characters: "3" becomes "03", while "12" becomes
    // "012" and then "12" again. So "l3x12" is stored as "L03X12".
    auto twoDigits = [](const QString& n) { return (QStringLiteral("0") + n).right(2); };
    return m.captured(1).toUpper() + twoDigits(m.captured(2)) + m.captured(3).toUpper() +
           twoDigits(m.captured(4));
}

QString positionCode(const QString& text, const QStringList& codeLines)
{
    QString upper = text;
    for (QChar& c : upper) {
        // Only the letters a to z are raised; other characters stay as typed.
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    for (const QString& line : codeLines) {
        // Picking a whole line such as "A=样例" stores just its name, "A". Text that equals no line
        // is stored in upper case without a refusal here; CheckListColumns looks for unknown codes
        // later.
        if (line.compare(upper, Qt::CaseInsensitive) == 0)
            return lineName(line);
    }
    return upper;
}

void BrokenRecFieldSetText(BrokenRecord& record, Field field, const QString& text,
                           const EntryContext& context)
{
    // Each rule runs as an argument of the setter, so when it throws the setter has not been
    // called.
    switch (field) {
        case Field::RecTime:
            record.setTime(parseRecTime(text, context.defaultDate, context.locale, context.today));
            return;
        case Field::Machine:
            record.setValue(field, checkMachineNumber(text, context.machines));
            return;
        case Field::Spindle:
            record.setValue(field, normaliseSpindle(text));
            return;
        case Field::Remark:
            record.setValue(field, text);
            return;
        // The five position fields come here, and so would a field newly added to the enum without
        // its own case.
        default:
            record.setValue(field, positionCode(text, context.codeLines));
            return;
    }
}

// --- break-code lines and the store check ----------------------------------------------

QString lineName(const QString& line, bool* hasName)
{
    const qsizetype eq = line.indexOf(u'=');
    // The flag tells "=text", which has an empty name, from a line without "=", which has none;
    // the returned text is empty for both.
    if (hasName)
        *hasName = eq >= 0;
    return eq >= 0 ? line.left(eq) : QString();
}

int lineIndexOfCode(const QStringList& lines, const QString& code)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        bool hasName = false;
        const QString name = lineName(lines[i], &hasName);
        // Without the hasName test an empty code would match a line that has no "=".
        if (hasName && name.compare(code, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

bool IsPositionTitle(const QString& title)
{
    // The grid titles hold more words and a line break, so a part of each is searched for. These
    // parts must stay in step with the titles in kFields.
    static const QString parts[] = {QStringLiteral("兔子嘴"), QStringLiteral("皮压辊"),
                                    QStringLiteral("铝筒管"), QStringLiteral("氨纶导丝钩"),
                                    QStringLiteral("人工打断")};
    for (const QString& p : parts) {
        if (title.contains(p))
            return true;
    }
    return false;
}

std::optional<QString> CheckListColumns(const std::vector<CheckedColumn>& columns)
{
    static const QString machineTitle = QStringLiteral("机台号");
    for (const CheckedColumn& c : columns) {
        // Hidden columns and those without a list are skipped, so their text passes unchecked.
        if (!c.visible || c.pickList.isEmpty())
            continue;
        if (c.title.compare(machineTitle, Qt::CaseInsensitive) == 0) {
            if (!c.pickList.contains(c.text, Qt::CaseInsensitive))
                return c.title + QStringLiteral("不存在");
        } else if (IsPositionTitle(c.title) && !c.text.isEmpty()) {
            if (lineIndexOfCode(c.pickList, c.text) < 0)
                return c.title + QStringLiteral("的断线代码不存在");
        }
    }
    return std::nullopt;
}

std::optional<QString> recordCheckMessage(const BrokenRecord& record,
                                          const std::vector<CheckedColumn>& columns)
{
    // Only null counts as missing here, not empty text. The first missing field gives the message,
    // before any list is consulted.
    if (record.isNull(Field::RecTime))
        return QStringLiteral("时间不能为空");
    if (record.isNull(Field::Machine))
        return QStringLiteral("机台号不能为空");
    if (record.isNull(Field::Spindle))
        return QStringLiteral("锭位号不能为空");
    return CheckListColumns(columns);
}

}  // namespace tessavo::records
