// The C ABI that the WebAssembly module exports for the TypeScript Book class.
//
// Texts go in as (pointer, length) pairs of UTF-8 in memory the caller got from
// kelvo_alloc. Results that are not plain numbers are left in the module's result
// buffer: the call returns the result's byte length and kelvo_result() gives its
// address; the caller copies it out before the next call. A failing operation
// returns a failure code and leaves the message, UTF-8, in the result buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "book.h"

#define KELVO_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

std::vector<std::uint8_t>& result_buffer() {
    static std::vector<std::uint8_t> buffer;
    return buffer;
}

std::uint32_t set_result(const void* data, std::size_t size) {
    auto& buffer = result_buffer();
    buffer.resize(size);
    if (size != 0) std::memcpy(buffer.data(), data, size);
    return static_cast<std::uint32_t>(size);
}

std::uint32_t set_result(const std::string& s) { return set_result(s.data(), s.size()); }

std::string_view text_arg(const char* p, std::uint32_t len) { return {p, len}; }

kelvo::Book* book(std::uintptr_t handle) { return reinterpret_cast<kelvo::Book*>(handle); }

}  // namespace

KELVO_EXPORT(kelvo_alloc) void* kelvo_alloc(std::uint32_t size) { return std::malloc(size == 0 ? 1 : size); }
KELVO_EXPORT(kelvo_dealloc) void kelvo_dealloc(void* p) { std::free(p); }
KELVO_EXPORT(kelvo_result) const std::uint8_t* kelvo_result() { return result_buffer().data(); }
KELVO_EXPORT(kelvo_result_len) std::uint32_t kelvo_result_len() { return static_cast<std::uint32_t>(result_buffer().size()); }

KELVO_EXPORT(kelvo_book_new) std::uintptr_t kelvo_book_new() { return reinterpret_cast<std::uintptr_t>(new kelvo::Book()); }

// Returns the new Book, or 0 with the reader's message in the result buffer.
KELVO_EXPORT(kelvo_book_open) std::uintptr_t kelvo_book_open(const std::uint8_t* bytes, std::uint32_t len) {
    auto opened = kelvo::Book::openXlsx({bytes, len});
    if (!opened) {
        set_result(opened.error());
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(opened->release());
}

KELVO_EXPORT(kelvo_book_free) void kelvo_book_free(std::uintptr_t b) { delete book(b); }

KELVO_EXPORT(kelvo_sheet_count) std::uint32_t kelvo_sheet_count(std::uintptr_t b) { return book(b)->sheetCount(); }

KELVO_EXPORT(kelvo_sheet_name) std::uint32_t kelvo_sheet_name(std::uintptr_t b, std::uint32_t sheet) {
    return set_result(book(b)->sheetName(sheet));
}

KELVO_EXPORT(kelvo_add_sheet) std::uint32_t kelvo_add_sheet(std::uintptr_t b, const char* name, std::uint32_t len) {
    return book(b)->addSheet(text_arg(name, len));
}

KELVO_EXPORT(kelvo_extent) std::uint32_t kelvo_extent(std::uintptr_t b, std::uint32_t sheet) {
    const auto e = book(b)->extent(sheet);
    return set_result(e.data(), sizeof e);
}

// Returns 0 on success, 1 with the message in the result buffer when refused.
KELVO_EXPORT(kelvo_set_input)
std::uint32_t kelvo_set_input(std::uintptr_t b, std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                              const char* text, std::uint32_t len) {
    auto done = book(b)->setInput(sheet, row, col, text_arg(text, len));
    if (done) return 0;
    set_result(done.error());
    return 1;
}

KELVO_EXPORT(kelvo_input_text)
std::uint32_t kelvo_input_text(std::uintptr_t b, std::uint32_t sheet, std::uint32_t row, std::uint32_t col) {
    return set_result(book(b)->inputText(sheet, row, col));
}

KELVO_EXPORT(kelvo_display)
std::uint32_t kelvo_display(std::uintptr_t b, std::uint32_t sheet, std::uint32_t row, std::uint32_t col) {
    return set_result(book(b)->display(sheet, row, col));
}

KELVO_EXPORT(kelvo_format_code)
std::uint32_t kelvo_format_code(std::uintptr_t b, std::uint32_t sheet, std::uint32_t row, std::uint32_t col) {
    return set_result(book(b)->formatCode(sheet, row, col));
}

KELVO_EXPORT(kelvo_set_format)
void kelvo_set_format(std::uintptr_t b, std::uint32_t sheet, std::uint32_t row, std::uint32_t col, const char* code,
                      std::uint32_t len) {
    book(b)->setFormat(sheet, row, col, text_arg(code, len));
}

// Result layout: u32 count, count u32 UTF-16 end offsets, then the UTF-8 bytes.
KELVO_EXPORT(kelvo_range_display)
std::uint32_t kelvo_range_display(std::uintptr_t b, std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                  std::uint32_t r2, std::uint32_t c2) {
    static kelvo::PackedTexts packed;
    book(b)->rangeDisplayPacked(sheet, r1, c1, r2, c2, packed);
    const std::uint32_t count = static_cast<std::uint32_t>(packed.utf16_ends.size());
    const std::size_t header = 4 + 4 * std::size_t(count);
    auto& buffer = result_buffer();
    buffer.resize(header + packed.bytes.size());
    std::memcpy(buffer.data(), &count, 4);
    if (count != 0) std::memcpy(buffer.data() + 4, packed.utf16_ends.data(), 4 * std::size_t(count));
    if (!packed.bytes.empty()) std::memcpy(buffer.data() + header, packed.bytes.data(), packed.bytes.size());
    return static_cast<std::uint32_t>(buffer.size());
}

KELVO_EXPORT(kelvo_range_kinds)
std::uint32_t kelvo_range_kinds(std::uintptr_t b, std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                std::uint32_t r2, std::uint32_t c2) {
    const auto kinds = book(b)->rangeKinds(sheet, r1, c1, r2, c2);
    return set_result(kinds.data(), kinds.size());
}

KELVO_EXPORT(kelvo_range_stats)
std::uint32_t kelvo_range_stats(std::uintptr_t b, std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                std::uint32_t r2, std::uint32_t c2) {
    const auto stats = book(b)->rangeStats(sheet, r1, c1, r2, c2);
    return set_result(stats.data(), sizeof stats);
}

KELVO_EXPORT(kelvo_circular) std::uint32_t kelvo_circular(std::uintptr_t b) {
    const auto cells = book(b)->circular();
    return set_result(cells.data(), cells.size() * sizeof(std::uint32_t));
}
