// Formula texts rewritten token by token: everything but the tokens a rewrite
// changes stays as the user or the file wrote it (spaces, case, number forms).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The formula text (without its "=") with every relative part of every reference
// moved by dr rows and dc columns, as copying the formula that far would move it;
// absolute parts, whole columns' rows and whole rows' columns stay. A reference that
// would leave the grid becomes #REF!. Nothing when the text does not tokenize.
std::optional<std::string> shift_formula_text(std::string_view text, std::int32_t dr, std::int32_t dc);

// The formula text as spreadsheet programs show it: the _xlfn. and _xlws. prefixes
// that files store before newer functions' names are left out.
std::string formula_without_prefixes(std::string_view text);

}  // namespace kelvo
