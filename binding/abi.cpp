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
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "book.h"
#include "check.h"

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
// The end of the allocator's heap: what it has taken from linear memory, in use or
// kept for reuse (for measuring memory).
KELVO_EXPORT(kelvo_heap_end) std::uintptr_t kelvo_heap_end() { return reinterpret_cast<std::uintptr_t>(sbrk(0)); }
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

// Opens the file's bytes and compares its stored formula values with the
// recalculated ones (check.h). Returns 1 with the report in the result buffer, or 0
// with the reader's message.
KELVO_EXPORT(kelvo_check_stored) std::uint32_t kelvo_check_stored(const std::uint8_t* bytes, std::uint32_t len) {
    auto report = kelvo::check_stored_values({bytes, len});
    if (!report) {
        set_result(report.error());
        return 0;
    }
    set_result(*report);
    return 1;
}

// Returns the new Book of one sheet, or 0 with the reader's message. `separator`: the
// separator's character code, or 256 to sniff it from the first lines.
KELVO_EXPORT(kelvo_book_open_csv)
std::uintptr_t kelvo_book_open_csv(const std::uint8_t* bytes, std::uint32_t len, std::uint32_t separator) {
    auto opened = kelvo::Book::openCsv({bytes, len}, separator < 256 ? std::optional<char>(static_cast<char>(separator))
                                                                     : std::nullopt);
    if (!opened) {
        set_result(opened.error());
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(opened->release());
}

// Returns 1 with the package's bytes in the result buffer, or 0 with the message.
KELVO_EXPORT(kelvo_save_xlsx) std::uint32_t kelvo_save_xlsx(std::uintptr_t b) {
    auto saved = book(b)->saveXlsx();
    if (!saved) {
        set_result(saved.error());
        return 0;
    }
    result_buffer() = std::move(*saved);
    return 1;
}

KELVO_EXPORT(kelvo_save_csv) std::uint32_t kelvo_save_csv(std::uintptr_t b, std::uint32_t sheet) {
    return set_result(book(b)->saveCsv(sheet));
}

KELVO_EXPORT(kelvo_edited) std::uint32_t kelvo_edited(std::uintptr_t b) { return book(b)->edited() ? 1 : 0; }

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

KELVO_EXPORT(kelvo_next_filled)
std::uint32_t kelvo_next_filled(std::uintptr_t b, std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                                std::uint32_t direction) {
    return book(b)->nextFilled(sheet, row, col, direction);
}

KELVO_EXPORT(kelvo_next_empty)
std::uint32_t kelvo_next_empty(std::uintptr_t b, std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                               std::uint32_t direction) {
    return book(b)->nextEmpty(sheet, row, col, direction);
}

// Result layout: u32 capped (1 or 0), then a row and a column (u32 each) per match.
KELVO_EXPORT(kelvo_find_text)
std::uint32_t kelvo_find_text(std::uintptr_t b, std::uint32_t sheet, const char* text, std::uint32_t len,
                              std::uint32_t in_formulas) {
    const kelvo::FindMatches found = book(b)->findText(sheet, text_arg(text, len), in_formulas != 0);
    auto& buffer = result_buffer();
    const std::uint32_t capped = found.capped ? 1 : 0;
    buffer.resize(4 + found.cells.size() * sizeof(std::uint32_t));
    std::memcpy(buffer.data(), &capped, 4);
    if (!found.cells.empty()) std::memcpy(buffer.data() + 4, found.cells.data(), found.cells.size() * sizeof(std::uint32_t));
    return static_cast<std::uint32_t>(buffer.size());
}

// Result layout: five u32 (sheet, first row, first column, last row, last column),
// or nothing when the text names no reference.
KELVO_EXPORT(kelvo_resolve_reference)
std::uint32_t kelvo_resolve_reference(std::uintptr_t b, std::uint32_t sheet, const char* text, std::uint32_t len) {
    const auto area = book(b)->resolveReference(sheet, text_arg(text, len));
    if (!area) return set_result(nullptr, 0);
    const std::uint32_t words[5] = {area->sheet, area->first_row, area->first_col, area->last_row, area->last_col};
    return set_result(words, sizeof words);
}

KELVO_EXPORT(kelvo_range_styles)
std::uint32_t kelvo_range_styles(std::uintptr_t b, std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1,
                                 std::uint32_t r2, std::uint32_t c2) {
    const auto styles = book(b)->rangeStyles(sheet, r1, c1, r2, c2);
    return set_result(styles.data(), styles.size() * sizeof(std::uint32_t));
}

KELVO_EXPORT(kelvo_style_count) std::uint32_t kelvo_style_count(std::uintptr_t b) { return book(b)->styleCount(); }

// Style records from index `first` to the end of the table. Result layout: u32
// count; count records of kStyleWords u32 each (below); count u32 byte offsets at
// which each font name ends; the names' UTF-8 bytes.
//   0 flags: bit 0 bold, 1 italic, 2 strike, 3 wrap, 4 has size, 5 has font colour,
//     6 has fill, 7 has font name; bits 8-11 underline, 12-13 vertical position,
//     16-23 horizontal alignment, 24-31 vertical alignment
//   1 font size (hundredths of a point)  2 font colour  3 fill colour (ARGB)
//   4 border line styles: left | right << 8 | bottom << 16 | top << 24
//   5-8 border colours left, right, bottom, top  9 indent  10 rotation
KELVO_EXPORT(kelvo_styles) std::uint32_t kelvo_styles(std::uintptr_t b, std::uint32_t first) {
    constexpr std::size_t kStyleWords = 11;
    const kelvo::Book& bk = *book(b);
    const std::uint32_t total = bk.styleCount();
    const std::uint32_t count = first < total ? total - first : 0;
    std::vector<std::uint32_t> words;
    words.reserve(1 + count * (kStyleWords + 1));
    words.push_back(count);
    std::string names;
    std::vector<std::uint32_t> ends;
    for (std::uint32_t i = 0; i < count; ++i) {
        const kelvo::CellStyle& s = bk.style(first + i);
        const kelvo::FontProps& f = s.font;
        const kelvo::Alignment& a = s.alignment;
        const std::uint32_t flags = std::uint32_t(f.bold) | std::uint32_t(f.italic) << 1 | std::uint32_t(f.strike) << 2 |
                                    std::uint32_t(a.wrap) << 3 | std::uint32_t(f.size.has_value()) << 4 |
                                    std::uint32_t(f.colour.has_value()) << 5 | std::uint32_t(s.fill.has_value()) << 6 |
                                    std::uint32_t(f.name.has_value()) << 7 | std::uint32_t(f.underline & 15) << 8 |
                                    std::uint32_t(f.vertical_position & 3) << 12 | std::uint32_t(a.horizontal) << 16 |
                                    std::uint32_t(a.vertical) << 24;
        const kelvo::Border& d = s.border;
        words.insert(words.end(), {flags, f.size.value_or(0), f.colour.value_or(0), s.fill.value_or(0),
                                   std::uint32_t(d.left.style) | std::uint32_t(d.right.style) << 8 |
                                       std::uint32_t(d.bottom.style) << 16 | std::uint32_t(d.top.style) << 24,
                                   d.left.colour, d.right.colour, d.bottom.colour, d.top.colour, a.indent, a.rotation});
        if (f.name) names += *f.name;
        ends.push_back(static_cast<std::uint32_t>(names.size()));
    }
    words.insert(words.end(), ends.begin(), ends.end());
    auto& buffer = result_buffer();
    const std::size_t head = words.size() * sizeof(std::uint32_t);
    buffer.resize(head + names.size());
    std::memcpy(buffer.data(), words.data(), head);
    if (!names.empty()) std::memcpy(buffer.data() + head, names.data(), names.size());
    return static_cast<std::uint32_t>(buffer.size());
}

// The sheet's layout as 64-bit floats (every integer here is exact in one):
// default column width, default row height, frozen rows, frozen columns, gridlines
// (1 or 0), then the numbers of column ranges, row records and merged ranges; then
// each column range (first, last, width, hidden), each row record (row, height,
// hidden) and each merged range (first row, first column, last row, last column).
KELVO_EXPORT(kelvo_set_column_width)
void kelvo_set_column_width(std::uintptr_t b, std::uint32_t sheet, std::uint32_t col, double width) {
    book(b)->setColumnWidth(sheet, col, width);
}

KELVO_EXPORT(kelvo_sheet_layout) std::uint32_t kelvo_sheet_layout(std::uintptr_t b, std::uint32_t sheet) {
    const kelvo::SheetLayout l = book(b)->sheetLayout(sheet);
    std::vector<double> out;
    out.reserve(8 + 4 * l.columns.size() + 3 * l.rows.size() + 4 * l.merged.size());
    out.insert(out.end(), {l.default_column_width, l.default_row_height, double(l.frozen_rows), double(l.frozen_cols),
                           l.show_grid_lines ? 1.0 : 0.0, double(l.columns.size()), double(l.rows.size()),
                           double(l.merged.size())});
    for (const auto& c : l.columns) out.insert(out.end(), {double(c.first_col), double(c.last_col), c.width, c.hidden ? 1.0 : 0.0});
    for (const auto& r : l.rows) out.insert(out.end(), {double(r.row), r.height, r.hidden ? 1.0 : 0.0});
    for (const auto& m : l.merged) {
        out.insert(out.end(), {double(m.first_row), double(m.first_col), double(m.last_row), double(m.last_col)});
    }
    return set_result(out.data(), out.size() * sizeof(double));
}

// ---- Structural edits: each returns 0, or 1 with the refusal's message in the result buffer.

namespace {
std::uint32_t edit_result(const std::expected<void, std::string>& done) {
    if (done) return 0;
    set_result(done.error());
    return 1;
}
}  // namespace

// kind: 0 insert rows, 1 delete rows, 2 insert columns, 3 delete columns.
KELVO_EXPORT(kelvo_insert_delete)
std::uint32_t kelvo_insert_delete(std::uintptr_t b, std::uint32_t kind, std::uint32_t sheet, std::uint32_t at,
                                  std::uint32_t count) {
    kelvo::Book& bk = *book(b);
    switch (kind) {
        case 0: return edit_result(bk.insertRows(sheet, at, count));
        case 1: return edit_result(bk.deleteRows(sheet, at, count));
        case 2: return edit_result(bk.insertColumns(sheet, at, count));
        case 3: return edit_result(bk.deleteColumns(sheet, at, count));
    }
    return edit_result(std::unexpected(std::string("Unknown structural edit")));
}

// toLastRow / toLastCol: 0xFFFFFFFF for the block's own size.
KELVO_EXPORT(kelvo_copy_range)
std::uint32_t kelvo_copy_range(std::uintptr_t b, std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                               std::uint32_t c2, std::uint32_t to_sheet, std::uint32_t to_row, std::uint32_t to_col,
                               std::uint32_t to_last_row, std::uint32_t to_last_col) {
    auto given = [](std::uint32_t v) { return v == 0xFFFFFFFFu ? std::nullopt : std::optional<std::uint32_t>(v); };
    return edit_result(
        book(b)->copyRange(sheet, r1, c1, r2, c2, to_sheet, to_row, to_col, given(to_last_row), given(to_last_col)));
}

KELVO_EXPORT(kelvo_move_range)
std::uint32_t kelvo_move_range(std::uintptr_t b, std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                               std::uint32_t c2, std::uint32_t to_sheet, std::uint32_t to_row, std::uint32_t to_col) {
    return edit_result(book(b)->moveRange(sheet, r1, c1, r2, c2, to_sheet, to_row, to_col));
}

KELVO_EXPORT(kelvo_fill_range)
std::uint32_t kelvo_fill_range(std::uintptr_t b, std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                               std::uint32_t c2, std::uint32_t to_r1, std::uint32_t to_c1, std::uint32_t to_r2,
                               std::uint32_t to_c2, std::uint32_t series) {
    return edit_result(book(b)->fillRange(sheet, r1, c1, r2, c2, to_r1, to_c1, to_r2, to_c2, series != 0));
}

// keys: `count` pairs of u32 (column, 1 for ascending or 0) at `keys`.
KELVO_EXPORT(kelvo_sort_range)
std::uint32_t kelvo_sort_range(std::uintptr_t b, std::uint32_t sheet, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2,
                               std::uint32_t c2, const std::uint32_t* keys, std::uint32_t count) {
    std::vector<kelvo::SortKey> list;
    for (std::uint32_t i = 0; i < count; ++i) list.push_back(kelvo::SortKey{keys[2 * i], keys[2 * i + 1] != 0});
    return edit_result(book(b)->sortRange(sheet, r1, c1, r2, c2, list));
}

// redo 0: take the last structural edit back; 1: do the last one taken back again.
// Returns 1 when there was one.
KELVO_EXPORT(kelvo_undo_structure) std::uint32_t kelvo_undo_structure(std::uintptr_t b, std::uint32_t redo) {
    return (redo != 0 ? book(b)->redoStructuralEdit() : book(b)->undoStructuralEdit()) ? 1 : 0;
}

// Result: four u32, the region's first row, first column, last row, last column.
KELVO_EXPORT(kelvo_current_region)
std::uint32_t kelvo_current_region(std::uintptr_t b, std::uint32_t sheet, std::uint32_t row, std::uint32_t col) {
    const auto r = book(b)->currentRegion(sheet, row, col);
    return set_result(r.data(), sizeof r);
}
