// The serial-date calendar shared by date/time rendering and the date functions.
//
// A serial is a day number with the time of day as its fraction. In the 1900
// system serial 1 is 1900-01-01, serial 60 is the day 1900-02-29 (which exists only
// in this calendar), serial 61 is 1900-03-01 and serial 0 shows as 1900-01-00; in
// the 1904 system serial 0 is 1904-01-01. Calendar dates exist for serials 0 to
// 2958465.999 (2958465 is 9999-12-31 in the 1900 system). Everything here is
// integer arithmetic on the proleptic Gregorian calendar, so both builds agree.
#pragma once

#include <cstdint>
#include <expected>

#include "engine/base/value.h"

namespace kelvo {

struct CivilDate {
    std::int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31; 0 only for serial 0 of the 1900 system
    bool operator==(const CivilDate&) const = default;
};

inline constexpr double kMaxDateSerial = 2958465.999;
inline constexpr std::int64_t kMaxDateDay = 2958465;

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (m 1 to 12,
// d may be any value: it is simply added).
std::int64_t days_from_civil(std::int64_t y, int m, std::int64_t d);
// The Gregorian date that is `days` days after 1970-01-01.
CivilDate civil_from_days(std::int64_t days);

bool is_leap_year(std::int64_t y);
// Length of month m (1 to 12) of year y in the Gregorian calendar (February 1900 has 28).
int days_in_month(std::int64_t y, int m);

// The date of a serial: the serial is rounded to 15 significant digits, then
// floored. A serial below 0 or above 2958465.999 gives #NUM!.
std::expected<CivilDate, ErrorKind> serial_to_date(double serial, bool date1904);
// The same for a whole day number (no rounding); outside 0 to 2958465 gives #NUM!.
std::expected<CivilDate, ErrorKind> day_to_date(std::int64_t day, bool date1904);

// The serial of the first day of month m of year y, after normalising the month
// (month 13 is January of the next year, month 0 December of the year before):
// days since 1899-12-30 from March 1900 on and days since 1899-12-31 before that
// in the 1900 system, days since 1904-01-01 in the 1904 system. No range check.
std::int64_t month_start_serial(std::int64_t y, std::int64_t m, bool date1904);

// The serial of day d of month m of year y (months normalised as above, day 0 is
// the last day of the month before): month_start_serial + d - 1. A result below 0
// or above 2958465 gives #NUM!. DATE's own rule for years 0 to 1899 is the
// caller's; whole-number arguments are the caller's to truncate.
std::expected<double, ErrorKind> make_serial(std::int64_t y, std::int64_t m, std::int64_t d, bool date1904);

// Day of the week of a whole day number, 0 = Sunday to 6 = Saturday (serial 1 of
// the 1900 system is a Sunday, serial 60 a Wednesday). No range check.
int weekday_of_day(std::int64_t day, bool date1904);

// The 1904 system's serials are the 1900 system's minus this (NOW in a 1904 book).
inline constexpr double kDate1904Offset = 1462;

}  // namespace kelvo
