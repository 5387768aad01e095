#include "io-xlsx/read_values.h"

#include <cmath>

#include "engine/base/value.h"

namespace kelvo::xlsx {

bool xml_true(std::string_view text) { return text == "1" || text == "true"; }

std::optional<std::uint32_t> xml_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

namespace {

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common case of a stored number, exactly: at most 19 digits whose value fits in
// 53 bits, scaled by a power of ten up to 22. Both are exact doubles, so one
// multiplication or division rounds correctly (Clinger's fast path). Anything else
// gives nothing and is read the general way.
std::optional<double> fast_real(std::string_view t) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    std::uint64_t mantissa = 0;
    int digits = 0, scale = 0;
    bool any = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, any = true) {
        if (mantissa != 0 || t[i] != '0') ++digits;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(t[i] - '0');
        if (digits > 19) return std::nullopt;
    }
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, any = true) {
            if (mantissa != 0 || t[i] != '0') ++digits;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(t[i] - '0');
            --scale;
            if (digits > 19) return std::nullopt;
        }
    }
    if (!any) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) exp_negative = t[i++] == '-';
        int e = 0;
        const std::size_t start = i;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
            if (e > 1000) return std::nullopt;
            e = e * 10 + (t[i] - '0');
        }
        if (i == start) return std::nullopt;
        scale += exp_negative ? -e : e;
    }
    if (i != t.size() || mantissa > (std::uint64_t(1) << 53) || scale < -22 || scale > 22) return std::nullopt;
    double v = static_cast<double>(mantissa);
    v = scale >= 0 ? v * kExactPowers[scale] : v / kExactPowers[-scale];
    return negative ? -v : v;
}

}  // namespace

std::optional<double> xml_real(std::string_view text) {
    if (auto v = fast_real(text)) return v;
    // Digits, at most one point, an optional exponent: read_decimal_literal's shape,
    // which keeps out infinity and not-a-number words; a finite result is required.
    auto v = read_decimal_literal(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

}  // namespace kelvo::xlsx
