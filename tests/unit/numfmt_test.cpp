// Format-code grammar (what the compiled form holds), the 1904 date system, the
// serial calendar helpers, absurd codes, and the fast decimal-expansion paths
// checked against the C library's correctly rounded conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include "engine/base/dates.h"
#include "engine/format/numfmt.h"

namespace kelvo {
namespace {

// A compact picture of a section's tokens: one entry per token, kind name and payload.
std::string describe(const FormatSection& s) {
    // Indexed by the numeric value of TokenKind, so the order of these names must follow the
    // enumerators exactly. An enumerator inserted in the middle would shift each name after it,
    // and one past the last name would read beyond the array.
    static const char* kNames[] = {"Literal", "Digit", "DecimalPoint", "Thousands", "PercentSign", "Exponent",
                                   "Slash",   "TextSlot", "General",  "Skip",      "Fill",        "Year",
                                   "Month",   "Minute", "Day",      "Hour",      "Second",      "SubSecond",
                                   "Elapsed", "AmPm"};
    std::string out;
    for (const FormatToken& t : s.tokens) {
        if (!out.empty()) out += ' ';
        out += kNames[static_cast<int>(t.kind)];
        // Kinds that fall to default print their name alone. A Thousands token therefore looks the
        // same whatever its comma role, which is why the roles are tested separately from these
        // pictures.
        switch (t.kind) {
            case TokenKind::Literal:
            case TokenKind::Fill: out += "(" + std::string(s.text_of(t)) + ")"; break;
            case TokenKind::Digit: out += std::string("(") + t.letter + ")"; break;
            case TokenKind::Exponent: out += std::string("(") + t.letter + (t.flag ? "+" : "-") + ")"; break;
            case TokenKind::Elapsed: out += std::string("(") + t.letter + std::to_string(t.count) + ")"; break;
            case TokenKind::AmPm:
                out += "(" + std::string(s.text_of(t)) + "|" + std::string(s.second_text_of(t)) + ")";
                break;
            case TokenKind::Year:
            case TokenKind::Month:
            case TokenKind::Minute:
            case TokenKind::Day:
            case TokenKind::Hour:
            case TokenKind::Second:
            case TokenKind::SubSecond: out += std::to_string(t.count); break;
            default: break;
        }
    }
    return out;
}

// Compiles the code afresh and folds both outcomes of render_number into one string, an error as
// "error " plus its text, so a table can list errors and rendered text in the same column.
std::string render(double v, std::string_view code, bool date1904 = false) {
    auto r = render_number(v, compile_format(code), date1904);
    if (auto* e = std::get_if<ErrorKind>(&r)) return "error " + std::string(error_text(*e));
    return std::get<std::string>(r);
}

TEST(FormatGrammar, Tokens) {
    struct Case {
        const char* code;
        const char* tokens;  // of the first section
    };
    const Case cases[] = {
        {"0.00E+00", "Digit(0) DecimalPoint Digit(0) Digit(0) Exponent(E+) Digit(0) Digit(0)"},
        {"0E0", "Digit(0) Year4 Digit(0)"},
        {"0e-0", "Digit(0) Exponent(e-) Digit(0)"},
        {"h:mm:ss.000", "Hour1 Literal(:) Minute2 Literal(:) Second2 SubSecond3"},
        {"0.000", "Digit(0) DecimalPoint Digit(0) Digit(0) Digit(0)"},
        {"[ss].00", "Elapsed(s2) SubSecond2"},
        {"[h]:mm", "Elapsed(h1) Literal(:) Minute2"},
        {"[HH]", "Elapsed(h2)"},
        {"AMX", "Literal(A) Month1 Literal(X)"},
        {"mmm mmmm m/d/yy", "Month3 Literal( ) Month4 Literal( ) Month1 Slash Day1 Slash Year2"},
        {"mm:ss", "Minute2 Literal(:) Second2"},
        {"ss mm", "Second2 Literal( ) Minute2"},
        {"[ss] mm", "Elapsed(s2) Literal( ) Minute2"},
        {"[mm] mm", "Elapsed(m2) Literal( ) Month2"},
        {"h:mm [mm]", "Hour1 Literal(:) Minute2 Literal( ) Elapsed(m2)"},
        {"h_)mm", "Hour1 Skip Minute2"},
        {"hh AM/PM", "Hour2 Literal( ) AmPm(AM|PM)"},
        {"h am/Pm", "Hour1 Literal( ) AmPm(am|Pm)"},
        {"h a/P", "Hour1 Literal( ) AmPm(a|P)"},
        {"e ee eeeee", "Year4 Literal( ) Year4 Literal( ) Year5"},
        {"yYyY", "Year4"},
        {"\"abc\"\\x y", "Literal(abcx ) Year1"},
        {"*-0_)", "Fill(-) Digit(0) Skip"},
        {"0*", "Digit(0) Fill( )"},
        {"0_", "Digit(0) Skip"},
        {"0\\", "Digit(0)"},
        {"# ?\?/100", "Digit(#) Literal( ) Digit(?) Digit(?) Slash Literal(100)"},
        {"?/10\" in\"", "Digit(?) Slash Literal(10 in)"},
        {"?/0", "Digit(?) Slash Digit(0)"},
        {"#,##0.0%", "Digit(#) Thousands Digit(#) Digit(#) Digit(0) DecimalPoint Digit(0) PercentSign"},
        {"@ General", "TextSlot Literal( ) General"},
        {"[$€-407]0", "Literal(€) Digit(0)"},
        {"[$USD]0", "Literal(USD) Digit(0)"},
        {"[$-409]0", "Digit(0)"},
        {"\"unclosed", "Literal(unclosed)"},
        {"0[Red", "Digit(0)"},
        {"", ""},
    };
    // Neighbouring literal pieces merge whatever way they were written: a quoted abc, an escaped x
    // and a bare space give one Literal(abcx ). Codes that break off are accepted too: a final *
    // fills with a space, a final _ still gives a Skip, and a final backslash gives nothing.
    for (const Case& c : cases) {
        const FormatCode code = compile_format(c.code);
        // Guards the index below. Even the empty code has to yield one section, whose token list
        // is then empty and is described as "".
        ASSERT_FALSE(code.sections.empty()) << c.code;
        EXPECT_EQ(describe(code.sections[0]), c.tokens) << c.code;
    }
}

TEST(FormatGrammar, GeneralTokenAndRest) {
    // "gen" is no General: g is a literal, e a year, n a literal.
    const FormatCode code = compile_format("GENERAL gen");
    // The space after General and the g merge into one literal. The year token then cuts the run,
    // so n starts a literal of its own.
    EXPECT_EQ(describe(code.sections[0]), "General Literal( g) Year4 Literal(n)");
}

TEST(FormatGrammar, Sections) {
    struct Case {
        const char* code;
        std::size_t sections;
    };
    // A semicolon splits sections unless it is escaped, taken as the operand of _ or *, quoted, or
    // inside brackets. A quote inside brackets opens no string, so "[\"]0;0" still splits, while
    // an unclosed quote or bracket swallows the rest of the code. Sections past the fourth are
    // dropped: five written in "0;0;0;@;0" leave 4.
    const Case cases[] = {
        {"", 1},           {"0", 1},         {"0;;0", 3},          {"0;0;0;@;0", 4}, {"0\\;0", 1},
        {"0_;0", 1},       {"0*;0", 1},      {"\"a;b\"0", 1},      {"[;]0;0", 2},    {"[\"]0;0", 2},
        {";;;", 4},        {"\"x;0", 1},     {"[Red;0", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(compile_format(c.code).sections.size(), c.sections) << c.code;
    // The escaped semicolon stays a literal of the only section.
    EXPECT_EQ(describe(compile_format("0\\;0").sections[0]), "Digit(0) Literal(;) Digit(0)");
    // An empty section between two semicolons is kept as a section without tokens. Dropping it
    // would move the third section into the place of the second.
    EXPECT_EQ(describe(compile_format("0;;0").sections[1]), "");
}

TEST(FormatGrammar, ConditionsAndColours) {
    const FormatCode two = compile_format("[Red]#,##0;[Blue](#,##0)");
    // Fatal on purpose, because the lines below index the second section.
    ASSERT_EQ(two.sections.size(), 2u);
    EXPECT_EQ(two.sections[0].colour, "Red");
    EXPECT_EQ(two.sections[1].colour, "Blue");
    EXPECT_FALSE(two.sections[0].condition);
    EXPECT_FALSE(two.sections[1].condition);

    struct Case {
        const char* code;
        CompareOp op;
        double value;
    };
    // Blanks around the number are skipped, and a sign, an exponent or a leading point is
    // accepted, so "[>1e3]" holds 1000 and "[<.5]" holds 0.5.
    const Case cases[] = {
        {"[>100]0", CompareOp::Greater, 100},     {"[> 100]0", CompareOp::Greater, 100},
        {"[>1e3]0", CompareOp::Greater, 1000},    {"[<=-5.5]0", CompareOp::LessEqual, -5.5},
        {"[>=0]0", CompareOp::GreaterEqual, 0},   {"[<>7 ]0", CompareOp::NotEqual, 7},
        {"[<.5]0", CompareOp::Less, 0.5},         {"[=2]0", CompareOp::Equal, 2},
        {"[>1][<2]0", CompareOp::Less, 2},  // the last condition wins
    };
    for (const Case& c : cases) {
        const FormatCode code = compile_format(c.code);
        const FormatSection& s = code.sections[0];
        // The condition is dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(s.condition) << c.code;
        EXPECT_EQ(s.condition->op, c.op) << c.code;
        // Exact comparison is sound here, as the listed values, -5.5 and 0.5 included, have exact
        // binary forms.
        EXPECT_EQ(s.condition->value, c.value) << c.code;
        // A bracket that was read as a condition must not be stored as a colour as well.
        EXPECT_FALSE(s.colour) << c.code;
    }
    // Not conditions: colours, stored as written; the last colour wins.
    EXPECT_EQ(compile_format("[>abc]0").sections[0].colour, ">abc");
    // The number has to fill the rest of the bracket. Here 1 is followed by a stray 2, so the
    // whole text falls back to being a colour.
    EXPECT_EQ(compile_format("[> 1 2]0").sections[0].colour, "> 1 2");
    EXPECT_EQ(compile_format("[Red][Color10]0").sections[0].colour, "Color10");
    EXPECT_FALSE(compile_format("[>abc]0").sections[0].condition);
    // Elapsed codes and currency brackets are neither.
    EXPECT_FALSE(compile_format("[h]").sections[0].colour);
    // This bracket turns into a Literal token holding the currency sign, and [h] into an Elapsed
    // token, so neither leaves anything in the colour field.
    EXPECT_FALSE(compile_format("[$€-407]0").sections[0].colour);
}

TEST(FormatGrammar, SectionKindsAndCommaRoles) {
    EXPECT_TRUE(compile_format("General").general);
    EXPECT_TRUE(compile_format("general").general);
    // The flag belongs to the whole code, not to a section: a second section clears it even though
    // the first one is still General.
    EXPECT_FALSE(compile_format("General;0").general);
    EXPECT_EQ(compile_format("yyyy").sections[0].kind, SectionKind::DateTime);
    EXPECT_EQ(compile_format("# ?/?").sections[0].kind, SectionKind::Fraction);
    EXPECT_EQ(compile_format("0/").sections[0].kind, SectionKind::Plain);  // nothing after the slash
    EXPECT_EQ(compile_format("0.0E+0").sections[0].kind, SectionKind::Scientific);
    EXPECT_EQ(compile_format("\"x\"").sections[0].kind, SectionKind::NoDigits);
    // Literals beside the text slot leave the flag set. A digit or a date token in the same
    // section clears it, as the next two lines show.
    EXPECT_TRUE(compile_format("\"a\"@").sections[0].pure_text);
    EXPECT_FALSE(compile_format("0@").sections[0].pure_text);
    EXPECT_FALSE(compile_format("yyyy@").sections[0].pure_text);

    // Exercises the five places a comma can take. The one before any digit is Text, the one
    // between integer digits is Grouping, the one just before the point is Scaling, the one
    // between two decimals is Dropped, and the one after the last digit is Scaling again. That
    // leaves two scaling commas and two decimals.
    const FormatCode commas = compile_format(",#,##0,.0,0,");
    const FormatSection& s = commas.sections[0];
    std::vector<CommaRole> roles;
    // Keeps the order of the tokens, so the list of roles can be compared position by position.
    for (const FormatToken& t : s.tokens) {
        if (t.kind == TokenKind::Thousands) roles.push_back(t.comma);
    }
    const std::vector<CommaRole> want = {CommaRole::Text, CommaRole::Grouping, CommaRole::Scaling,
                                         CommaRole::Dropped, CommaRole::Scaling};
    EXPECT_EQ(roles, want);
    EXPECT_TRUE(s.grouping);
    EXPECT_EQ(s.scaling_commas, 2u);
    EXPECT_EQ(s.decimals, 2u);
}

TEST(FormatRender, Date1904System) {
    struct Case {
        double v;
        const char* code;
        const char* text;
    };
    // Serial 0 is the first of January 1904, and serials lie 1462 days below those of the 1900
    // system: 44216 here and 45678 there both name 2025-01-21. 1904 was a leap year, so serial 59
    // is a real 29 February. The elapsed code counts hours from zero and needs no calendar: 1.5
    // days are 36 hours.
    const Case cases[] = {
        {0, "yyyy-mm-dd", "1904-01-01"},
        {0, "dddd", "Friday"},
        {1, "yyyy-mm-dd", "1904-01-02"},
        {59, "yyyy-mm-dd", "1904-02-29"},
        {60, "yyyy-mm-dd", "1904-03-01"},
        {44216.75, "yyyy-mm-dd hh:mm", "2025-01-21 18:00"},
        {44216, "ddd", "Tue"},
        {2958465, "yyyy-mm-dd", "10004-01-01"},
        {1.5, "[h]:mm", "36:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.v, c.code, true), c.text) << c.v << " " << c.code;
    // The upper bound is on the serial and is the same in both date systems. That is why 2958465
    // still renders here, as a day in the year 10004, while the next serial is refused.
    EXPECT_EQ(render(2958466, "yyyy", true), "error #NUM!");
    EXPECT_EQ(render(-1, "yyyy", true), "error #VALUE!");
}

TEST(FormatRender, ErrorsAndTextValues) {
    EXPECT_EQ(render(-1.5, "h:mm"), "error #VALUE!");
    // A date token in the section makes a negative value an error even though an elapsed token
    // stands beside it.
    EXPECT_EQ(render(-1.5, "yyyy [h]"), "error #VALUE!");
    EXPECT_EQ(render(2958466, "yyyy-mm-dd"), "error #NUM!");
    // An elapsed field has an upper bound as well: a count of hours this large is reported as an
    // error instead of being written out.
    EXPECT_EQ(render(1e300, "[h]"), "error #NUM!");
    // NaN and infinity are refused for number layouts too, here a scientific and a fraction code,
    // so no digits are produced for them.
    EXPECT_EQ(render(std::nan(""), "0.00E+00"), "error #NUM!");
    EXPECT_EQ(render(-HUGE_VAL, "# ?/?"), "error #NUM!");
    // Empty renders as 0, truth values as their text, errors are handed back.
    const FormatCode code = compile_format("0.00;;\"zero\";\"<\"@\">\"");
    // The empty value counts as 0 and so takes the third section. The truth value below takes the
    // fourth, where its text fills the slot between the angle brackets.
    EXPECT_EQ(std::get<std::string>(render_value(Value(), code, false)), "zero");
    EXPECT_EQ(std::get<std::string>(render_value(Value(true), code, false)), "<TRUE>");
    EXPECT_EQ(std::get<ErrorKind>(render_value(Value(ErrorKind::NA), code, false)), ErrorKind::NA);
}

TEST(SerialDates, Calendar) {
    struct Case {
        double serial;
        CivilDate date;
    };
    // The 1900 system has two days that no real calendar has: serial 0 is "January 0" and serial
    // 60 is 29 February 1900. Dates from 61 on follow the true calendar. Doubles near 45678 are
    // about 7e-12 apart, so the literal 45678.999999999999 is stored as 45679 and must give the
    // following day.
    const Case cases[] = {
        {0, {1900, 1, 0}},          {1, {1900, 1, 1}},          {59, {1900, 2, 28}},
        {60, {1900, 2, 29}},        {61, {1900, 3, 1}},         {45678.75, {2025, 1, 21}},
        {2958465.999, {9999, 12, 31}}, {45678.999999999999, {2025, 1, 22}},
    };
    for (const Case& c : cases) {
        auto d = serial_to_date(c.serial, false);
        ASSERT_TRUE(d) << c.serial;
        EXPECT_EQ(*d, c.date) << c.serial;
    }
    EXPECT_FALSE(serial_to_date(-0.5, false));
    // The upper bound lies inside the last day: .999 of it is accepted in the table above, .9995
    // is not.
    EXPECT_FALSE(serial_to_date(2958465.9995, false));
    EXPECT_EQ(serial_to_date(-0.5, false).error(), ErrorKind::Num);
    EXPECT_EQ(*serial_to_date(0, true), (CivilDate{1904, 1, 1}));

    // Weekdays run from 0 for Sunday to 6 for Saturday. In the 1900 system the result follows (day
    // + 6) mod 7, so day 60 gives 66 mod 7 = 3. Because of the extra day 60, weekdays before it
    // differ by one from the real calendar.
    EXPECT_EQ(weekday_of_day(1, false), 0);   // Sunday
    EXPECT_EQ(weekday_of_day(60, false), 3);  // Wednesday
    EXPECT_EQ(weekday_of_day(0, false), 6);
    EXPECT_EQ(weekday_of_day(0, true), 5);  // 1904-01-01 was a Friday
    // A day below zero still has to land in 0 to 6. The plain C++ remainder would turn negative
    // for days far enough down.
    EXPECT_EQ(weekday_of_day(-1, false), 5);

    // This helper follows the true calendar, so it gives 28 although serial 60 stands for a 29th.
    // The serial functions have to add that day themselves.
    EXPECT_EQ(days_in_month(1900, 2), 28);
    EXPECT_EQ(days_in_month(2000, 2), 29);
    EXPECT_EQ(days_in_month(2024, 12), 31);
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // Goes there and back through a year before zero, where division that rounds toward zero would
    // pick the wrong era or year.
    EXPECT_EQ(civil_from_days(days_from_civil(-44, 3, 15)), (CivilDate{-44, 3, 15}));
}

TEST(SerialDates, MakeSerial) {
    struct Case {
        std::int64_t y, m, d;
        double serial;  // -1: #NUM!
    };
    // Months and days out of range carry over. Month 13 of 2024 is January 2025 (45658), month 0
    // of 2025 is December 2024 (45627), and 30 February 2024 is one day past the 29th, hence 1
    // March (45352). Day 0 of March 1900 is serial 60, the extra day. Bounds apply to the result,
    // so 1899-12-31 is accepted as 0.
    const Case cases[] = {
        {1900, 1, 1, 1},      {1900, 2, 28, 59},  {1900, 2, 29, 60},       {1900, 3, 0, 60},
        {1900, 3, 1, 61},     {1900, 1, 0, 0},    {2024, 2, 30, 45352},    {2024, 13, 1, 45658},
        {2024, 1, 0, 45291},  {1999, 1, 1, 36161}, {9999, 12, 31, 2958465}, {9999, 12, 32, -1},
        {1899, 12, 31, 0}, {1899, 12, 30, -1},   {2025, 0, 1, 45627}, {2025, -11, 1, 45292},   {1900, 1, -1, -1},
    };
    for (const Case& c : cases) {
        auto s = make_serial(c.y, c.m, c.d, false);
        if (c.serial < 0) {
            EXPECT_FALSE(s) << c.y << "-" << c.m << "-" << c.d;
        } else {
            ASSERT_TRUE(s) << c.y << "-" << c.m << "-" << c.d;
            EXPECT_EQ(*s, c.serial) << c.y << "-" << c.m << "-" << c.d;
        }
    }
    EXPECT_EQ(*make_serial(1904, 1, 1, true), 0);
    EXPECT_EQ(*make_serial(2025, 1, 21, true), 44216);
    EXPECT_FALSE(make_serial(1903, 12, 31, true));
    // A year of 2^50 has to come back as an error, not as a serial that wrapped round into the
    // valid range.
    EXPECT_FALSE(make_serial(std::int64_t(1) << 50, 1, 1, false));
    // The first of March comes after the extra day: 31 days of January and 29 of February put it
    // at 61.
    EXPECT_EQ(month_start_serial(1900, 3, false), 61);
    EXPECT_EQ(month_start_serial(1900, 2, false), 32);
}

// Absurd codes compile and render within bounds.
TEST(FormatAbsurd, HugeFieldsStayBounded) {
    const std::string decimals = "0." + std::string(100000, '0');
    const FormatCode dec = compile_format(decimals);
    // The two bytes taken off are the leading "0.", so every other byte that survives the cut is a
    // decimal place.
    EXPECT_EQ(dec.sections[0].decimals, kMaxFormatCodeBytes - 2);  // the code is cut at 65,535 bytes
    const std::string shown = std::get<std::string>(render_number(1.5, dec, false));
    EXPECT_EQ(shown.size(), kMaxFormatCodeBytes);
    EXPECT_EQ(shown.substr(0, 4), "1.50");

    const std::string zeros(200000, '0');
    // Each 0 that survives the cut is a digit position, so 12 is padded on the left with zeros to
    // the full width of the field.
    EXPECT_EQ(std::get<std::string>(render_number(12, compile_format(zeros), false)).size(), kMaxFormatCodeBytes);

    const std::string elapsed = "[" + std::string(70000, 'h') + "]";  // unclosed after the cut: still one run of h
    const std::string hours = std::get<std::string>(render_number(1.5, compile_format(elapsed), false));
    // One byte less than the limit, because the opening bracket takes one and prints nothing. 1.5
    // days are 36 hours, padded with zeros to the length of the run.
    EXPECT_EQ(hours.size(), kMaxFormatCodeBytes - 1);
    EXPECT_EQ(hours.substr(hours.size() - 2), "36");

    const std::string subseconds = "ss." + std::string(70000, '0');
    const std::string secs = std::get<std::string>(render_number(0.5, compile_format(subseconds), false));
    EXPECT_EQ(secs.size(), kMaxFormatCodeBytes);  // "00." and the zeros kept by the cut
    EXPECT_EQ(secs.substr(0, 6), "00.000");

    // A megabyte of sections and tokens.
    std::string megabyte;
    while (megabyte.size() < (1u << 20)) megabyte += "0.0;\"x\"@[Red]";
    const FormatCode many = compile_format(megabyte);
    // The text repeats two parts, yet the limit of four sections holds however many semicolons
    // follow.
    EXPECT_EQ(many.sections.size(), 4u);
    // A negative number takes the second section, "x"@[Red]0.0. The section shows the magnitude
    // without a minus, the text slot adds nothing for a number, and 2.25 to one place rounds up to
    // 2.3.
    EXPECT_EQ(std::get<std::string>(render_number(-2.25, many, false)), "x2.3");

    // Percent signs beyond the double range, a fixed denominator of hundreds of digits.
    EXPECT_FALSE(std::get<std::string>(render_number(5, compile_format("0" + std::string(400, '%')), false)).empty());
    const std::string fixed = "?/" + std::string(400, '9');
    // 400 digits of denominator exceed the range of a double, yet the output keeps them. The 308
    // digits before the slash are as many as half the largest double has (about 8.99e307).
    EXPECT_EQ(std::get<std::string>(render_number(0.5, compile_format(fixed), false)).size(), 308u + 1 + 400);
}

TEST(FormatAbsurd, TextSlotsAreCapped) {
    const FormatCode code = compile_format(std::string(60000, '@'));
    const std::string text(1000, 'x');
    const std::string out = render_text(text, code);
    // The limit may be passed by at most one copy of the text, so a slot once begun is written in
    // full. Without a limit this code would give 60 million bytes.
    EXPECT_LE(out.size(), kMaxRenderBytes + text.size());
    EXPECT_GE(out.size(), kMaxRenderBytes);
}

// In the first check # prints nothing for a whole part of zero, the literal blank follows, and the
// numerator is padded on the left and the denominator on the right, each to 30 characters. The
// last two checks only ask for some output, not for particular digits.
TEST(FormatAbsurd, WideFractionsAndMantissas) {
    // Denominator fields far beyond what is searched, and mantissas wider than doubles reach.
    EXPECT_EQ(render(0.5, "# " + std::string(30, '?') + "/" + std::string(30, '?')),
              " " + std::string(29, ' ') + "1/2" + std::string(29, ' '));
    const std::string pi = render(3.14159265358979, "?/" + std::string(40, '?'));
    EXPECT_NE(pi.find('/'), std::string::npos);
    EXPECT_FALSE(render(1.2345e-5, std::string(500, '0') + ".0E+0").empty());
    EXPECT_FALSE(render(5e-324, std::string(400, '#') + "0.00E+00").empty());
}

// The fast paths of the 15-digit expansion and of reading digits back must give
// exactly what the C library's correctly rounded conversions give.
TEST(DecimalExpansion, MatchesCorrectlyRoundedConversions) {
    // A fixed seed makes a failure repeatable. The engine's sequence is the same everywhere, but
    // the distributions may give other values with another standard library.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    std::uniform_int_distribution<int> exp10(-12, 40);
    std::uniform_int_distribution<int> decimals(-5, 20);
    std::vector<double> values = {0.1, 0.2 + 0.1, 1.005, 2.0 / 3, 123456789012345.67, 1234567890123455.0,
                                  999999999999999.9, 9.999999999999999e14, 1e-8, 9.99999999999999e35, 5e-324,
                                  1.7976931348623157e308, 0.5, 45678.123456, 1e22, 1e23,
                                  // exact ties at the fifteenth digit go to the even digit
                                  123456789012345.5, 123456789012344.5, 999999999999999.5, 0.0001220703125};
    // Mixes four kinds of input by index: decimals of up to four places, raw bit patterns,
    // multiples of 2^-20 and plain random values. The remainders tested do not overlap, so no
    // value is altered twice.
    for (int i = 0; i < 200000; ++i) {
        double v = mant(rng) * std::pow(10.0, exp10(rng));
        if (i % 4 == 0) v = std::round(v * 1e4) / 1e4;  // typed-looking decimals
        if (i % 16 == 2) v = std::ldexp(std::round(std::ldexp(v, 20)), -20);  // short binary fractions
        // Random bits reach subnormals, huge values and negative ones, which the scaled values
        // above do not. NaN, infinity and zero are left out because they have no leading digit to
        // compare.
        if (i % 4 == 1) {
            std::uint64_t bits = rng();
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v) || v == 0) continue;
        }
        values.push_back(v);
    }
    int checked = 0;
    for (double v : values) {
        char want[40];
        // "%.14e" writes fifteen significant digits: characters 0 to 15 are the digits with their
        // point, 16 is the e, and the signed exponent starts at 17. The offsets below rely on
        // this, and fabs keeps a minus sign from shifting them.
        std::snprintf(want, sizeof want, "%.14e", std::fabs(v));
        const Digits15 g = digits_15(v);
        const std::string got = std::string(1, g.d[0]) + "." + std::string(g.d.data() + 1, 14);
        ASSERT_EQ(got, std::string(want, 16)) << want;
        ASSERT_EQ(g.e, std::atoi(want + 17)) << want;
        // The rounded value must be the double nearest to the fifteen-digit text, with the sign
        // put back since the text was made from the magnitude.
        ASSERT_EQ(round_15(v), std::copysign(std::strtod(want, nullptr), v)) << want;
        // round_decimal against the decimal-text reading of its definition.
        const int d = decimals(rng);
        const double r = round_decimal(v, d, RoundMode::Nearest);
        // The number of leading digits that survive rounding to d places. For 1234.5 the exponent
        // is 3, so one place keeps 1 + 3 + 1 = 5 digits, and -2 places keep 2, giving 12e2 = 1200.
        const long k = static_cast<long>(d) + g.e + 1;
        double ref;
        if (k >= 15) {
            ref = std::copysign(std::strtod(want, nullptr), v);
        } else if (k < 0) {
            // The value is below a tenth of the last place kept, so it cannot round up to it. A
            // negative zero from round_decimal also passes, as it compares equal to 0.
            ref = 0;
        } else {
            std::string n(g.d.data(), static_cast<std::size_t>(k));
            // With k equal to 0 no digit is kept, but the first one still decides between 0 and
            // one unit: 0.7 to 0 places becomes 1.
            if (n.empty()) n = "0";
            // The decision looks at the fifteen decimal digits, not at the binary value. 1.005 is
            // stored slightly low, yet its digits are 1.00500000000000, so two places keep "100",
            // see a 5 and give 1.01.
            if (g.d[static_cast<std::size_t>(k)] >= '5') {
                long j = static_cast<long>(n.size()) - 1;
                while (j >= 0 && n[static_cast<std::size_t>(j)] == '9') n[static_cast<std::size_t>(j--)] = '0';
                // If the carry ran through every digit, they are now zeros and need a new leading
                // 1: 9.99 to one place goes from "99" to "100", which is 10.0.
                if (j < 0) n.insert(n.begin(), '1');
                else ++n[static_cast<std::size_t>(j)];
            }
            // Scaling through the exponent text lets strtod round once. A multiplication or
            // division by a power of ten could add an error of its own.
            n += "e" + std::to_string(-d);
            ref = std::copysign(std::strtod(n.c_str(), nullptr), v);
        }
        ASSERT_EQ(r, ref) << want << " to " << d << " places";
        ++checked;
    }
    // Makes sure the skipped bit patterns did not thin out the run unnoticed.
    EXPECT_GT(checked, 150000);
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// The fraction search against a plain transcription of the rule, for every width
// searched (one to five placeholders), over random values and near-ties: values a
// few units of rounding from small fractions and from the midpoints of two, values
// about 1e-12 from a fraction (the replacement margin), values near the 1e-12 stop,
// tiny values, and improper values on both sides of 2^20.
TEST(FormatFractions, SearchMatchesThePlainSearch) {
    auto pad_left = [](std::string s, std::size_t w) { return s.size() < w ? std::string(w - s.size(), ' ') + s : s; };
    auto pad_right = [](std::string s, std::size_t w) { return s.size() < w ? s + std::string(w - s.size(), ' ') : s; };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> small_q(1, 150);
    std::vector<double> values = {0.5,  1.0 / 3, 2.0 / 3, 0.1, 0.999, 3.14159265358979, 0.333, 1e-13, 12345.678,
                                  1e-12, 2e-12, 5e-13,   0.25, 0.375, 5.0 / 12, 1048575.75, 1048576.25, 2097151.2};
    // Moves x by single representable steps, toward zero for a positive count and upward for a
    // negative one. The target 10.0 only means upward because the values passed in lie below it.
    auto near = [&](double x, int ulps) {
        for (int k = 0; k < ulps; ++k) x = std::nextafter(x, 0.0);
        for (int k = 0; k < -ulps; ++k) x = std::nextafter(x, 10.0);
        return x;
    };
    for (int i = 0; i < 1500; ++i) {
        values.push_back(5 * unit(rng));
        values.push_back(std::pow(10.0, -13 * unit(rng)));  // 1e-13 to 1
        const int q1 = small_q(rng), q2 = small_q(rng);
        // Gives fractions from 0 up to, but not including, 2 with small denominators, so improper
        // ones occur as well.
        const double f1 = std::floor(unit(rng) * 2 * q1) / q1, f2 = std::floor(unit(rng) * 2 * q2) / q2;
        const int ulps = static_cast<int>(rng() % 7) - 3;
        values.push_back(near(f1, ulps));
        values.push_back(near((f1 + f2) / 2, ulps));
        values.push_back(f1 + (1e-12 + 1e-16 * ulps));
        // f1 can be 0 or very small, and fabs keeps the value from turning negative, since the
        // reference search assumes values of at least zero.
        values.push_back(std::fabs(f1 - (1e-12 + 1e-16 * ulps)));
        values.push_back(1048576.0 * (0.5 + 1.5 * unit(rng)));
    }
    for (int places = 1; places <= 5; ++places) {
        const std::string code = std::string(static_cast<std::size_t>(places), '?') + "/" +
                                 std::string(static_cast<std::size_t>(places), '?');
        const FormatCode compiled = compile_format(code);
        const int max_q = places == 1 ? 9 : places == 2 ? 99 : places == 3 ? 999 : places == 4 ? 9999 : 99999;
        // The plain search may try up to 99,999 denominators per value, so the wider patterns run
        // on a shorter prefix of the list.
        const std::size_t count = places <= 3 ? values.size() : places == 4 ? 3000 : 600;
        for (std::size_t n = 0; n < count && n < values.size(); ++n) {
            const double f = values[n];
            // The search starts from 0/1, whose error is f itself. For 1e-13 that is already under
            // the stop, so no denominator is tried.
            double best_e = f, best_p = 0, best_q = 1;
            for (int c = 1; c <= max_q && !(best_e < 1e-12); ++c) {
                const double q = c;
                const double p = std::round(f * q);
                const double e = std::fabs(f - p / q);
                // A later denominator has to be better by more than 1e-12, so rounding noise
                // cannot replace a smaller one. For 0.5, 1/1 is no better than 0/1, then 1/2 has
                // error 0 and ends the loop.
                if (e < best_e - 1e-12) {
                    best_e = e;
                    best_p = p;
                    best_q = q;
                }
            }
            // Stays empty when 0/1 wins, since a zero fraction prints nothing in these patterns.
            // Otherwise numerator and denominator are padded to the pattern's width, and a
            // numerator wider than that is kept whole.
            std::string want;
            if (best_p != 0) {
                const auto width = static_cast<std::size_t>(places);
                want = pad_left(std::to_string(static_cast<long long>(best_p)), width) + "/" +
                       pad_right(std::to_string(static_cast<long long>(best_q)), width);
            }
            // Seventeen significant digits identify the double exactly, so a failing value can be
            // copied back into the list.
            ASSERT_EQ(std::get<std::string>(render_number(f, compiled, false)), want)
                << std::setprecision(17) << f << " with " << code;
        }
    }
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// Short decimals take a quicker road through General; they must read exactly as
// the decimal they are: N x 10^-k written out, trailing zeros dropped.
TEST(GeneralShortDecimals, ReadAsTheirDecimal) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const int k = static_cast<int>(rng() % 5);
        // The bounds keep the text within eleven characters, the point included: up to eleven
        // digits for whole numbers and ten otherwise. Adding 1 excludes zero, for which a negated
        // text would read "-0".
        const std::uint64_t digits = 1 + rng() % (k == 0 ? 99999999999ull : 9999999999ull);
        std::string text = std::to_string(digits);
        // Whole numbers skip this block, because stripping their trailing zeros would change the
        // value.
        if (k > 0) {
            // Pads so that one digit is left before the point: 5 with three places becomes "0005"
            // and then "0.005".
            if (text.size() <= static_cast<std::size_t>(k)) text.insert(0, static_cast<std::size_t>(k) + 1 - text.size(), '0');
            text.insert(text.size() - static_cast<std::size_t>(k), ".");
            while (text.back() == '0') text.pop_back();
            // Happens when the decimals were all zeros: 1200 with two places goes from "12.00" to
            // "12." to "12".
            if (text.back() == '.') text.pop_back();
        }
        if (text.size() > 11) continue;
        const double x = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(render_general(x), text) << text;
        // The minus comes on top of the eleven characters; it must not cost the number a digit.
        ASSERT_EQ(render_general(-x), "-" + text) << text;
    }
}

}  // namespace
}  // namespace kelvo
