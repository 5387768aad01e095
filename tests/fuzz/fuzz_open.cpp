// Fuzz target: arbitrary bytes opened as a spreadsheet package, the way the window
// opens a file; an opened book is then read back like the grid reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "binding/book.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = kelvo::Book::openXlsx(std::span<const std::uint8_t>(data, size));
    if (!opened) return 0;
    const kelvo::Book& book = **opened;
    for (std::uint32_t s = 0; s < book.sheetCount(); ++s) {
        const auto [rows, cols] = book.extent(s);
        const std::uint32_t r2 = rows == 0 ? 0 : std::min<std::uint32_t>(rows - 1, 40);
        const std::uint32_t c2 = cols == 0 ? 0 : std::min<std::uint32_t>(cols - 1, 20);
        (void)book.rangeDisplay(s, 0, 0, r2, c2);
        (void)book.rangeKinds(s, 0, 0, r2, c2);
        (void)book.inputText(s, 0, 0);
    }
    return 0;
}
