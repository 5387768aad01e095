/*
 * Turns A1-style text such as $AB$7 into zero-based rows and columns, and such positions back into
 * text. parse_range_ref splits at the colon and gives each side to parse_cell_ref, which runs
 * read_column_part and then read_row_part over one shared position. Bad input comes back as false
 * or an empty optional, and no state outlives a call.
 */
#include "addr.h"

#include <algorithm>

namespace kelvo {

namespace {
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

Area area_of(std::uint32_t sheet, const CellRef& a, const CellRef& b) {
    return Area{sheet, std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row),
                std::max(a.col, b.col)};
}

// The letters form a base-26 number whose digits run from A = 1 to Z = 26, with no zero: AB is 1 *
// 26 + 2 = 28, stored as 27. On failure col and pos keep their values, though abs may have
// changed.
bool read_column_part(std::string_view s, std::size_t& pos, std::uint32_t& col, bool& abs) {
    std::size_t i = pos;
    abs = false;
    if (i < s.size() && s[i] == '$') {
        abs = true;
        ++i;
    }
    std::size_t start = i;
    while (i < s.size() && is_letter(s[i])) ++i;
    const std::size_t n = i - start;
    if (n < 1 || n > 3) return false;
    std::uint32_t v = 0;
    for (std::size_t j = start; j < i; ++j) {
        const char c = s[j];
        v = v * 26 + static_cast<std::uint32_t>((c >= 'a' ? c - 'a' : c - 'A') + 1);
    }
    if (v > kMaxCols) return false;
    col = v - 1;
    pos = i;
    return true;
}

bool read_row_part(std::string_view s, std::size_t& pos, std::uint32_t& row, bool& abs) {
    std::size_t i = pos;
    abs = false;
    if (i < s.size() && s[i] == '$') {
        abs = true;
        ++i;
    }
    const std::size_t start = i;
    std::uint64_t v = 0;
    bool overflow = false;
    while (i < s.size() && is_digit(s[i])) {
        v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
        // The flag stays set because a long enough run of digits could wrap v back into the valid
        // range.
        if (v > 0xFFFFFFFFull) overflow = true;
        ++i;
    }
    if (i == start || overflow || v < 1 || v > kMaxRows) return false;
    row = static_cast<std::uint32_t>(v - 1);
    pos = i;
    return true;
}

bool shift_cell_ref(CellRef& r, std::int32_t dr, std::int32_t dc) {
    // Signed 64-bit sums let a move above row 0 show as negative instead of wrapping around.
    const std::int64_t row = r.row_abs ? r.row : std::int64_t(r.row) + dr;
    const std::int64_t col = r.col_abs ? r.col : std::int64_t(r.col) + dc;
    if (row < 0 || row >= kMaxRows || col < 0 || col >= kMaxCols) return false;
    r.row = static_cast<std::uint32_t>(row);
    r.col = static_cast<std::uint32_t>(col);
    return true;
}

std::optional<CellRef> parse_cell_ref(std::string_view text) {
    CellRef r;
    std::size_t pos = 0;
    if (!read_column_part(text, pos, r.col, r.col_abs)) return std::nullopt;
    if (!read_row_part(text, pos, r.row, r.row_abs)) return std::nullopt;
    if (pos != text.size()) return std::nullopt;
    return r;
}

// Corners keep their written order, so B2:A1 gives 1, 1, 0, 0. A second colon lands in the
// right-hand part and fails there.
std::optional<RangeCorners> parse_range_ref(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        auto c = parse_cell_ref(text);
        if (!c) return std::nullopt;
        return RangeCorners{c->row, c->col, c->row, c->col};
    }
    auto a = parse_cell_ref(text.substr(0, colon));
    auto b = parse_cell_ref(text.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    return RangeCorners{a->row, a->col, b->row, b->col};
}

std::string column_name(std::uint32_t col) {
    char buf[8];
    int len = 0;
    std::uint64_t n = std::uint64_t(col) + 1;
    // Letters come out last first: col 27 starts as n = 28, gives B, then n = 1 gives A, and the
    // reversal makes AB.
    while (n > 0) {
        buf[len++] = static_cast<char>('A' + (n - 1) % 26);
        n = (n - 1) / 26;
    }
    std::string out(buf, len);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string cell_name(std::uint32_t row, std::uint32_t col) {
    return column_name(col) + std::to_string(std::uint64_t(row) + 1);
}

}  // namespace kelvo
