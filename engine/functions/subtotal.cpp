// SUBTOTAL and AGGREGATE: the reducers of the statistics family over references, leaving out hidden rows, nested subtotals and errors on request.
//
// Both collect their own sample: a reference is walked row by row so that each row's
// visibility is asked once, and each cell can be left out when it holds a subtotal of
// its own (so totals of totals are not counted twice). Arrays and typed values are
// taken as they are. The aggregation itself is one of the shared reducers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/functions/stats.h"

namespace kelvo {

namespace {

struct SubtotalOptions {
    bool skip_nested = false;  // leave out cells whose formula holds SUBTOTAL or AGGREGATE
    bool skip_errors = false;  // leave out error values instead of failing
    bool skip_hidden = false;  // leave out every hidden row; otherwise only filtered ones
};

// The numbers met, in order, and how many values that are not empty were met
// (numbers, texts and truth values).
struct SubtotalSample {
    std::vector<double> numbers;
    double value_count = 0;
};

using SubtotalCollected = std::variant<SubtotalSample, ErrorKind>;

// Adds one value; gives the error that fails the call.
std::optional<ErrorKind> add_value(const Value& v, const SubtotalOptions& o, SubtotalSample& out) {
    switch (v.kind()) {
        case ValueKind::Empty: return std::nullopt;
        case ValueKind::Number:
            out.numbers.push_back(v.number());
            out.value_count += 1;
            return std::nullopt;
        // A text is counted but never read as a number, not even when typed as an argument.
        case ValueKind::Text:
        case ValueKind::Bool: out.value_count += 1; return std::nullopt;
        case ValueKind::Error:
            if (o.skip_errors) return std::nullopt;
            return v.error();
    }
    return std::nullopt;
}

// The cells of a reference, clipped to the used area like any range, row by row,
// leaving out the rows the options hide and, on request, nested subtotals.
std::optional<ErrorKind> add_reference(const EvalFrame& f, const Area& whole, const SubtotalOptions& o,
                                       SubtotalSample& out) {
    EvalContext& ctx = *f.context;
    const Area a = clip_to_used(f, whole);
    for (std::uint32_t row = a.first_row; row <= a.last_row; ++row) {
        const RowState state = ctx.row_state(a.sheet, row);
        if (o.skip_hidden ? state != RowState::Visible : state == RowState::Filtered) continue;
        for (std::uint32_t col = a.first_col; col <= a.last_col; ++col) {
            if (o.skip_nested && ctx.has_subtotal_formula(a.sheet, row, col)) continue;
            if (auto e = add_value(ctx.read_cell(a.sheet, row, col), o, out)) return e;
        }
    }
    return std::nullopt;
}

SubtotalCollected collect_subtotal(const EvalFrame& f, Args args, const SubtotalOptions& o) {
    SubtotalSample out;
    for (const Expr* node : args) {
        const EvalResult r = evaluate(f, *node);
        std::optional<ErrorKind> e;
        switch (r.kind()) {
            case EvalResult::Kind::Scalar: e = add_value(r.scalar(), o, out); break;
            case EvalResult::Kind::Array:
                for (const Value& v : r.grid().cells) {
                    if ((e = add_value(v, o, out))) break;
                }
                break;
            case EvalResult::Kind::Reference: e = add_reference(f, r.area(), o, out); break;
        }
        if (e) return *e;
    }
    return out;
}

// The aggregations that SUBTOTAL and AGGREGATE share, codes 1 to 11.
EvalResult apply_subtotal_code(double code, const SubtotalSample& s) {
    const std::span<const double> x = s.numbers;
    if (code == 1) return mean(x);
    if (code == 2) return static_cast<double>(x.size());
    if (code == 3) return s.value_count;
    if (code == 4) return maximum(x);
    if (code == 5) return minimum(x);
    if (code == 6) {
        double p = 1;
        for (double v : x) p *= v;
        return number_result(p);
    }
    if (code == 7) return sample_stdev(x);
    if (code == 8) return population_stdev(x);
    if (code == 9) {
        double total = 0;
        for (double v : x) total += v;
        return number_result(total);
    }
    if (code == 10) return sample_var(x);
    if (code == 11) return population_var(x);
    return ErrorKind::Value;
}

// A call over references shares its result with every formula of the recalculation
// that makes the same call: the function, the numbers read from its leading arguments
// and the rectangles of its data arguments decide the result (row states and formula
// texts do not change while a recalculation runs), and the formula's own cell does
// not. So a column of =B2/SUBTOTAL(9,B:B) reads column B once. Data arguments other
// than plain references (arrays, values, names) are computed each time.
template <typename Compute>
EvalResult shared_call(const EvalFrame& f, std::string_view name, std::initializer_list<double> numbers, Args data,
                       Compute compute) {
    if (data.empty()) return compute();
    for (const Expr* node : data) {
        if (node->kind != Expr::Kind::Ref) return compute();
    }
    std::string key(name);
    key.append(" call");
    key.push_back('\0');
    for (double x : numbers) key.append(reinterpret_cast<const char*>(&x), sizeof x);
    for (const Expr* node : data) {
        const EvalResult r = evaluate(f, *node);
        if (!r.is_reference()) return compute();
        const Area& a = r.area();
        key.append(reinterpret_cast<const char*>(&a), sizeof a);
    }
    EvalResult local;
    return shared_result(*f.context, std::move(key), local, compute);
}

// SUBTOTAL(function_num, ref1, ...): codes 1 to 11 count hidden rows that are not
// filtered, 101 to 111 leave out every hidden row. Nested subtotals are always left
// out and an error always fails the call.
EvalResult fn_subtotal(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    KELVO_NUM(num, arg_number(f, *args[0]));
    const double c = std::trunc(num);
    SubtotalOptions o;
    o.skip_nested = true;
    o.skip_hidden = c > 100;
    return shared_call(f, "SUBTOTAL", {c}, args.subspan(1), [&]() -> EvalResult {
        SubtotalCollected got = collect_subtotal(f, args.subspan(1), o);
        if (auto* e = std::get_if<ErrorKind>(&got)) return *e;
        return apply_subtotal_code(c > 100 ? c - 100 : c, std::get<SubtotalSample>(got));
    });
}

// AGGREGATE(function_num, options, ref1, ...) or, for the order statistics 14 to 19,
// AGGREGATE(function_num, options, array, k). The options number picks which of
// nested subtotals, errors and hidden rows are left out.
EvalResult fn_aggregate(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    KELVO_NUM(num, arg_number(f, *args[0]));
    KELVO_NUM(opt, optional_number(f, args, 1, 0));
    const double fn = std::trunc(num);
    const double o = std::trunc(opt);
    SubtotalOptions flags;
    flags.skip_nested = o >= 0 && o <= 3;
    flags.skip_errors = o == 2 || o == 3 || o == 6 || o == 7;
    flags.skip_hidden = o == 1 || o == 3 || o == 5 || o == 7;
    if (args.size() < 2) return ErrorKind::Value;

    if (fn >= 14 && fn <= 19) {
        SubtotalCollected got = collect_subtotal(f, args.size() > 2 ? args.subspan(2, 1) : Args{}, flags);
        if (auto* e = std::get_if<ErrorKind>(&got)) return *e;
        if (args.size() < 4) return ErrorKind::Value;
        KELVO_NUM(k, arg_number(f, *args[3]));
        const std::span<const double> x = std::get<SubtotalSample>(got).numbers;
        if (fn == 14) return kth_largest(x, k);
        if (fn == 15) return kth_smallest(x, k);
        if (fn == 16) return percentile_inc(x, k);
        if (fn == 17) return quartile_inc(x, k);
        if (fn == 18) return percentile_exc(x, k);
        return quartile_exc(x, k);
    }

    return shared_call(f, "AGGREGATE", {fn, o}, args.subspan(2), [&]() -> EvalResult {
        SubtotalCollected got = collect_subtotal(f, args.subspan(2), flags);
        if (auto* e = std::get_if<ErrorKind>(&got)) return *e;
        const SubtotalSample& s = std::get<SubtotalSample>(got);
        if (fn == 12) return median(s.numbers);
        if (fn == 13) return mode(s.numbers);
        return apply_subtotal_code(fn, s);
    });
}

constexpr FunctionDef kSubtotal[] = {
    {"SUBTOTAL", fn_subtotal},
    {"AGGREGATE", fn_aggregate},
};

}  // namespace

std::span<const FunctionDef> subtotal_functions() { return kSubtotal; }

}  // namespace kelvo
