/*
 * Turns a function name into a call and its result, and holds the argument handling that the
 * function families share. call_function looks the name up in a registry joined from the families'
 * tables, runs the implementation on argument nodes that are not yet evaluated, and replaces a
 * non-finite number with an error. Implementations evaluate their arguments themselves, through
 * readers for a single value or through collectors that walk the whole argument list. The name
 * predicates answer from constant tables of their own and do not consult the registry, so the two
 * have to be kept in step by hand. Both lookup structures are built on first use and only read
 * afterwards.
 */
#include "engine/functions/registry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/unicode.h"

namespace kelvo {

namespace {

// The count is part of the type: a name too many fails to compile, while a count set too high
// leaves empty names at the end. Lookups compare exactly and fold no case, so callers must pass
// names in the capitals used here.
constexpr std::array<std::string_view, 188> kFunctionNames = {
    // math, aggregation
    "SUM", "PRODUCT", "AVERAGE", "AVERAGEA", "MIN", "MAX", "MINA", "MAXA", "COUNT", "COUNTA", "COUNTBLANK", "ABS",
    "INT", "ROUND", "ROUNDUP", "ROUNDDOWN", "TRUNC", "MOD", "POWER", "SQRT", "EXP", "LN", "LOG", "LOG10", "PI", "SIGN",
    "CEILING", "FLOOR", "SUMPRODUCT", "SUMSQ", "MEDIAN", "FACT", "RADIANS", "DEGREES", "SIN", "COS", "TAN", "ASIN",
    "ACOS", "ATAN", "ATAN2", "EVEN", "ODD", "QUOTIENT", "MROUND", "LARGE", "SMALL",
    // logical and information
    "IF", "IFERROR", "IFNA", "AND", "OR", "NOT", "XOR", "TRUE", "FALSE", "IFS", "SWITCH", "ISBLANK", "ISNUMBER",
    "ISTEXT", "ISNONTEXT", "ISERROR", "ISERR", "ISNA", "ISLOGICAL", "NA", "ISEVEN", "ISODD", "ISREF", "ERROR.TYPE",
    // text
    "CONCATENATE", "CONCAT", "TEXTJOIN", "LEN", "LEFT", "RIGHT", "MID", "UPPER", "LOWER", "PROPER", "TRIM", "VALUE",
    "REPT", "SUBSTITUTE", "FIND", "SEARCH", "EXACT", "CHAR", "CODE", "T", "N", "CLEAN", "REPLACE",
    // lookup and reference
    "VLOOKUP", "HLOOKUP", "MATCH", "INDEX", "CHOOSE", "ROW", "COLUMN", "ROWS", "COLUMNS", "OFFSET", "LOOKUP",
    "INDIRECT",
    // criteria
    "SUMIF", "COUNTIF", "AVERAGEIF", "SUMIFS", "COUNTIFS", "AVERAGEIFS", "MAXIFS", "MINIFS",
    // date and time
    "DATE", "YEAR", "MONTH", "DAY", "WEEKDAY", "EDATE", "EOMONTH", "DAYS", "TIME", "HOUR", "MINUTE", "SECOND",
    "WEEKNUM", "ISOWEEKNUM",
    // subtotals
    "SUBTOTAL", "AGGREGATE",
    // statistics
    "STDEV", "STDEV.S", "STDEVP", "STDEV.P", "VAR", "VAR.S", "VARP", "VAR.P", "MODE", "MODE.SNGL", "FREQUENCY",
    // matrices
    "MMULT", "TRANSPOSE", "MINVERSE", "MDETERM",
    // engineering and multiple rounding
    "FLOOR.MATH", "CEILING.MATH", "FLOOR.PRECISE", "CEILING.PRECISE", "ISO.CEILING", "HEX2DEC", "BIN2DEC", "OCT2DEC",
    "DEC2HEX", "DEC2BIN", "DEC2OCT",
    // financial
    "PMT", "PV", "FV", "NPER", "IPMT", "PPMT", "NPV", "RATE",
    // ranks and percentiles
    "RANK", "RANK.EQ", "RANK.AVG", "PERCENTILE", "PERCENTILE.INC", "PERCENTILE.EXC", "QUARTILE", "QUARTILE.INC",
    "QUARTILE.EXC", "AVEDEV", "DEVSQ",
    // hyperbolic
    "SINH", "COSH", "TANH", "ASINH", "ACOSH", "ATANH",
    // number to text
    "TEXT", "FIXED", "DOLLAR",
    // clock
    "NOW", "TODAY",
    // random
    "RAND", "RANDBETWEEN"};

// Names here count as range functions as a whole, whatever the argument position. Functions that
// take a range only at certain positions are left to is_range_argument, and none of them is in
// this table.
constexpr std::array<std::string_view, 52> kRangeFunctions = {
    "SUM",     "PRODUCT",  "SUMSQ",   "AVERAGE",    "AVERAGEA",       "MIN",            "MAX",        "MINA",
    "MAXA",    "MEDIAN",   "LARGE",   "SMALL",      "COUNT",          "COUNTA",         "COUNTBLANK", "SUMPRODUCT",
    "AND",     "OR",       "XOR",     "CONCAT",     "TEXTJOIN",       "SUBTOTAL",       "AGGREGATE",  "STDEV",
    "STDEV.S", "STDEVP",   "STDEV.P", "VAR",        "VAR.S",          "VARP",           "VAR.P",      "MODE",
    "MODE.SNGL", "FREQUENCY", "MMULT", "TRANSPOSE", "MINVERSE",       "MDETERM",        "ROWS",       "COLUMNS",
    "INDEX",   "OFFSET",   "NPV",     "ISREF",      "PERCENTILE",     "PERCENTILE.INC", "PERCENTILE.EXC",
    "QUARTILE", "QUARTILE.INC", "QUARTILE.EXC", "AVEDEV", "DEVSQ"};

// Being listed here does not make a name known: RANDARRAY, CELL and INFO are absent from
// kFunctionNames.
constexpr std::array<std::string_view, 9> kVolatileFunctions = {"RAND",     "RANDBETWEEN", "RANDARRAY", "NOW", "TODAY",
                                                                "INDIRECT", "CELL",        "INFO",      "OFFSET"};

// Name -> implementation, joined once from the families' tables.
class Registry {
public:
    Registry() {
        for (auto family : {math_functions(), date_functions(), stats_functions(), criteria_functions(),
                            logical_functions(), text_functions(), lookup_functions(), financial_functions(),
                            engineering_functions(), subtotal_functions()}) {
            // emplace leaves an existing entry alone, so if two families define the same name, the
            // one earlier in the list above wins. The keys are views of the names in the families'
            // tables, which therefore must live as long as the registry.
            for (const FunctionDef& def : family) impls_.emplace(def.name, def);
        }
    }
    // The pointer leads into the map. It stays valid because nothing is added after the
    // constructor.
    const FunctionDef* find(std::string_view name) const {
        auto it = impls_.find(name);
        return it == impls_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::string_view, FunctionDef> impls_;
};

const Registry& registry() {
    // Building on first call avoids depending on the initialisation order of other source files,
    // and C++ guarantees that concurrent first calls build it once.
    static const Registry r;
    return r;
}

// Lookups of the small name tables go through hash sets built once.
struct NameSets {
    // The sets hold views of the constant arrays above and copy no text.
    std::unordered_set<std::string_view> known{kFunctionNames.begin(), kFunctionNames.end()};
    std::unordered_set<std::string_view> range{kRangeFunctions.begin(), kRangeFunctions.end()};
    // The underscore is there because volatile is a keyword.
    std::unordered_set<std::string_view> volatile_{kVolatileFunctions.begin(), kVolatileFunctions.end()};
};

const NameSets& name_sets() {
    static const NameSets s;
    return s;
}

}  // namespace

std::span<const std::string_view> function_names() { return kFunctionNames; }
bool is_known_function(std::string_view name) { return name_sets().known.count(name) != 0; }
bool is_range_function(std::string_view name) { return name_sets().range.count(name) != 0; }
bool is_volatile_function(std::string_view name) { return name_sets().volatile_.count(name) != 0; }

// Tells whether the argument at a zero-based position is one where the function takes a range. It
// covers functions that mix ranges with single values, and names not listed give false.
bool is_range_argument(std::string_view name, std::size_t position) {
    if (name == "VLOOKUP" || name == "HLOOKUP" || name == "MATCH") return position == 1;
    // Both the searched vector and the optional result vector are ranges.
    if (name == "LOOKUP") return position >= 1;
    if (name == "COUNTIF") return position == 0;
    // Position 1 is the criterion; the ranges on either side of it are the one tested and the one
    // summed or averaged.
    if (name == "SUMIF" || name == "AVERAGEIF") return position == 0 || position == 2;
    // Arguments come in pairs of range and criterion, so the ranges sit at 0, 2, 4 and so on.
    if (name == "COUNTIFS") return position % 2 == 0;
    if (name == "SUMIFS" || name == "AVERAGEIFS" || name == "MAXIFS" || name == "MINIFS") {
        // The range to aggregate comes first and pushes the pairs along by one, so the criteria
        // ranges sit at 1, 3, 5 and so on.
        return position == 0 || position % 2 == 1;
    }
    if (name == "RANK" || name == "RANK.EQ" || name == "RANK.AVG") return position == 1;
    return false;
}

// Looks only in the joined tables, so a name that passes is_known_function still gives null if no
// family defines it.
FunctionImpl find_function(std::string_view name) {
    const FunctionDef* def = registry().find(name);
    return def == nullptr ? nullptr : def->impl;
}

// Null has two meanings here: the name is not registered, or its entry has no batch form.
BatchImpl find_batch(std::string_view name) {
    const FunctionDef* def = registry().find(name);
    return def == nullptr ? nullptr : def->batch;
}

// The argument nodes are passed on as they are, which lets an implementation decide what to
// evaluate and how. A name without an implementation gives #NAME?.
EvalResult call_function(const EvalFrame& frame, std::string_view name, Args args) {
    FunctionImpl impl = find_function(name);
    if (impl == nullptr) return ErrorKind::Name;
    EvalResult r = impl(frame, args);
    // Catches implementations that return a raw double without going through number_result. It
    // looks at scalar results only; grids and references are passed on unchanged.
    if (r.is_scalar() && r.scalar().is_number() && !std::isfinite(r.scalar().number())) return ErrorKind::Num;
    return r;
}

EvalResult number_result(double x) {
    if (!std::isfinite(x)) return ErrorKind::Num;
    return x;
}

// ---- argument readers --------------------------------------------------------

Value arg_scalar(const EvalFrame& frame, const Expr& node) {
    // A literal number or truth value (a column index, a match type) is read as
    // evaluate would give it, without an intermediate result.
    if (node.kind == Expr::Kind::Num && std::isfinite(node.number)) return node.number;
    if (node.kind == Expr::Kind::Bool) return node.boolean;
    // Everything else, a non-finite literal included, is evaluated in full and then reduced to one
    // value.
    return to_scalar(frame, evaluate(frame, node));
}

NumberResult arg_number(const EvalFrame& frame, const Expr& node) {
    const Value v = arg_scalar(frame, node);
    const NumberOrError n = to_number(v);
    if (const double* d = std::get_if<double>(&n)) return *d;
    return std::get<ErrorKind>(n);
}

TextResult arg_text(const EvalFrame& frame, const Expr& node) {
    TextOrError t = to_text(arg_scalar(frame, node));
    // t is left non-const so that its string can be moved out instead of copied.
    if (auto* s = std::get_if<std::string>(&t)) return std::move(*s);
    return std::get<ErrorKind>(t);
}

namespace {

// A text read as a truth value: TRUE or FALSE in any ASCII case.
std::optional<bool> text_bool(std::string_view t) {
    if (equal_ascii_ci(t, "TRUE")) return true;
    if (equal_ascii_ci(t, "FALSE")) return false;
    return std::nullopt;
}
}  // namespace

// Text counts only when it spells TRUE or FALSE, so the number 1 is true but the text "1" is
// #VALUE!. An empty value is false.
BoolResult arg_bool(const EvalFrame& frame, const Expr& node) {
    const Value v = arg_scalar(frame, node);
    switch (v.kind()) {
        case ValueKind::Empty: return false;
        case ValueKind::Number: return v.number() != 0;
        case ValueKind::Text:
            if (auto b = text_bool(v.text())) return *b;
            return ErrorKind::Value;
        case ValueKind::Bool: return v.boolean();
        case ValueKind::Error: return v.error();
    }
    return false;
}

bool is_missing(Args args, std::size_t position) {
    // The size test has to come first, as it guards the indexing. An argument counts as missing
    // either because the list is too short or because its node is of kind Missing.
    return position >= args.size() || args[position]->kind == Expr::Kind::Missing;
}

std::variant<Area, ErrorKind> reference_argument(const EvalFrame& f, const Expr& node) {
    // The result is not passed through to_scalar, since that would reduce the reference to a value
    // and lose its area.
    const EvalResult r = evaluate(f, node);
    if (r.is_reference()) return r.area();
    if (r.is_scalar() && r.scalar().is_error()) return r.scalar().error();
    return ErrorKind::Value;
}

NumberResult required_number(const EvalFrame& frame, Args args, std::size_t position) {
    // Only a list that is too short fails here. A node of kind Missing is still read by
    // arg_number, whereas optional_number replaces it with the fallback.
    if (position >= args.size()) return ErrorKind::Value;
    return arg_number(frame, *args[position]);
}

NumberResult optional_number(const EvalFrame& frame, Args args, std::size_t position, double fallback) {
    if (is_missing(args, position)) return fallback;
    return arg_number(frame, *args[position]);
}

// ---- collectors ----------------------------------------------------------------

namespace {

// The modes differ only for text and truth values found in the cells of a range or array. Cells
// holding 4, "x" and TRUE give just 4 in Numbers but 4, 0 and 1 in ValuesA, so their averages are
// 4 and 5/3.
enum class Collect { Numbers, ValuesA };

// Where collected numbers go: runs of them at once (a column read in place), or one
// at a time.
struct NumberSink {
    explicit NumberSink(FunctionRef<void(std::span<const double>)> to) : many(to) {}
    // The span points at the parameter x and is valid only during this call, so a receiver that
    // wants to keep the number must copy it.
    void one(double x) const { many(std::span<const double>(&x, 1)); }
    FunctionRef<void(std::span<const double>)> many;
};

// Adds what one evaluated argument contributes; returns an error that fails the call.
std::optional<ErrorKind> collect_one(const EvalFrame& frame, const EvalResult& r, Collect mode,
                                     NumberSink out) {
    // A single value is treated more generously than a cell: truth values count and text is
    // parsed, in both modes. SUM("3",TRUE) is 4, while cells holding the same two values add
    // nothing. Text that is not a number fails the call here but never does so in a range.
    if (r.is_scalar()) {
        const Value& v = r.scalar();
        switch (v.kind()) {
            case ValueKind::Empty: return std::nullopt;
            case ValueKind::Number: out.one(v.number()); return std::nullopt;
            case ValueKind::Bool: out.one(v.boolean() ? 1 : 0); return std::nullopt;
            case ValueKind::Text:
                if (auto n = parse_number(v.text())) {
                    out.one(*n);
                    return std::nullopt;
                }
                return ErrorKind::Value;
            case ValueKind::Error: return v.error();
        }
        return std::nullopt;
    }
    // Every cell is read even after an error (reading evaluates pending cells and
    // finds circular references); the first error in reading order fails the call.
    std::optional<ErrorKind> error;
    auto add = [&](const Value& v) {
        // Once an error is recorded, later cells are passed over, so the first one is neither
        // replaced nor followed by more values from this function.
        if (error) return;
        switch (v.kind()) {
            case ValueKind::Number: out.one(v.number()); break;
            case ValueKind::Error: error = v.error(); break;
            case ValueKind::Text:
                if (mode == Collect::ValuesA) out.one(0);
                break;
            case ValueKind::Bool:
                if (mode == Collect::ValuesA) out.one(v.boolean() ? 1 : 0);
                break;
            case ValueKind::Empty: break;
        }
    };
    if (r.is_reference()) {
        // Read in place: a range of a column can hold a million cells. Numbers after
        // an error may still be given out; the error fails the call all the same.
        frame.context->read_area_numbers(clip_to_used(frame, r.area()), out.many, add);
    } else {
        for (const Value& v : r.grid().cells) add(v);
    }
    return error;
}

// Arguments are evaluated from left to right, and the first one that fails ends the walk, leaving
// later arguments unevaluated. The sink may already have received numbers by then, so callers must
// drop what they gathered when an error comes back.
std::optional<ErrorKind> collect_each(const EvalFrame& frame, Args args, Collect mode, NumberSink out) {
    for (const Expr* node : args) {
        if (auto e = collect_one(frame, evaluate(frame, *node), mode, out)) return e;
    }
    return std::nullopt;
}

NumbersResult collect(const EvalFrame& frame, Args args, Collect mode) {
    std::vector<double> out;
    // Copies each run, because the span may refer to storage that does not outlast the call.
    auto keep = [&](std::span<const double> xs) { out.insert(out.end(), xs.begin(), xs.end()); };
    if (auto e = collect_each(frame, args, mode, NumberSink(keep))) return *e;
    return out;
}

}  // namespace

NumbersResult collect_numbers(const EvalFrame& frame, Args args) { return collect(frame, args, Collect::Numbers); }
NumbersResult collect_values_a(const EvalFrame& frame, Args args) { return collect(frame, args, Collect::ValuesA); }
std::optional<ErrorKind> for_each_number(const EvalFrame& frame, Args args,
                                         FunctionRef<void(std::span<const double>)> visit) {
    return collect_each(frame, args, Collect::Numbers, NumberSink(visit));
}

// Gathers truth values in argument order. Empty values add nothing, so the result can be an empty
// vector even when arguments were given, and the caller has to decide what that means.
BoolsResult collect_bools(const EvalFrame& frame, Args args) {
    std::vector<bool> out;
    for (const Expr* node : args) {
        const EvalResult r = evaluate(frame, *node);
        if (r.is_scalar()) {
            const Value& v = r.scalar();
            switch (v.kind()) {
                case ValueKind::Empty: break;
                case ValueKind::Number: out.push_back(v.number() != 0); break;
                case ValueKind::Bool: out.push_back(v.boolean()); break;
                case ValueKind::Text:
                    // Text given directly must spell TRUE or FALSE, otherwise the call fails with
                    // #VALUE!.
                    if (auto b = text_bool(v.text())) {
                        out.push_back(*b);
                        break;
                    }
                    return ErrorKind::Value;
                case ValueKind::Error: return v.error();
            }
            continue;
        }
        // to_grid has produced all the cells before the loop starts, so returning at the first
        // error cuts no reading short.
        for (const Value& v : to_grid(frame, r).cells) {
            switch (v.kind()) {
                case ValueKind::Number: out.push_back(v.number() != 0); break;
                case ValueKind::Bool: out.push_back(v.boolean()); break;
                case ValueKind::Error: return v.error();
                // Text and empty cells in a range are ignored, even text that spells TRUE.
                default: break;
            }
        }
    }
    return out;
}

}  // namespace kelvo
