#include "input.h"

#include <cmath>

#include "../engine/parser.h"
#include "../engine/unicode.h"

namespace kelvo {

namespace {
bool equals_ascii_ci(std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != upper[i]) return false;
    }
    return true;
}
}  // namespace

std::variant<CellInput, InputRefused> interpret_input(std::string_view text) {
    if (!text.empty() && text[0] == '=') {
        auto tree = parse_formula(text.substr(1));
        if (!tree) return InputRefused{std::move(tree.error())};
        // A formula that parses cannot be stored yet: the evaluator comes next.
        return InputRefused{"Formulas are not supported yet"};
    }
    const std::string_view u = trim_white(text);
    if (u.empty()) return CellInput{Empty{}};
    if (equals_ascii_ci(u, "TRUE")) return CellInput{true};
    if (equals_ascii_ci(u, "FALSE")) return CellInput{false};
    if (auto n = parse_number(u)) {
        // A number beyond the double range stays the text it was typed as.
        if (std::isfinite(*n)) return CellInput{*n};
    }
    return CellInput{std::string(text)};
}

}  // namespace kelvo
