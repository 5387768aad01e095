// Number formats: compiling a format code once into sections of tokens, and
// rendering numbers, texts and truth values through the compiled form. Dates and
// times are rendered by numfmt_date.cpp over the serial calendar of base/dates.h.
//
// compile_format never fails and never reports an error: characters without a
// meaning become literal text. Absurd codes are bounded rather than refused:
//  - only the first kMaxFormatCodeBytes (65,535) bytes of a code are compiled (cut
//    back to a whole UTF-8 character), so every run count, literal, zero fill and
//    placeholder field stays within 65,535 and a section within 65,535 tokens;
//  - a text section stops adding tokens once its text passes kMaxRenderBytes (a
//    text slot already reached still adds the whole text);
//  - fraction denominators are searched up to 99,999 at most (wider fields still
//    pad to their width); sub-second digits past the ninth show as 0; percent
//    scaling that would leave the double range stops at the largest double; the
//    exponent step of a mantissa wider than 300 digits is 300.
// So rendering takes bounded time and memory for any code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/value.h"

namespace kelvo {

// The longest prefix of a code text that is compiled; the rest is ignored.
inline constexpr std::size_t kMaxFormatCodeBytes = 65535;
// Once a rendered text is this long, further tokens add nothing (a text slot
// already reached still adds its whole text).
inline constexpr std::size_t kMaxRenderBytes = 262144;
// The fill marker: this character followed by the character to repeat.
inline constexpr char kFillMarker = '\x01';

enum class TokenKind : std::uint8_t {
    Literal,
    Digit,
    DecimalPoint,
    Thousands,
    PercentSign,
    Exponent,
    Slash,
    TextSlot,
    General,
    Skip,
    Fill,
    Year,
    Month,
    Minute,
    Day,
    Hour,
    Second,
    SubSecond,
    Elapsed,
    AmPm,
};

// What a comma does in a number section (worked out once when compiling).
enum class CommaRole : std::uint8_t { Text, Grouping, Scaling, Dropped };

struct FormatToken {
    TokenKind kind = TokenKind::Literal;
    // Digit: '0', '#' or '?'. Exponent: 'E' or 'e' as written. Elapsed: 'h', 'm' or 's'.
    char letter = 0;
    // Exponent: written with a plus sign. AmPm: the two-letter form (AM/PM).
    bool flag = false;
    CommaRole comma = CommaRole::Text;  // Thousands only
    // Year, Month, Minute, Day, Hour, Second, Elapsed: the run length.
    // SubSecond: the number of zeros. AmPm: the byte length of the afternoon text.
    std::uint32_t count = 0;
    // Literal text, Fill character, AmPm morning text (the afternoon text follows
    // it), as a slice of the section's text pool.
    std::uint32_t text_begin = 0;
    std::uint32_t text_size = 0;
};

enum class CompareOp : std::uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

struct Condition {
    CompareOp op = CompareOp::Less;
    double value = 0;
    bool holds_for(double v) const;
};

// How a section renders a number (decided once when compiling).
enum class SectionKind : std::uint8_t { General, DateTime, NoDigits, Plain, Fraction, Scientific };

struct FormatSection {
    std::optional<Condition> condition;
    std::optional<std::string> colour;  // the last colour bracket, as written
    std::vector<FormatToken> tokens;
    std::string texts;  // the pool the tokens' texts point into

    // Derived when compiling.
    SectionKind kind = SectionKind::NoDigits;
    bool has_text_slot = false;
    bool pure_text = false;  // a text slot, no digit, no date or time code
    // Percent signs that scale the number: none in a section with an exponent.
    std::uint32_t percent_signs = 0;
    std::uint32_t scaling_commas = 0;
    bool grouping = false;
    std::uint32_t point = 0;     // index of the first DecimalPoint (tokens.size() when none)
    std::uint32_t exponent = 0;  // Scientific: index of the Exponent
    std::uint32_t slash = 0;     // Fraction: index of the Slash
    std::uint32_t decimals = 0;  // Plain/Scientific: digit placeholders after the point
    std::uint32_t sub_second_digits = 0;  // DateTime: the largest SubSecond count
    bool elapsed_h = false, elapsed_m = false, elapsed_s = false, has_am_pm = false;
    bool has_date_part = false;  // DateTime: a Year, Month or Day token

    std::string_view text_of(const FormatToken& t) const { return {texts.data() + t.text_begin, t.text_size}; }
    // AmPm: the afternoon text.
    std::string_view second_text_of(const FormatToken& t) const {
        return {texts.data() + t.text_begin + t.text_size, t.count};
    }
};

// A compiled number-format code: at most four sections.
struct FormatCode {
    std::vector<FormatSection> sections;
    // The code is exactly one General section: numbers render as render_general.
    bool general = false;
    // The first or the second section has a condition.
    bool conditional = false;
    // The first (at most three) sections that are not pure text sections, by index.
    std::uint8_t numeric_sections[3] = {0, 0, 0};
    std::uint8_t numeric_count = 0;
};

FormatCode compile_format(std::string_view code);

// The General rendering of a number: at most 11 characters, scientific beyond that.
std::string render_general(double x);
// The General rendering of a nonzero number that is a short decimal (x * 10^k whole
// for some k up to 4, at most eleven characters), written to out without the general
// machinery; its length, or 0 for any other number (render it with render_general).
inline constexpr std::size_t kShortGeneralChars = 12;
std::size_t general_short_decimal(double x, char* out);

// Renders a value through a compiled code in the given date system. Errors are
// not rendered here (the caller shows the error's text); a date or time that
// cannot be rendered gives an error kind (#VALUE! or #NUM!).
std::variant<std::string, ErrorKind> render_value(const Value& v, const FormatCode& code, bool date1904);

// The same for the two kinds that format codes render: a number (an empty value
// renders as 0) and a text (a truth value renders as the text TRUE or FALSE).
std::variant<std::string, ErrorKind> render_number(double v, const FormatCode& code, bool date1904);
std::string render_text(std::string_view text, const FormatCode& code);

// The same, appending to `out` (for callers that gather many texts in one buffer).
// A number that cannot render appends nothing and gives the error.
std::optional<ErrorKind> append_number(std::string& out, double v, const FormatCode& code, bool date1904);
void append_text(std::string& out, std::string_view text, const FormatCode& code);  // text must not lie in out

// Renders a date/time section (one whose kind is SectionKind::DateTime) for v.
std::variant<std::string, ErrorKind> render_datetime(double v, const FormatSection& section, bool date1904);

}  // namespace kelvo
