#include "engine/book/navigate.h"

#include <vector>

namespace kelvo {

namespace {

// How far the sheet's edge lies from (row, col) in the direction (0 at the edge).
std::uint32_t room(std::uint32_t row, std::uint32_t col, Direction dir) {
    switch (dir) {
        case Direction::Up: return row;
        case Direction::Down: return kMaxRows - 1 - row;
        case Direction::Left: return col;
        case Direction::Right: return kMaxCols - 1 - col;
    }
    return 0;
}

// The position reached d steps from (row, col), as a row or a column.
std::uint32_t step(std::uint32_t row, std::uint32_t col, Direction dir, std::uint32_t d) {
    switch (dir) {
        case Direction::Up: return row - d;
        case Direction::Down: return row + d;
        case Direction::Left: return col - d;
        case Direction::Right: return col + d;
    }
    return kNoCell;
}

// Calls visit(d) with the distance of every filled cell that lies beyond (row, col)
// in the direction, in no particular order.
template <class Visit>
void for_each_filled_beyond(const Sheet& s, std::uint32_t row, std::uint32_t col, Direction dir, Visit&& visit) {
    // Only the row or column beyond the position is walked.
    std::uint32_t r1 = row, c1 = col, r2 = row, c2 = col;
    switch (dir) {
        case Direction::Up: if (row == 0) return; r1 = 0; r2 = row - 1; break;
        case Direction::Down: r1 = row + 1; r2 = kMaxRows - 1; break;
        case Direction::Left: if (col == 0) return; c1 = 0; c2 = col - 1; break;
        case Direction::Right: c1 = col + 1; c2 = kMaxCols - 1; break;
    }
    if (r1 > r2 || c1 > c2) return;
    s.cells.for_each_in(r1, c1, r2, c2, [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
        if (cell.value_kind() == ValueKind::Empty) return;
        switch (dir) {
            case Direction::Up: visit(row - r); break;
            case Direction::Down: visit(r - row); break;
            case Direction::Left: visit(col - c); break;
            case Direction::Right: visit(c - col); break;
        }
    });
}

bool inside(std::uint32_t row, std::uint32_t col) { return row < kMaxRows && col < kMaxCols; }

}  // namespace

std::uint32_t next_filled(const Workbook& wb, std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                          Direction dir) {
    const Sheet* s = wb.sheet(sheet);
    if (s == nullptr || !inside(row, col)) return kNoCell;
    std::uint32_t nearest = kNoCell;
    for_each_filled_beyond(*s, row, col, dir, [&](std::uint32_t d) {
        if (d < nearest) nearest = d;
    });
    return nearest == kNoCell ? kNoCell : step(row, col, dir, nearest);
}

std::uint32_t next_empty(const Workbook& wb, std::uint32_t sheet, std::uint32_t row, std::uint32_t col,
                         Direction dir) {
    if (!inside(row, col)) return kNoCell;
    const std::uint32_t limit = room(row, col, dir);
    if (limit == 0) return kNoCell;
    const Sheet* s = wb.sheet(sheet);
    if (s == nullptr) return step(row, col, dir, 1);
    // With k filled cells beyond the position, the first empty one is at most k + 1
    // steps away: count them, mark the distances up to there, take the first unmarked.
    std::size_t k = 0;
    for_each_filled_beyond(*s, row, col, dir, [&](std::uint32_t) { ++k; });
    std::vector<std::uint8_t> filled(k + 2, 0);
    for_each_filled_beyond(*s, row, col, dir, [&](std::uint32_t d) {
        if (d < filled.size()) filled[d] = 1;
    });
    std::uint32_t d = 1;
    while (filled[d] != 0) ++d;
    return d > limit ? kNoCell : step(row, col, dir, d);
}

Area current_region(const Workbook& wb, std::uint32_t sheet, std::uint32_t row, std::uint32_t col) {
    Area a{sheet, std::min(row, kMaxRows - 1), std::min(col, kMaxCols - 1), std::min(row, kMaxRows - 1),
           std::min(col, kMaxCols - 1)};
    const Sheet* s = wb.sheet(sheet);
    if (s == nullptr) return a;
    const auto [used_rows, used_cols] = wb.extent(sheet);
    auto filled = [&](std::uint32_t r, std::uint32_t c) {
        const Cell* cell = s->cells.find(r, c);
        return cell != nullptr && cell->value_kind() != ValueKind::Empty;
    };
    // Whether the row (or column) at index i, over the span widened by one each side,
    // holds a filled cell; positions past the used area hold none.
    auto row_filled = [&](std::uint32_t r) {
        if (r >= used_rows) return false;
        const std::uint32_t c1 = a.first_col == 0 ? 0 : a.first_col - 1;
        const std::uint32_t c2 = std::min({a.last_col + 1, kMaxCols - 1, used_cols == 0 ? 0 : used_cols - 1});
        for (std::uint32_t c = c1; c <= c2; ++c) {
            if (filled(r, c)) return true;
        }
        return false;
    };
    auto col_filled = [&](std::uint32_t c) {
        if (c >= used_cols) return false;
        const std::uint32_t r1 = a.first_row == 0 ? 0 : a.first_row - 1;
        const std::uint32_t r2 = std::min({a.last_row + 1, kMaxRows - 1, used_rows == 0 ? 0 : used_rows - 1});
        for (std::uint32_t r = r1; r <= r2; ++r) {
            if (filled(r, c)) return true;
        }
        return false;
    };
    // Each side grows as far as it can before the next is tried; the sides are tried
    // again until none grows.
    for (bool grew = true; grew;) {
        grew = false;
        while (a.last_row + 1 < kMaxRows && row_filled(a.last_row + 1)) a.last_row++, grew = true;
        while (a.first_row > 0 && row_filled(a.first_row - 1)) a.first_row--, grew = true;
        while (a.last_col + 1 < kMaxCols && col_filled(a.last_col + 1)) a.last_col++, grew = true;
        while (a.first_col > 0 && col_filled(a.first_col - 1)) a.first_col--, grew = true;
    }
    return a;
}

}  // namespace kelvo
