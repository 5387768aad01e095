// Math and trigonometry functions: sums and products, the decimal rounding family,
// powers and logarithms, trigonometry and the random numbers.
#include <cmath>
#include <limits>

#include "engine/base/fmath.h"
#include "engine/functions/registry.h"

namespace kelvo {

namespace {

// The double closest to pi; PI returns it as it stands, without a rounding step.
constexpr double kPi = 3.141592653589793;

// The first argument of a one-argument function: Empty (0) when there is none.
NumberResult only_number(const EvalFrame& f, Args args) {
    if (args.empty()) return 0.0;
    return arg_number(f, *args[0]);
}

// Runs fn only on a number that was read successfully; an error in the argument is returned before
// fn is called. Because only_number gives 0 for an empty argument list, a call such as EXP()
// answers as EXP(0), which is 1.
template <class Fn>
EvalResult unary(const EvalFrame& f, Args args, Fn fn) {
    const NumberResult x = only_number(f, args);
    if (auto* e = std::get_if<ErrorKind>(&x)) return *e;
    return fn(std::get<double>(x));
}

// Adds up the numbers as for_each_number hands them over in runs, so a long column is never
// gathered into a vector first. Any power other than 2 means a plain sum.
EvalResult sum_of(const EvalFrame& f, Args args, int power) {
    double total = 0;
    auto add = [&](std::span<const double> xs) {
        for (double x : xs) total += power == 2 ? x * x : x;
    };
    // Some numbers may already be in total when an error turns up; returning here drops that
    // partial sum.
    if (auto e = for_each_number(f, args, add)) return *e;
    return number_result(total);
}

EvalResult fn_sum(const EvalFrame& f, Args a) { return sum_of(f, a, 1); }
EvalResult fn_sumsq(const EvalFrame& f, Args a) { return sum_of(f, a, 2); }

// Text and truth values inside ranges are skipped by the collector, so they do not turn the
// product into 0. A product that overflows to infinity becomes #NUM! in number_result.
EvalResult fn_product(const EvalFrame& f, Args args) {
    auto collected = collect_numbers(f, args);
    if (auto* e = std::get_if<ErrorKind>(&collected)) return *e;
    double p = 1;
    for (double x : std::get<std::vector<double>>(collected)) p *= x;
    return number_result(p);
}

// Multiplies the cells at the same place in every argument and adds the products: {1,2} and {3,4}
// give 1*3 + 2*4 = 11. The frame is copied so that array mode holds for these arguments only and
// the caller's frame stays as it was.
EvalResult fn_sumproduct(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    EvalFrame array_frame = f;
    array_frame.array_mode = true;
    std::vector<Grid> grids;
    grids.reserve(args.size());
    for (const Expr* node : args) {
        grids.push_back(to_grid(array_frame, evaluate(array_frame, *node)));
        // Both dimensions must match the first grid, so a 1x3 and a 3x1 fail although each has
        // three cells. The loop below relies on this to use one index for all grids.
        if (grids.back().rows != grids[0].rows || grids.back().cols != grids[0].cols) return ErrorKind::Value;
    }
    double total = 0;
    const std::size_t n = grids[0].size();
    for (std::size_t i = 0; i < n; ++i) {
        double product = 1;
        for (const Grid& g : grids) {
            const Value& v = g.cells[i];
            if (v.is_error()) return v.error();
            // Anything that is not a number counts as 0, TRUE included. The inner loop still goes
            // on to the remaining grids, so an error at the same place in a later argument is
            // found even when the product is already 0.
            product *= v.is_number() ? v.number() : 0.0;
        }
        total += product;
    }
    return number_result(total);
}

// ROUND, ROUNDUP, ROUNDDOWN and TRUNC.
EvalResult round_family(const EvalFrame& f, Args args, RoundMode mode, bool places_optional) {
    // The number is read before the places, so when both hold an error the number's error is the
    // answer.
    KELVO_NUM(x, required_number(f, args, 0));
    double places = 0;
    if (!is_missing(args, 1)) {
        const NumberOrError d = to_number(arg_scalar(f, *args[1]));
        if (auto* e = std::get_if<ErrorKind>(&d)) return *e;
        places = std::get<double>(d);
    } else if (!places_optional) {
        return ErrorKind::Value;
    }
    // Fractional places are cut towards zero, so 2.9 means 2 and -1.5 means -1. The result is then
    // clamped, because converting a double outside the range of int is undefined behaviour in C++.
    const double t = std::trunc(places);
    const int digits = t >= 2147483647.0    ? std::numeric_limits<int>::max()
                       : t <= -2147483648.0 ? std::numeric_limits<int>::min()
                                            : static_cast<int>(t);
    return number_result(round_decimal(x, digits, mode));
}

EvalResult fn_round(const EvalFrame& f, Args a) { return round_family(f, a, RoundMode::Nearest, false); }
EvalResult fn_roundup(const EvalFrame& f, Args a) { return round_family(f, a, RoundMode::Up, false); }
EvalResult fn_rounddown(const EvalFrame& f, Args a) { return round_family(f, a, RoundMode::Down, false); }
EvalResult fn_trunc(const EvalFrame& f, Args a) { return round_family(f, a, RoundMode::Down, true); }

EvalResult fn_int(const EvalFrame& f, Args a) {
    // round_15 comes first so that binary noise does not cost a whole unit: (0.1+0.7)*10 is stored
    // just below 8 and would otherwise floor to 7. Floor goes downwards, so -2.5 gives -3 where
    // TRUNC gives -2.
    return unary(f, a, [](double x) { return number_result(std::floor(round_15(x))); });
}

// Works on the magnitude and puts the sign back last, so both functions round away from zero:
// EVEN(2.1) goes to 3 and then 4, EVEN(-1) gives -2, and ODD(0) gives 1.
EvalResult even_odd(const EvalFrame& f, Args a, bool even) {
    return unary(f, a, [even](double x) {
        double m = round_decimal(std::fabs(x), 0, RoundMode::Up);
        const bool m_even = std::fmod(m, 2.0) == 0;
        // m is whole here, so adding 1 is enough to switch its parity.
        if (even != m_even) m += 1;
        return number_result(x < 0 ? -m : m);
    });
}
EvalResult fn_even(const EvalFrame& f, Args a) { return even_odd(f, a, true); }
EvalResult fn_odd(const EvalFrame& f, Args a) { return even_odd(f, a, false); }

// When x and s are both negative their quotient is positive, so the directions turn round:
// CEILING(-2.5) takes s as -1, rounds 2.5 up to 3 and gives -3, while FLOOR(-2.5) gives -2.
EvalResult ceiling_floor(const EvalFrame& f, Args args, bool ceiling) {
    KELVO_NUM(x, required_number(f, args, 0));
    // Without a second argument the multiple is 1 with the sign of x, which keeps the sign check
    // below from failing.
    double s = x < 0 ? -1 : 1;
    if (!is_missing(args, 1)) {
        KELVO_NUM(given, arg_number(f, *args[1]));
        s = given;
    }
    // A zero multiple has to be settled before round_to_multiple divides by it. CEILING answers 0,
    // and FLOOR does so only when x is 0 as well.
    if (s == 0) return (!ceiling && x != 0) ? EvalResult(ErrorKind::Div0) : EvalResult(0.0);
    if (x > 0 && s < 0) return ErrorKind::Num;
    return number_result(round_to_multiple(x, s, ceiling));
}
EvalResult fn_ceiling(const EvalFrame& f, Args a) { return ceiling_floor(f, a, true); }
EvalResult fn_floor(const EvalFrame& f, Args a) { return ceiling_floor(f, a, false); }

EvalResult fn_mod(const EvalFrame& f, Args args) {
    KELVO_NUM(n, required_number(f, args, 0));
    KELVO_NUM(d, required_number(f, args, 1));
    if (d == 0) return ErrorKind::Div0;
    // Flooring the quotient gives the result the sign of the divisor: MOD(-3,2) is -3 - 2*(-2) =
    // 1, and MOD(3,-2) is 3 - (-2)*(-2) = -1.
    return number_result(n - d * std::floor(n / d));
}

EvalResult fn_quotient(const EvalFrame& f, Args args) {
    KELVO_NUM(n, required_number(f, args, 0));
    KELVO_NUM(d, required_number(f, args, 1));
    if (d == 0) return ErrorKind::Div0;
    // Cuts towards zero, unlike the floor in MOD: -7 by 2 gives -3, not -4.
    return number_result(std::trunc(n / d));
}

}  // namespace

double round_to_multiple(double x, double s, bool up) {
    // In doubles 0.3/0.1 comes out just below 3, and flooring that would give 2. The cleanup makes
    // it 3, and the second one turns 3*0.1 back into 0.3.
    const double q = round_15(x / s);
    return round_15(s * (up ? std::ceil(q) : std::floor(q)));
}

// Shared with the ^ operator: a power with the domain rules of POWER.
EvalResult power_value(double b, double e) {
    // A zero base is answered here, since the usual pow gives 1 for 0 to the power 0 and infinity
    // for a negative exponent, neither of which is the result wanted.
    if (b == 0) {
        if (e == 0) return ErrorKind::Num;
        if (e < 0) return ErrorKind::Div0;
        return 0.0;
    }
    // A negative base with a fractional exponent has a real result when the exponent is one over
    // an odd whole number. For -8 to the power 1/3, r is 3 and the answer is -(8^(1/3)) = -2; for
    // 1/2, r is 2 and the answer is #NUM!. The exponent cannot be 0 here, so the division is
    // defined.
    if (b < 0 && e != std::trunc(e)) {
        const double r = 1 / e;
        const double k = std::round(r);  // halves away from zero
        // The tolerance absorbs the rounding in 1/e. fabs is needed for negative exponents, where
        // fmod of a negative odd k would give -1 and fail the test.
        if (std::fabs(k - r) < 1e-12 && std::fmod(std::fabs(k), 2.0) == 1) return number_result(-fmath::pow(-b, e));
        return ErrorKind::Num;
    }
    return number_result(fmath::pow(b, e));
}

namespace {

EvalResult fn_power(const EvalFrame& f, Args args) {
    KELVO_NUM(b, required_number(f, args, 0));
    KELVO_NUM(e, required_number(f, args, 1));
    return power_value(b, e);
}

EvalResult fn_sqrt(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) { return x < 0 ? EvalResult(ErrorKind::Num) : number_result(std::sqrt(x)); });
}
EvalResult fn_ln(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) { return x <= 0 ? EvalResult(ErrorKind::Num) : number_result(fmath::log(x)); });
}
EvalResult fn_log10(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) { return x <= 0 ? EvalResult(ErrorKind::Num) : number_result(fmath::log10(x)); });
}
EvalResult fn_exp(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) { return number_result(fmath::exp(x)); });
}

// Divides natural logarithms, so LOG(8,2) is ln 8 / ln 2 = 3. Base 1 gets its own error because
// its logarithm, the divisor, is 0.
EvalResult fn_log(const EvalFrame& f, Args args) {
    KELVO_NUM(x, required_number(f, args, 0));
    KELVO_NUM(base, optional_number(f, args, 1, 10));
    if (x <= 0 || base <= 0) return ErrorKind::Num;
    if (base == 1) return ErrorKind::Div0;
    return number_result(fmath::log(x) / fmath::log(base));
}

EvalResult fn_pi(const EvalFrame&, Args) { return kPi; }

// Turns a bare double function into a table entry. Fn is a template argument, so each use is a
// separate ordinary function whose address fits FunctionImpl.
template <double (*Fn)(double)>
EvalResult plain(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) { return number_result(Fn(x)); });
}

// These wrappers have exactly the double-to-double shape that plain takes as its template
// argument.
double sin_(double x) { return fmath::sin(x); }
double cos_(double x) { return fmath::cos(x); }
double tan_(double x) { return fmath::tan(x); }
double atan_(double x) { return fmath::atan(x); }
double sinh_(double x) { return fmath::sinh(x); }
double cosh_(double x) { return fmath::cosh(x); }
double tanh_(double x) { return fmath::tanh(x); }
double asinh_(double x) { return fmath::asinh(x); }
double abs_(double x) { return std::fabs(x); }
// The factor is pi/180, so 180 gives pi; degrees_ uses the inverse, 180/pi.
double radians_(double x) { return x * 0.017453292519943295; }
double degrees_(double x) { return x * 57.29577951308232; }
double sign_(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }

EvalResult fn_asin(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) { return std::fabs(x) > 1 ? EvalResult(ErrorKind::Num) : number_result(fmath::asin(x)); });
}
EvalResult fn_acos(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) { return std::fabs(x) > 1 ? EvalResult(ErrorKind::Num) : number_result(fmath::acos(x)); });
}
EvalResult fn_acosh(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) { return x < 1 ? EvalResult(ErrorKind::Num) : number_result(fmath::acosh(x)); });
}
EvalResult fn_atanh(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) {
        if (std::fabs(x) >= 1) return EvalResult(ErrorKind::Num);
        // 1 + 2x/(1-x) equals (1+x)/(1-x), so this is half the logarithm in the textbook formula;
        // log1p keeps the digits when x is close to 0. For 0.5 it gives 0.5 * ln 3.
        return number_result(0.5 * fmath::log1p(2 * x / (1 - x)));
    });
}

// The formula passes x first and y second, the reverse of the C function. ATAN2(0,1) is therefore
// pi/2. The origin has no angle and gives #DIV/0!.
EvalResult fn_atan2(const EvalFrame& f, Args args) {
    KELVO_NUM(x, required_number(f, args, 0));
    KELVO_NUM(y, required_number(f, args, 1));
    if (x == 0 && y == 0) return ErrorKind::Div0;
    return number_result(fmath::atan2(y, x));
}

EvalResult fn_fact(const EvalFrame& f, Args a) {
    return unary(f, a, [](double x) {
        // The sign is tested before truncation, so -0.5 is an error and not 0! = 1.
        if (x < 0) return EvalResult(ErrorKind::Num);
        const double n = std::trunc(x);
        // 170! is the largest factorial a double can hold. The bound also keeps the conversion to
        // int in range.
        if (n > 170) return EvalResult(ErrorKind::Num);
        double p = 1;
        for (int i = 2; i <= static_cast<int>(n); ++i) p *= i;
        return number_result(p);
    });
}

EvalResult fn_rand(const EvalFrame& f, Args) { return f.context->random(); }

EvalResult fn_randbetween(const EvalFrame& f, Args args) {
    KELVO_NUM(bottom, required_number(f, args, 0));
    KELVO_NUM(top, required_number(f, args, 1));
    // The bounds move inwards to whole numbers: 1.2 and 3.9 leave 2 and 3, and a draw of 0.7 gives
    // 2 + floor(2*0.7) = 3. Bounds of 1.2 and 1.8 have no whole number between them and give
    // #NUM!.
    const double lo = std::ceil(bottom), hi = std::floor(top);
    if (lo > hi) return ErrorKind::Num;
    return number_result(lo + std::floor((hi - lo + 1) * f.context->random()));
}

// Entries name no batch form, so find_batch gives null for them. A new function also needs its
// name in the registry's name list, which is kept separately.
constexpr FunctionDef kMath[] = {
    {"SUM", fn_sum},
    {"SUMSQ", fn_sumsq},
    {"PRODUCT", fn_product},
    {"SUMPRODUCT", fn_sumproduct},
    {"ROUND", fn_round},
    {"ROUNDUP", fn_roundup},
    {"ROUNDDOWN", fn_rounddown},
    {"TRUNC", fn_trunc},
    {"INT", fn_int},
    {"EVEN", fn_even},
    {"ODD", fn_odd},
    {"CEILING", fn_ceiling},
    {"FLOOR", fn_floor},
    {"MOD", fn_mod},
    {"QUOTIENT", fn_quotient},
    {"POWER", fn_power},
    {"SQRT", fn_sqrt},
    {"LN", fn_ln},
    {"LOG10", fn_log10},
    {"LOG", fn_log},
    {"EXP", fn_exp},
    {"PI", fn_pi},
    {"SIN", plain<sin_>},
    {"COS", plain<cos_>},
    {"TAN", plain<tan_>},
    {"ASIN", fn_asin},
    {"ACOS", fn_acos},
    {"ATAN", plain<atan_>},
    {"ATAN2", fn_atan2},
    {"SINH", plain<sinh_>},
    {"COSH", plain<cosh_>},
    {"TANH", plain<tanh_>},
    {"ASINH", plain<asinh_>},
    {"ACOSH", fn_acosh},
    {"ATANH", fn_atanh},
    {"RADIANS", plain<radians_>},
    {"DEGREES", plain<degrees_>},
    {"ABS", plain<abs_>},
    {"SIGN", plain<sign_>},
    {"FACT", fn_fact},
    {"RAND", fn_rand},
    {"RANDBETWEEN", fn_randbetween},
};

}  // namespace

std::span<const FunctionDef> math_functions() { return kMath; }

}  // namespace kelvo
