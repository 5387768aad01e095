// Date and time functions: serial numbers in the workbook's date system, built and
// taken apart with the calendar of dates.h.
#include <cmath>

#include "engine/base/dates.h"
#include "engine/functions/registry.h"

namespace kelvo {

namespace {

// A whole-number argument, truncated toward zero and kept within 64 bits.
std::int64_t whole(double x) {
    const double t = std::trunc(x);
    if (t >= 9.0e18) return 9000000000000000000LL;
    if (t <= -9.0e18) return -9000000000000000000LL;
    return static_cast<std::int64_t>(t);
}

EvalResult serial_result(std::expected<double, ErrorKind> s) {
    if (!s) return s.error();
    return *s;
}

EvalResult fn_date(const EvalFrame& f, Args args) {
    if (args.size() < 3) return ErrorKind::Value;
    KELVO_NUM(y, required_number(f, args, 0));
    KELVO_NUM(m, required_number(f, args, 1));
    KELVO_NUM(d, required_number(f, args, 2));
    std::int64_t year = whole(y);
    if (year < 0 || year >= 10000) return ErrorKind::Num;
    if (year < 1900) year += 1900;
    return serial_result(make_serial(year, whole(m), whole(d), f.context->date1904()));
}

enum class Part { Year, Month, Day };

EvalResult date_part(const EvalFrame& f, Args args, Part part) {
    KELVO_NUM(v, required_number(f, args, 0));
    const auto date = serial_to_date(v, f.context->date1904());
    if (!date) return date.error();
    switch (part) {
        case Part::Year: return static_cast<double>(date->year);
        case Part::Month: return static_cast<double>(date->month);
        case Part::Day: return static_cast<double>(date->day);
    }
    return ErrorKind::Value;
}

EvalResult fn_year(const EvalFrame& f, Args a) { return date_part(f, a, Part::Year); }
EvalResult fn_month(const EvalFrame& f, Args a) { return date_part(f, a, Part::Month); }
EvalResult fn_day(const EvalFrame& f, Args a) { return date_part(f, a, Part::Day); }

// The first day of the week for a WEEKDAY or WEEKNUM type (0 = Sunday), or nothing
// for an invalid type.
std::optional<int> week_start(std::int64_t t) {
    if (t == 1 || t == 17) return 0;
    if (t == 2 || t == 11) return 1;
    if (t >= 12 && t <= 16) return static_cast<int>(t - 10);  // 12: Tuesday ... 16: Saturday
    return std::nullopt;
}

EvalResult fn_weekday(const EvalFrame& f, Args args) {
    KELVO_NUM(v, required_number(f, args, 0));
    KELVO_NUM(type, optional_number(f, args, 1, 1));
    const double day = std::floor(v);
    // An infinite serial (read from a text such as 1e400) has no day of the week either.
    if (day < 0 || !std::isfinite(day)) return ErrorKind::Num;
    // No upper bound: the day of the week of any day number (0 is Sunday). The day
    // is reduced modulo 7 first (exactly), as day - 1 is not exact beyond 2^53.
    const int m = static_cast<int>(std::fmod(day, 7.0));
    const int w = f.context->date1904() ? (m + 1461 % 7) % 7 : (m + 6) % 7;
    const std::int64_t t = whole(type);
    if (t == 3) return static_cast<double>((w + 6) % 7);
    const auto start = week_start(t);
    if (!start) return ErrorKind::Num;
    return static_cast<double>((w - *start + 7) % 7 + 1);
}

enum class MonthEnd { SameDay, LastDay };

EvalResult shift_months(const EvalFrame& f, Args args, MonthEnd end) {
    if (args.size() < 2) return ErrorKind::Value;
    KELVO_NUM(start, required_number(f, args, 0));
    KELVO_NUM(months, optional_number(f, args, 1, 0));
    const bool date1904 = f.context->date1904();
    const auto date = serial_to_date(start, date1904);
    if (!date) return date.error();
    // The target month, normalised: floor division of the month count.
    const std::int64_t total = date->year * 12 + (date->month - 1) + whole(months);
    const std::int64_t year = total >= 0 ? total / 12 : -((-total + 11) / 12);
    const int month = static_cast<int>(total - year * 12) + 1;
    // The calendar starts in 1900: a target month before it has no serial, even the
    // last day of December 1899 (which would otherwise land on serial 0).
    if (!date1904 && year < 1900) return ErrorKind::Num;
    const int length = days_in_month(year, month);
    const int day = end == MonthEnd::LastDay ? length : std::min(date->day, length);
    return serial_result(make_serial(year, month, day, date1904));
}

EvalResult fn_edate(const EvalFrame& f, Args a) { return shift_months(f, a, MonthEnd::SameDay); }
EvalResult fn_eomonth(const EvalFrame& f, Args a) { return shift_months(f, a, MonthEnd::LastDay); }

EvalResult fn_days(const EvalFrame& f, Args args) {
    if (args.size() < 2) return ErrorKind::Value;
    KELVO_NUM(end, required_number(f, args, 0));
    KELVO_NUM(start, required_number(f, args, 1));
    return number_result(std::floor(end) - std::floor(start));
}

EvalResult fn_time(const EvalFrame& f, Args args) {
    if (args.size() < 3) return ErrorKind::Value;
    KELVO_NUM(h, required_number(f, args, 0));
    KELVO_NUM(m, required_number(f, args, 1));
    KELVO_NUM(s, required_number(f, args, 2));
    const double total = std::trunc(h) * 3600 + std::trunc(m) * 60 + std::trunc(s);
    if (total < 0) return ErrorKind::Num;
    return number_result(std::fmod(total, 86400.0) / 86400.0);
}

enum class TimePart { Hour, Minute, Second };

EvalResult time_part(const EvalFrame& f, Args args, TimePart part) {
    KELVO_NUM(v, required_number(f, args, 0));
    if (v < 0) return ErrorKind::Num;
    const double fraction = (v - std::trunc(v)) * 86400;
    const double s = std::fmod(std::round(round_15(fraction)), 86400.0);
    switch (part) {
        case TimePart::Hour: return std::floor(s / 3600);
        case TimePart::Minute: return std::fmod(std::floor(s / 60), 60.0);
        case TimePart::Second: return std::fmod(s, 60.0);
    }
    return ErrorKind::Value;
}

EvalResult fn_hour(const EvalFrame& f, Args a) { return time_part(f, a, TimePart::Hour); }
EvalResult fn_minute(const EvalFrame& f, Args a) { return time_part(f, a, TimePart::Minute); }
EvalResult fn_second(const EvalFrame& f, Args a) { return time_part(f, a, TimePart::Second); }

// The ISO 8601 week number of a Gregorian date.
int iso_week(std::int64_t y, int m, int d) {
    const std::int64_t days = days_from_civil(y, m, d);
    // 1970-01-01 was a Thursday; ISO weekday 1 = Monday ... 7 = Sunday.
    const int iso_weekday = static_cast<int>(((days + 3) % 7 + 7) % 7) + 1;
    // The Thursday of this week decides the year the week belongs to.
    const std::int64_t thursday = days - iso_weekday + 4;
    const CivilDate t = civil_from_days(thursday);
    const std::int64_t jan1 = days_from_civil(t.year, 1, 1);
    return static_cast<int>((thursday - jan1) / 7) + 1;
}

EvalResult week_number(const EvalFrame& f, double v, std::int64_t type) {
    const bool date1904 = f.context->date1904();
    const auto date = serial_to_date(v, date1904);
    if (!date) return date.error();
    if (type == 21) {
        // Day 0 of the 1900 system is the last day of the month before.
        return static_cast<double>(iso_week(date->year, date->month, date->day));
    }
    const auto start = week_start(type);
    if (!start) return ErrorKind::Num;
    const std::int64_t j = month_start_serial(date->year, 1, date1904);
    const int k = ((weekday_of_day(j, date1904) - *start) % 7 + 7) % 7;
    return std::trunc((std::floor(v) - static_cast<double>(j) + k) / 7) + 1;
}

EvalResult fn_weeknum(const EvalFrame& f, Args args) {
    KELVO_NUM(v, required_number(f, args, 0));
    KELVO_NUM(type, optional_number(f, args, 1, 1));
    return week_number(f, v, whole(type));
}

EvalResult fn_isoweeknum(const EvalFrame& f, Args args) {
    KELVO_NUM(v, required_number(f, args, 0));
    return week_number(f, v, 21);
}

EvalResult clock(const EvalFrame& f, bool whole_day) {
    const auto now = f.context->now();
    if (!now) return ErrorKind::Calc;
    double serial = *now;
    if (f.context->date1904()) serial -= kDate1904Offset;
    return number_result(whole_day ? std::floor(serial) : serial);
}

EvalResult fn_now(const EvalFrame& f, Args) { return clock(f, false); }
EvalResult fn_today(const EvalFrame& f, Args) { return clock(f, true); }

constexpr FunctionDef kDate[] = {
    {"DATE", fn_date},       {"YEAR", fn_year},       {"MONTH", fn_month},     {"DAY", fn_day},
    {"WEEKDAY", fn_weekday}, {"EDATE", fn_edate},     {"EOMONTH", fn_eomonth}, {"DAYS", fn_days},
    {"TIME", fn_time},       {"HOUR", fn_hour},       {"MINUTE", fn_minute},   {"SECOND", fn_second},
    {"WEEKNUM", fn_weeknum}, {"ISOWEEKNUM", fn_isoweeknum}, {"NOW", fn_now}, {"TODAY", fn_today},
};

}  // namespace

std::span<const FunctionDef> date_functions() { return kDate; }

}  // namespace kelvo
