// Interpretation of text typed into a cell: a formula, nothing, a truth value, a
// number, or plain text.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "engine/book/workbook.h"

namespace kelvo {

// The input the text stands for, or the message explaining why a formula was refused.
struct InputRefused {
    std::string message;
};
std::variant<CellInput, InputRefused> interpret_input(std::string_view text);

}  // namespace kelvo
