/*
 * Fixes the rules by which values become text, are read from text, compared and rounded. Most
 * tests walk a table of inputs and exact expected results, so a change in any rule shows up as a
 * failed row. Two ideas recur: numbers count to 15 significant digits, which hides binary noise
 * such as that of 0.1 + 0.2, and errors pass through conversions unchanged.
 */
#include "engine/base/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvo {
namespace {

TEST(NumberToText, Table) {
    struct Case {
        double x;
        const char* text;
    };
    // Fifteen significant digits are kept, so 123456789012345.67 gives 123456789012346. The
    // neighbouring rows mark where the notation changes: 1e14 is still written out but 1e15 takes
    // an exponent, and 1e-9 is written out but 1e-10 is not. Negative zero loses its sign.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1e14, "100000000000000"},
        {1e15, "1E+15"},
        {123456789012345678.0, "1.23456789012346E+17"},
        {1e-9, "0.000000001"},
        {1e-10, "1E-10"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {-1234.5, "-1234.5"},
        {0.1 + 0.2, "0.3"},
        {123456789012345.67, "123456789012346"},
        {1500, "1500"},
        {3.25, "3.25"},
        {0.05, "0.05"},
        {-1.5e-10, "-1.5E-10"},
        {1e100, "1E+100"},
        {5e-324, "4.94065645841247E-324"},
        {1.7976931348623157e308, "1.79769313486232E+308"},
    };
    for (const Case& c : cases) EXPECT_EQ(number_to_text(c.x), c.text) << c.x;
}

TEST(ParseNumber, Accepted) {
    struct Case {
        const char* text;
        double value;
    };
    // Commas must separate groups of three digits, and a percent sign divides the finished number
    // by 100, so 1e3% is 1000 / 100 = 10. The no-break and ideographic spaces around 12 are
    // trimmed too. That literal is split in two because a hex escape takes in every hex digit
    // after it, and would swallow the 12.
    const Case cases[] = {
        {"1,234.5", 1234.5}, {"-1,234", -1234}, {" 7 ", 7},          {"50%", 0.5},     {"5 %", 0.05},
        {"1e3", 1000},       {"1E3", 1000},     {"1,234,567", 1234567}, {"+5", 5},      {"-.5", -0.5},
        {"5.", 5},           {"1e3%", 10},      {".5", 0.5},        {"\xC2\xA0" "12\xE3\x80\x80", 12}, {"1,234e2", 123400},
    };
    for (const Case& c : cases) {
        auto v = parse_number(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
}

TEST(ParseNumber, Rejected) {
    // Misplaced commas, a second percent sign, inner spaces and incomplete exponents are refused.
    // So are words, dates, times, currency and hex, which a general number reader might accept in
    // part or whole.
    const char* cases[] = {"",     "   ",  "12,34", "1,2345", "1234,567", ",123", "1,23",  "e5",   ".",
                           "%",    "inf",  "nan",   "TRUE",   "2024-01-15", "12:30", "$5", "1 2", "--5",
                           "1e",   "1e+",  "5%%",   "1..2",   "0x10"};
    for (const char* c : cases) EXPECT_FALSE(parse_number(c).has_value()) << c;
}

TEST(ParseNumber, OverflowReadsAsInfinity) {
    // The caller decides what to do with values beyond the double range.
    auto v = parse_number("1e400");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(std::isinf(*v));
}

TEST(CompareValues, Order) {
    const Value empty;
    struct Case {
        Value a, b;
        int expected;
    };
    // Numbers sort below texts and texts below booleans, whatever they contain, so 2 is less than
    // the text "1". An empty value acts as 0, "" or false to match the other side, which puts it
    // above -1 and below "a". Any two errors compare equal, as NA and Div0 do here, and 0.1 + 0.2
    // equals 0.3.
    const Case cases[] = {
        {2.0, Value::text("1"), -1},
        {Value::text("1"), 1.0, 1},
        {true, 1.0, 1},
        {Value::text(""), empty, 0},
        {0.0, empty, 0},
        {false, empty, 0},
        {empty, empty, 0},
        {Value::text("a"), Value::text("ab"), -1},
        {Value::text("ab"), Value::text("b"), -1},
        {Value::text("\xC3\x84" "BC"), Value::text("\xC3\xA4" "bc"), 0},
        {true, Value::text("zzz"), 1},
        {ErrorKind::NA, ErrorKind::Div0, 0},
        {1.0, true, -1},
        {0.1 + 0.2, 0.3, 0},
        {Value::text("abc"), Value::text("ABC"), 0},
        {Value::text("a"), Value::text("B"), -1},
        {empty, ErrorKind::NA, -1},
        {empty, Value::text("a"), -1},
        {empty, -1.0, 1},
        {false, true, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_values(c.a, c.b), c.expected);
        // Swapping the sides must flip the sign, or sorting with this comparison would be
        // inconsistent.
        EXPECT_EQ(compare_values(c.b, c.a), -c.expected);
    }
}

TEST(RoundDecimal, Table) {
    struct Case {
        double x;
        int digits;
        RoundMode mode;
        double expected;
    };
    // Nearest takes halves away from zero, Up always goes away from zero and Down towards it.
    // Rounding works on the decimal value: 1.005 is stored slightly below itself and still gives
    // 1.01, and 0.1 + 0.2 rounded up to one place stays 0.3 where the raw double would give 0.4.
    // Negative digits round left of the point, so 6 at -1 becomes 10.
    const Case cases[] = {
        {2.345, 2, RoundMode::Nearest, 2.35},   {1234.5, 0, RoundMode::Nearest, 1235},
        {6, -1, RoundMode::Nearest, 10},        {0.05, 0, RoundMode::Nearest, 0},
        {0.001, 0, RoundMode::Up, 1},           {-2.78, 1, RoundMode::Down, -2.7},
        {2.5, 0, RoundMode::Nearest, 3},        {-2.5, 0, RoundMode::Nearest, -3},
        {1.005, 2, RoundMode::Nearest, 1.01},   {0.5, 0, RoundMode::Nearest, 1},
        {999.5, 0, RoundMode::Nearest, 1000},   {0.0, 3, RoundMode::Up, 0},
        {-0.001, 0, RoundMode::Up, -1},         {123.456, 20, RoundMode::Nearest, 123.456},
        {0.004, 2, RoundMode::Nearest, 0},      {0.0004, 2, RoundMode::Up, 0.01},
        {15, -1, RoundMode::Down, 10},          {0.1 + 0.2, 1, RoundMode::Up, 0.3},
        // The extremes of the places count: nothing to round, or 10^2147483648.
        {1.5, std::numeric_limits<int>::max(), RoundMode::Nearest, 1.5},
        {1.5, std::numeric_limits<int>::max(), RoundMode::Up, 1.5},
        {-2.5, std::numeric_limits<int>::min(), RoundMode::Down, 0},
        {5, std::numeric_limits<int>::min(), RoundMode::Up, std::numeric_limits<double>::infinity()},
        {-5, -400, RoundMode::Up, -std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        // Negative zero equals zero in this comparison, so the sign of a zero result is not
        // checked.
        EXPECT_EQ(round_decimal(c.x, c.digits, c.mode), c.expected) << c.x << " " << c.digits;
    }
}

TEST(Round15, DropsBinaryNoise) {
    EXPECT_EQ(round_15(0.1 + 0.2), 0.3);
    EXPECT_EQ(round_15(-0.1 - 0.2), -0.3);
    EXPECT_EQ(round_15(0.0), 0.0);
    // Infinity has no digits to round and must come back as it is.
    EXPECT_TRUE(std::isinf(round_15(std::numeric_limits<double>::infinity())));
}

TEST(ErrorText, RoundTrip) {
    // The cast relies on the error kinds being numbered from 0 without gaps up to kErrorKindCount.
    for (int i = 0; i < kErrorKindCount; ++i) {
        const auto e = static_cast<ErrorKind>(i);
        EXPECT_EQ(parse_error_text(error_text(e)), e);
    }
    // Reading ignores case but wants the whole text: without its exclamation mark, #DIV/0 is no
    // error name.
    EXPECT_EQ(parse_error_text("#div/0!"), ErrorKind::Div0);
    EXPECT_EQ(parse_error_text("#n/a"), ErrorKind::NA);
    EXPECT_FALSE(parse_error_text("#DIV/0").has_value());
    EXPECT_EQ(error_text(ErrorKind::GettingData), "#GETTING_DATA");
}

TEST(ToTextAndNumber, Conversions) {
    // Asking std::get for the wrong alternative throws, so each line checks the kind of result as
    // well as its content.
    EXPECT_EQ(std::get<std::string>(to_text(Value())), "");
    EXPECT_EQ(std::get<std::string>(to_text(true)), "TRUE");
    EXPECT_EQ(std::get<std::string>(to_text(1.5)), "1.5");
    EXPECT_EQ(std::get<ErrorKind>(to_text(ErrorKind::Ref)), ErrorKind::Ref);
    EXPECT_EQ(std::get<double>(to_number(Value())), 0);
    EXPECT_EQ(std::get<double>(to_number(Value::text(" 1,000 "))), 1000);
    EXPECT_EQ(std::get<ErrorKind>(to_number(Value::text("abc"))), ErrorKind::Value);
    EXPECT_EQ(std::get<double>(to_number(true)), 1);
    EXPECT_EQ(std::get<ErrorKind>(to_number(ErrorKind::NA)), ErrorKind::NA);
}

}  // namespace
}  // namespace kelvo
