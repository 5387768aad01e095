// The reducers of the aggregation and statistical functions, on a sample already
// collected: shared by the functions themselves and by SUBTOTAL and AGGREGATE, which
// collect their samples their own way. Each gives the finished result: a number, or
// the error an empty (or too small) sample calls for.
#pragma once

#include <span>

#include "engine/formulas/eval.h"

namespace kelvo {

EvalResult mean(std::span<const double> sample);              // empty: #DIV/0!
EvalResult minimum(std::span<const double> sample);           // empty: 0
EvalResult maximum(std::span<const double> sample);           // empty: 0
EvalResult median(std::span<const double> sample);            // empty: #NUM!
EvalResult sample_var(std::span<const double> sample);        // fewer than 2: #DIV/0!
EvalResult sample_stdev(std::span<const double> sample);      // fewer than 2: #DIV/0!
EvalResult population_var(std::span<const double> sample);    // empty: #DIV/0!
EvalResult population_stdev(std::span<const double> sample);  // empty: #DIV/0!
EvalResult mode(std::span<const double> sample);              // no repeated value: #N/A

// Order statistics sort a copy of the sample. k is the fraction for the percentiles
// and the quartile number (truncated toward zero) for the quartiles.
EvalResult percentile_inc(std::span<const double> sample, double k);
EvalResult percentile_exc(std::span<const double> sample, double k);
EvalResult quartile_inc(std::span<const double> sample, double q);
EvalResult quartile_exc(std::span<const double> sample, double q);

// The k-th largest or smallest value, k rounded up; k out of 1..n gives #NUM!.
EvalResult kth_largest(std::span<const double> sample, double k);
EvalResult kth_smallest(std::span<const double> sample, double k);

}  // namespace kelvo
