// Fuzz target: arbitrary number-format codes compiled and used to render numbers,
// texts and truth values in both date systems.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/format/numfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first eight bytes (when there are that many) are a number; the rest is the code.
    double x = 0;
    if (size >= sizeof x) {
        std::memcpy(&x, data, sizeof x);
        data += sizeof x;
        size -= sizeof x;
    }
    const kelvo::FormatCode code = kelvo::compile_format(std::string_view(reinterpret_cast<const char*>(data), size));
    for (bool date1904 : {false, true}) {
        for (double v : {x, -x, 0.0, 1.5, -1234.5678, 45292.75, 1e300, 5e-324}) {
            (void)kelvo::render_value(kelvo::Value(v), code, date1904);
        }
        (void)kelvo::render_value(kelvo::Value::text("text"), code, date1904);
        (void)kelvo::render_value(kelvo::Value(true), code, date1904);
    }
    return 0;
}
