// Aggregation and statistical functions: the shared reducers (sums, counts, extremes, moments, order statistics) and the functions built on them.
#include "functions.h"

namespace kelvo {

// The family is being built; its table joins here.
std::span<const FunctionDef> stats_functions() { return {}; }

}  // namespace kelvo
