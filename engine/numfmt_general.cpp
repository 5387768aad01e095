// The General rendering of numbers: at most eleven characters, in decimal when
// that keeps enough significant digits, in scientific form otherwise.
#include <cmath>
#include <cstdio>

#include "numfmt.h"
#include "numfmt_internal.h"

namespace kelvo {

namespace {

// x written with exactly t decimals, from its 15-digit decimal expansion.
std::string fixed_decimals(double x, int t) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", t, x);
    return buf;
}

void trim_fraction_zeros(std::string& s) {
    if (s.find('.') == std::string::npos) return;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
}

int count_significant(const std::string& s) {
    int n = 0;
    bool leading = true;
    for (char c : s) {
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++n;
    }
    return n;
}

// The decimal exponent of a (finite, > 0): floor(log10(a)), exactly.
int decimal_exponent(double a) {
    // log10 only gives the first guess: libraries differ right at powers of ten, so
    // the guess is checked against correctly rounded powers.
    int e = static_cast<int>(std::floor(std::log10(a)));
    while (e > -400 && a < fmt_detail::pow10(e)) --e;
    while (e < 400 && a >= fmt_detail::pow10(e + 1)) ++e;
    return e;
}

std::string general_scientific(double a, int& mantissa_digits) {
    int e = decimal_exponent(a);
    // Scale in two steps so that the smallest subnormals do not overflow 10^-e.
    double scaled = e < -300 ? (a * 1e300) / fmt_detail::pow10(e + 300) : a / fmt_detail::pow10(e);
    double m = round_decimal(scaled, 5, RoundMode::Nearest);
    if (m >= 10) {
        m /= 10;
        e += 1;
    } else if (m < 1) {
        // log10 can land one below the true exponent for values just under a power of ten
        m = round_decimal(scaled * 10, 5, RoundMode::Nearest);
        e -= 1;
    }
    std::string mant = fixed_decimals(m, 5);
    trim_fraction_zeros(mant);
    mantissa_digits = count_significant(mant);
    std::string out = mant;
    out.push_back('E');
    out.push_back(e < 0 ? '-' : '+');
    const int ae = e < 0 ? -e : e;
    if (ae < 10) out.push_back('0');
    out += std::to_string(ae);
    return out;
}

}  // namespace

std::string render_general(double x) {
    if (x == 0 || !std::isfinite(x)) return "0";
    const double a = std::fabs(x);
    const int e = decimal_exponent(a);
    std::string result;
    bool have_decimal = false;
    if (e >= -10 && e <= 10) {
        for (int w = 11; w >= 1; --w) {
            const int t = w - 1 - (e > 0 ? e : 0);
            if (t < 0) break;
            std::string s = fixed_decimals(round_decimal(a, t, RoundMode::Nearest), t);
            trim_fraction_zeros(s);
            if (s.size() <= 11) {
                result = std::move(s);
                have_decimal = true;
                break;
            }
        }
    }
    if (have_decimal && e < 0) {
        int sci_digits = 0;
        std::string sci = general_scientific(a, sci_digits);
        if (sci_digits > count_significant(result)) result = std::move(sci);
    } else if (!have_decimal) {
        int unused = 0;
        result = general_scientific(a, unused);
    }
    if (x < 0) result.insert(result.begin(), '-');
    return result;
}

}  // namespace kelvo
