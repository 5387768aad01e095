// Format codes: the grammar (splitting into sections, tokens, minutes versus
// months), the section choice, and the rendering of numbers and texts. Date and
// time sections are rendered in numfmt_date.cpp.
#include "engine/format/numfmt.h"

#include <array>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/format/numfmt_internal.h"
#include "engine/base/unicode.h"

namespace kelvo {

// ---------------------------------------------------------------------------
// Shared helpers (numfmt_internal.h)

namespace fmt_detail {

void append_token_text(fmt_detail::TextBuffer& out, const FormatSection& sec, const FormatToken& t) {
    switch (t.kind) {
        case TokenKind::Literal: out.append(sec.text_of(t)); break;
        case TokenKind::DecimalPoint: out.push_back('.'); break;
        case TokenKind::Thousands:
            if (t.comma == CommaRole::Text) out.push_back(',');
            break;
        case TokenKind::PercentSign: out.push_back('%'); break;
        case TokenKind::Slash: out.push_back('/'); break;
        case TokenKind::Skip: out.push_back(' '); break;
        case TokenKind::Fill:
            out.push_back(kFillMarker);
            out.append(sec.text_of(t));
            break;
        default: break;
    }
}

int floor_log10(double a, const Digits15& g) {
    // The expansion's exponent is the answer unless the rounding to 15 digits
    // carried a value just below a power of ten up to it; the digits then read 1
    // and fourteen zeros.
    if (g.d[0] != '1') return g.e;
    for (int i = 1; i < 15; ++i) {
        if (g.d[i] != '0') return g.e;
    }
    // Settled on 25 significant digits: no double but a power of ten itself lies
    // closer than 1.6e-19 (relative) to one, so this rounding cannot carry.
    // printf's conversion is exact in both C libraries (and keeps the large tables of
    // to_chars with a precision out of the WebAssembly module).
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.24e", a);
    const char* exp = std::strchr(buf, 'e');
    return exp != nullptr ? std::atoi(exp + 1) : g.e;
}

double pow10(int n) {
    // Literals are correctly rounded by the compiler; beyond them strtod is (in both builds).
    static constexpr double kTable[] = {
        1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16,
        1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1,
        1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20,
        1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30};
    if (n >= -30 && n <= 30) return kTable[n + 30];
    char buf[16];
    std::snprintf(buf, sizeof buf, "1e%d", n);
    return std::strtod(buf, nullptr);
}

void append_uint(fmt_detail::TextBuffer& out, std::uint64_t value, std::uint32_t width) {
    // Most calls write a date or time field: below 100, at most two digits wide.
    if (value < 100 && width <= 2) {
        const auto v = static_cast<unsigned>(value);
        if (v >= 10 || width == 2) out.push_back(static_cast<char>('0' + v / 10));
        out.push_back(static_cast<char>('0' + v % 10));
        return;
    }
    char buf[24];
    int n = 0;
    // 64-bit division is slow in WebAssembly; nearly every value fits 32 bits.
    while (value > 0xFFFFFFFFu) {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    // small / 10 as a multiply and shift (exact for every 32-bit value).
    auto small = static_cast<std::uint32_t>(value);
    do {
        const auto q = static_cast<std::uint32_t>((small * 0xCCCCCCCDull) >> 35);
        buf[n++] = static_cast<char>('0' + (small - q * 10));
        small = q;
    } while (small != 0);
    if (width > static_cast<std::uint32_t>(n)) out.append(width - static_cast<std::uint32_t>(n), '0');
    while (n > 0) out.push_back(buf[--n]);
}

}  // namespace fmt_detail

using fmt_detail::append_token_text;
using fmt_detail::append_uint;
using fmt_detail::pow10;

namespace {

// ---------------------------------------------------------------------------
// Compiling

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Bytes taken by the UTF-8 character starting at s[i] (at least 1, never past the end).
std::size_t char_len(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::size_t k = 1;
    while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
    return k;
}

bool starts_with_ci(std::string_view s, std::size_t i, std::string_view word) {
    if (s.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (lower_ascii(s[i + k]) != word[k]) return false;
    }
    return true;
}

// Splits a code into at most four section texts.
std::vector<std::string_view> split_sections(std::string_view code) {
    std::vector<std::string_view> out;
    bool quoted = false, bracketed = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"' && !bracketed) {
            quoted = !quoted;
        } else if (c == '[' && !quoted) {
            bracketed = true;
        } else if (c == ']' && !quoted) {
            bracketed = false;
        } else if (!quoted && !bracketed) {
            if (c == ';') {
                out.push_back(code.substr(start, i - start));
                start = i + 1;
                if (out.size() == 4) return out;
            } else if ((c == '\\' || c == '_' || c == '*') && i + 1 < code.size()) {
                ++i;  // the next byte never splits; a multi-byte character's tail is inert anyway
            }
        }
    }
    out.push_back(code.substr(start));
    return out;
}

std::optional<Condition> read_condition(std::string_view text) {
    struct Op {
        std::string_view text;
        CompareOp op;
    };
    static constexpr Op kOps[] = {{"<=", CompareOp::LessEqual}, {">=", CompareOp::GreaterEqual},
                                  {"<>", CompareOp::NotEqual},  {"<", CompareOp::Less},
                                  {">", CompareOp::Greater},    {"=", CompareOp::Equal}};
    for (const Op& op : kOps) {
        if (text.substr(0, op.text.size()) != op.text) continue;
        if (auto v = read_decimal_literal(trim_white(text.substr(op.text.size())))) return Condition{op.op, *v};
    }
    return std::nullopt;
}

class SectionBuilder {
public:
    FormatSection sec;

    void literal(std::string_view text) {
        if (text.empty()) return;
        if (!sec.tokens.empty() && sec.tokens.back().kind == TokenKind::Literal &&
            sec.tokens.back().text_begin + sec.tokens.back().text_size == sec.texts.size()) {
            sec.tokens.back().text_size += static_cast<std::uint32_t>(text.size());
            sec.texts.append(text);
            return;
        }
        separate_literal(text);
    }
    // A literal that never merges with the one before it.
    void separate_literal(std::string_view text) {
        FormatToken t;
        t.kind = TokenKind::Literal;
        add_text(t, text);
        sec.tokens.push_back(t);
    }
    void add(TokenKind kind, char letter = 0, std::uint32_t count = 0, bool flag = false) {
        FormatToken t;
        t.kind = kind;
        t.letter = letter;
        t.count = count;
        t.flag = flag;
        sec.tokens.push_back(t);
    }
    void fill(std::string_view ch) {
        FormatToken t;
        t.kind = TokenKind::Fill;
        add_text(t, ch);
        sec.tokens.push_back(t);
    }
    void am_pm(std::string_view morning, std::string_view afternoon, bool two_letter) {
        FormatToken t;
        t.kind = TokenKind::AmPm;
        t.flag = two_letter;
        add_text(t, morning);
        sec.texts.append(afternoon);
        t.count = static_cast<std::uint32_t>(afternoon.size());
        sec.tokens.push_back(t);
    }
    // The nearest token before the end that is not a Literal.
    const FormatToken* last_non_literal() const {
        for (auto it = sec.tokens.rbegin(); it != sec.tokens.rend(); ++it) {
            if (it->kind != TokenKind::Literal) return &*it;
        }
        return nullptr;
    }

private:
    void add_text(FormatToken& t, std::string_view text) {
        t.text_begin = static_cast<std::uint32_t>(sec.texts.size());
        t.text_size = static_cast<std::uint32_t>(text.size());
        sec.texts.append(text);
    }
};

void read_bracket(SectionBuilder& b, std::string_view text) {
    if (!text.empty()) {
        const char first = lower_ascii(text[0]);
        bool same = first == 'h' || first == 'm' || first == 's';
        for (char c : text) same = same && lower_ascii(c) == first;
        if (same) {
            b.add(TokenKind::Elapsed, first, static_cast<std::uint32_t>(text.size()));
            return;
        }
    }
    if (auto cond = read_condition(text)) {
        b.sec.condition = *cond;
        return;
    }
    if (!text.empty() && text[0] == '$') {
        const std::string_view rest = text.substr(1);
        b.literal(rest.substr(0, rest.find('-')));
        return;
    }
    b.sec.colour = std::string(text);
}

// Counts the run of the letter at s[i] (either case).
std::size_t run_length(std::string_view s, std::size_t i) {
    const char letter = lower_ascii(s[i]);
    std::size_t j = i;
    while (j < s.size() && lower_ascii(s[j]) == letter) ++j;
    return j - i;
}

FormatSection tokenize(std::string_view s) {
    SectionBuilder b;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        switch (c) {
            case '"': {
                const std::size_t close = s.find('"', i + 1);
                const std::size_t end = close == std::string_view::npos ? n : close;
                b.literal(s.substr(i + 1, end - i - 1));
                i = close == std::string_view::npos ? n : close + 1;
                continue;
            }
            case '\\': {
                if (i + 1 < n) {
                    const std::size_t len = char_len(s, i + 1);
                    b.literal(s.substr(i + 1, len));
                    i += 1 + len;
                } else {
                    i = n;
                }
                continue;
            }
            case '_':
                b.add(TokenKind::Skip);
                i += 1 + (i + 1 < n ? char_len(s, i + 1) : 0);
                continue;
            case '*':
                if (i + 1 < n) {
                    const std::size_t len = char_len(s, i + 1);
                    b.fill(s.substr(i + 1, len));
                    i += 1 + len;
                } else {
                    b.fill(" ");
                    i = n;
                }
                continue;
            case '0':
            case '#':
            case '?': b.add(TokenKind::Digit, c); ++i; continue;
            case '/': {
                b.add(TokenKind::Slash);
                ++i;
                if (i < n && s[i] >= '1' && s[i] <= '9') {
                    std::size_t j = i;
                    while (j < n && is_ascii_digit(s[j])) ++j;
                    b.separate_literal(s.substr(i, j - i));
                    i = j;
                }
                continue;
            }
            case '.': {
                const FormatToken* prev = b.last_non_literal();
                const bool after_seconds =
                    prev != nullptr && (prev->kind == TokenKind::Second ||
                                        (prev->kind == TokenKind::Elapsed && prev->letter == 's'));
                if (after_seconds && i + 1 < n && s[i + 1] == '0') {
                    std::size_t j = i + 1;
                    while (j < n && s[j] == '0') ++j;
                    b.add(TokenKind::SubSecond, 0, static_cast<std::uint32_t>(j - i - 1));
                    i = j;
                } else {
                    b.add(TokenKind::DecimalPoint);
                    ++i;
                }
                continue;
            }
            case ',': b.add(TokenKind::Thousands); ++i; continue;
            case '%': b.add(TokenKind::PercentSign); ++i; continue;
            case '@': b.add(TokenKind::TextSlot); ++i; continue;
            case '[': {
                const std::size_t close = s.find(']', i + 1);
                const std::size_t end = close == std::string_view::npos ? n : close;
                read_bracket(b, s.substr(i + 1, end - i - 1));
                i = close == std::string_view::npos ? n : close + 1;
                continue;
            }
            default: break;
        }
        const char l = lower_ascii(c);
        if (l == 'e' && i + 1 < n && (s[i + 1] == '+' || s[i + 1] == '-')) {
            b.add(TokenKind::Exponent, c, 0, s[i + 1] == '+');
            i += 2;
            continue;
        }
        if (l == 'a') {
            if (starts_with_ci(s, i, "am/pm")) {
                b.am_pm(s.substr(i, 2), s.substr(i + 3, 2), true);
                i += 5;
                continue;
            }
            if (starts_with_ci(s, i, "a/p")) {
                b.am_pm(s.substr(i, 1), s.substr(i + 2, 1), false);
                i += 3;
                continue;
            }
        }
        if (l == 'g' && starts_with_ci(s, i, "general")) {
            b.add(TokenKind::General);
            i += 7;
            continue;
        }
        if (l == 'y' || l == 'e' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
            const auto run = static_cast<std::uint32_t>(run_length(s, i));
            TokenKind kind = TokenKind::Year;
            std::uint32_t count = run;
            switch (l) {
                case 'e': count = run < 4 ? 4 : run; break;
                case 'm': kind = TokenKind::Month; break;
                case 'd': kind = TokenKind::Day; break;
                case 'h': kind = TokenKind::Hour; break;
                case 's': kind = TokenKind::Second; break;
                default: break;
            }
            b.add(kind, 0, count);
            i += run;
            continue;
        }
        const std::size_t len = char_len(s, i);
        b.literal(s.substr(i, len));
        i += len;
    }
    return std::move(b.sec);
}

bool is_date_time(TokenKind k) {
    switch (k) {
        case TokenKind::Year:
        case TokenKind::Month:
        case TokenKind::Minute:
        case TokenKind::Day:
        case TokenKind::Hour:
        case TokenKind::Second:
        case TokenKind::Elapsed:
        case TokenKind::AmPm: return true;
        default: return false;
    }
}

// m and mm next to an hour or a second are minutes.
void resolve_minutes(std::vector<FormatToken>& tokens) {
    auto is_hour_side = [](const FormatToken& t) {
        return t.kind == TokenKind::Hour || t.kind == TokenKind::Second ||
               (t.kind == TokenKind::Elapsed && (t.letter == 'h' || t.letter == 's'));
    };
    auto is_second_side = [](const FormatToken& t) {
        return t.kind == TokenKind::Second || (t.kind == TokenKind::Elapsed && t.letter == 's');
    };
    auto skipped = [](const FormatToken& t) { return t.kind == TokenKind::Literal || t.kind == TokenKind::Skip; };
    // Nearest significant token before each position, carried along in one pass.
    const FormatToken* before = nullptr;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        FormatToken& t = tokens[i];
        if (t.kind == TokenKind::Month && (t.count == 1 || t.count == 2)) {
            bool minute = before != nullptr && is_hour_side(*before);
            if (!minute) {
                std::size_t j = i + 1;
                while (j < tokens.size() && skipped(tokens[j])) ++j;
                minute = j < tokens.size() && is_second_side(tokens[j]);
            }
            if (minute) t.kind = TokenKind::Minute;
        }
        if (!skipped(t)) before = &t;
    }
}

void analyse(FormatSection& sec) {
    auto& tk = sec.tokens;
    const auto n = static_cast<std::uint32_t>(tk.size());
    bool has_general = false, has_date = false;
    std::uint32_t digits = 0;
    std::uint32_t first_digit = n, exponent = n, point = n;
    for (std::uint32_t i = 0; i < n; ++i) {
        const FormatToken& t = tk[i];
        switch (t.kind) {
            case TokenKind::General: has_general = true; break;
            case TokenKind::Digit:
                ++digits;
                if (first_digit == n) first_digit = i;
                break;
            case TokenKind::TextSlot: sec.has_text_slot = true; break;
            case TokenKind::PercentSign: ++sec.percent_signs; break;
            case TokenKind::Exponent:
                if (exponent == n) exponent = i;
                break;
            case TokenKind::DecimalPoint:
                if (point == n) point = i;
                break;
            case TokenKind::SubSecond:
                if (t.count > sec.sub_second_digits) sec.sub_second_digits = t.count;
                break;
            case TokenKind::Elapsed:
                sec.elapsed_h = sec.elapsed_h || t.letter == 'h';
                sec.elapsed_m = sec.elapsed_m || t.letter == 'm';
                sec.elapsed_s = sec.elapsed_s || t.letter == 's';
                break;
            case TokenKind::AmPm: sec.has_am_pm = true; break;
            case TokenKind::Year:
            case TokenKind::Month:
            case TokenKind::Day: sec.has_date_part = true; break;
            default: break;
        }
        has_date = has_date || is_date_time(t.kind);
    }
    sec.point = point;
    sec.pure_text = sec.has_text_slot && digits == 0 && !has_date;
    // An exponent anywhere in the section turns percent scaling off, whatever mode
    // the section renders in (a fraction may carry one after its denominator).
    if (exponent != n) sec.percent_signs = 0;
    if (has_general) {
        sec.kind = SectionKind::General;
        return;
    }
    if (has_date) {
        sec.kind = SectionKind::DateTime;
        return;
    }
    if (digits == 0) {
        sec.kind = SectionKind::NoDigits;
        return;
    }
    // Fraction: a slash with a digit somewhere before it and a digit or literal after it.
    for (std::uint32_t i = first_digit + 1; i < n; ++i) {
        if (tk[i].kind != TokenKind::Slash) continue;
        bool after = false;
        for (std::uint32_t j = i + 1; j < n && !after; ++j) {
            after = tk[j].kind == TokenKind::Digit || tk[j].kind == TokenKind::Literal;
        }
        if (after) {
            sec.kind = SectionKind::Fraction;
            sec.slash = i;
            return;
        }
    }
    // Plain or scientific: the roles of the commas.
    std::uint32_t int_end = point;
    if (exponent != n) {
        sec.kind = SectionKind::Scientific;
        sec.exponent = exponent;
        if (exponent < int_end) int_end = exponent;
        for (std::uint32_t i = point + 1; i < exponent; ++i) sec.decimals += tk[i].kind == TokenKind::Digit;
    } else {
        sec.kind = SectionKind::Plain;
        for (std::uint32_t i = point + 1; i < n; ++i) sec.decimals += tk[i].kind == TokenKind::Digit;
    }
    // digit_after[i]: is there a Digit at an index above i (anywhere / before int_end)?
    std::uint32_t last_digit = n, last_int_digit = n;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (tk[i].kind != TokenKind::Digit) continue;
        last_digit = i;
        if (i < int_end) last_int_digit = i;
    }
    for (std::uint32_t i = first_digit + 1; i < n; ++i) {
        FormatToken& t = tk[i];
        if (t.kind != TokenKind::Thousands) continue;
        const bool digit_follows = last_digit != n && last_digit > i;
        if (i < int_end && last_int_digit != n && last_int_digit > i) {
            t.comma = CommaRole::Grouping;
            sec.grouping = true;
        } else if (i < int_end || !digit_follows) {
            t.comma = CommaRole::Scaling;
            ++sec.scaling_commas;
        } else {
            t.comma = CommaRole::Dropped;
        }
    }
}

// ---------------------------------------------------------------------------
// Decimal digits of rounded numbers

// The digits of a non-negative number written in plain decimal, from its 15-digit
// expansion: integer digits (none for a value below 1) and decimal digits on demand.
class DecimalDigits {
public:
    explicit DecimalDigits(const RoundedDigits& r) : d_(r.digits.d), e_(r.digits.e), zero_(r.zero) {}
    // |a| rounded to `decimals` places (half away from zero, on the 15-digit expansion).
    static DecimalDigits rounded(double a, std::uint32_t decimals) {
        if (a == 0 || !std::isfinite(a)) return DecimalDigits(RoundedDigits{{}, true});
        return DecimalDigits(round_decimal_digits(digits_15(a), static_cast<int>(decimals), RoundMode::Nearest));
    }
    // |a| / 10^shift rounded to `decimals` places: the 15-digit expansion with its
    // exponent moved, so the quotient is exact in decimal (a division in binary can
    // land below a rounding boundary that the decimal value reaches).
    static DecimalDigits rounded_shifted(double a, int shift, std::uint32_t decimals) {
        if (a == 0 || !std::isfinite(a)) return DecimalDigits(RoundedDigits{{}, true});
        Digits15 g = digits_15(a);
        g.e -= shift;
        return DecimalDigits(round_decimal_digits(g, static_cast<int>(decimals), RoundMode::Nearest));
    }
    // The exponent of the leading digit (meaningless for zero).
    int exponent() const { return e_; }
    bool zero() const { return zero_; }
    // Writes the integer digits (nothing for a value below 1).
    void append_integer(fmt_detail::TextBuffer& out) const {
        if (zero_ || e_ < 0) return;
        const int have = e_ + 1 < 15 ? e_ + 1 : 15;
        out.append(d_.data(), static_cast<std::size_t>(have));
        if (e_ + 1 > 15) out.append(static_cast<std::size_t>(e_ + 1 - 15), '0');
    }
    // The j-th digit after the point (j from 0).
    char decimal(std::uint32_t j) const {
        if (zero_) return '0';
        const long idx = static_cast<long>(e_) + 1 + static_cast<long>(j);
        return idx >= 0 && idx < 15 ? d_[static_cast<std::size_t>(idx)] : '0';
    }

private:
    std::array<char, 15> d_{};
    int e_ = 0;
    bool zero_ = false;
};

// The decimal digits of a whole number (a non-negative integral double): exact
// below 10^15, the 15-digit expansion followed by zeros above.
void append_whole(fmt_detail::TextBuffer& out, double x) {
    if (x < 1) {
        out.push_back('0');
        return;
    }
    if (x < 1e15) {
        append_uint(out, static_cast<std::uint64_t>(x));
        return;
    }
    DecimalDigits::rounded(x, 0).append_integer(out);
}

void append_placeholder_fill(fmt_detail::TextBuffer& out, char placeholder) {
    if (placeholder == '0') out.push_back('0');
    else if (placeholder == '?') out.push_back(' ');
}

// ---------------------------------------------------------------------------
// Number sections

// Renders the integer part (tokens before int_end) and the decimal part (tokens
// after the point, before dec_end) of a number already rounded to the section's
// decimals. Used by plain mode and by the mantissa of scientific mode. A zero
// mantissa keeps its integer digit 0 (0 with #E+0 shows 0E+0); in plain mode an
// integer part of 0 has no digits.
void render_fixed(fmt_detail::TextBuffer& out, const FormatSection& sec, std::uint32_t int_end, std::uint32_t dec_end,
                  const DecimalDigits& digits, bool zero_digit = false) {
    const auto& tk = sec.tokens;
    // Integer part.
    fmt_detail::TextBuffer int_digits;
    digits.append_integer(int_digits);
    if (zero_digit && int_digits.size() == 0) int_digits.push_back('0');
    const std::size_t len = int_digits.size();
    std::uint32_t int_placeholders = 0;
    for (std::uint32_t i = 0; i < int_end; ++i) int_placeholders += tk[i].kind == TokenKind::Digit;
    if (!sec.grouping) {
        std::uint32_t seen = 0;  // integer Digits met so far, left to right
        for (std::uint32_t i = 0; i < int_end; ++i) {
            const FormatToken& t = tk[i];
            if (t.kind != TokenKind::Digit) {
                append_token_text(out, sec, t);
                continue;
            }
            const std::uint32_t from_right = int_placeholders - 1 - seen;
            ++seen;
            if (from_right == int_placeholders - 1) {
                // The leftmost placeholder takes every digit still left.
                if (len > from_right) out.append(int_digits.data(), len - from_right);
                else append_placeholder_fill(out, t.letter);
            } else if (len > from_right) {
                out.push_back(int_digits[len - 1 - from_right]);
            } else {
                append_placeholder_fill(out, t.letter);
            }
        }
    } else {
        // Pad on the left, walking the placeholders from the right past those holding a digit.
        fmt_detail::TextBuffer padded;
        {
            std::uint32_t passed = 0;
            fmt_detail::TextBuffer pad;  // right to left
            for (std::uint32_t i = int_end; i-- > 0;) {
                if (tk[i].kind != TokenKind::Digit) continue;
                if (passed < len) {
                    ++passed;
                    continue;
                }
                if (tk[i].letter == '#') break;
                pad.push_back(tk[i].letter == '0' ? '0' : ' ');
            }
            for (std::size_t k = pad.size(); k-- > 0;) padded.push_back(pad[k]);
            padded.append(int_digits.data(), int_digits.size());
        }
        std::uint32_t i = 0;
        for (; i < int_end && tk[i].kind != TokenKind::Digit; ++i) append_token_text(out, sec, tk[i]);
        const std::size_t L = padded.size();
        for (std::size_t k = 0; k < L; ++k) {
            if (k > 0 && (L - k) % 3 == 0) out.push_back(padded[k - 1] == ' ' ? ' ' : ',');
            out.push_back(padded[k]);
        }
        for (; i < int_end; ++i) {
            if (tk[i].kind != TokenKind::Digit && tk[i].kind != TokenKind::Thousands) {
                append_token_text(out, sec, tk[i]);
            }
        }
    }
    if (sec.point >= dec_end) return;
    // Decimal part: find where trailing zeros start being trimmed.
    std::uint32_t trim_from = sec.decimals;
    {
        std::uint32_t j = sec.decimals;
        for (std::uint32_t i = dec_end; i-- > sec.point + 1 && j > 0;) {
            if (tk[i].kind != TokenKind::Digit) continue;
            --j;
            if (digits.decimal(j) != '0' || tk[i].letter == '0') break;
            trim_from = j;
        }
    }
    out.push_back('.');
    std::uint32_t j = 0;
    for (std::uint32_t i = sec.point + 1; i < dec_end; ++i) {
        const FormatToken& t = tk[i];
        if (t.kind != TokenKind::Digit) {
            append_token_text(out, sec, t);
            continue;
        }
        if (j < trim_from) out.push_back(digits.decimal(j));
        else if (t.letter == '?') out.push_back(' ');
        ++j;
    }
}

void render_plain(fmt_detail::TextBuffer& out, const FormatSection& sec, double a) {
    for (std::uint32_t k = 0; k < sec.scaling_commas && a != 0; ++k) a /= 1000;
    const auto n = static_cast<std::uint32_t>(sec.tokens.size());
    render_fixed(out, sec, sec.point, n, DecimalDigits::rounded(a, sec.decimals));
}

void render_scientific(fmt_detail::TextBuffer& out, const FormatSection& sec, double a) {
    const auto& tk = sec.tokens;
    const std::uint32_t x = sec.exponent;
    const std::uint32_t int_end = sec.point < x ? sec.point : x;
    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < int_end; ++i) k += tk[i].kind == TokenKind::Digit;
    if (k == 0) k = 1;
    // Mantissas wider than 300 digits would leave the double range; the exponent
    // steps of such a code are taken as 300.
    const int step = k > 300 ? 300 : static_cast<int>(k);
    int e = 0;
    DecimalDigits m = DecimalDigits::rounded(0, 0);
    if (a != 0) {
        const int e10 = fmt_detail::floor_log10(a, digits_15(a));
        e = (e10 >= 0 ? e10 / step : -((-e10 + step - 1) / step)) * step;
        m = DecimalDigits::rounded_shifted(a, e, sec.decimals);
        if (!m.zero() && m.exponent() >= step) {  // m >= 10^k
            e += step;
            m = DecimalDigits::rounded_shifted(a, e, sec.decimals);
        }
    }
    render_fixed(out, sec, int_end, x, m, true);
    const FormatToken& et = tk[x];
    out.push_back(et.letter);
    if (e < 0) out.push_back('-');
    else if (et.flag) out.push_back('+');
    std::uint32_t zeros = 0;
    for (std::uint32_t i = x + 1; i < tk.size(); ++i) zeros += tk[i].kind == TokenKind::Digit && tk[i].letter == '0';
    append_uint(out, static_cast<std::uint64_t>(e < 0 ? -static_cast<std::int64_t>(e) : e), zeros);
    for (std::uint32_t i = x + 1; i < tk.size(); ++i) {
        if (tk[i].kind != TokenKind::Digit) append_token_text(out, sec, tk[i]);
    }
}

// Denominators searched for a fraction have at most this many digits; wider
// denominator fields still show their width.
constexpr std::uint32_t kMaxSearchedDenominatorDigits = 5;

struct FractionPick {
    double p, q;
};

// The sign of f x d - n, exactly, for 0 <= f < 2^20 and whole numbers 0 < d < 2^17
// and 0 <= n < 2^37 (n is a double exactly). A rounded product on the other side of
// n, or equal to it, cannot hide the exact one's side, except when it equals n:
// then Dekker's split gives the rounding error exactly (f's halves have at most 27
// bits, d at most 17, so both partial products are exact, and so is the difference
// of the high one and the rounded product, which lie within a factor of two).
int compare_product(double f, double d, double n) {
    const double prod = f * d;
    if (prod != n) return prod > n ? 1 : -1;
    const double split = 134217729.0 * f;  // 2^27 + 1
    const double hi = split - (split - f), lo = f - hi;
    const double err = (hi * d - prod) + lo * d;
    return err > 0 ? 1 : err < 0 ? -1 : 0;
}

// The best fraction p/q for f >= 0 with q up to max_q: q = 1, 2, ..., max_q in turn,
// p = f x q rounded half away from zero and error |f - p/q| in double arithmetic; a
// candidate replaces the best (first 0/1, error f) when its error is below the best
// error minus 1e-12; the search stops once the best error is below 1e-12.
//
// The walk gives exactly that loop's answer while computing few of its candidates.
// It keeps Farey neighbours lo_n/lo_d <= f <= hi_n/hi_d (hi_n lo_d - lo_n hi_d = 1),
// narrowed by mediants with exact comparisons. Every fraction strictly between two
// Farey neighbours has a denominator of at least lo_d + hi_d, so every fraction with
// a smaller denominator is at least min(f - lo_n/lo_d, hi_n/hi_d - f) away from f.
// The loop's computed error for such a candidate is at least that distance less
// (2f + 5) units of rounding (the quotient's and the subtraction's rounding, the
// distances' own), so when `lower` below, which allows 1e-15 (f + 2), is not under
// the loop's threshold, none of those candidates could replace the best: they are
// passed over without changing anything the loop would have kept. Candidates are
// computed exactly as in the loop, in the same order.
FractionPick search_fraction(double f, std::uint32_t max_q) {
    double best_e = f, best_p = 0, best_q = 1;
    const bool walk = f < 1048576;  // 2^20: numerators stay exact and products small
    double lo_n = std::floor(f), lo_d = 1, hi_n = lo_n + 1, hi_d = 1;
    double lo_gap = f - lo_n, hi_gap = hi_n - f;  // the distances to f, as computed
    std::uint32_t c = 1;
    while (c <= max_q && !(best_e < 1e-12)) {
        if (walk) {
            const double cq = c;
            while (lo_d + hi_d <= cq) {
                const double mn = lo_n + hi_n, md = lo_d + hi_d;
                if (compare_product(f, md, mn) >= 0) {
                    lo_n = mn;
                    lo_d = md;
                    lo_gap = f - mn / md;
                } else {
                    hi_n = mn;
                    hi_d = md;
                    hi_gap = mn / md - f;
                }
            }
            const double lower = (lo_gap < hi_gap ? lo_gap : hi_gap) - 1e-15 * (f + 2);
            if (lower >= best_e - 1e-12) {
                const double next = lo_d + hi_d;
                if (next > max_q) break;
                c = static_cast<std::uint32_t>(next);
                continue;
            }
        }
        const double cq = c;
        const double cp = fmt_detail::round_half_up(f * cq);
        const double err = std::fabs(f - cp / cq);
        if (err < best_e - 1e-12) {
            best_e = err;
            best_p = cp;
            best_q = cq;
        }
        ++c;
    }
    return {best_p, best_q};
}

void render_fraction(fmt_detail::TextBuffer& out, const FormatSection& sec, double a) {
    const auto& tk = sec.tokens;
    const std::uint32_t n = static_cast<std::uint32_t>(tk.size());
    const std::uint32_t slash = sec.slash;
    std::uint32_t num_begin = slash;
    while (num_begin > 0 && tk[num_begin - 1].kind == TokenKind::Digit) --num_begin;
    bool mixed = false;
    for (std::uint32_t i = 0; i < num_begin; ++i) mixed = mixed || tk[i].kind == TokenKind::Digit;

    // Denominator: fixed by a literal starting with 1-9, or a run of placeholders.
    bool fixed = false;
    double q = 1;
    std::uint32_t den_begin = slash + 1, den_end = slash + 1;
    std::size_t den_width = 0;
    if (den_begin < n && tk[den_begin].kind == TokenKind::Literal) {
        const std::string_view lit = sec.text_of(tk[den_begin]);
        if (!lit.empty() && lit[0] >= '1' && lit[0] <= '9') {
            fixed = true;
            std::size_t j = 0;
            while (j < lit.size() && is_ascii_digit(lit[j])) ++j;
            den_width = j;
            const std::string run(lit.substr(0, j));
            q = std::strtod(run.c_str(), nullptr);
            if (!std::isfinite(q)) q = DBL_MAX;
            den_end = den_begin + 1;
        }
    }
    if (!fixed) {
        while (den_end < n && tk[den_end].kind == TokenKind::Digit) ++den_end;
        den_width = den_end - den_begin;
    }

    double i = mixed ? std::trunc(a) : 0;
    const double f = mixed ? a - i : a;
    double p = 0;
    if (fixed) {
        p = fmt_detail::round_half_up(f * q);
    } else {
        std::uint32_t places = static_cast<std::uint32_t>(den_width == 0 ? 1 : den_width);
        if (places > kMaxSearchedDenominatorDigits) places = kMaxSearchedDenominatorDigits;
        const auto max_q = static_cast<std::uint32_t>(pow10(static_cast<int>(places))) - 1;
        const FractionPick best = search_fraction(f, max_q);
        p = best.p;
        q = best.q;
    }
    if (!std::isfinite(p)) p = DBL_MAX;
    if (mixed && p == q) {
        p = 0;
        i += 1;
    }

    // Integer part text.
    auto integer_text = [&](bool zero_block) {
        bool block_done = false;
        for (std::uint32_t t = 0; t < num_begin; ++t) {
            const FormatToken& tok = tk[t];
            if (tok.kind != TokenKind::Digit) {
                append_token_text(out, sec, tok);
                continue;
            }
            if (block_done) continue;
            block_done = true;
            if (i != 0 || zero_block) {
                append_whole(out, i);
            } else {
                for (std::uint32_t u = t; u < num_begin; ++u) {
                    if (tk[u].kind == TokenKind::Digit) append_placeholder_fill(out, tk[u].letter);
                }
            }
        }
    };
    const std::uint32_t num_places = slash - num_begin;
    if (p == 0) {
        const std::size_t start = out.size();
        integer_text(true);
        if (i != 0) {
            out.append(num_places + 1 + den_width, ' ');
        } else {
            while (out.size() > start && out.back() == ' ') out.pop_back();
        }
        return;
    }
    integer_text(false);
    fmt_detail::TextBuffer digits;
    append_whole(digits, p);
    for (std::uint32_t t = num_begin, k = 0; t < slash; ++t, ++k) {
        if (k + digits.size() < num_places) append_placeholder_fill(out, tk[t].letter);
    }
    out.append(digits.data(), digits.size());
    out.push_back('/');
    if (fixed) {
        append_token_text(out, sec, tk[den_begin]);
    } else {
        digits.clear();
        append_whole(digits, q);
        out.append(digits.data(), digits.size());
        for (std::uint32_t t = den_begin + static_cast<std::uint32_t>(digits.size()); t < den_end; ++t) {
            append_placeholder_fill(out, tk[t].letter);
        }
    }
    for (std::uint32_t t = den_end; t < n; ++t) append_token_text(out, sec, tk[t]);
}

void apply_sign(fmt_detail::TextBuffer& out, std::size_t start, bool sign) {
    if (!sign) return;
    for (std::size_t k = start; k < out.size(); ++k) {
        if (out[k] >= '1' && out[k] <= '9') {
            out.insert(start, '-');
            return;
        }
    }
}

void render_number_section(fmt_detail::TextBuffer& out, const FormatSection& sec, double v, bool sign) {
    double a = std::fabs(v);
    for (std::uint32_t k = 0; k < sec.percent_signs && std::isfinite(a) && a != 0; ++k) a *= 100;
    // A code with a hundred and more percent signs would leave the double range.
    if (!std::isfinite(a)) a = DBL_MAX;
    const std::size_t start = out.size();
    switch (sec.kind) {
        case SectionKind::NoDigits:
            for (const FormatToken& t : sec.tokens) append_token_text(out, sec, t);
            break;
        case SectionKind::Fraction: render_fraction(out, sec, a); break;
        case SectionKind::Scientific: render_scientific(out, sec, a); break;
        default: render_plain(out, sec, a); break;
    }
    apply_sign(out, start, sign);
}

void render_general_section(fmt_detail::TextBuffer& out, const FormatSection& sec, double v, bool sign) {
    for (const FormatToken& t : sec.tokens) {
        switch (t.kind) {
            case TokenKind::Literal: out.append(sec.text_of(t)); break;
            case TokenKind::General: fmt_detail::append_general(out, sign ? v : std::fabs(v)); break;
            case TokenKind::Skip: out.push_back(' '); break;
            default: break;
        }
    }
}

struct Choice {
    const FormatSection* section;  // nullptr: General
    bool sign;
};

Choice choose_section(const FormatCode& code, double v) {
    const auto& s = code.sections;
    if (!code.conditional) {
        const auto& list = code.numeric_sections;
        switch (code.numeric_count) {
            case 0: return {nullptr, false};
            case 1: return {&s[list[0]], v < 0};
            case 2: return {&s[v >= 0 ? list[0] : list[1]], false};
            default: return {&s[v > 0 ? list[0] : v < 0 ? list[1] : list[2]], false};
        }
    }
    const bool negative = v < 0;
    if (s[0].condition && s[0].condition->holds_for(v)) return {&s[0], negative};
    if (s.size() == 1) return {nullptr, false};
    if (!s[1].condition) return {&s[1], negative && s.size() == 2};
    if (s[1].condition->holds_for(v)) return {&s[1], negative};
    if (s.size() == 2) return {nullptr, false};
    if (!s[2].condition) {
        const int without = !s[0].condition + !s[1].condition + !s[2].condition;
        return {&s[2], negative && without == 1};
    }
    if (s[2].condition->holds_for(v)) return {&s[2], negative};
    return {nullptr, false};
}

}  // namespace

bool Condition::holds_for(double v) const {
    switch (op) {
        case CompareOp::Less: return v < value;
        case CompareOp::LessEqual: return v <= value;
        case CompareOp::Greater: return v > value;
        case CompareOp::GreaterEqual: return v >= value;
        case CompareOp::Equal: return v == value;
        case CompareOp::NotEqual: return v != value;
    }
    return false;
}

FormatCode compile_format(std::string_view code) {
    if (code.size() > kMaxFormatCodeBytes) {
        std::size_t cut = kMaxFormatCodeBytes;
        while (cut > 0 && (static_cast<unsigned char>(code[cut]) & 0xC0) == 0x80) --cut;
        code = code.substr(0, cut);
    }
    FormatCode out;
    for (std::string_view text : split_sections(code)) {
        FormatSection sec = tokenize(text);
        resolve_minutes(sec.tokens);
        analyse(sec);
        out.sections.push_back(std::move(sec));
    }
    const auto& s = out.sections;
    out.conditional = s[0].condition || (s.size() > 1 && s[1].condition);
    for (std::size_t i = 0; i < s.size() && out.numeric_count < 3; ++i) {
        if (!s[i].pure_text) out.numeric_sections[out.numeric_count++] = static_cast<std::uint8_t>(i);
    }
    const FormatSection& first = out.sections.front();
    out.general = out.sections.size() == 1 && !first.condition && first.tokens.size() == 1 &&
                  first.tokens[0].kind == TokenKind::General;
    return out;
}

std::optional<ErrorKind> append_number(std::string& target, double v, const FormatCode& code, bool date1904) {
    // Cells and results never hold these; a caller that has one gets #NUM!.
    if (!std::isfinite(v)) return ErrorKind::Num;
    fmt_detail::TextBuffer out(target);
    if (code.general) {
        fmt_detail::append_general(out, v);
        return std::nullopt;
    }
    const Choice choice = choose_section(code, v);
    if (choice.section == nullptr) {
        fmt_detail::append_general(out, v);
        return std::nullopt;
    }
    const FormatSection& sec = *choice.section;
    switch (sec.kind) {
        case SectionKind::General: render_general_section(out, sec, v, choice.sign); break;
        case SectionKind::DateTime: {
            auto failed = fmt_detail::append_datetime(out, v, sec, date1904);
            if (failed) out.discard();
            return failed;
        }
        default: render_number_section(out, sec, v, choice.sign); break;
    }
    return std::nullopt;
}

std::variant<std::string, ErrorKind> render_number(double v, const FormatCode& code, bool date1904) {
    std::string out;
    if (auto failed = append_number(out, v, code, date1904)) return *failed;
    return out;
}

void append_text(std::string& target, std::string_view text, const FormatCode& code) {
    const FormatSection* sec = nullptr;
    if (code.sections.size() == 4) {
        sec = &code.sections[3];
    } else {
        for (const FormatSection& s : code.sections) {
            if (s.has_text_slot) {
                sec = &s;
                break;
            }
        }
    }
    if (sec == nullptr) {
        target.append(text);
        return;
    }
    fmt_detail::TextBuffer out(target);
    for (const FormatToken& t : sec->tokens) {
        if (out.size() >= kMaxRenderBytes) break;
        switch (t.kind) {
            case TokenKind::Literal: out.append(sec->text_of(t)); break;
            case TokenKind::TextSlot: out.append(text); break;
            case TokenKind::Skip: out.push_back(' '); break;
            case TokenKind::Fill:
                out.push_back(kFillMarker);
                out.append(sec->text_of(t));
                break;
            default: break;
        }
    }
}

std::string render_text(std::string_view text, const FormatCode& code) {
    std::string out;
    append_text(out, text, code);
    return out;
}

std::variant<std::string, ErrorKind> render_value(const Value& v, const FormatCode& code, bool date1904) {
    switch (v.kind()) {
        case ValueKind::Empty: return render_number(0, code, date1904);
        case ValueKind::Number: return render_number(v.number(), code, date1904);
        case ValueKind::Text: return render_text(v.text(), code);
        case ValueKind::Bool: return render_text(v.boolean() ? "TRUE" : "FALSE", code);
        case ValueKind::Error: return v.error();
    }
    return std::string();
}

}  // namespace kelvo
