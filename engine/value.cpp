/*
 * Converts cell values between numbers, text and errors, and gives them one ordering. Decimal work
 * rests on 15 significant digits taken from snprintf: digits_15 feeds number_to_text and
 * round_decimal, while round_15 goes through text and back, so that compare_same treats numbers
 * agreeing to 15 digits as equal. In the other direction parse_number strips blanks, a percent
 * sign and grouping commas, has is_decimal_literal check the shape, and only then calls
 * read_double, which checks nothing itself. The functions share no mutable state.
 */
#include "value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unicode.h"

namespace kelvo {

namespace {

// Indexed by the numeric value of ErrorKind, and parse_error_text casts the index back, so the
// order must match the enum.
constexpr std::array<std::string_view, kErrorKindCount> kErrorTexts = {
    "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#SPILL!", "#CALC!", "#GETTING_DATA"};

// Folds only a to z; other bytes, including those of multi-byte UTF-8 characters, must match
// exactly.
bool equal_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Reads a NUL-terminated decimal literal; the caller has checked its shape.
double read_double(std::string_view text) {
    char small[64];
    std::string big;
    const char* p;
    // strtod needs a terminator that a string_view does not promise, hence the copy. The strict
    // comparison leaves room for it: 63 characters fit in the stack buffer, 64 go to the string.
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
        p = small;
    } else {
        big.assign(text);
        p = big.c_str();
    }
    return std::strtod(p, nullptr);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Is the text a plain decimal literal: optional sign, digits with at most one point
// (at least one digit), optional exponent with optional sign and at least one digit?
bool is_decimal_literal(std::string_view s) {
    // Stricter than strtod, which would also take leading blanks, "inf" or "0x10" and ignore
    // trailing characters. "5." and ".5" pass; "." and "1e" do not.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

std::string_view error_text(ErrorKind e) { return kErrorTexts[static_cast<int>(e)]; }

std::optional<ErrorKind> parse_error_text(std::string_view text) {
    for (int i = 0; i < kErrorKindCount; ++i) {
        if (equal_ascii_ci(text, kErrorTexts[i])) return static_cast<ErrorKind>(i);
    }
    return std::nullopt;
}

// The sign is dropped, so callers restore it; they also turn away zero and non-finite values
// first. 1234.5 prints as "1.23450000000000e+03", giving the digits 123450000000000 and e = 3.
Digits15 digits_15(double x) {
    // "%.14e" gives d.dddddddddddddde[+-]XX, correctly rounded.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
    Digits15 r{};
    r.d[0] = buf[0];
    std::memcpy(&r.d[1], buf + 2, 14);
    // Offset 17 is the exponent's sign: one digit, the point, 14 digits and the 'e' come before
    // it.
    r.e = std::atoi(buf + 17);
    return r;
}

std::string number_to_text(double x) {
    if (x == 0 || !std::isfinite(x)) return "0";
    const Digits15 g = digits_15(x);
    int k = 15;
    while (k > 1 && g.d[k - 1] == '0') --k;
    const std::string_view digits(g.d.data(), k);
    const int e = g.e;
    std::string out;
    if (x < 0) out.push_back('-');
    // Plain notation covers exponents -9 to 14; outside it 1e15 becomes "1E+15" and 1.5e-10
    // becomes "1.5E-10".
    if (e < -9 || e > 14) {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits.substr(1));
        }
        out.push_back('E');
        out.push_back(e < 0 ? '-' : '+');
        const int ae = e < 0 ? -e : e;
        if (ae < 10) out.push_back('0');
        out.append(std::to_string(ae));
    } else if (e >= 0) {
        // No fraction is left: 1200 has digits "12" and e = 3, so two zeros are appended. 12.5 has
        // "125" and e = 1, so the point goes after two digits.
        if (k <= e + 1) {
            out.append(digits);
            out.append(static_cast<std::size_t>(e + 1 - k), '0');
        } else {
            out.append(digits.substr(0, e + 1));
            out.push_back('.');
            out.append(digits.substr(e + 1));
        }
    } else {
        out.append("0.");
        // For 0.00125 the digits are "125" and e = -3, so two zeros follow the point.
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out.append(digits);
    }
    return out;
}

TextOrError to_text(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Empty: return std::string();
        case ValueKind::Number: return number_to_text(v.number());
        case ValueKind::Text: return v.text();
        case ValueKind::Bool: return std::string(v.boolean() ? "TRUE" : "FALSE");
        case ValueKind::Error: return v.error();
    }
    return std::string();
}

std::optional<double> parse_number(std::string_view text) {
    std::string_view s = trim_white(text);
    if (s.empty()) return std::nullopt;
    bool percent = false;
    if (s.back() == '%') {
        percent = true;
        s = trim_white(s.substr(0, s.size() - 1));
        if (s.empty()) return std::nullopt;
    }
    bool has_comma = false;
    for (char c : s) {
        // An early exit for ordinary words; is_decimal_literal would refuse these letters as well.
        if ((c >= 'a' && c <= 'z' && c != 'e') || (c >= 'A' && c <= 'Z' && c != 'E')) return std::nullopt;
        if (c == ',') has_comma = true;
    }
    std::string without_commas;
    if (has_comma) {
        std::size_t i = 0;
        while (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t end = i;
        while (end < s.size() && s[end] != '.' && s[end] != 'e' && s[end] != 'E') ++end;
        const std::string_view integer = s.substr(i, end - i);
        std::size_t group_start = 0;
        bool first = true;
        for (std::size_t j = 0; j <= integer.size(); ++j) {
            // The loop runs one step past the end so that the last group is checked too.
            // "1,234,567" passes; "1234,567" fails on its first group and "12,34" on its second.
            if (j < integer.size() && integer[j] != ',') continue;
            const std::string_view group = integer.substr(group_start, j - group_start);
            if (first) {
                if (group.empty() || group.size() > 3) return std::nullopt;
                first = false;
            } else {
                if (group.size() != 3) return std::nullopt;
                for (char c : group) {
                    if (!is_digit(c)) return std::nullopt;
                }
            }
            group_start = j + 1;
        }
        without_commas.reserve(s.size());
        for (char c : s) {
            if (c != ',') without_commas.push_back(c);
        }
        // The view now points into without_commas, which is why that string is declared outside
        // this block.
        s = without_commas;
    }
    if (!is_decimal_literal(s)) return std::nullopt;
    double v = read_double(s);
    if (percent) v /= 100;
    return v;
}

NumberOrError to_number(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Empty: return 0.0;
        case ValueKind::Number: return v.number();
        case ValueKind::Text: {
            // Empty text does not parse and so gives an error, whereas an empty cell counts as 0.
            if (auto n = parse_number(v.text())) return *n;
            return ErrorKind::Value;
        }
        case ValueKind::Bool: return v.boolean() ? 1.0 : 0.0;
        case ValueKind::Error: return v.error();
    }
    return 0.0;
}

namespace {

// Orders different kinds: numbers, then text, then booleans, then errors. compare_values settles
// empties before asking.
int rank(ValueKind k) {
    switch (k) {
        case ValueKind::Number: return 0;
        case ValueKind::Text: return 1;
        case ValueKind::Bool: return 2;
        case ValueKind::Error: return 3;
        case ValueKind::Empty: break;
    }
    return -1;
}

// Both values must be of the same kind, since only the first one's is examined. Two errors compare
// equal whichever they are.
int compare_same(const Value& a, const Value& b) {
    switch (a.kind()) {
        case ValueKind::Number: {
            // Hides binary noise: 0.1 + 0.2 equals 0.3 here.
            const double x = round_15(a.number()), y = round_15(b.number());
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case ValueKind::Text: return compare_text_ci(a.text(), b.text());
        case ValueKind::Bool: return static_cast<int>(a.boolean()) - static_cast<int>(b.boolean());
        default: return 0;
    }
}

// The value an empty cell stands for when compared with a value of kind k.
Value empty_as(ValueKind k) {
    switch (k) {
        case ValueKind::Number: return 0.0;
        case ValueKind::Text: return std::string();
        case ValueKind::Bool: return false;
        default: return Value();
    }
}

}  // namespace

int compare_values(const Value& a, const Value& b) {
    if (a.is_empty() && b.is_empty()) return 0;
    if (a.is_empty()) return b.is_error() ? -1 : compare_same(empty_as(b.kind()), b);
    if (b.is_empty()) return a.is_error() ? 1 : compare_same(a, empty_as(a.kind()));
    const int ra = rank(a.kind()), rb = rank(b.kind());
    if (ra != rb) return ra < rb ? -1 : 1;
    return compare_same(a, b);
}

double round_15(double x) {
    if (x == 0 || !std::isfinite(x)) return x;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", x);
    return std::strtod(buf, nullptr);
}

double round_decimal(double x, int digits, RoundMode mode) {
    if (x == 0 || !std::isfinite(x)) return x;
    const Digits15 g = digits_15(x);
    // How many leading digits survive: 1234.5 with digits = -2 has e = 3, so k = 2 keeps "12",
    // giving 1200, or 1300 when rounding up.
    const long k = static_cast<long>(digits) + g.e + 1;
    if (k >= 15) return round_15(x);
    const double sign = x < 0 ? -1.0 : 1.0;
    // The value is below a tenth of the rounding unit, so it vanishes unless rounding up, which
    // gives one whole unit: 3 with digits = -2 becomes 100.
    if (k < 0) {
        if (mode != RoundMode::Up) return 0.0;
        const std::string p = "1e" + std::to_string(-static_cast<long>(digits));
        return sign * std::strtod(p.c_str(), nullptr);
    }
    std::string n(g.d.data(), static_cast<std::size_t>(k));
    bool bump = false;
    if (mode == RoundMode::Nearest) {
        // Deciding on decimal digits makes 1.005 to two places 1.01, although its binary value
        // lies slightly below. With the sign set aside, halves move away from zero.
        bump = g.d[k] >= '5';
    } else if (mode == RoundMode::Up) {
        for (long i = k; i < 15; ++i) bump = bump || g.d[i] != '0';
    }
    // With k = 0 no digit survives, but a bump needs one to increment: 60 with digits = -2 goes
    // from "0" to "1", then 1e2.
    if (n.empty()) n = "0";
    if (bump) {
        // Decimal increment of the digit string.
        long i = static_cast<long>(n.size()) - 1;
        while (i >= 0 && n[i] == '9') n[i--] = '0';
        // All nines carried over: 9.96 to one place turns "99" into "100", read as 100e-1.
        if (i < 0) {
            n.insert(n.begin(), '1');
        } else {
            ++n[i];
        }
    }
    // The digits form an integer scaled by the exponent, so strtod rounds once instead of a
    // division adding its own error.
    n += 'e';
    n += std::to_string(-static_cast<long>(digits));
    return sign * std::strtod(n.c_str(), nullptr);
}

}  // namespace kelvo
