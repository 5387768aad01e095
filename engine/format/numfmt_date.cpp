// Rendering of format sections that hold date or time codes: the serial is split
// into a day (through the serial calendar of dates.h) and a time of day rounded to
// the section's sub-second precision, then the tokens are written left to right.
#include <cmath>

#include "engine/base/dates.h"
#include "engine/format/numfmt.h"
#include "engine/format/numfmt_internal.h"

namespace kelvo {

namespace {

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

// Sub-second digits beyond this many are computed as zeros: the time arithmetic
// runs on doubles, which hold no more than this anyway for dates in range.
constexpr std::uint32_t kMaxSubSecondDigits = 9;

void append_upper_ascii(fmt_detail::TextBuffer& out, std::string_view text) {
    for (char c : text) out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
}

}  // namespace

std::variant<std::string, ErrorKind> render_datetime(double v, const FormatSection& sec, bool date1904) {
    fmt_detail::TextBuffer out;
    if (auto failed = fmt_detail::append_datetime(out, v, sec, date1904)) return *failed;
    return out.take();
}

std::optional<ErrorKind> fmt_detail::append_datetime(TextBuffer& out, double v, const FormatSection& sec,
                                                     bool date1904) {
    const bool has_elapsed = sec.elapsed_h || sec.elapsed_m || sec.elapsed_s;
    const bool negative = v < 0;
    if (v < 0) {
        if (sec.has_date_part || !has_elapsed) return ErrorKind::Value;
        v = -v;
    }
    const std::uint32_t f =
        sec.sub_second_digits < kMaxSubSecondDigits ? sec.sub_second_digits : kMaxSubSecondDigits;
    const double scale = fmt_detail::pow10(static_cast<int>(f));
    // Anything past the last calendar day fails below; stop here before the
    // arithmetic leaves the range where it means anything (a serial this large
    // stays past the calendar once rounded to 15 digits).
    if (!(v <= kMaxDateSerial + 2)) return ErrorKind::Num;
    const double unit = 86400.0 * scale;
    // u is the time in units rounded half away from zero, taken from w, v rounded
    // to 15 significant digits. w is within 5.2e-15 of v (relative), so the two
    // products lie within 6e-15 x of each other: when x from v is farther than that
    // from the next half unit, both round to the same u and rounding v is skipped.
    double x = v * 86400.0 * scale;
    if (!(std::fabs((x - std::trunc(x)) - 0.5) > x * 6e-15)) {
        const double w = round_15(v);
        x = w * 86400.0 * scale;
    }
    const double u = fmt_detail::round_half_up(x);
    const double days = std::floor(u / unit);
    if (!(days >= 0 && days <= static_cast<double>(kMaxDateDay))) return ErrorKind::Num;
    const double r = u - days * unit;
    double s = std::floor(r / scale);
    if (s < 0) s = 0;
    if (s > 86399) s = 86399;
    double sub = r - s * scale;
    if (sub < 0) sub = 0;
    if (sub > scale - 1) sub = scale - 1;
    const auto day = static_cast<std::int64_t>(days);
    const auto date = day_to_date(day, date1904);
    if (!date) return date.error();
    // Written after every check, so a failure appends nothing.
    if (negative) out.push_back('-');

    const auto sec_of_day = static_cast<std::uint32_t>(s);
    const std::uint32_t hour = sec_of_day / 3600, minute = sec_of_day / 60 % 60, second = sec_of_day % 60;
    const double total = u / scale;
    const auto total_h = static_cast<std::uint64_t>(std::floor(total / 3600));
    const auto total_m = static_cast<std::uint64_t>(std::floor(total / 60));
    const auto total_s = static_cast<std::uint64_t>(std::floor(total));
    const bool afternoon = sec_of_day >= 43200;
    const std::uint32_t shown_hour = sec.has_am_pm ? (hour + 11) % 12 + 1 : hour;
    // The sub-second digits, zero-filled on the left to f digits.
    fmt_detail::TextBuffer sub_digits;
    if (f > 0) fmt_detail::append_uint(sub_digits, static_cast<std::uint64_t>(sub), f);

    for (const FormatToken& t : sec.tokens) {
        switch (t.kind) {
            case TokenKind::Year:
                if (t.count <= 2) fmt_detail::append_uint(out, static_cast<std::uint64_t>(date->year % 100), 2);
                else fmt_detail::append_uint(out, static_cast<std::uint64_t>(date->year), 4);
                break;
            case TokenKind::Month: {
                const char* name = kMonthNames[date->month - 1];
                if (t.count <= 2) fmt_detail::append_uint(out, static_cast<std::uint64_t>(date->month), t.count);
                else if (t.count == 3) out.append(name, 3);
                else if (t.count == 5) out.push_back(name[0]);
                else out.append(name);
                break;
            }
            case TokenKind::Day:
                if (t.count <= 2) {
                    fmt_detail::append_uint(out, static_cast<std::uint64_t>(date->day), t.count);
                } else {
                    const char* name = kWeekdayNames[weekday_of_day(day, date1904)];
                    if (t.count == 3) out.append(name, 3);
                    else out.append(name);
                }
                break;
            case TokenKind::Hour:
                if (sec.elapsed_h) fmt_detail::append_uint(out, total_h, t.count < 2 ? t.count : 2);
                else fmt_detail::append_uint(out, shown_hour, t.count < 2 ? 1 : 2);
                break;
            case TokenKind::Minute:
                if (sec.elapsed_m) fmt_detail::append_uint(out, total_m, t.count < 2 ? t.count : 2);
                else fmt_detail::append_uint(out, minute, t.count < 2 ? 1 : 2);
                break;
            case TokenKind::Second:
                if (sec.elapsed_s) fmt_detail::append_uint(out, total_s, t.count < 2 ? t.count : 2);
                else fmt_detail::append_uint(out, second, t.count < 2 ? 1 : 2);
                break;
            case TokenKind::SubSecond:
                out.push_back('.');
                for (std::uint32_t k = 0; k < t.count; ++k) out.push_back(k < f ? sub_digits[k] : '0');
                break;
            case TokenKind::Elapsed:
                fmt_detail::append_uint(out, t.letter == 'h' ? total_h : t.letter == 'm' ? total_m : total_s, t.count);
                break;
            case TokenKind::AmPm:
                if (t.flag) append_upper_ascii(out, afternoon ? sec.second_text_of(t) : sec.text_of(t));
                else out.append(afternoon ? sec.second_text_of(t) : sec.text_of(t));
                break;
            case TokenKind::Digit:
                if (t.letter == '0') out.push_back('0');
                break;
            default: fmt_detail::append_token_text(out, sec, t); break;
        }
    }
    return std::nullopt;
}

}  // namespace kelvo
