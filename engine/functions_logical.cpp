// Logical and information functions: the lazy conditionals, truth-value functions and the IS functions.
#include "functions.h"

namespace kelvo {

// The family is being built; its table joins here.
std::span<const FunctionDef> logical_functions() { return {}; }

}  // namespace kelvo
