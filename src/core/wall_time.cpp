/*
 * Turns calendar date-times into a plain count of seconds and back: the Julian day number times
 * 86400, plus the second of the day. The toWall overloads build that count, and split takes it
 * apart again for fromWall, wallDate and the text forms. The count holds no zone and no fraction
 * of a second. monotonicMilliseconds stands apart and has no relation to these values.
 */
#include "core/wall_time.h"

#include <cstdio>

namespace tessavo {

WallSeconds toWall(const QDate& date, const QTime& time)
{
    // An invalid time counts as midnight, and milliseconds are cut off: 10:00:00.999 adds 36000.
    return date.toJulianDay() * kSecondsPerDay +
           (time.isValid() ? time.msecsSinceStartOfDay() / 1000 : 0);
}

WallSeconds toWall(const QDateTime& dt)
{
    return toWall(dt.date(), dt.time());
}

WallSeconds toWall(int year, int month, int day, int hour, int minute, int second)
{
    return QDate(year, month, day).toJulianDay() * kSecondsPerDay + hour * 3600 + minute * 60 +
           second;
}

static void split(WallSeconds s, QDate& date, int& secOfDay)
{
    qint64 day = s / kSecondsPerDay;
    qint64 rest = s % kSecondsPerDay;
    // Division in C++ rounds towards zero, so a negative count leaves a negative rest. For -1 the
    // day is 0 and the rest -1, corrected to day -1 and second 86399.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --day;
    }
    date = QDate::fromJulianDay(day);
    secOfDay = static_cast<int>(rest);
}

QDateTime fromWall(WallSeconds s)
{
    QDate date;
    int sec = 0;
    split(s, date, sec);
    return QDateTime(date, QTime(0, 0).addSecs(sec));
}

QDate wallDate(WallSeconds s)
{
    QDate date;
    int sec = 0;
    split(s, date, sec);
    return date;
}

namespace {

enum class Shape { Minutes, Seconds, SortKey };

int formatParts(WallSeconds s, char* buf, size_t size, Shape shape)
{
    QDate date;
    int sec = 0;
    split(s, date, sec);
    int y = 0, m = 0, d = 0;
    date.getDate(&y, &m, &d);
    // Second 45296 gives hour 12 and minute 754 % 60 = 34, with 56 seconds left.
    const int hour = sec / 3600, minute = sec / 60 % 60;
    switch (shape) {
        case Shape::Seconds:
            return std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hour, minute,
                                 sec % 60);
        case Shape::SortKey:
            // Fixed widths, largest unit first, make byte order follow time order for years 0 to
            // 9999; times within one minute give equal keys.
            return std::snprintf(buf, size, "%04d%02d%02d%02d%02d", y, m, d, hour, minute);
        case Shape::Minutes:
            break;
    }
    return std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d", y, m, d, hour, minute);
}

}  // namespace

QString formatWallMinutes(WallSeconds s)
{
    char buf[40];
    const int n = formatParts(s, buf, sizeof buf, Shape::Minutes);
    return QString::fromLatin1(buf, n);
}

QString formatWallSeconds(WallSeconds s)
{
    char buf[40];
    const int n = formatParts(s, buf, sizeof buf, Shape::Seconds);
    return QString::fromLatin1(buf, n);
}

void appendWallSortKey(WallSeconds s, std::string& out)
{
    char buf[40];
    const int n = formatParts(s, buf, sizeof buf, Shape::SortKey);
    out.append(buf, static_cast<size_t>(n));
}

}  // namespace tessavo

#include <QDeadlineTimer>

namespace tessavo {
std::int64_t monotonicMilliseconds()
{
    return QDeadlineTimer::current().deadline();
}
}  // namespace tessavo
