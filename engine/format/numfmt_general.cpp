// The General rendering of numbers: at most eleven characters, in decimal when
// that keeps enough significant digits, in scientific form otherwise. Works on the
// number's 15-digit expansion, rounded per candidate width without converting back
// to a double.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/format/numfmt.h"
#include "engine/format/numfmt_internal.h"

namespace kelvo {

namespace {

// The decimal form of r with t decimals (trailing zeros and a trailing point
// removed): its length, and optionally the text.
struct DecimalForm {
    std::size_t length;
    int integer_digits;  // at least 1 ("0" for a value below 1)
    int decimals;        // after trimming
    int significant;     // digits without leading zeros
};

DecimalForm measure(const RoundedDigits& r, int t) {
    DecimalForm f{1, 1, 0, 0};
    if (r.zero) return f;
    const int e = r.digits.e;
    if (e >= 0) f.integer_digits = e + 1;
    // The last non-zero digit among the first t decimals: decimal j is digit e + 1 + j.
    int last = -1;
    for (int j = 0; j < t; ++j) {
        const int idx = e + 1 + j;
        if (idx >= 15) break;
        if (idx >= 0 && r.digits.d[idx] != '0') last = j;
    }
    f.decimals = last + 1;
    f.length = static_cast<std::size_t>(f.integer_digits) + (f.decimals > 0 ? 1 + f.decimals : 0);
    // Significant digits: from the first digit of the expansion to the last one shown.
    const int shown_end = e + 1 + f.decimals;  // one past the last shown digit index
    f.significant = shown_end > 15 ? 15 : shown_end;
    if (e >= 15) f.significant = 15;
    if (f.significant < 1) f.significant = 1;
    return f;
}

void write_decimal(fmt_detail::TextBuffer& out, const RoundedDigits& r, const DecimalForm& f) {
    if (r.zero || r.digits.e < 0) {
        out.push_back('0');
    } else {
        for (int i = 0; i < f.integer_digits; ++i) out.push_back(i < 15 ? r.digits.d[i] : '0');
    }
    if (f.decimals == 0) return;
    out.push_back('.');
    const int e = r.zero ? 0 : r.digits.e;
    for (int j = 0; j < f.decimals; ++j) {
        const int idx = e + 1 + j;
        out.push_back(idx >= 0 && idx < 15 ? r.digits.d[idx] : '0');
    }
}

// The scientific form: mantissa with at most five decimals, E, sign, two-digit exponent.
void write_scientific(fmt_detail::TextBuffer& out, double a, int e, int* mantissa_digits) {
    double scaled = e < -300 ? (a * 1e300) / fmt_detail::pow10(e + 300) : a / fmt_detail::pow10(e);
    RoundedDigits m = round_decimal_digits(digits_15(scaled), 5, RoundMode::Nearest);
    if (!m.zero && m.digits.e >= 1) {
        // m reached 10: it is exactly 10, and m / 10 is 1.
        m.digits.e -= 1;
        e += 1;
    } else if (m.zero || m.digits.e < 0) {
        // The two-step scaling of the smallest magnitudes can land just below 1.
        e -= 1;
        scaled = e < -300 ? (a * 1e300) / fmt_detail::pow10(e + 300) : a / fmt_detail::pow10(e);
        m = round_decimal_digits(digits_15(scaled), 5, RoundMode::Nearest);
    }
    const DecimalForm f = measure(m, 5);
    write_decimal(out, m, f);
    if (mantissa_digits != nullptr) *mantissa_digits = f.significant;
    out.push_back('E');
    out.push_back(e < 0 ? '-' : '+');
    const int ae = e < 0 ? -e : e;
    if (ae < 10) out.push_back('0');
    char buf[8];
    int n = 0;
    for (int v = ae; v > 0 || n == 0; v /= 10) buf[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

// The common case of a number that is a short decimal: a * 10^k is a whole number N
// below 10^11 for some k from 0 to 4. Such a number's 15-digit expansion is N x 10^-k
// (the product's rounding error is far below the 15th digit), and when that fits in
// eleven characters General shows it exactly. Find and every General cell on screen
// come this way, so the text is written from the right straight into `out`, two
// digits at a time from a table, once its length is known from N's bit length.
std::size_t general_short_decimal(double x, char* out) {
    static constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4};
    static constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                               1000000000, 10000000000, 100000000000};
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const double a = std::fabs(x);
    if (x == 0 || !(a < 1e11)) return 0;
    for (int k = 0; k <= 4; ++k) {
        const double y = a * kScale[k];
        if (y != std::floor(y)) continue;
        if (y >= 1e11) return 0;
        auto n = static_cast<std::uint64_t>(y);
        // Trailing zeros among the decimals go (the product can turn whole at a k
        // larger than needed).
        int decimals = k;
        while (decimals > 0 && n % 10 == 0) n /= 10, --decimals;
        // The number of digits of n (at least 1): from its bit length, then one comparison.
        const int bits = 64 - std::countl_zero(n);
        int count = (bits * 1233) >> 12;
        count += n >= kPow10[count] ? 1 : 0;
        const int integer_digits = count > decimals ? count - decimals : 0;
        const std::size_t length =
            static_cast<std::size_t>(integer_digits > 0 ? integer_digits : 1) + (decimals > 0 ? 1 + decimals : 0);
        if (length > 11) return 0;
        // Written from the right: the decimals (zeros below 1 included), the point, the rest.
        const std::size_t total = length + (x < 0 ? 1 : 0);
        char* p = out + total;
        for (int d = 0; d < decimals; ++d) {
            const std::uint64_t q = n / 10;
            *--p = static_cast<char>('0' + (n - 10 * q));
            n = q;
        }
        if (decimals > 0) *--p = '.';
        while (n > 0xFFFFFFFFu) {
            const std::uint64_t q = n / 100;
            p -= 2;
            std::memcpy(p, kPairs + 2 * (n - 100 * q), 2);
            n = q;
        }
        // The rest in 32 bits, whose division is the cheaper one in WebAssembly.
        auto m = static_cast<std::uint32_t>(n);
        while (m >= 100) {
            const std::uint32_t q = m / 100;
            p -= 2;
            std::memcpy(p, kPairs + 2 * (m - 100 * q), 2);
            m = q;
        }
        if (m >= 10) {
            p -= 2;
            std::memcpy(p, kPairs + 2 * m, 2);
        } else {
            *--p = static_cast<char>('0' + m);
        }
        if (x < 0) *--p = '-';
        return total;
    }
    return 0;
}

std::string render_general(double x) {
    fmt_detail::TextBuffer out;
    fmt_detail::append_general(out, x);
    return out.take();
}

void fmt_detail::append_general(TextBuffer& out, double x) {
    if (x == 0 || !std::isfinite(x)) {
        out.push_back('0');
        return;
    }
    char short_form[kShortGeneralChars];
    if (const std::size_t n = general_short_decimal(x, short_form)) {
        out.append(short_form, n);
        return;
    }
    const double a = std::fabs(x);
    const Digits15 g = digits_15(a);
    const int e = fmt_detail::floor_log10(a, g);
    if (x < 0) out.push_back('-');
    if (e >= -10 && e <= 10) {
        for (int w = 11; w >= 1; --w) {
            const int t = w - 1 - (e > 0 ? e : 0);
            if (t < 0) break;
            const RoundedDigits r = round_decimal_digits(g, t, RoundMode::Nearest);
            const DecimalForm f = measure(r, t);
            if (f.length > 11) continue;
            // A small number keeps the decimal form unless the scientific form shows
            // more significant digits (it shows at most six).
            if (e < 0 && f.significant < 6) {
                fmt_detail::TextBuffer sci;
                int sci_digits = 0;
                write_scientific(sci, a, e, &sci_digits);
                if (sci_digits > f.significant) {
                    out.append(sci.data(), sci.size());
                    return;
                }
            }
            write_decimal(out, r, f);
            return;
        }
    }
    write_scientific(out, a, e, nullptr);
}

}  // namespace kelvo
