// Criteria: the small language of the conditional functions (">=5", "<>x", "a*",
// a plain value) parsed into an operator and an operand, the test of one cell
// against a criterion, and the wildcard patterns ("*" any run, "?" one character,
// "~" escaping) that the lookup and text functions share.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/value.h"

namespace kelvo {

// A wildcard pattern token: a literal character, "?" or "*".
struct PatternToken {
    enum class Kind : std::uint8_t { Literal, AnyChar, AnyRun };
    Kind kind = Kind::Literal;
    char32_t ch = 0;  // for Literal
};
using Pattern = std::vector<PatternToken>;

// True when a text holds "*", "?" or "~", so that it is read as a pattern.
bool has_wildcards(std::string_view text);

// Compiles an (already lower-cased) text into tokens: "*" and "?" are wildcards,
// "~" before "*", "?" or "~" makes that character literal, any other "~" is itself.
Pattern compile_pattern(std::string_view lower_text);

// Whether the whole (already lower-cased) text matches the whole pattern. Greedy
// with a single backtrack point (the last "*" seen), so the time is about the text
// length times the length of the pattern segment after the last star, never
// exponential.
bool pattern_matches(const Pattern& pattern, std::string_view lower_text);

enum class CriterionOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct Criterion {
    CriterionOp op = CriterionOp::Eq;
    Value operand;                  // Number, Text, Bool or Error
    std::optional<Pattern> pattern;  // Eq or Ne with a text holding wildcards
    double rounded = 0;             // round_15 of a Number operand, computed once
};

using CriterionOrError = std::variant<Criterion, ErrorKind>;

// A criterion value (already reduced to a scalar) as a Criterion; an error value
// fails with that error.
CriterionOrError parse_criterion(const Value& v);

// Whether a cell's value satisfies a criterion.
bool criterion_matches(const Criterion& c, const Value& x);

}  // namespace kelvo
