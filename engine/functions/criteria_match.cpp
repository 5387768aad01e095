// Criteria parsing and matching, and the wildcard matcher shared by the conditional,
// lookup and text functions.
#include "engine/functions/criteria_match.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/unicode.h"

namespace kelvo {

bool has_wildcards(std::string_view text) { return text.find_first_of("*?~") != std::string_view::npos; }

Pattern compile_pattern(std::string_view lower_text) {
    Pattern out;
    std::size_t pos = 0;
    while (pos < lower_text.size()) {
        const char32_t c = decode_utf8(lower_text, pos);
        if (c == U'*') {
            // Adjacent stars mean the same as one; keeping one keeps matching simple.
            if (out.empty() || out.back().kind != PatternToken::Kind::AnyRun) {
                out.push_back({PatternToken::Kind::AnyRun, 0});
            }
        } else if (c == U'?') {
            out.push_back({PatternToken::Kind::AnyChar, 0});
        } else if (c == U'~' && pos < lower_text.size() &&
                   (lower_text[pos] == '*' || lower_text[pos] == '?' || lower_text[pos] == '~')) {
            out.push_back({PatternToken::Kind::Literal, static_cast<char32_t>(lower_text[pos])});
            ++pos;
        } else {
            // Any other character, a lone "~" included (what follows it is read normally).
            out.push_back({PatternToken::Kind::Literal, c});
        }
    }
    return out;
}

bool pattern_matches(const Pattern& pattern, std::string_view text) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t n = pattern.size();
    std::size_t p = 0, t = 0;
    // The pattern position after the last star, and where its run currently ends.
    std::size_t star_p = kNone, star_t = 0;
    while (t < text.size()) {
        if (p < n) {
            const PatternToken& tok = pattern[p];
            if (tok.kind == PatternToken::Kind::AnyRun) {
                star_p = ++p;
                star_t = t;
                continue;
            }
            std::size_t next = t;
            const char32_t c = decode_utf8(text, next);
            if (tok.kind == PatternToken::Kind::AnyChar || tok.ch == c) {
                ++p;
                t = next;
                continue;
            }
        }
        // A mismatch, or text left over: let the last star take one more character.
        if (star_p == kNone) return false;
        decode_utf8(text, star_t);
        p = star_p;
        t = star_t;
    }
    while (p < n && pattern[p].kind == PatternToken::Kind::AnyRun) ++p;
    return p == n;
}

CriterionOrError parse_criterion(const Value& v) {
    Criterion c;
    switch (v.kind()) {
        case ValueKind::Error: return v.error();
        case ValueKind::Number:
            c.operand = v;
            c.rounded = round_15(v.number());
            return c;
        case ValueKind::Bool: c.operand = v; return c;
        case ValueKind::Empty: c.operand = Value(std::string()); return c;
        case ValueKind::Text: break;
    }
    std::string_view t = v.text();
    auto prefix = [&t](std::string_view p) {
        if (!t.starts_with(p)) return false;
        t.remove_prefix(p.size());
        return true;
    };
    if (prefix("<=")) c.op = CriterionOp::Le;
    else if (prefix(">=")) c.op = CriterionOp::Ge;
    else if (prefix("<>")) c.op = CriterionOp::Ne;
    else if (prefix("<")) c.op = CriterionOp::Lt;
    else if (prefix(">")) c.op = CriterionOp::Gt;
    else if (prefix("=")) c.op = CriterionOp::Eq;
    if (auto n = parse_number(t)) {
        c.operand = *n;
        c.rounded = round_15(*n);
    } else if (equal_ascii_ci(t, "true") || equal_ascii_ci(t, "false")) {
        c.operand = equal_ascii_ci(t, "true");
    } else if (auto e = parse_error_text(t)) {
        c.operand = *e;
    } else {
        c.operand = Value::text(t);
        if ((c.op == CriterionOp::Eq || c.op == CriterionOp::Ne) && has_wildcards(t)) {
            c.pattern = compile_pattern(to_lower(t));
        }
    }
    return c;
}

namespace {

// round_15(x) against an operand n whose rounding is already known: -1, 0 or 1.
// Rounding to 15 digits moves a number by under 1e-14 of its size, so numbers
// further apart than that keep their order and only near neighbours are rounded;
// a scan of many cells then rarely pays for the rounding.
int compare_rounded(double x, double n, double n_rounded) {
    if (x == n) return 0;
    const double scale = std::max(std::fabs(x), std::fabs(n));
    if (std::fabs(x - n) > 1e-13 * scale) return x < n ? -1 : 1;
    const double r = round_15(x);
    return r < n_rounded ? -1 : (r > n_rounded ? 1 : 0);
}

// The Eq test, which Ne negates.
bool equals(const Criterion& c, const Value& x) {
    const Value& o = c.operand;
    switch (o.kind()) {
        case ValueKind::Number:
            if (x.is_number()) return compare_rounded(x.number(), o.number(), c.rounded) == 0;
            if (x.is_text()) {
                const auto n = parse_number(x.text());
                return n && compare_rounded(*n, o.number(), c.rounded) == 0;
            }
            return false;
        case ValueKind::Text:
            if (c.pattern) return x.is_text() && pattern_matches(*c.pattern, to_lower(x.text()));
            if (x.is_empty()) return o.text().empty();
            return x.is_text() && compare_text_ci(x.text(), o.text()) == 0;
        case ValueKind::Bool: return x.is_bool() && x.boolean() == o.boolean();
        case ValueKind::Error: return x.is_error() && x.error() == o.error();
        case ValueKind::Empty: break;
    }
    return false;
}

}  // namespace

bool criterion_matches(const Criterion& c, const Value& x) {
    switch (c.op) {
        case CriterionOp::Eq: return equals(c, x);
        case CriterionOp::Ne: return !equals(c, x);
        default: break;
    }
    // Ordered comparisons hold only between values of the same kind.
    if (x.kind() != c.operand.kind()) return false;
    const int r = x.is_number() ? compare_rounded(x.number(), c.operand.number(), c.rounded)
                                : compare_values(x, c.operand);
    switch (c.op) {
        case CriterionOp::Lt: return r < 0;
        case CriterionOp::Le: return r <= 0;
        case CriterionOp::Gt: return r > 0;
        case CriterionOp::Ge: return r >= 0;
        default: return false;
    }
}

}  // namespace kelvo
