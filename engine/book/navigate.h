// Moving through a sheet by its data: from a position, the nearest filled cell or
// the nearest empty cell in one of four directions. Both walk the sheet's stored
// cells once, so their cost follows the number of cells stored, never the distance
// covered or the size of the grid.
#pragma once

#include <cstdint>

#include "engine/book/workbook.h"

namespace kelvo {

enum class Direction : std::uint8_t { Up, Down, Left, Right };

// The answer when no such cell lies between the position and the sheet's edge.
inline constexpr std::uint32_t kNoCell = 0xFFFFFFFFu;

// A cell is filled when its value is not empty (a cell holding only a format is not).
// Both give the row (Up, Down) or the column (Left, Right) of the cell found beyond
// (row, col), or kNoCell; a position outside the grid finds nothing, and a sheet
// that does not exist has no filled cell.
std::uint32_t next_filled(const Workbook& wb, std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                          Direction dir);
std::uint32_t next_empty(const Workbook& wb, std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                         Direction dir);

// The data region around a position: starting from the position, the rectangle grows
// while a filled cell touches it (beside it or diagonally). A position with nothing
// filled around it is its own region.
Area current_region(const Workbook& wb, std::uint32_t sheet, std::uint32_t row, std::uint32_t col);

}  // namespace kelvo
