// Aggregation and statistical functions: the shared reducers (means, extremes,
// moments, mode, order statistics) and the functions built on them, with the counts,
// ranks and the frequency table. Order statistics select with nth_element rather than
// sorting the whole sample: the result is the same and the cost linear.
#include "engine/functions/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/functions/registry.h"

namespace kelvo {

namespace {

// The sum of squared deviations from the mean: the mean first, then the squares, both
// in collection order.
double squared_deviations(std::span<const double> s, double m) {
    double ss = 0;
    for (double x : s) ss += (x - m) * (x - m);
    return ss;
}

double plain_mean(std::span<const double> s) {
    double total = 0;
    for (double x : s) total += x;
    return total / static_cast<double>(s.size());
}

// The value at zero-based fractional position h (0 <= h <= n - 1) of the ascending
// order of `s`, interpolating linearly between neighbours. `s` is reordered.
double interpolate(std::vector<double>& s, double h) {
    const std::size_t n = s.size();
    const auto i = static_cast<std::size_t>(std::floor(h));
    std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i), s.end());
    const double lo = s[i];
    if (i + 1 >= n) return lo;
    const double hi = *std::min_element(s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.end());
    return lo + (h - std::trunc(h)) * (hi - lo);
}

// The element at zero-based position `pos` of the ascending order.
double order_statistic(std::span<const double> sample, std::size_t pos) {
    std::vector<double> s(sample.begin(), sample.end());
    std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(pos), s.end());
    return s[pos];
}

// k rounded up to a position 1..n, or nothing when out of range.
std::optional<std::size_t> rank_position(std::size_t n, double k) {
    const double kc = std::ceil(k);
    if (kc < 1 || kc > static_cast<double>(n)) return std::nullopt;
    return static_cast<std::size_t>(kc);
}

}  // namespace

// ---- reducers ---------------------------------------------------------------------

EvalResult mean(std::span<const double> s) {
    if (s.empty()) return ErrorKind::Div0;
    return number_result(plain_mean(s));
}

EvalResult minimum(std::span<const double> s) {
    if (s.empty()) return 0.0;
    return *std::min_element(s.begin(), s.end());
}

EvalResult maximum(std::span<const double> s) {
    if (s.empty()) return 0.0;
    return *std::max_element(s.begin(), s.end());
}

EvalResult median(std::span<const double> sample) {
    const std::size_t n = sample.size();
    if (n == 0) return ErrorKind::Num;
    std::vector<double> s(sample.begin(), sample.end());
    const auto mid = s.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(s.begin(), mid, s.end());
    if (n % 2 == 1) return *mid;
    const double below = *std::max_element(s.begin(), mid);
    return number_result((below + *mid) * 0.5);
}

EvalResult sample_var(std::span<const double> s) {
    if (s.size() < 2) return ErrorKind::Div0;
    return number_result(squared_deviations(s, plain_mean(s)) / static_cast<double>(s.size() - 1));
}

EvalResult sample_stdev(std::span<const double> s) {
    if (s.size() < 2) return ErrorKind::Div0;
    return number_result(std::sqrt(squared_deviations(s, plain_mean(s)) / static_cast<double>(s.size() - 1)));
}

EvalResult population_var(std::span<const double> s) {
    if (s.empty()) return ErrorKind::Div0;
    return number_result(squared_deviations(s, plain_mean(s)) / static_cast<double>(s.size()));
}

EvalResult population_stdev(std::span<const double> s) {
    if (s.empty()) return ErrorKind::Div0;
    return number_result(std::sqrt(squared_deviations(s, plain_mean(s)) / static_cast<double>(s.size())));
}

// The most frequent value that occurs at least twice; among equal counts the one that
// occurs first. Counting through a hash map keeps it linear; 0 and -0 are one value,
// as exact equality says.
EvalResult mode(std::span<const double> s) {
    std::unordered_map<double, std::size_t> counts;
    counts.reserve(s.size());
    for (double x : s) ++counts[x == 0 ? 0.0 : x];
    std::size_t best_count = 1;
    double best = 0;
    for (double x : s) {
        const std::size_t c = counts[x == 0 ? 0.0 : x];
        if (c > best_count) {
            best_count = c;
            best = x;
        }
    }
    if (best_count < 2) return ErrorKind::NA;
    return best;
}

EvalResult percentile_inc(std::span<const double> sample, double k) {
    const std::size_t n = sample.size();
    if (n == 0 || k < 0 || k > 1) return ErrorKind::Num;
    std::vector<double> s(sample.begin(), sample.end());
    return number_result(interpolate(s, k * static_cast<double>(n - 1)));
}

EvalResult percentile_exc(std::span<const double> sample, double k) {
    const std::size_t n = sample.size();
    if (n == 0 || k <= 0 || k >= 1) return ErrorKind::Num;
    const double h = k * static_cast<double>(n + 1) - 1;
    if (h < 0 || h > static_cast<double>(n - 1)) return ErrorKind::Num;
    std::vector<double> s(sample.begin(), sample.end());
    return number_result(interpolate(s, h));
}

EvalResult quartile_inc(std::span<const double> sample, double q) {
    const double t = std::trunc(q);
    if (t < 0 || t > 4 || sample.empty()) return ErrorKind::Num;
    return percentile_inc(sample, t / 4);
}

EvalResult quartile_exc(std::span<const double> sample, double q) {
    const double t = std::trunc(q);
    if (t < 1 || t > 3) return ErrorKind::Num;
    return percentile_exc(sample, t / 4);
}

EvalResult kth_largest(std::span<const double> s, double k) {
    const auto pos = rank_position(s.size(), k);
    if (!pos) return ErrorKind::Num;
    return order_statistic(s, s.size() - *pos);
}

EvalResult kth_smallest(std::span<const double> s, double k) {
    const auto pos = rank_position(s.size(), k);
    if (!pos) return ErrorKind::Num;
    return order_statistic(s, *pos - 1);
}

namespace {

// ---- the functions ------------------------------------------------------------------

using Reducer = EvalResult (*)(std::span<const double>);

// A reducer over the numbers of all arguments (A: the A-functions' collector).
template <Reducer R, bool A = false>
EvalResult over_all(const EvalFrame& f, Args args) {
    NumbersResult c = A ? collect_values_a(f, args) : collect_numbers(f, args);
    if (auto* e = std::get_if<ErrorKind>(&c)) return *e;
    return R(std::get<std::vector<double>>(c));
}

EvalResult avedev(std::span<const double> s) {
    if (s.empty()) return ErrorKind::Num;
    const double m = plain_mean(s);
    double total = 0;
    for (double x : s) total += std::fabs(x - m);
    return number_result(total / static_cast<double>(s.size()));
}

EvalResult devsq(std::span<const double> s) {
    if (s.empty()) return ErrorKind::Num;
    return number_result(squared_deviations(s, plain_mean(s)));
}

// The numbers of the argument at `position` alone; empty when there is none.
NumbersResult numbers_at(const EvalFrame& f, Args args, std::size_t position) {
    if (position >= args.size()) return std::vector<double>{};
    return collect_numbers(f, args.subspan(position, 1));
}

using OrderStatistic = EvalResult (*)(std::span<const double>, double);

// LARGE, SMALL, the percentiles and quartiles: the sample of the first argument, then
// the required number of the second.
template <OrderStatistic R>
EvalResult sample_and_number(const EvalFrame& f, Args args) {
    NumbersResult c = numbers_at(f, args, 0);
    if (auto* e = std::get_if<ErrorKind>(&c)) return *e;
    KELVO_NUM(k, required_number(f, args, 1));
    return R(std::get<std::vector<double>>(c), k);
}

EvalResult fn_count(const EvalFrame& f, Args args) {
    double n = 0;
    for (const Expr* node : args) {
        const EvalResult r = evaluate(f, *node);
        if (r.is_scalar()) {
            const Value& v = r.scalar();
            if (v.is_number() || v.kind() == ValueKind::Bool ||
                (v.kind() == ValueKind::Text && parse_number(v.text()))) {
                n += 1;
            }
            continue;
        }
        for (const Value& v : to_grid(f, r).cells) n += v.is_number() ? 1 : 0;
    }
    return n;
}

EvalResult fn_counta(const EvalFrame& f, Args args) {
    double n = 0;
    for (const Expr* node : args) {
        if (node->kind == Expr::Kind::Missing) continue;
        const EvalResult r = evaluate(f, *node);
        if (r.is_scalar()) {
            n += 1;
        } else if (r.is_array()) {
            n += static_cast<double>(r.grid().size());
        } else {
            for (const Value& v : to_grid(f, r).cells) n += v.kind() == ValueKind::Empty ? 0 : 1;
        }
    }
    return n;
}

EvalResult fn_countblank(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    const EvalResult r = evaluate(f, *args[0]);
    if (r.is_scalar() && r.scalar().is_error()) return r.scalar().error();
    if (!r.is_reference()) return ErrorKind::Value;
    double filled = 0;
    for (const Value& v : to_grid(f, r).cells) {
        const bool blank = v.kind() == ValueKind::Empty || (v.kind() == ValueKind::Text && v.text().empty());
        filled += blank ? 0 : 1;
    }
    return static_cast<double>(r.area().cell_count()) - filled;
}

// The rank sample of an evaluated argument: its numbers through round_15, ascending,
// as a one-row grid, or the error that fails the call.
EvalResult sorted_sample(const EvalFrame& f, const EvalResult& r) {
    std::vector<double> numbers;
    if (r.is_scalar()) {
        const Value& v = r.scalar();
        if (v.is_error()) return v.error();
        if (v.is_number()) numbers.push_back(v.number());
        if (v.is_bool()) numbers.push_back(v.boolean() ? 1 : 0);
        if (v.is_text()) {
            const auto n = parse_number(v.text());
            if (!n) return ErrorKind::Value;
            numbers.push_back(*n);
        }
    } else {
        for (const Value& v : to_grid(f, r).cells) {
            if (v.is_error()) return v.error();
            if (v.is_number()) numbers.push_back(v.number());
        }
    }
    for (double& x : numbers) x = round_15(x);
    std::sort(numbers.begin(), numbers.end());
    Grid g;
    g.rows = 1;
    g.cols = static_cast<std::uint32_t>(numbers.size());
    g.cells.reserve(numbers.size());
    for (double x : numbers) g.cells.emplace_back(x);
    return g;
}

// The rank sample of RANK's range argument. A column of RANK formulas over the same
// range shares one sorted copy for the recalculation (kept beside the shared
// whole-range results; an error in the range is kept as well), so each rank costs a
// binary search instead of a pass. The result is the shared copy itself, or `local`
// when it is not shared: copying the sample for every formula would make a column of
// ranks quadratic again.
const EvalResult& rank_sample(const EvalFrame& f, const Expr& node, EvalResult& local) {
    const EvalResult r = evaluate(f, node);
    if (!r.is_reference()) return local = sorted_sample(f, r);
    const Area& area = r.area();
    std::string key = "RANK sample";
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&area), sizeof area);
    return shared_result(*f.context, std::move(key), local, [&] { return sorted_sample(f, r); });
}

// RANK, RANK.EQ (average false) and RANK.AVG (average true). Values are compared
// through round_15, so 0.1+0.2 ranks as 0.3.
EvalResult rank(const EvalFrame& f, Args args, bool average) {
    if (args.empty()) return ErrorKind::Value;
    KELVO_NUM(x, arg_number(f, *args[0]));
    EvalResult local = Grid{};
    const EvalResult& sample = args.size() > 1 ? rank_sample(f, *args[1], local) : local;
    if (sample.is_scalar()) return sample.scalar().error();
    KELVO_NUM(order, optional_number(f, args, 2, 0));
    const double rx = round_15(x);
    const auto& cells = sample.grid().cells;
    const auto less = [](const Value& v, double y) { return v.number() < y; };
    const auto greater = [](double y, const Value& v) { return y < v.number(); };
    const auto lo = std::lower_bound(cells.begin(), cells.end(), rx, less);
    const auto hi = std::upper_bound(lo, cells.end(), rx, greater);
    const auto equal = static_cast<double>(hi - lo);
    if (equal == 0) return ErrorKind::NA;
    const auto beyond = static_cast<double>(order == 0 ? cells.end() - hi : lo - cells.begin());
    return average ? beyond + (equal + 1) * 0.5 : beyond + 1;
}

EvalResult fn_rank(const EvalFrame& f, Args a) { return rank(f, a, false); }
EvalResult fn_rank_avg(const EvalFrame& f, Args a) { return rank(f, a, true); }

// FREQUENCY(data, bins): how many data values fall at or below each bin and above the
// one before it in ascending order, in the bins' own order, plus the count above every
// bin. Work is O((data + bins) log bins) and the result has one row per bin plus one,
// so its size follows the input's, which is already held in memory.
EvalResult fn_frequency(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    NumbersResult d = numbers_at(f, args, 0);
    if (auto* e = std::get_if<ErrorKind>(&d)) return *e;
    NumbersResult b = numbers_at(f, args, 1);
    if (auto* e = std::get_if<ErrorKind>(&b)) return *e;
    const auto& data = std::get<std::vector<double>>(d);
    const auto& bins = std::get<std::vector<double>>(b);
    if (bins.size() >= UINT32_MAX) return ErrorKind::Num;
    std::vector<std::uint32_t> order(bins.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) { return bins[i] < bins[j]; });
    std::vector<double> ascending(bins.size());
    for (std::size_t i = 0; i < order.size(); ++i) ascending[i] = bins[order[i]];
    std::vector<double> counts(bins.size() + 1, 0.0);
    for (double x : data) {
        const auto it = std::lower_bound(ascending.begin(), ascending.end(), x);
        const auto pos = static_cast<std::size_t>(it - ascending.begin());
        counts[pos < order.size() ? order[pos] : bins.size()] += 1;
    }
    Grid g;
    g.rows = static_cast<std::uint32_t>(counts.size());
    g.cols = 1;
    g.cells.reserve(counts.size());
    for (double c : counts) g.cells.emplace_back(c);
    return g;
}

constexpr FunctionDef kStats[] = {
    {"AVERAGE", over_all<mean>},
    {"AVERAGEA", over_all<mean, true>},
    {"MIN", over_all<minimum>},
    {"MAX", over_all<maximum>},
    {"MINA", over_all<minimum, true>},
    {"MAXA", over_all<maximum, true>},
    {"MEDIAN", over_all<median>},
    {"COUNT", fn_count},
    {"COUNTA", fn_counta},
    {"COUNTBLANK", fn_countblank},
    {"LARGE", sample_and_number<kth_largest>},
    {"SMALL", sample_and_number<kth_smallest>},
    {"STDEV", over_all<sample_stdev>},
    {"STDEV.S", over_all<sample_stdev>},
    {"STDEVP", over_all<population_stdev>},
    {"STDEV.P", over_all<population_stdev>},
    {"VAR", over_all<sample_var>},
    {"VAR.S", over_all<sample_var>},
    {"VARP", over_all<population_var>},
    {"VAR.P", over_all<population_var>},
    {"AVEDEV", over_all<avedev>},
    {"DEVSQ", over_all<devsq>},
    {"MODE", over_all<mode>},
    {"MODE.SNGL", over_all<mode>},
    {"PERCENTILE", sample_and_number<percentile_inc>},
    {"PERCENTILE.INC", sample_and_number<percentile_inc>},
    {"PERCENTILE.EXC", sample_and_number<percentile_exc>},
    {"QUARTILE", sample_and_number<quartile_inc>},
    {"QUARTILE.INC", sample_and_number<quartile_inc>},
    {"QUARTILE.EXC", sample_and_number<quartile_exc>},
    {"RANK", fn_rank},
    {"RANK.EQ", fn_rank},
    {"RANK.AVG", fn_rank_avg},
    {"FREQUENCY", fn_frequency},
};

}  // namespace

std::span<const FunctionDef> stats_functions() { return kStats; }

}  // namespace kelvo
