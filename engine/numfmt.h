// Number formats: compiling a format code once, and rendering values through it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "value.h"

namespace kelvo {

// A compiled number-format code. Compilation never fails: every text yields a
// usable form.
struct FormatCode {
    bool general = true;  // the code is General (or renders as General)
};

FormatCode compile_format(std::string_view code);

// The General rendering of a number: at most 11 characters, scientific beyond that.
std::string render_general(double x);

// Renders a value through a compiled code in the given date system. Errors are
// not rendered here (the caller shows the error's text); a date or time that
// cannot be rendered gives an error kind.
std::variant<std::string, ErrorKind> render_value(const Value& v, const FormatCode& code, bool date1904);

}  // namespace kelvo
