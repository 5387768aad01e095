// Cell addresses: the grid's limits, parsed references, the normalised rectangle,
// and reading and writing A1 notation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxCols = 16384;

struct CellRef {
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    bool row_abs = false;
    bool col_abs = false;
    bool operator==(const CellRef&) const = default;
};

struct RefExpr {
    std::optional<std::string> sheet;  // as written, apostrophes removed; none for the own sheet
    CellRef start;
    CellRef end;
    bool operator==(const RefExpr&) const = default;
};

// A normalised rectangle: first <= last in both directions.
struct Area {
    std::uint32_t sheet = 0;
    std::uint32_t first_row = 0;
    std::uint32_t first_col = 0;
    std::uint32_t last_row = 0;
    std::uint32_t last_col = 0;
    bool operator==(const Area&) const = default;
    bool contains(std::uint32_t s, std::uint32_t r, std::uint32_t c) const {
        return s == sheet && r >= first_row && r <= last_row && c >= first_col && c <= last_col;
    }
    std::uint64_t cell_count() const {
        return std::uint64_t(last_row - first_row + 1) * std::uint64_t(last_col - first_col + 1);
    }
};

Area area_of(std::uint32_t sheet, const CellRef& a, const CellRef& b);

// Moves a corner by dr rows and dc columns, except its absolute parts. False when the
// moved corner would leave the grid (the corner is then unchanged).
bool shift_cell_ref(CellRef& r, std::int32_t dr, std::int32_t dc);

struct RangeCorners {
    std::uint32_t row1, col1, row2, col2;
    bool operator==(const RangeCorners&) const = default;
};

std::optional<CellRef> parse_cell_ref(std::string_view text);
std::optional<RangeCorners> parse_range_ref(std::string_view text);
// A reference in R1C1 notation without a sheet name: a cell (R2C3), a whole row (R2)
// or column (C3), or a range of one of these kinds (R1C1:R2C2, R1:R3, C1:C3), any
// letter in either case. Each part is an absolute 1-based index (R2), an offset in
// brackets from the base cell (R[-1], C[2]) or nothing (the base's own row or
// column). Whole rows and columns span the grid. Nothing when the text is no such
// reference or a corner leaves the grid.
std::optional<RangeCorners> parse_r1c1_ref(std::string_view text, std::uint32_t base_row, std::uint32_t base_col);
std::string column_name(std::uint32_t col);
std::string cell_name(std::uint32_t row, std::uint32_t col);

// Pieces shared with the formula tokenizer. Each reads at text[pos] and, on success,
// advances pos past what it read.
// Column part: optional "$", then 1 to 3 ASCII letters naming a column below 16,384.
bool read_column_part(std::string_view text, std::size_t& pos, std::uint32_t& col, bool& abs);
// Row part: optional "$", then ASCII digits naming a row 1 to 1,048,576 (stored minus 1).
bool read_row_part(std::string_view text, std::size_t& pos, std::uint32_t& row, bool& abs);

}  // namespace kelvo
