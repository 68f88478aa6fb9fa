#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace tessavo {

// Local wall-clock date-times as whole seconds since a fixed origin (day 0 of the
// Julian calendar). Database date-times carry no zone, so arithmetic on them is done
// here: exact to the second and free of daylight-saving jumps.
using WallSeconds = std::int64_t;

constexpr WallSeconds kSecondsPerDay = 86400;

WallSeconds toWall(const QDateTime& dt);
WallSeconds toWall(const QDate& date, const QTime& time);
WallSeconds toWall(int year, int month, int day, int hour, int minute, int second);
QDateTime fromWall(WallSeconds s);
QDate wallDate(WallSeconds s);

// "yyyy-mm-dd hh:nn" (the display form of every time in the program).
QString formatWallMinutes(WallSeconds s);
// "yyyy-mm-dd hh:nn:ss".
QString formatWallSeconds(WallSeconds s);
// Appends "yyyymmddhhnn" to out, as Latin-1 bytes (sort keys).
void appendWallSortKey(WallSeconds s, std::string& out);

}  // namespace tessavo

namespace tessavo {
// The system's monotonic millisecond counter.
std::int64_t monotonicMilliseconds();
}  // namespace tessavo
