// Conditional counting and aggregation: the IF and IFS functions over criteria.
#include "functions.h"

namespace kelvo {

// The family is being built; its table joins here.
std::span<const FunctionDef> criteria_functions() { return {}; }

}  // namespace kelvo
