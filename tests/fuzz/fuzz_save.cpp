// Fuzz target: arbitrary bytes opened as a spreadsheet package, saved, and the saved
// package opened again: saving never crashes, and what opened once opens again after
// a save (with the same sheets).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "binding/book.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = kelvo::Book::openXlsx(std::span<const std::uint8_t>(data, size));
    if (!opened) return 0;
    auto saved = (*opened)->saveXlsx();
    if (!saved) return 0;  // a package the writer refuses says why; nothing was changed
    auto reopened = kelvo::Book::openXlsx(*saved);
    if (!reopened) {
        std::fprintf(stderr, "the saved package does not open: %s\n", reopened.error().c_str());
        std::abort();
    }
    if ((*reopened)->sheetCount() != (*opened)->sheetCount()) {
        std::fprintf(stderr, "the saved package has %u sheets, not %u\n", (*reopened)->sheetCount(),
                     (*opened)->sheetCount());
        std::abort();
    }
    return 0;
}
