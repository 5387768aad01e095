// Engineering, matrix and multiple-rounding functions: base conversions, MMULT/MINVERSE/MDETERM and rounding to a multiple.
#include "functions.h"

namespace kelvo {

namespace {

const FunctionDef kEngineering[] = {
    {"", nullptr},
};

}  // namespace

std::span<const FunctionDef> engineering_functions() { return std::span(kEngineering).first(0); }

}  // namespace kelvo
