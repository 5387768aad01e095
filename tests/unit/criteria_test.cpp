// The wildcard matcher and the criterion parser, table-driven.
#include "engine/functions/criteria_match.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/unicode.h"

namespace kelvo {
namespace {

// The pattern is compiled on each use, while the text is handed to the matcher as it stands.
struct MatchCase {
    const char* pattern;
    const char* text;
    bool expected;
};

TEST(Criteria, WildcardTable) {
    // The last rows need a star that can give up its first guess. "*aab" fits "aaaab" only when
    // the star takes the first two letters; a matcher that settles on the first `a` fails on the
    // third.
    const MatchCase cases[] = {
        {"", "", true},          {"", "a", false},         {"*", "", true},          {"*", "abc", true},
        {"?", "", false},        {"?", "a", true},         {"?", "ab", false},       {"a*", "abc", true},
        {"a*", "bad", false},    {"*a", "bca", true},      {"*a", "bac", false},     {"a*c", "ac", true},
        {"a*c", "abbbc", true},  {"a*c", "abcb", false},   {"a?c", "abc", true},     {"a?c", "ac", false},
        {"*b*", "abc", true},    {"**", "x", true},        {"*?", "", false},        {"*?*", "x", true},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "acb", false}, {"~*", "*", true},        {"~*", "a", false},
        {"~?", "?", true},       {"~?", "a", false},       {"~~", "~", true},        {"~~", "~~", false},
        {"~a", "~a", true},      {"~a", "a", false},       {"a~", "a~", true},       {"~", "~", true},
        {"~~*", "~xyz", true},   {"~**", "*x", true},      {"~**", "x*", false},     {"?é?", "aéb", true},
        {"é", "e", false},       {"*ß", "straß", true},    {"中?", "中文", true},     {"??", "中", false},
        {"*ab*ab", "ababab", true}, {"*aab", "aaaab", true}, {"*a?b", "axxb", false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(pattern_matches(compile_pattern(c.pattern), c.text), c.expected)
            << "pattern " << c.pattern << " text " << c.text;
    }
}

// There is no time check here: a matcher that retries every split of the text between the stars
// shows up as a test that hangs.
TEST(Criteria, ManyStarsAgainstLongTextAnswerAtOnce) {
    const std::string as(10000, 'a');
    // The text holds no `b`, so no split can succeed, and plain backtracking would try them all
    // before answering.
    EXPECT_FALSE(pattern_matches(compile_pattern("*a*a*a*a*a*b"), as));
    EXPECT_TRUE(pattern_matches(compile_pattern("*a*a*a*a*a*a"), as));
    EXPECT_FALSE(pattern_matches(compile_pattern("*a*a*a*a*a*b*"), as));
    EXPECT_FALSE(pattern_matches(compile_pattern("?*?*?*?*?*?*?*?*?*?*b"), as));
    std::string many_stars;
    // A thousand "*a" pairs need at least 1,000 letters and the text has 10,000, so this matches
    // until a `b` is added.
    for (int i = 0; i < 1000; ++i) many_stars += "*a";
    EXPECT_TRUE(pattern_matches(compile_pattern(many_stars), as));
    EXPECT_FALSE(pattern_matches(compile_pattern(many_stars + "b"), as));
}

TEST(Criteria, MalformedTextDoesNotStall) {
    // Stray continuation bytes decode one at a time, so the matcher still advances.
    EXPECT_TRUE(pattern_matches(compile_pattern("*"), "\x80\x80\xff"));
    // Each malformed byte counts as one character, so three `?` fit three bytes exactly.
    EXPECT_TRUE(pattern_matches(compile_pattern("???"), "\x80\x80\xff"));
    EXPECT_FALSE(pattern_matches(compile_pattern("*x"), "\x80\x80\xff"));
}

// `pattern` records only whether a wildcard pattern is expected, not what it holds.
struct ParseCase {
    Value input;
    CriterionOp op;
    Value operand;
    bool pattern;
};

// The longest operator at the front wins, so "<>" is not read as "<" with operand ">". "=>1"
// starts with the operator "=" and leaves the text ">1". The rest becomes a number, boolean or
// error if it reads as one, and otherwise stays text. Wildcards count only for Eq and Ne, so ">a*"
// keeps its star as plain text.
TEST(Criteria, ParseTable) {
    const ParseCase cases[] = {
        {Value(5.0), CriterionOp::Eq, Value(5.0), false},
        {Value(true), CriterionOp::Eq, Value(true), false},
        {Value(), CriterionOp::Eq, Value::text(""), false},
        {Value::text(">=5"), CriterionOp::Ge, Value(5.0), false},
        {Value::text(">= 5"), CriterionOp::Ge, Value(5.0), false},
        {Value::text("<=x"), CriterionOp::Le, Value::text("x"), false},
        {Value::text("<>"), CriterionOp::Ne, Value::text(""), false},
        {Value::text("<"), CriterionOp::Lt, Value::text(""), false},
        {Value::text("=>1"), CriterionOp::Eq, Value::text(">1"), false},
        {Value::text("=="), CriterionOp::Eq, Value::text("="), false},
        {Value::text("TrUe"), CriterionOp::Eq, Value(true), false},
        {Value::text("<>false"), CriterionOp::Ne, Value(false), false},
        {Value::text("#n/a"), CriterionOp::Eq, Value(ErrorKind::NA), false},
        {Value::text("<>#DIV/0!"), CriterionOp::Ne, Value(ErrorKind::Div0), false},
        {Value::text("A*"), CriterionOp::Eq, Value::text("A*"), true},
        {Value::text("<>a?"), CriterionOp::Ne, Value::text("a?"), true},
        {Value::text(">a*"), CriterionOp::Gt, Value::text("a*"), false},
        {Value::text(" 5 "), CriterionOp::Eq, Value(5.0), false},
        {Value::text("50%"), CriterionOp::Eq, Value(0.5), false},
    };
    for (const ParseCase& c : cases) {
        const CriterionOrError r = parse_criterion(c.input);
        // Must stop the test on failure, since std::get throws when the variant holds the error
        // instead.
        ASSERT_TRUE(std::holds_alternative<Criterion>(r));
        const Criterion& got = std::get<Criterion>(r);
        EXPECT_EQ(got.op, c.op);
        EXPECT_EQ(got.operand, c.operand);
        EXPECT_EQ(got.pattern.has_value(), c.pattern);
    }
    // An error value is handed back as the result, unlike the text "#n/a", which becomes an
    // operand to compare with.
    const CriterionOrError e = parse_criterion(Value(ErrorKind::Ref));
    ASSERT_TRUE(std::holds_alternative<ErrorKind>(e));
    EXPECT_EQ(std::get<ErrorKind>(e), ErrorKind::Ref);
}

TEST(Criteria, MatchingByOperandKind) {
    auto matches = [](const Value& criterion, const Value& cell) {
        // std::get throws if the criterion is itself an error value, so the error criteria below
        // are given as text.
        return criterion_matches(std::get<Criterion>(parse_criterion(criterion)), cell);
    };
    // Equality with a number also accepts text that reads as that number; the ordering operators
    // do not.
    EXPECT_TRUE(matches(Value(5.0), Value::text("5")));
    EXPECT_FALSE(matches(Value::text(">4"), Value::text("5")));
    EXPECT_FALSE(matches(Value(1.0), Value(true)));
    // A blank cell is not zero, nor does it match "*", although empty text does. Only the blank
    // criterion and the "<>" one accept it here.
    EXPECT_FALSE(matches(Value(0.0), Value()));
    EXPECT_TRUE(matches(Value(), Value()));
    EXPECT_TRUE(matches(Value::text("<>x"), Value()));
    EXPECT_FALSE(matches(Value::text("*"), Value()));
    EXPECT_TRUE(matches(Value::text("*"), Value::text("")));
    EXPECT_TRUE(matches(Value::text("STRASSE"), Value::text("strasse")));
    EXPECT_TRUE(matches(Value::text("É*"), Value::text("ÉCOLE")));
    EXPECT_FALSE(matches(Value::text("<5"), Value()));
    EXPECT_TRUE(matches(Value::text(">=#N/A"), Value(ErrorKind::NA)));
    EXPECT_FALSE(matches(Value::text("#N/A"), Value(ErrorKind::Div0)));
    EXPECT_TRUE(matches(Value::text("<>#N/A"), Value(ErrorKind::Div0)));
}

// Both sides are compared as if rounded to fifteen significant digits. 0.1 + 0.2 is stored as
// about 0.30000000000000004 and so equals 0.3, which must hold for the ordering operators too:
// ">=" accepts it, ">" and "<" do not.
TEST(Criteria, NumbersCompareThroughFifteenDigits) {
    auto matches = [](const Value& criterion, double cell) {
        return criterion_matches(std::get<Criterion>(parse_criterion(criterion)), Value(cell));
    };
    EXPECT_TRUE(matches(Value(0.3), 0.1 + 0.2));
    EXPECT_TRUE(matches(Value::text(">=0.3"), 0.1 + 0.2));
    EXPECT_FALSE(matches(Value::text(">0.3"), 0.1 + 0.2));
    EXPECT_FALSE(matches(Value::text("<0.3"), 0.1 + 0.2));
    // The extra 1 is the sixteenth significant digit and is rounded away; in the next line it is
    // the fifteenth and counts.
    EXPECT_TRUE(matches(Value(1.0), 1.000000000000001));
    EXPECT_FALSE(matches(Value(1.0), 1.00000000000001));
    EXPECT_TRUE(matches(Value::text("<1"), 0.99999999999999));
    EXPECT_TRUE(matches(Value(0.0), -0.0));
    // The rounding is relative to the size of the number, so a tiny value stays different from
    // zero. A fixed tolerance would break this.
    EXPECT_FALSE(matches(Value(0.0), 1e-300));
    EXPECT_TRUE(matches(Value::text(">0"), 1e-300));
    EXPECT_TRUE(matches(Value::text("<-1e300"), -1.7e308));
    // The difference of these two is 2.7e308, beyond the largest double, so the order has to come
    // out right even where a subtraction would overflow.
    EXPECT_TRUE(matches(Value::text(">-1e308"), 1.7e308));
}

}  // namespace
}  // namespace kelvo
