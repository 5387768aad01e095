// Financial functions: the time-value-of-money family (PV, FV, PMT, NPER, IPMT, PPMT,
// RATE), which share one cash-flow equation, and the net present value NPV.
//
// The cash-flow equation, with v = (1 + r)^n and k = 1 + r * t:
//   pv * v + p * k * (v - 1) / r + fv = 0   when r is not 0,
//   pv + p * n + fv = 0                     when r is 0.
// The timing t enters k as the number it is: 0 means payments at the end of each
// period, 1 at the beginning, and any other value is used unchanged. Money paid out
// is negative. Results that are not finite become #NUM! through number_result.
#include <array>
#include <cmath>
#include <optional>

#include "engine/base/fmath.h"
#include "engine/functions/registry.h"

namespace kelvo {

namespace {

// Reads the arguments as numbers, left to right, into `out`: the first `required`
// positions must be present (#VALUE! when the call is too short); the others keep
// the default already in `out` when absent or a Missing node. The first error read
// is returned and the later arguments are not evaluated.
std::optional<ErrorKind> read_numbers(const EvalFrame& f, Args args, std::span<double> out, std::size_t required) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const NumberResult x = i < required ? required_number(f, args, i) : optional_number(f, args, i, out[i]);
        if (auto* e = std::get_if<ErrorKind>(&x)) return *e;
        out[i] = std::get<double>(x);
    }
    return std::nullopt;
}

// The growth factor v = (1 + r)^n and v - 1. Above r = -1 both come from
// n * log1p(r), so that neither rounding 1 + r nor subtracting 1 from v costs digits
// when r is small (a 30-year monthly loan rounds 1 + r 360 times over in a plain
// power); at or below -1 only the plain power is defined.
struct Growth {
    double v;
    double v_minus_1;
};

Growth growth(double r, double n) {
    if (r > -1) {
        const double y = n * fmath::log1p(r);
        return {fmath::exp(y), fmath::expm1(y)};
    }
    const double v = fmath::pow(1 + r, n);
    return {v, v - 1};
}

// The payment per period (PMT), shared by IPMT and PPMT.
double payment(double r, double n, double pv, double fv, double t) {
    if (r == 0) return -(pv + fv) / n;
    const auto [v, v1] = growth(r, n);
    return r * -(v * pv + fv) / ((1 + r * t) * v1);
}

EvalResult fn_pv(const EvalFrame& f, Args args) {
    std::array<double, 5> a{0, 0, 0, 0, 0};  // rate, nper, pmt, [fv], [type]
    if (auto e = read_numbers(f, args, a, 3)) return *e;
    const auto [r, n, p, fv, t] = a;
    if (r == 0) return number_result(-(n * p + fv));
    const auto [v, v1] = growth(r, n);
    return number_result(-(fv + p * (1 + r * t) * v1 / r) / v);
}

EvalResult fn_fv(const EvalFrame& f, Args args) {
    std::array<double, 5> a{0, 0, 0, 0, 0};  // rate, nper, pmt, [pv], [type]
    if (auto e = read_numbers(f, args, a, 3)) return *e;
    const auto [r, n, p, pv, t] = a;
    if (r == 0) return number_result(-(n * p + pv));
    const auto [v, v1] = growth(r, n);
    return number_result(-(pv * v + v1 * p * (1 + r * t) / r));
}

EvalResult fn_pmt(const EvalFrame& f, Args args) {
    std::array<double, 5> a{0, 0, 0, 0, 0};  // rate, nper, pv, [fv], [type]
    if (auto e = read_numbers(f, args, a, 3)) return *e;
    const auto [r, n, pv, fv, t] = a;
    return number_result(payment(r, n, pv, fv, t));
}

EvalResult fn_nper(const EvalFrame& f, Args args) {
    std::array<double, 5> a{0, 0, 0, 0, 0};  // rate, pmt, pv, [fv], [type]
    if (auto e = read_numbers(f, args, a, 3)) return *e;
    const auto [r, p, pv, fv, t] = a;
    if (r == 0) {
        if (p == 0) return ErrorKind::Num;
        return number_result(-(pv + fv) / p);
    }
    // The number of periods solves (1 + r)^n = x; a payment that never repays the
    // balance leaves x without a logarithm.
    const double k = p * (1 + r * t);
    const double x = (k - r * fv) / (r * pv + k);
    if (!(x > 0)) return ErrorKind::Num;
    return number_result(fmath::log(x) / fmath::log1p(r));
}

// IPMT and PPMT: the interest and the principal part of the payment in period `per`.
EvalResult payment_part(const EvalFrame& f, Args args, bool interest) {
    std::array<double, 6> a{0, 0, 0, 0, 0, 0};  // rate, per, nper, pv, [fv], [type]
    if (auto e = read_numbers(f, args, a, 4)) return *e;
    const auto [r, per, n, pv, fv, t] = a;
    if (!(per >= 1 && per <= n)) return ErrorKind::Num;
    const double p = payment(r, n, pv, fv, t);
    // The balance at the start of the period, after per - 1 payments: with
    // w = (1 + r)^(per - 1) it is w * pv + (w - 1) * k * p / r. Late in a long loan
    // that is a small difference of two large amounts, so it is taken with the payment
    // written out, where k cancels: (pv * (v - w) - (w - 1) * fv) / (v - 1), and
    // v - w = w * ((1 + r)^(n - per + 1) - 1) keeps its digits.
    double balance = pv + (per - 1) * p;
    if (r != 0) {
        const auto [w, w1] = growth(r, per - 1);
        const double v1 = growth(r, n).v_minus_1;
        const double rest1 = growth(r, n - per + 1).v_minus_1;
        balance = (pv * w * rest1 - w1 * fv) / v1;
    }
    double i = r * -balance;
    // Paid at the start of the period, the first payment carries no interest and the
    // later ones are discounted by one period.
    if (t != 0) i = per == 1 ? 0 : i / (1 + r);
    return number_result(interest ? i : p - i);
}

EvalResult fn_ipmt(const EvalFrame& f, Args a) { return payment_part(f, a, true); }
EvalResult fn_ppmt(const EvalFrame& f, Args a) { return payment_part(f, a, false); }

// How far the cash-flow equation is from balancing at rate r; RATE seeks its zero.
double rate_residual(double r, double n, double p, double pv, double fv, double t) {
    if (std::fabs(r) < 1e-12) return pv + p * n + fv;
    const auto [v, v1] = growth(r, n);
    return fv + pv * v + v1 * p * (1 + r * t) / r;
}

// Newton's method from the guess with a numerical derivative, bounded to 100 steps so
// that no input keeps it going; no convergence or a flat or broken slope is #NUM!.
EvalResult fn_rate(const EvalFrame& f, Args args) {
    std::array<double, 6> a{0, 0, 0, 0, 0, 0.1};  // nper, pmt, pv, [fv], [type], [guess]
    if (auto e = read_numbers(f, args, a, 3)) return *e;
    const auto [n, p, pv, fv, t, guess] = a;
    double r = guess;
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double y = rate_residual(r, n, p, pv, fv, t);
        if (std::fabs(y) < 1e-10) return number_result(r);
        const double h = (std::isnan(r) ? 0.0001 : std::fmax(std::fabs(r), 0.0001)) * 1e-7;
        const double slope = (rate_residual(r + h, n, p, pv, fv, t) - y) / h;
        if (slope == 0 || !std::isfinite(slope)) return ErrorKind::Num;
        const double next = r - y / slope;
        if (std::fabs(next - r) < 1e-12) return number_result(next);
        r = next;
    }
    return ErrorKind::Num;
}

// b to the whole power e by repeated squaring: plain multiplications, which give the
// same bits on every platform, unlike a library power function.
double integer_power(double b, std::size_t e) {
    double result = 1;
    while (e != 0) {
        if (e & 1) result *= b;
        b *= b;
        e >>= 1;
    }
    return result;
}

EvalResult fn_npv(const EvalFrame& f, Args args) {
    KELVO_NUM(rate, required_number(f, args, 0));
    const NumbersResult values = collect_numbers(f, args.subspan(1));
    if (auto* e = std::get_if<ErrorKind>(&values)) return *e;
    double total = 0;
    std::size_t i = 0;
    for (double x : std::get<std::vector<double>>(values)) total += x / integer_power(1 + rate, ++i);
    return number_result(total);
}

const FunctionDef kFinancial[] = {
    {"PV", fn_pv},     {"FV", fn_fv},     {"PMT", fn_pmt},   {"NPER", fn_nper},
    {"IPMT", fn_ipmt}, {"PPMT", fn_ppmt}, {"RATE", fn_rate}, {"NPV", fn_npv},
};

}  // namespace

std::span<const FunctionDef> financial_functions() { return kFinancial; }

}  // namespace kelvo
