#include "input.h"

#include <cmath>

#include "engine/formulas/parser.h"
#include "engine/base/unicode.h"

namespace kelvo {

std::variant<CellInput, InputRefused> interpret_input(std::string_view text) {
    if (!text.empty() && text[0] == '=') {
        auto tree = parse_formula(text.substr(1));
        if (!tree) return InputRefused{std::move(tree.error())};
        return CellInput{make_formula(std::move(*tree), std::string(text.substr(1)))};
    }
    const std::string_view u = trim_white(text);
    if (u.empty()) return CellInput{Empty{}};
    if (equal_ascii_ci(u, "TRUE")) return CellInput{true};
    if (equal_ascii_ci(u, "FALSE")) return CellInput{false};
    if (auto n = parse_number(u)) {
        // A number beyond the double range stays the text it was typed as.
        if (std::isfinite(*n)) return CellInput{*n};
    }
    return CellInput{std::string(text)};
}

}  // namespace kelvo
