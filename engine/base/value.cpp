#include "engine/base/value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/unicode.h"

namespace kelvo {

namespace {

constexpr std::array<std::string_view, kErrorKindCount> kErrorTexts = {
    "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#SPILL!", "#CALC!", "#GETTING_DATA"};


// Reads a NUL-terminated decimal literal; the caller has checked its shape.
double read_double(std::string_view text) {
    char small[64];
    std::string big;
    const char* p;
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

std::optional<double> read_decimal_literal(std::string_view text) {
    if (!is_decimal_literal(text)) return std::nullopt;
    return read_double(text);
}

std::string_view error_text(ErrorKind e) { return kErrorTexts[static_cast<int>(e)]; }

std::optional<ErrorKind> parse_error_text(std::string_view text) {
    for (int i = 0; i < kErrorKindCount; ++i) {
        if (equal_ascii_ci(text, kErrorTexts[i])) return static_cast<ErrorKind>(i);
    }
    return std::nullopt;
}

namespace {

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The general path, for magnitudes the fast path does not cover: printf's "%.14e"
// gives d.dddddddddddddde[+-]XX, correctly rounded in both C libraries. (to_chars with
// a precision would do the same but brings large tables into the WebAssembly module.)
Digits15 digits_15_exact(double a) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", a);
    Digits15 r{};
    r.d[0] = buf[0];
    std::memcpy(&r.d[1], buf + 2, 14);
    r.e = std::atoi(buf + 17);
    return r;
}

// a x 10^p for |p| <= 22, rounded once (the power is exact).
double scale_exact(double a, int p) { return p >= 0 ? a * kExactPow10[p] : a / kExactPow10[-p]; }

// The sign of the rounding error of y = fl(a * b): exact a * b minus y, by Dekker's
// product (plain double operations, so every build agrees). Needs no overflow or
// underflow in the partial products, which holds for the magnitudes used here.
int product_error_sign(double a, double b, double y) {
    auto split = [](double v, double& hi, double& lo) {
        const double c = 134217729.0 * v;  // 2^27 + 1
        hi = c - (c - v);
        lo = v - hi;
    };
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    const double err = ((ah * bh - y) + ah * bl + al * bh) + al * bl;
    return err > 0 ? 1 : err < 0 ? -1 : 0;
}

// Writes the 15 decimal digits of y, a whole number below 10^15 held in a double.
// The split into halves is done in doubles: 64-bit integer division is a slow
// library-free instruction sequence in WebAssembly, 32-bit arithmetic is not. The
// halves are cut into groups of four digits written two at a time, so that the
// few divisions (multiplies and shifts, exact over their ranges) do not chain.
void write_15_digits(double y, std::array<char, 15>& d) {
    static constexpr char kPairs[] =
        "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
        "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
    const double high = std::floor(y / 1e8);  // exact: y / 1e8 is never within 1e-9 of the next integer
    const auto hi = static_cast<std::uint32_t>(high);            // 7 digits
    const auto lo = static_cast<std::uint32_t>(y - high * 1e8);  // 8 digits
    // x / 10000 for every 32-bit x, and g / 100 for every g below 43,699.
    auto div10000 = [](std::uint32_t x) { return static_cast<std::uint32_t>((x * 0xD1B71759ull) >> 45); };
    auto div100 = [](std::uint32_t g) { return (g * 5243u) >> 19; };
    // Four digits of g (below 10,000) at d[at] to d[at + 3].
    auto put4 = [&](std::uint32_t g, std::size_t at) {
        const std::uint32_t a = div100(g), b = g - a * 100;
        d[at] = kPairs[2 * a];
        d[at + 1] = kPairs[2 * a + 1];
        d[at + 2] = kPairs[2 * b];
        d[at + 3] = kPairs[2 * b + 1];
    };
    const std::uint32_t lo_high = div10000(lo), hi_high = div10000(hi);  // 4 and 3 digits
    put4(lo - lo_high * 10000, 11);
    put4(lo_high, 7);
    put4(hi - hi_high * 10000, 3);
    const std::uint32_t a = div100(hi_high), b = hi_high - a * 100;  // a is one digit
    d[0] = static_cast<char>('0' + a);
    d[1] = kPairs[2 * b];
    d[2] = kPairs[2 * b + 1];
}

}  // namespace

Digits15 digits_15(double x) {
    const double a = std::fabs(x);
    // The fast path for magnitudes 1e-8 to 1e15: y = a x 10^(14 - e) is one rounded
    // product, and both y's fraction and one half are multiples of y's unit in the
    // last place, while the rounding error is at most half of it. So y's nearest
    // integer is the exact product's, except when y's fraction is exactly one half:
    // then the sign of the product's error decides, and an exact tie goes to the
    // even digit, as in printf and to_chars.
    if (a >= 1e-8 && a < 1e15) {
        // e from the binary exponent, then corrected against the product's range.
        const int e2 = static_cast<int>((std::bit_cast<std::uint64_t>(a) >> 52) & 0x7FF) - 1023;  // a is normal
        int e = static_cast<int>(std::floor(e2 * 0.30102999566398120));
        double y = 0;
        for (int tries = 0; tries < 3; ++tries) {
            if (14 - e < 0 || 14 - e > 22) return digits_15_exact(a);
            y = scale_exact(a, 14 - e);
            if (y >= 1e15) {
                ++e;
            } else if (y < 1e14) {
                --e;
            } else {
                break;
            }
        }
        if (y >= 1e14 && y < 1e15) {
            double n = std::trunc(y);
            const double frac = y - n;
            bool up = frac > 0.5;
            if (frac == 0.5) {
                const int sign = product_error_sign(a, kExactPow10[14 - e], y);
                up = sign > 0 || (sign == 0 && n != 2 * std::floor(n / 2));  // ties to even
            }
            if (up) n += 1;
            if (n == 1e15) {
                n = 1e14;
                ++e;
            }
            Digits15 r{};
            write_15_digits(n, r.d);
            r.e = e;
            return r;
        }
    }
    return digits_15_exact(a);
}

double digits_to_double(const Digits15& g) {
    // The digits as a whole number N (exact below 2^53), times 10^(e - 14). When the
    // power of ten is exact too, one multiplication or division is correctly rounded.
    std::int64_t n = 0;
    for (char c : g.d) n = n * 10 + (c - '0');
    const int p = g.e - 14;
    if (p >= -22 && p <= 22) return scale_exact(static_cast<double>(n), p);
    char buf[40];
    std::memcpy(buf, g.d.data(), 15);
    std::snprintf(buf + 15, sizeof buf - 15, "e%d", p);
    return std::strtod(buf, nullptr);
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
        s = without_commas;
    }
    const auto literal = read_decimal_literal(s);
    if (!literal) return std::nullopt;
    double v = *literal;
    if (percent) v /= 100;
    return v;
}

NumberOrError to_number(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Empty: return 0.0;
        case ValueKind::Number: return v.number();
        case ValueKind::Text: {
            if (auto n = parse_number(v.text())) return *n;
            return ErrorKind::Value;
        }
        case ValueKind::Bool: return v.boolean() ? 1.0 : 0.0;
        case ValueKind::Error: return v.error();
    }
    return 0.0;
}

namespace {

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

int compare_same(const Value& a, const Value& b) {
    switch (a.kind()) {
        case ValueKind::Number: return compare_numbers(a.number(), b.number());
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

int compare_close_numbers(double p, double q) {
    const double x = round_15(p), y = round_15(q);
    return x < y ? -1 : (x > y ? 1 : 0);
}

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
    // A whole number of at most 15 digits is its own 15-digit rounding (the common
    // case in sheets, and the digit expansion is comparatively slow).
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) return x;
    const double r = digits_to_double(digits_15(x));
    return x < 0 ? -r : r;
}

RoundedDigits round_decimal_digits(const Digits15& g, int digits, RoundMode mode) {
    RoundedDigits r{};
    // 64-bit: digits may be anything from INT_MIN to INT_MAX, and long has 32 bits
    // in WebAssembly.
    const std::int64_t k = std::int64_t(digits) + g.e + 1;
    if (k >= 15) {
        r.digits = g;
        return r;
    }
    if (k < 0) {
        if (mode != RoundMode::Up) {
            r.zero = true;
            return r;
        }
        // 10^-digits; any exponent past the double range reads back as infinity,
        // so a bounded one serves (and -INT_MIN does not fit an int).
        r.digits.d.fill('0');
        r.digits.d[0] = '1';
        r.digits.e = static_cast<int>(std::min<std::int64_t>(-std::int64_t(digits), 1000));
        return r;
    }
    bool bump = false;
    if (mode == RoundMode::Nearest) {
        bump = g.d[k] >= '5';
    } else if (mode == RoundMode::Up) {
        for (std::int64_t i = k; i < 15; ++i) bump = bump || g.d[i] != '0';
    }
    // n = d1..dk (0 when k = 0), plus one when bumped; its value is n x 10^-digits.
    std::array<char, 16> n{};
    n.fill('0');
    std::memcpy(n.data() + 1, g.d.data(), static_cast<std::size_t>(k));
    if (bump) {
        std::int64_t i = k;
        while (i > 0 && n[i] == '9') n[i--] = '0';
        ++n[i];  // n[0] starts as '0', so a carry always stops there
    }
    // n sits in n[0..k]; find its first non-zero digit.
    std::int64_t first = 0;
    while (first <= k && n[first] == '0') ++first;
    if (first > k) {
        r.zero = true;
        return r;
    }
    r.digits.d.fill('0');
    std::memcpy(r.digits.d.data(), n.data() + first, static_cast<std::size_t>(k + 1 - first));
    r.digits.e = static_cast<int>(k - first) - digits;
    return r;
}

double round_decimal(double x, int digits, RoundMode mode) {
    if (x == 0 || !std::isfinite(x)) return x;
    const RoundedDigits r = round_decimal_digits(digits_15(x), digits, mode);
    if (r.zero) return 0.0;
    const double v = digits_to_double(r.digits);
    return x < 0 ? -v : v;
}

}  // namespace kelvo
