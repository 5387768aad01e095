// Logical and information functions: the lazy conditionals, truth-value functions and the IS functions.
//
// The conditionals (IF, IFS, SWITCH, IFERROR, IFNA) evaluate only the argument they
// select and hand its result back unchanged, so a selected reference stays a
// reference (SUM(IF(c, A1:A3, B1:B3)) sums a range) and an unselected branch can
// never raise its error or read its cells.
#include <cmath>

#include "engine/functions/registry.h"

namespace kelvo {

namespace {

// The value of the argument at `position`, read with implicit intersection; Empty
// when the call has no argument there.
Value value_at(const EvalFrame& f, Args args, std::size_t position) {
    if (position >= args.size()) return Value();
    return arg_scalar(f, *args[position]);
}

// The condition at `position`; Empty (FALSE) when the call has no argument there.
BoolResult condition_at(const EvalFrame& f, Args args, std::size_t position) {
    if (position >= args.size()) return false;
    return arg_bool(f, *args[position]);
}

// ---- conditionals ----------------------------------------------------------------

EvalResult fn_if(const EvalFrame& f, Args args) {
    const BoolResult c = condition_at(f, args, 0);
    if (auto* e = std::get_if<ErrorKind>(&c)) return *e;
    if (std::get<bool>(c)) {
        if (is_missing(args, 1)) return 0.0;
        return evaluate(f, *args[1]);
    }
    if (args.size() < 3) return Value(false);
    if (args[2]->kind == Expr::Kind::Missing) return 0.0;
    return evaluate(f, *args[2]);
}

EvalResult fn_ifs(const EvalFrame& f, Args args) {
    for (std::size_t i = 0;; i += 2) {
        const std::size_t left = args.size() - i;
        if (left == 0) return ErrorKind::NA;
        if (left == 1) return ErrorKind::Value;
        const BoolResult c = arg_bool(f, *args[i]);
        if (auto* e = std::get_if<ErrorKind>(&c)) return *e;
        if (std::get<bool>(c)) return evaluate(f, *args[i + 1]);
    }
}

EvalResult fn_switch(const EvalFrame& f, Args args) {
    const Value expression = value_at(f, args, 0);
    if (expression.is_error()) return expression;
    const std::size_t n = args.size();
    std::size_t i = 1;
    for (; i + 1 < n; i += 2) {
        const Value candidate = arg_scalar(f, *args[i]);
        // An error candidate never matches: errors rank above every other value.
        if (!candidate.is_error() && compare_values(expression, candidate) == 0) return evaluate(f, *args[i + 1]);
    }
    // One argument left over after the couples is the default.
    if (i < n) return evaluate(f, *args[i]);
    return ErrorKind::NA;
}

// IFERROR and IFNA: `replaces` says which errors give way to the fallback.
template <bool (*replaces)(ErrorKind)>
EvalResult if_error(const EvalFrame& f, Args args) {
    EvalResult r = args.empty() ? EvalResult(Value()) : evaluate(f, *args[0]);
    Value v;
    if (f.array_mode) {
        // In an array formula a range or array passes through whole; the evaluator
        // has already applied the call element by element where that was due.
        if (!r.is_scalar()) return r;
        v = std::move(r.scalar());
    } else {
        v = to_scalar(f, r);
    }
    if (v.is_error() && replaces(v.error())) {
        if (is_missing(args, 1)) return Value::text("");
        return evaluate(f, *args[1]);
    }
    return v;
}

bool any_error(ErrorKind) { return true; }
bool only_na(ErrorKind e) { return e == ErrorKind::NA; }

// ---- truth values ----------------------------------------------------------------

// AND, OR and XOR over every truth value the arguments hold; none at all is #VALUE!.
template <bool (*combine)(const std::vector<bool>&)>
EvalResult truth_fold(const EvalFrame& f, Args args) {
    const BoolsResult collected = collect_bools(f, args);
    if (auto* e = std::get_if<ErrorKind>(&collected)) return *e;
    const auto& values = std::get<std::vector<bool>>(collected);
    if (values.empty()) return ErrorKind::Value;
    return Value(combine(values));
}

bool all_true(const std::vector<bool>& v) {
    for (bool b : v) {
        if (!b) return false;
    }
    return true;
}
bool any_true(const std::vector<bool>& v) {
    for (bool b : v) {
        if (b) return true;
    }
    return false;
}
bool odd_true(const std::vector<bool>& v) {
    bool odd = false;
    for (bool b : v) odd ^= b;
    return odd;
}

EvalResult fn_not(const EvalFrame& f, Args args) {
    const BoolResult c = condition_at(f, args, 0);
    if (auto* e = std::get_if<ErrorKind>(&c)) return *e;
    return Value(!std::get<bool>(c));
}

// The constants ignore their arguments without evaluating them.
EvalResult fn_true(const EvalFrame&, Args) { return Value(true); }
EvalResult fn_false(const EvalFrame&, Args) { return Value(false); }
EvalResult fn_na(const EvalFrame&, Args) { return ErrorKind::NA; }

// ---- information -----------------------------------------------------------------

// A kind test over the first argument's value; never an error.
template <bool (*test)(const Value&)>
EvalResult kind_test(const EvalFrame& f, Args args) {
    return Value(test(value_at(f, args, 0)));
}

bool blank_(const Value& v) { return v.is_empty(); }
bool number_(const Value& v) { return v.is_number(); }
bool text_(const Value& v) { return v.is_text(); }
bool nontext_(const Value& v) { return !v.is_text(); }
bool logical_(const Value& v) { return v.is_bool(); }
bool error_(const Value& v) { return v.is_error(); }
bool err_(const Value& v) { return v.is_error() && v.error() != ErrorKind::NA; }
bool na_(const Value& v) { return v.is_error() && v.error() == ErrorKind::NA; }

// ISREF looks at the unreduced result: only a reference counts.
EvalResult fn_isref(const EvalFrame& f, Args args) {
    if (args.empty()) return Value(false);
    return Value(evaluate(f, *args[0]).is_reference());
}

// ISEVEN and ISODD test the number truncated toward zero.
template <bool want_odd>
EvalResult parity(const EvalFrame& f, Args args) {
    const NumberResult x = args.empty() ? NumberResult(0.0) : arg_number(f, *args[0]);
    if (auto* e = std::get_if<ErrorKind>(&x)) return *e;
    // fmod is exact, and every double of magnitude 2^53 or more is even.
    const bool odd = std::fmod(std::trunc(std::get<double>(x)), 2.0) != 0;
    return Value(odd == want_odd);
}

EvalResult fn_error_type(const EvalFrame& f, Args args) {
    const Value v = value_at(f, args, 0);
    if (!v.is_error()) return ErrorKind::NA;
    switch (v.error()) {
        case ErrorKind::Null: return 1.0;
        case ErrorKind::Div0: return 2.0;
        case ErrorKind::Value: return 3.0;
        case ErrorKind::Ref: return 4.0;
        case ErrorKind::Name: return 5.0;
        case ErrorKind::Num: return 6.0;
        case ErrorKind::NA: return 7.0;
        case ErrorKind::GettingData: return 8.0;
        case ErrorKind::Spill: return 9.0;
        case ErrorKind::Calc: return 14.0;
    }
    return ErrorKind::NA;
}

constexpr FunctionDef kLogical[] = {
    {"IF", fn_if},
    {"IFS", fn_ifs},
    {"SWITCH", fn_switch},
    {"IFERROR", if_error<any_error>},
    {"IFNA", if_error<only_na>},
    {"AND", truth_fold<all_true>},
    {"OR", truth_fold<any_true>},
    {"XOR", truth_fold<odd_true>},
    {"NOT", fn_not},
    {"TRUE", fn_true},
    {"FALSE", fn_false},
    {"NA", fn_na},
    {"ISBLANK", kind_test<blank_>},
    {"ISNUMBER", kind_test<number_>},
    {"ISTEXT", kind_test<text_>},
    {"ISNONTEXT", kind_test<nontext_>},
    {"ISLOGICAL", kind_test<logical_>},
    {"ISERROR", kind_test<error_>},
    {"ISERR", kind_test<err_>},
    {"ISNA", kind_test<na_>},
    {"ISREF", fn_isref},
    {"ISEVEN", parity<false>},
    {"ISODD", parity<true>},
    {"ERROR.TYPE", fn_error_type},
};

}  // namespace

std::span<const FunctionDef> logical_functions() { return kLogical; }

}  // namespace kelvo
