/*
 * Converts between serial day numbers and calendar dates for the 1900 and 1904 systems. Both
 * directions go through a count of days from 1970-01-01: days_from_civil and civil_from_days do
 * the Gregorian arithmetic, and the serial functions add or subtract an anchor day. The 1900
 * system needs two anchors, one on each side of its extra day 60. Dates off the calendar come back
 * as ErrorKind::Num.
 */
#include "engine/base/dates.h"

#include <climits>
#include <cmath>

namespace kelvo {

namespace {

// Rounds down where C++ division rounds toward zero: -1 / 400 gives -1 here, not 0. Years and days
// before the starting point depend on this.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Small operands take 32-bit division, which is cheap in WebAssembly.
    if (a >= INT32_MIN && a <= INT32_MAX && b > 0 && b <= INT32_MAX) {
        const auto a32 = static_cast<std::int32_t>(a), b32 = static_cast<std::int32_t>(b);
        std::int32_t q = a32 / b32;
        if ((a32 % b32 != 0) && ((a32 < 0) != (b32 < 0))) --q;
        return q;
    }
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// Day numbers (days from 1970-01-01) of the calendar anchors.
const std::int64_t kEpoch18991230 = -25569;  // 1899-12-30
const std::int64_t kEpoch18991231 = -25568;  // 1899-12-31
const std::int64_t kEpoch19040101 = -24107;  // 1904-01-01

}  // namespace

// Howard Hinnant's days_from_civil, on 64-bit integers.
std::int64_t days_from_civil(std::int64_t y, int m, std::int64_t d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the very end.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + 1 - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (d - 1);
}

CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    // The rest fits 32 bits, where division is cheap (64-bit division is slow in WebAssembly).
    const auto doe = static_cast<std::uint32_t>(z - era * 146097);
    // Leap days are taken out before dividing by 365. For the last day of a 400-year era, 146096 -
    // 100 + 4 - 1 = 145999 gives year 399; plain division would give 400.
    const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint32_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return CivilDate{y, m, d};
}

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
    static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && is_leap_year(y)) return 29;
    return kLengths[(m - 1) % 12];
}

std::expected<CivilDate, ErrorKind> day_to_date(std::int64_t d, bool date1904) {
    if (d < 0 || d > kMaxDateDay) return std::unexpected(ErrorKind::Num);
    if (date1904) return civil_from_days(kEpoch19040101 + d);
    if (d == 0) return CivilDate{1900, 1, 0};
    // No Gregorian day matches serial 60, so it is answered before either anchor is used; the
    // later anchor would repeat February 28.
    if (d == 60) return CivilDate{1900, 2, 29};
    if (d < 60) return civil_from_days(kEpoch18991231 + d);
    return civil_from_days(kEpoch18991230 + d);
}

std::expected<CivilDate, ErrorKind> serial_to_date(double serial, bool date1904) {
    const double w = round_15(serial);
    // The negated test also refuses NaN, and both tests must come before the cast to an integer.
    if (!(w >= 0) || w > kMaxDateSerial) return std::unexpected(ErrorKind::Num);
    return day_to_date(static_cast<std::int64_t>(std::floor(w)), date1904);
}

std::int64_t month_start_serial(std::int64_t y, std::int64_t m, bool date1904) {
    const std::int64_t total = y * 12 + (m - 1);
    const std::int64_t year = floor_div(total, 12);
    const int month = static_cast<int>(floor_mod(total, 12)) + 1;
    const std::int64_t day = days_from_civil(year, month, 1);
    if (date1904) return day - kEpoch19040101;
    if (year < 1900 || (year == 1900 && month < 3)) return day - kEpoch18991231;
    return day - kEpoch18991230;
}

std::expected<double, ErrorKind> make_serial(std::int64_t y, std::int64_t m, std::int64_t d, bool date1904) {
    // Keep the arithmetic far from overflow; anything this far out is off the calendar.
    constexpr std::int64_t kFar = std::int64_t(1) << 40;
    if (y < -kFar || y > kFar || m < -kFar || m > kFar || d < -kFar || d > kFar) {
        return std::unexpected(ErrorKind::Num);
    }
    const std::int64_t serial = month_start_serial(y, m, date1904) + d - 1;
    // Only the final sum is checked, so a month starting below 0 can still work: December 1899
    // starts at -30, and day 32 gives serial 1.
    if (serial < 0 || serial > kMaxDateDay) return std::unexpected(ErrorKind::Num);
    return static_cast<double>(serial);
}

int weekday_of_day(std::int64_t day, bool date1904) {
    // The 1904 shift is the 1462 days between the systems minus 1: day 0 gives 1461 mod 7 = 5, a
    // Friday.
    return static_cast<int>(floor_mod(date1904 ? day + 1461 : day - 1, 7));
}

}  // namespace kelvo
