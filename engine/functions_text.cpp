// Text functions: slicing, searching, case, joining, and numbers rendered as text through the number-format machinery.
#include "functions.h"

namespace kelvo {

// The family is being built; its table joins here.
std::span<const FunctionDef> text_functions() { return {}; }

}  // namespace kelvo
