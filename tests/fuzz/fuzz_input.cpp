// Fuzz target: arbitrary text typed into cells of a small book (parser, evaluator,
// dependencies and recalculation), then every cell read back for display; the first
// line is also read as a name-box reference and searched for, in values and inputs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "binding/book.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvo::Book book;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view rest = input;
    // Lines go into A1, A2, ... and B1, B2, ... so that formulas can read each other.
    std::uint32_t n = 0;
    while (!rest.empty() && n < 16) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        (void)book.setInput(0, n % 8, n / 8, line);
        ++n;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    for (std::uint32_t r = 0; r < 8; ++r) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            (void)book.display(0, r, c);
            (void)book.inputText(0, r, c);
        }
    }
    (void)book.rangeStats(0, 0, 0, 1048575, 16383);
    const std::string_view first = input.substr(0, input.find('\n'));
    (void)book.resolveReference(0, first);
    (void)book.findText(0, first, false);
    (void)book.findText(0, first, true);
    for (std::uint32_t dir = 0; dir < 4; ++dir) {
        (void)book.nextFilled(0, 3, 1, dir);
        (void)book.nextEmpty(0, 3, 1, dir);
    }
    return 0;
}
