// Helpers shared by the number-format source files; not part of the engine's interface.
#pragma once

#include <cstdint>
#include <string>

#include "numfmt.h"

namespace kelvo::fmt_detail {

// Appends what a token shows when it is not a placeholder being filled: a literal's
// text, ".", "," (a comma that is plain text), "%", "/", a space for a skip, the
// fill marker with its character; nothing for every other kind.
void append_token_text(std::string& out, const FormatSection& sec, const FormatToken& t);

// 10^n as the nearest double (exact table for 0 to 22, correctly rounded otherwise),
// the same in every build.
double pow10(int n);

// Appends a whole number in decimal, zero-filled on the left to at least `width` digits.
void append_uint(std::string& out, std::uint64_t value, std::uint32_t width = 1);

}  // namespace kelvo::fmt_detail
