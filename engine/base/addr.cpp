/*
 * Converts between cell positions and text in two notations, A1 and R1C1, with zero-based indexes
 * inside and one-based numbers in the text. Both parsers pass a position through small readers
 * that move it past what they accepted, and the outer function then requires that the whole text
 * was used. R1C1 parsing also needs a base cell, from which offsets and omitted numbers are
 * resolved. The notation is the caller's choice, since R2 is a cell in column R for
 * parse_range_ref but the whole second row for parse_r1c1_ref.
 */
#include "engine/base/addr.h"

#include <algorithm>

namespace kelvo {

namespace {
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Takes the smaller and larger index in each direction separately, so corners given as top right
// and bottom left still make an Area with first <= last. The absolute flags are dropped.
Area area_of(std::uint32_t sheet, const CellRef& a, const CellRef& b) {
    return Area{sheet, std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row),
                std::max(a.col, b.col)};
}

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
    // A fourth letter makes the whole part fail; the reader doesn't stop after three and leave the
    // rest to the row part.
    if (n < 1 || n > 3) return false;
    std::uint32_t v = 0;
    for (std::size_t j = start; j < i; ++j) {
        const char c = s[j];
        v = v * 26 + static_cast<std::uint32_t>((c >= 'a' ? c - 'a' : c - 'A') + 1);
    }
    // v is still one-based here, so XFD = 24 * 676 + 6 * 26 + 4 = 16384 passes as the last column
    // and XFE fails.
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
        if (v > 0xFFFFFFFFull) overflow = true;
        ++i;
    }
    // Row 0 is refused because rows are written from 1, while leading zeros are accepted: 007 is
    // stored as 6.
    if (i == start || overflow || v < 1 || v > kMaxRows) return false;
    row = static_cast<std::uint32_t>(v - 1);
    pos = i;
    return true;
}

bool shift_cell_ref(CellRef& r, std::int32_t dr, std::int32_t dc) {
    const std::int64_t row = r.row_abs ? r.row : std::int64_t(r.row) + dr;
    const std::int64_t col = r.col_abs ? r.col : std::int64_t(r.col) + dc;
    // Both directions are tested before either is stored, which is what leaves the corner
    // untouched on failure.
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
    // Text left over after the row, as in A1B, makes the whole reference invalid.
    if (pos != text.size()) return std::nullopt;
    return r;
}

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

namespace {

// One R or C part at s[pos], after its letter: digits (absolute, 1-based), a signed
// offset from base in brackets, or nothing (base itself). The index must lie below limit.
bool read_r1c1_part(std::string_view s, std::size_t& pos, std::uint32_t base, std::uint32_t limit,
                    std::uint32_t& out) {
    std::size_t i = pos;
    const bool relative = i < s.size() && s[i] == '[';
    bool negative = false;
    if (relative) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    }
    const std::size_t start = i;
    std::int64_t v = 0;
    while (i < s.size() && is_digit(s[i])) {
        v = v * 10 + (s[i] - '0');
        if (v > std::int64_t(kMaxRows)) return false;  // beyond every limit; also bounds the loop's value
        ++i;
    }
    std::int64_t index = base;
    if (relative) {
        // Brackets must hold at least one digit and be closed, so R[] and R[2 both fail, while
        // R[0] means the base row.
        if (i == start || i >= s.size() || s[i] != ']') return false;
        // With base 4, [-1] gives 3, the fourth row.
        index = std::int64_t(base) + (negative ? -v : v);
        ++i;
    } else if (i > start) {
        // A written 0 becomes -1 here and is caught by the range check below.
        index = v - 1;
    }
    if (index < 0 || index >= std::int64_t(limit)) return false;
    out = static_cast<std::uint32_t>(index);
    pos = i;
    return true;
}

// The flags record which letters were present; parse_r1c1_ref uses them to tell a cell from a
// whole row or column.
struct R1C1Corner {
    std::uint32_t row = 0, col = 0;
    bool has_row = false, has_col = false;
};

// R must come before C. In C3R2 the reader stops after C3, and the caller then fails on the rest.
// A failure can leave pos past the letter, so the position is only usable after success.
bool read_r1c1_corner(std::string_view s, std::size_t& pos, std::uint32_t base_row, std::uint32_t base_col,
                      R1C1Corner& c) {
    if (pos < s.size() && (s[pos] == 'R' || s[pos] == 'r')) {
        ++pos;
        if (!read_r1c1_part(s, pos, base_row, kMaxRows, c.row)) return false;
        c.has_row = true;
    }
    if (pos < s.size() && (s[pos] == 'C' || s[pos] == 'c')) {
        ++pos;
        if (!read_r1c1_part(s, pos, base_col, kMaxCols, c.col)) return false;
        c.has_col = true;
    }
    return c.has_row || c.has_col;
}

}  // namespace

std::optional<RangeCorners> parse_r1c1_ref(std::string_view text, std::uint32_t base_row, std::uint32_t base_col) {
    std::size_t pos = 0;
    R1C1Corner a, b;
    if (!read_r1c1_corner(text, pos, base_row, base_col, a)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!read_r1c1_corner(text, pos, base_row, base_col, b)) return std::nullopt;
        // Both corners must be of the same kind; R1:C3 has no meaning as a rectangle.
        if (a.has_row != b.has_row || a.has_col != b.has_col) return std::nullopt;
    } else {
        b = a;
    }
    if (pos != text.size()) return std::nullopt;
    RangeCorners r{a.row, a.col, b.row, b.col};
    // A corner without a column stands for whole rows, so R1:R3 becomes rows 0 to 2 and columns 0
    // to 16383. Checking a alone is enough because b has the same flags by now.
    if (!a.has_col) {
        r.col1 = 0;
        r.col2 = kMaxCols - 1;
    }
    if (!a.has_row) {
        r.row1 = 0;
        r.row2 = kMaxRows - 1;
    }
    return r;
}

std::string column_name(std::uint32_t col) {
    char buf[8];
    int len = 0;
    // The 64-bit sum keeps the largest 32-bit col from wrapping to 0, which would give an empty
    // name; even that value needs only seven letters.
    std::uint64_t n = std::uint64_t(col) + 1;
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
