// The function library: the name tables, one entry point (call_function), and the
// argument readers and collectors that every family shares. Each family lives in a
// file of its own (math.cpp, ...) and declares its functions in a table
// beside their implementations; the registry checks those tables against the full
// list of names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/formulas/eval.h"

namespace kelvo {

using FunctionImpl = EvalResult (*)(const EvalFrame& frame, Args args);

// An answer for a whole element-wise call at once, for functions that can serve
// many lookup values from one hash index of the looked-up range (MATCH with match
// type 0, COUNTIF with two arguments). `source_position` is the argument whose
// elements vary; the others are as for a single call. Gives nothing when the fast
// path does not apply; otherwise the grid has the source's shape and each element
// equals what the call for that element alone would give.
using BatchImpl = std::optional<Grid> (*)(const EvalFrame& frame, Args args, std::size_t source_position,
                                          const Grid& source);

struct FunctionDef {
    std::string_view name;
    FunctionImpl impl;
    BatchImpl batch = nullptr;
};

// Every family's table; the registry joins them.
std::span<const FunctionDef> math_functions();
std::span<const FunctionDef> date_functions();
std::span<const FunctionDef> stats_functions();
std::span<const FunctionDef> criteria_functions();
std::span<const FunctionDef> logical_functions();
std::span<const FunctionDef> text_functions();
std::span<const FunctionDef> lookup_functions();
std::span<const FunctionDef> financial_functions();
std::span<const FunctionDef> engineering_functions();
std::span<const FunctionDef> subtotal_functions();

// The 188 names the library implements, and the other name tables.
std::span<const std::string_view> function_names();
bool is_known_function(std::string_view name);
bool is_range_function(std::string_view name);
bool is_range_argument(std::string_view name, std::size_t position);
bool is_volatile_function(std::string_view name);

// Finds the implementation of a name, or nothing when no family provides it.
FunctionImpl find_function(std::string_view name);
BatchImpl find_batch(std::string_view name);
EvalResult call_function(const EvalFrame& frame, std::string_view name, Args args);

// Argument readers.
Value arg_scalar(const EvalFrame& frame, const Expr& node);
using NumberResult = std::variant<double, ErrorKind>;
using TextResult = std::variant<std::string, ErrorKind>;
using BoolResult = std::variant<bool, ErrorKind>;
NumberResult arg_number(const EvalFrame& frame, const Expr& node);
TextResult arg_text(const EvalFrame& frame, const Expr& node);
BoolResult arg_bool(const EvalFrame& frame, const Expr& node);
NumberResult optional_number(const EvalFrame& frame, Args args, std::size_t position, double fallback);
// The number at a required position: #VALUE! when the call has fewer arguments.
NumberResult required_number(const EvalFrame& frame, Args args, std::size_t position);

// In a function returning EvalResult: declares `var` as the number `expr` gives, or
// returns its error.
#define KELVO_NUM(var, expr)                                               \
    const ::kelvo::NumberResult var##_r = (expr);                          \
    if (auto* var##_e = std::get_if<::kelvo::ErrorKind>(&var##_r)) return *var##_e; \
    const double var = std::get<double>(var##_r)
bool is_missing(Args args, std::size_t position);
// An argument that must be a reference: its area, its error, or #VALUE! for anything else.
std::variant<Area, ErrorKind> reference_argument(const EvalFrame& frame, const Expr& node);

// Collectors over all arguments: the numbers (or truth values) they hold, or the
// first error that fails the call.
using NumbersResult = std::variant<std::vector<double>, ErrorKind>;
NumbersResult collect_numbers(const EvalFrame& frame, Args args);
NumbersResult collect_values_a(const EvalFrame& frame, Args args);
// Calls visit with the numbers collect_numbers would give, a run at a time, in the same order, without
// keeping them; gives the error that fails the call, if any.
std::optional<ErrorKind> for_each_number(const EvalFrame& frame, Args args,
                                         FunctionRef<void(std::span<const double>)> visit);
using BoolsResult = std::variant<std::vector<bool>, ErrorKind>;
BoolsResult collect_bools(const EvalFrame& frame, Args args);

// The longest text a function builds, in UTF-16 units: the limit spreadsheet users know
// for a cell's text. Longer results are #VALUE!.
inline constexpr std::size_t kMaxTextUnits = 32767;

// A finite number, or #NUM! for an infinity or a NaN.
EvalResult number_result(double x);

// x rounded up or down to a multiple of s (not 0), with the 15-digit cleanup on the
// quotient and the result that CEILING, FLOOR and their variants share, so that 0.3
// is a multiple of 0.1.
double round_to_multiple(double x, double s, bool up);

// b to the power e with the domain rules shared by POWER and the ^ operator.
EvalResult power_value(double b, double e);

}  // namespace kelvo
