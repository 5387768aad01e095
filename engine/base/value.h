// The value model: the five kinds of cell value, the ten error values, and the
// conversions between numbers, texts and truth values that the whole engine shares
// (plain number text, reading typed numbers, the total order of values, and the
// decimal roundings that work on a number's 15-digit expansion).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvo {

enum class ErrorKind : std::uint8_t { Null, Div0, Value, Ref, Name, Num, NA, Spill, Calc, GettingData };
inline constexpr int kErrorKindCount = 10;

std::string_view error_text(ErrorKind e);
// Reads an error text ignoring ASCII case; any other text gives nothing.
std::optional<ErrorKind> parse_error_text(std::string_view text);

// Kind codes, which are also the CellKind the interface sees.
enum class ValueKind : std::uint8_t { Empty = 0, Number = 1, Text = 2, Bool = 3, Error = 4 };

struct Empty {
    bool operator==(const Empty&) const = default;
};

// A cell's or a formula's value. The variant's index is the kind code.
class Value {
public:
    Value() = default;
    Value(Empty) {}
    Value(double n) : v_(n) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char*) = delete;  // say Value::text("...") or Value(std::string(...))
    Value(bool b) : v_(b) {}
    Value(ErrorKind e) : v_(e) {}
    static Value text(std::string_view s) { return Value(std::string(s)); }

    ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
    bool is_empty() const { return v_.index() == 0; }
    bool is_number() const { return v_.index() == 1; }
    bool is_text() const { return v_.index() == 2; }
    bool is_bool() const { return v_.index() == 3; }
    bool is_error() const { return v_.index() == 4; }

    double number() const { return std::get<1>(v_); }
    const std::string& text() const { return std::get<2>(v_); }
    bool boolean() const { return std::get<3>(v_); }
    ErrorKind error() const { return std::get<4>(v_); }

    bool operator==(const Value&) const = default;

private:
    std::variant<Empty, double, std::string, bool, ErrorKind> v_;
};

// A text, or the error that stopped the conversion.
using TextOrError = std::variant<std::string, ErrorKind>;
// A number, or the error that stopped the conversion.
using NumberOrError = std::variant<double, ErrorKind>;

std::string number_to_text(double x);
TextOrError to_text(const Value& v);
std::optional<double> parse_number(std::string_view text);
// A plain decimal literal (optional sign, digits with at most one point, optional
// exponent) read as the nearest double; anything else gives nothing.
std::optional<double> read_decimal_literal(std::string_view text);
NumberOrError to_number(const Value& v);
int compare_values(const Value& a, const Value& b);
// compare_values of two numbers that lie within one 15-digit step of each other.
int compare_close_numbers(double p, double q);
// compare_values of two numbers. Inline, as the searches compare many.
inline int compare_numbers(double p, double q) {
    if (p == q) return 0;
    // Rounding to 15 digits keeps the order and can make two numbers equal only when
    // they lie within one 15-digit step (at most 1E-14 of the larger magnitude);
    // numbers further apart compare as they are, without rounding.
    const double ap = std::fabs(p), aq = std::fabs(q);
    if (std::fabs(p - q) > 1e-13 * (ap > aq ? ap : aq)) return p < q ? -1 : 1;
    return compare_close_numbers(p, q);
}

double round_15(double x);
enum class RoundMode : std::uint8_t { Nearest, Up, Down };
double round_decimal(double x, int digits, RoundMode mode);

// |x| (finite, non-zero) correctly rounded to 15 significant digits: the digits
// d1..d15 (d1 not zero) and the decimal exponent e, so |x| ~ d1.d2...d15 x 10^e.
struct Digits15 {
    std::array<char, 15> d;
    int e;
};
Digits15 digits_15(double x);
// The nearest double to the value d1.d2...d15 x 10^e.
double digits_to_double(const Digits15& g);

// round_decimal on a 15-digit expansion (of |x|), giving the digits of the rounded
// magnitude rather than a double: what round_decimal reads back. Lets callers that
// write the digits out skip a conversion.
struct RoundedDigits {
    Digits15 digits;    // meaningful unless zero
    bool zero = false;  // the rounded magnitude is 0
};
RoundedDigits round_decimal_digits(const Digits15& g, int digits, RoundMode mode);

}  // namespace kelvo
