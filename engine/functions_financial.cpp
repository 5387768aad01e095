// Financial functions: the time-value-of-money family sharing one cash-flow equation, and NPV.
#include "functions.h"

namespace kelvo {

namespace {

const FunctionDef kFinancial[] = {
    {"", nullptr},
};

}  // namespace

std::span<const FunctionDef> financial_functions() { return std::span(kFinancial).first(0); }

}  // namespace kelvo
