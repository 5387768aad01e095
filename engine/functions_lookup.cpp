// Lookup and reference functions: searches down a column or along a row, the selectors that return references (INDEX, OFFSET, CHOOSE), positions and sizes.
#include "functions.h"

namespace kelvo {

namespace {

const FunctionDef kLookup[] = {
    {"", nullptr},
};

}  // namespace

std::span<const FunctionDef> lookup_functions() { return std::span(kLookup).first(0); }

}  // namespace kelvo
