#include "input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/base/dates.h"
#include "engine/base/unicode.h"
#include "engine/formulas/parser.h"

namespace kelvo {

std::variant<CellInput, InputRefused> interpret_input(std::string_view text) {
    if (!text.empty() && text[0] == '=') {
        auto tree = parse_formula(text.substr(1));
        if (!tree) return InputRefused{std::move(tree.error())};
        return CellInput{make_formula(std::move(*tree), std::string(text.substr(1)))};
    }
    const std::string_view u = trim_white(text);
    if (u.empty()) return CellInput{Empty{}};
    if (equal_ascii_ci(u, "TRUE")) return CellInput{true};
    if (equal_ascii_ci(u, "FALSE")) return CellInput{false};
    if (auto n = parse_number(u)) {
        // A number beyond the double range stays the text it was typed as.
        if (std::isfinite(*n)) return CellInput{*n};
    }
    return CellInput{std::string(text)};
}

namespace {

constexpr double kMsPerDay = 86400000.0;
// Longest hour count a typed time may have (9999:59:59 at most).
constexpr int kMaxHourDigits = 4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A Text format ("@", one section that only shows the text): in a cell formatted
// so, every typed text but blank text stays text.
bool is_text_format(const FormatCode* format) {
    return format != nullptr && format->sections.size() == 1 && format->sections[0].pure_text;
}

// A position in a typed text (already trimmed), for the date and time readers.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool end() const { return i >= s.size(); }
    char peek() const { return i < s.size() ? s[i] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    // A run of digits: its length, and its value in v (runs longer than 18 digits
    // are never valid here, so their value does not matter).
    int digits(std::int64_t& v) {
        int n = 0;
        v = 0;
        while (is_digit(peek())) {
            if (n < 18) v = v * 10 + (s[i] - '0');
            ++n;
            ++i;
        }
        return n;
    }
    int spaces() {
        int n = 0;
        while (peek() == ' ') ++i, ++n;
        return n;
    }
    std::string_view letters() {
        const std::size_t start = i;
        while (is_letter(peek())) ++i;
        return s.substr(start, i - start);
    }
};

// The month (1 to 12) an English month name or its three-letter abbreviation
// stands for, ignoring case; 0 for anything else.
int month_of_name(std::string_view name) {
    static constexpr std::string_view kNames[12] = {"january", "february", "march",     "april",   "may",      "june",
                                                    "july",    "august",   "september", "october", "november", "december"};
    for (int m = 0; m < 12; ++m) {
        if (equal_ascii_ci(name, kNames[m]) || equal_ascii_ci(name, kNames[m].substr(0, 3))) return m + 1;
    }
    return 0;
}

// A year of one or two digits is read as 2000 to 2029 (00 to 29) or 1930 to 1999
// (30 to 99); four digits are the year itself; other lengths are no year.
std::optional<std::int64_t> year_of_digits(std::int64_t v, int n) {
    if (n == 1 || n == 2) return v < 30 ? 2000 + v : 1900 + v;
    if (n == 4) return v;
    return std::nullopt;
}

// The serial of a typed date, when the date exists in the workbook's calendar: the
// 1900 system has its 29 February 1900 and starts on 1 January 1900, the 1904
// system starts on 1 January 1904; both end with 9999.
std::optional<double> typed_date_serial(std::int64_t y, std::int64_t m, std::int64_t d, bool date1904) {
    if (m < 1 || m > 12 || d < 1) return std::nullopt;
    if (y < (date1904 ? 1904 : 1900) || y > 9999) return std::nullopt;
    const bool leap_day_1900 = !date1904 && y == 1900 && m == 2 && d == 29;
    if (d > days_in_month(y, static_cast<int>(m)) && !leap_day_1900) return std::nullopt;
    const auto serial = make_serial(y, m, d, date1904);
    if (!serial) return std::nullopt;
    return *serial;
}

// How a date was typed, which decides the format that shows it again.
enum class DateForm { Numeric, DayMonthYear, DayMonth, MonthYear };

struct DateRead {
    std::int64_t year;
    std::int64_t month;
    std::int64_t day;
    DateForm form;
};

// After a month name and a day: an optional year ("Jan 1, 2027", "Jan 1 2027",
// "1 Jan 2027"), taken only when it ends the text or a space follows it (so that
// "Jan 1 12:30" is a day and a time). `sep` is the separator the date uses.
std::optional<std::int64_t> trailing_year(Cursor& c, char sep, bool comma_allowed) {
    const std::size_t start = c.i;
    bool separated = false;
    if (sep == ' ') {
        const bool comma = comma_allowed && c.take(',');
        separated = c.spaces() > 0 || comma;
    } else {
        separated = c.take(sep);
    }
    std::int64_t v;
    const int n = separated ? c.digits(v) : 0;
    if (n > 0 && (c.end() || c.peek() == ' ')) {
        if (auto y = year_of_digits(v, n)) return y;
    }
    c.i = start;
    return std::nullopt;
}

// Reads a date at the cursor, leaving it after the date; nothing when the text does
// not start with one of the date forms (the date may still not exist).
std::optional<DateRead> read_date(Cursor& c, std::int64_t current_year) {
    if (is_digit(c.peek())) {
        std::int64_t a;
        const int an = c.digits(a);
        const char sep = c.peek();
        if (sep == '-' || sep == '/') {
            ++c.i;
            if (an == 4) {
                // Year first: 2027-01-01, 2027/1/1.
                std::int64_t m, d;
                const int mn = c.digits(m);
                if (mn < 1 || mn > 2 || !c.take(sep)) return std::nullopt;
                const int dn = c.digits(d);
                if (dn < 1 || dn > 2) return std::nullopt;
                return DateRead{a, m, d, DateForm::Numeric};
            }
            if (an > 2) return std::nullopt;
            if (is_digit(c.peek())) {
                // Month first: 1/1/2027, 1/1/27, 1/1, 1-1-2027 (but not 1-1, which is
                // too often something else).
                std::int64_t d;
                const int dn = c.digits(d);
                if (dn > 2) return std::nullopt;
                if (c.take(sep)) {
                    std::int64_t y;
                    const int yn = c.digits(y);
                    const auto year = year_of_digits(y, yn);
                    if (!year) return std::nullopt;
                    return DateRead{*year, a, d, DateForm::Numeric};
                }
                if (sep == '-') return std::nullopt;
                return DateRead{current_year, a, d, DateForm::Numeric};
            }
            // Day, month name: 1-Jan-2027, 1-Jan-27, 1-Jan.
            if (sep != '-') return std::nullopt;
            const int m = month_of_name(c.letters());
            if (m == 0) return std::nullopt;
            if (auto y = trailing_year(c, '-', false)) return DateRead{*y, m, a, DateForm::DayMonthYear};
            return DateRead{current_year, m, a, DateForm::DayMonth};
        }
        if (sep == ' ' && an <= 2) {
            // 1 Jan 2027, 1 January 27, 1 Jan.
            c.spaces();
            const int m = month_of_name(c.letters());
            if (m == 0) return std::nullopt;
            if (auto y = trailing_year(c, ' ', false)) return DateRead{*y, m, a, DateForm::DayMonthYear};
            return DateRead{current_year, m, a, DateForm::DayMonth};
        }
        return std::nullopt;
    }
    // Month name first: Jan 1, 2027; January 1 2027; Jan-1-2027; Jan 1; Jan-27;
    // Jan 2027; Jan-2027; Jan-32.
    const int m = month_of_name(c.letters());
    if (m == 0) return std::nullopt;
    char sep = ' ';
    if (c.take('-')) {
        sep = '-';
    } else if (c.spaces() == 0) {
        return std::nullopt;
    }
    std::int64_t n;
    const int nn = c.digits(n);
    if (nn == 4) return DateRead{n, m, 1, DateForm::MonthYear};
    if (nn < 1 || nn > 2) return std::nullopt;
    if (auto y = trailing_year(c, sep, sep == ' ')) return DateRead{*y, m, n, DateForm::DayMonthYear};
    // A number that can be a day of a month is one (Jan-27 is the 27th of January);
    // beyond 31 it is a two-digit year (Jan-32 is January 1932).
    if (n <= 31) return DateRead{current_year, m, n, DateForm::DayMonth};
    return DateRead{*year_of_digits(n, nn), m, 1, DateForm::MonthYear};
}

struct TimeRead {
    double days;        // the time as a fraction of a day (or more, for a duration)
    bool seconds;       // seconds were typed
    int decimals;       // digits typed after the seconds
    bool am_pm;         // typed with AM or PM
    bool elapsed;       // 24 hours or more
};

// Reads a time from the cursor to the end of the text: h:mm, h:mm:ss, h:mm:ss.f...,
// each optionally followed by AM or PM (any case, a space before it or not), or a
// whole hour with AM or PM.
// Without AM or PM the hours may pass 23 (a duration).
std::optional<TimeRead> read_time(Cursor& c) {
    std::int64_t h, m = 0, s = 0;
    const int hn = c.digits(h);
    if (hn < 1 || hn > kMaxHourDigits) return std::nullopt;
    bool minutes = false, seconds = false;
    std::string_view fraction;
    if (c.take(':')) {
        const int mn = c.digits(m);
        if (mn < 1 || mn > 2 || m > 59) return std::nullopt;
        minutes = true;
        if (c.take(':')) {
            const int sn = c.digits(s);
            if (sn < 1 || sn > 2 || s > 59) return std::nullopt;
            seconds = true;
            if (c.take('.')) {
                const std::size_t start = c.i;
                std::int64_t ignored;
                if (c.digits(ignored) == 0) return std::nullopt;
                fraction = c.s.substr(start, c.i - start);
            }
        }
    }
    const std::size_t before_suffix = c.i;
    c.spaces();
    const std::string_view suffix = c.letters();
    bool am_pm = false, pm = false;
    // Only the two-letter forms: "1A" and "2a" are as often hexadecimal digits.
    if (equal_ascii_ci(suffix, "am")) {
        am_pm = true;
    } else if (equal_ascii_ci(suffix, "pm")) {
        am_pm = pm = true;
    } else if (!suffix.empty()) {
        return std::nullopt;
    } else {
        c.i = before_suffix;
    }
    if (!c.end() || (!minutes && !am_pm)) return std::nullopt;
    if (am_pm) {
        if (h > 12) return std::nullopt;
        h = h % 12 + (pm ? 12 : 0);
    }
    const std::int64_t whole_seconds = h * 3600 + m * 60 + s;
    double days;
    if (fraction.size() <= 3) {
        // Whole milliseconds: one exact integer divided once.
        std::int64_t ms = 0;
        for (std::size_t k = 0; k < 3; ++k) ms = ms * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
        days = static_cast<double>(whole_seconds * 1000 + ms) / kMsPerDay;
    } else {
        const double part = *read_decimal_literal("0." + std::string(fraction));
        days = (static_cast<double>(whole_seconds) + part) / 86400.0;
    }
    return TimeRead{days, seconds, static_cast<int>(fraction.size()), am_pm, h >= 24};
}

std::string time_format(const TimeRead& t) {
    std::string code = t.elapsed ? "[h]:mm" : "h:mm";
    if (t.seconds) code += ":ss";
    if (t.decimals > 0) code += "." + std::string(static_cast<std::size_t>(std::min(t.decimals, 3)), '0');
    if (t.am_pm) code += " AM/PM";
    return code;
}

struct NumberRead {
    double value;
    std::optional<std::string> format;
};

// A date, a time, or a date followed by a time of day.
std::optional<NumberRead> read_date_time(std::string_view u, const InputContext& ctx) {
    Cursor c{u};
    if (const auto date = read_date(c, ctx.current_year)) {
        const auto serial = typed_date_serial(date->year, date->month, date->day, ctx.date1904);
        if (!serial) return std::nullopt;
        if (c.end()) {
            switch (date->form) {
                case DateForm::Numeric: return NumberRead{*serial, "m/d/yyyy"};
                case DateForm::DayMonthYear: return NumberRead{*serial, "d-mmm-yy"};
                case DateForm::DayMonth: return NumberRead{*serial, "d-mmm"};
                case DateForm::MonthYear: return NumberRead{*serial, "mmm-yy"};
            }
        }
        if (c.spaces() == 0) return std::nullopt;
        const auto time = read_time(c);
        if (!time || time->elapsed) return std::nullopt;
        return NumberRead{*serial + time->days, "m/d/yyyy " + time_format(*time)};
    }
    Cursor t{u};
    if (const auto time = read_time(t)) return NumberRead{time->days, time_format(*time)};
    return std::nullopt;
}

// A whole number and a fraction: 1 1/2, 0 3/4, -2 5/16 (the numerator may pass the
// denominator, as in 1 3/2). Shown by a fraction format with as many places as the
// denominator has digits.
std::optional<NumberRead> read_fraction(std::string_view u) {
    Cursor c{u};
    const bool negative = c.take('-');
    if (!negative) c.take('+');
    std::int64_t whole, num, den;
    const int wn = c.digits(whole);
    if (wn < 1 || wn > 9 || c.spaces() == 0) return std::nullopt;
    const int nn = c.digits(num);
    if (nn < 1 || nn > 5 || !c.take('/')) return std::nullopt;
    const int dn = c.digits(den);
    if (dn < 1 || dn > 5 || den == 0 || !c.end()) return std::nullopt;
    // whole * den + num stays below 10^14, exact in a double: the one division rounds
    // the exact ratio.
    double v = static_cast<double>(whole * den + num) / static_cast<double>(den);
    if (negative) v = -v;
    const std::string places(static_cast<std::size_t>(dn), '?');
    return NumberRead{v, "# " + places + "/" + places};
}

// A number with its typed decorations: a sign, or parentheses for a negative
// number; a dollar sign before the digits (after or before the sign); grouping
// commas; a trailing percent sign; an exponent. The digits themselves are read as
// parse_number reads them.
std::optional<NumberRead> read_number(std::string_view u) {
    std::string_view s = u;
    const bool parens = s.size() >= 2 && s.front() == '(' && s.back() == ')';
    if (parens) s = s.substr(1, s.size() - 2);
    char sign = 0;
    const auto take_sign = [&] {
        if (sign == 0 && !s.empty() && (s[0] == '-' || s[0] == '+')) {
            sign = s[0];
            s.remove_prefix(1);
        }
    };
    take_sign();
    const bool money = !s.empty() && s[0] == '$';
    if (money) {
        s.remove_prefix(1);
        take_sign();
    }
    if (s.empty() || !(is_digit(s[0]) || s[0] == '.')) return std::nullopt;
    if (parens && sign != 0) return std::nullopt;
    const bool percent = s.back() == '%';
    const bool exponent = s.find_first_of("eE") != std::string_view::npos;
    const bool grouping = s.find(',') != std::string_view::npos;
    if ((money && (percent || exponent)) || (parens && percent)) return std::nullopt;
    const auto n = parse_number(s);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    const double v = (sign == '-' || parens) ? -*n : *n;
    // Decimals typed: digits after the point, before any exponent or percent sign.
    const std::size_t point = s.find('.');
    const bool decimals = point != std::string_view::npos && point + 1 < s.size() && is_digit(s[point + 1]);
    NumberRead out{v, std::nullopt};
    if (percent) {
        out.format = decimals ? "0.00%" : "0%";
    } else if (money) {
        out.format = decimals ? "$#,##0.00" : "$#,##0";
    } else if (exponent) {
        // A number that General already shows with an exponent keeps General, so
        // that its edit text (which has the exponent) reads back to General.
        if (render_general(v).find('E') == std::string::npos) out.format = "0.00E+00";
    } else if (grouping) {
        out.format = decimals ? "#,##0.00" : "#,##0";
    }
    return out;
}

}  // namespace

std::variant<Interpreted, InputRefused> interpret_typed(std::string_view text, const InputContext& ctx) {
    if (!text.empty() && text[0] == '\'') return Interpreted{CellInput{std::string(text.substr(1))}, std::nullopt};
    if (is_text_format(ctx.format)) {
        if (trim_white(text).empty()) return Interpreted{CellInput{Empty{}}, std::nullopt};
        return Interpreted{CellInput{std::string(text)}, std::nullopt};
    }
    if (!text.empty() && text[0] == '=') {
        auto literal = interpret_input(text);
        if (auto* refused = std::get_if<InputRefused>(&literal)) return std::move(*refused);
        return Interpreted{std::move(std::get<CellInput>(literal)), std::nullopt};
    }
    const std::string_view u = trim_white(text);
    if (u.empty()) return Interpreted{CellInput{Empty{}}, std::nullopt};
    if (equal_ascii_ci(u, "TRUE")) return Interpreted{CellInput{true}, std::nullopt};
    if (equal_ascii_ci(u, "FALSE")) return Interpreted{CellInput{false}, std::nullopt};
    std::optional<NumberRead> number = read_number(u);
    if (!number) number = read_fraction(u);
    if (!number) number = read_date_time(u, ctx);
    if (number) return Interpreted{CellInput{number->value}, std::move(number->format)};
    return Interpreted{CellInput{std::string(text)}, std::nullopt};
}

namespace {

void append_two(std::string& out, std::int64_t v) {
    if (v < 10) out.push_back('0');
    out.append(std::to_string(v));
}

// h:mm (and :ss when there are seconds, or always with `seconds`), then the
// milliseconds without their trailing zeros.
void append_time(std::string& out, std::int64_t ms, bool seconds) {
    const std::int64_t total_s = ms / 1000, rest = ms % 1000;
    out.append(std::to_string(total_s / 3600));
    out.push_back(':');
    append_two(out, total_s / 60 % 60);
    if (seconds || total_s % 60 != 0 || rest != 0) {
        out.push_back(':');
        append_two(out, total_s % 60);
    }
    if (rest != 0) {
        std::string frac = std::to_string(1000 + rest).substr(1);
        while (frac.back() == '0') frac.pop_back();
        out.push_back('.');
        out.append(frac);
    }
}

// The date and time of a serial as it can be typed, under a date or time section:
// the date (year first when the section puts the year first) unless the section
// shows only a time of day and the serial is within the first day (or it is the
// 1900 system's day 0, which cannot be typed), then the time of day when there is
// one or there is no date; under an elapsed-time section, the whole duration in
// hours. Empty when the serial is no date.
std::string date_time_text(double v, const FormatSection& section, bool date1904) {
    if (!(v >= 0) || v > kMaxDateSerial) return {};
    std::int64_t day = static_cast<std::int64_t>(std::floor(v));
    std::int64_t ms = std::llround((v - static_cast<double>(day)) * kMsPerDay);
    if (ms >= static_cast<std::int64_t>(kMsPerDay)) {
        ++day;
        ms -= static_cast<std::int64_t>(kMsPerDay);
    }
    std::string out;
    if (!section.has_date_part && (section.elapsed_h || section.elapsed_m || section.elapsed_s)) {
        append_time(out, day * static_cast<std::int64_t>(kMsPerDay) + ms, true);
        return out;
    }
    const bool with_date = date1904 ? section.has_date_part || day != 0 : day != 0;
    if (with_date) {
        const auto date = day_to_date(day, date1904);
        if (!date) return {};
        bool year_first = false;
        for (const FormatToken& t : section.tokens) {
            if (t.kind == TokenKind::Year || t.kind == TokenKind::Month || t.kind == TokenKind::Day) {
                year_first = t.kind == TokenKind::Year;
                break;
            }
        }
        if (year_first) {
            out.append(std::to_string(date->year));
            out.push_back('-');
            append_two(out, date->month);
            out.push_back('-');
            append_two(out, date->day);
        } else {
            out.append(std::to_string(date->month));
            out.push_back('/');
            out.append(std::to_string(date->day));
            out.push_back('/');
            out.append(std::to_string(date->year));
        }
        if (ms == 0) return out;
        out.push_back(' ');
    }
    append_time(out, ms, !with_date);
    return out;
}

// Whether a text typed in the context gives back the number, or the same number
// its plain text gives.
bool reads_back(std::string_view text, double v, double plain, const InputContext& ctx) {
    const auto typed = interpret_typed(text, ctx);
    const auto* in = std::get_if<Interpreted>(&typed);
    if (in == nullptr) return false;
    const double* n = std::get_if<double>(&in->input);
    return n != nullptr && (*n == v || *n == plain);
}

}  // namespace

std::string number_edit_text(double value, const InputContext& ctx) {
    std::string plain = number_to_text(value);
    const FormatCode* format = ctx.format;
    if (format == nullptr || format->general || format->numeric_count == 0) return plain;
    const FormatSection& section = format->sections[format->numeric_sections[0]];
    std::string shown;
    if (section.kind == SectionKind::DateTime) {
        shown = date_time_text(value, section, ctx.date1904);
    } else if (section.kind == SectionKind::Plain && section.percent_signs == 1) {
        shown = number_to_text(value * 100) + "%";
    }
    if (shown.empty()) return plain;
    const auto plain_value = parse_number(plain);
    if (reads_back(shown, value, plain_value.value_or(value), ctx)) return shown;
    return plain;
}

std::string text_edit_text(std::string_view text, const InputContext& ctx) {
    const auto typed = interpret_typed(text, ctx);
    if (const auto* in = std::get_if<Interpreted>(&typed)) {
        const auto* same = std::get_if<std::string>(&in->input);
        if (same != nullptr && *same == text) return std::string(text);
    }
    std::string out = "'";
    out.append(text);
    return out;
}

}  // namespace kelvo
