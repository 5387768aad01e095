// Structural edits: rows and columns inserted and deleted, blocks of cells copied,
// moved, filled and sorted. Each edit moves the cells with everything tied to their
// places, adjusts what refers to them, keeps what undo needs to take it back, and
// ends with the dependencies rebuilt and the book recalculated.
//
// A formula's references are read from its tree moved by its shift (see Formula).
// When an edit moves every relative reference of a formula by the same rows and
// columns and no absolute one, the formula keeps its tree and only its shift changes:
// the common case (every formula below an inserted row) costs no parsing. Any other
// formula whose references change gets its text rewritten and parsed again.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/base/unicode.h"
#include "engine/book/workbook.h"
#include "engine/formulas/formula_text.h"

namespace kelvo {

namespace structure_detail {

// A cell as it was before an edit, at its place then; `existed` false for a place
// that held no cell.
struct SavedCell {
    // These give the place before the edit, so take_back may write the cell here only after it has
    // moved the surviving cells back.
    std::uint32_t sheet, row, col;
    bool existed;
    // Moved out of the sheet, so a formula comes back with its own tree, shift and value. For a
    // place that held nothing this is an empty Cell, and undo erases the place instead of writing
    // to it.
    Cell cell;
};

// Everything of a sheet tied to positions besides its cells.
struct SheetPlacement {
    // take_back finds the sheet by this index, so the sheets must stand in the same order at undo
    // as they did at the edit.
    std::uint32_t sheet;
    std::uint32_t used_rows, used_cols;
    std::vector<std::uint32_t> hidden_rows;
    std::vector<FilterRange> filter_ranges;
    std::vector<RowRecord> row_records;
    std::vector<ColumnRange> column_ranges;
    std::uint32_t frozen_rows, frozen_cols;
    std::vector<MergedRange> merged_ranges;
    BlankStyles blank_styles;

    // The braces fill the members by position, so this list must follow the order of the
    // declarations above. A member added to the struct needs its place here and a line in restore,
    // or undo would leave it as the edit made it.
    static SheetPlacement of(std::uint32_t index, const Sheet& s) {
        return SheetPlacement{index,           s.used_rows,     s.used_cols,   s.hidden_rows, s.filter_ranges,
                              s.row_records,   s.column_ranges, s.frozen_rows, s.frozen_cols, s.merged_ranges,
                              s.blank_styles};
    }
    void restore(Sheet& s) const {
        s.used_rows = used_rows;
        s.used_cols = used_cols;
        s.hidden_rows = hidden_rows;
        s.filter_ranges = filter_ranges;
        s.row_records = row_records;
        s.column_ranges = column_ranges;
        s.frozen_rows = frozen_rows;
        s.frozen_cols = frozen_cols;
        s.merged_ranges = merged_ranges;
        s.blank_styles = blank_styles;
    }
};

}  // namespace structure_detail

using structure_detail::SavedCell;
using structure_detail::SheetPlacement;

// One edit, with both its arguments and what it takes to reverse it. A step passes between
// undo_steps_ and redo_steps_: the arguments stay as given, while the results are filled by
// apply_step, used up by take_back and filled afresh on redo.
struct Workbook::StructureStep {
    enum class Op : std::uint8_t { InsertRows, DeleteRows, InsertColumns, DeleteColumns, Copy, Move, Fill, Sort };
    Op op = Op::InsertRows;
    // The arguments, kept to do the edit again.
    std::uint32_t sheet = 0, at = 0, count = 0;
    Area from;  // copy, move, fill: the block
    Area to;    // copy: the rectangle covered; fill: the whole area; move: the corner landed on
    // Read by a fill alone: true continues numbers and numbered texts, false repeats the block.
    bool series = false;
    // The most significant key comes first. A key's column is counted on the sheet, not from the
    // rectangle's left edge.
    std::vector<SortKey> keys;

    // What undo puts back: cells as they were (replaced, removed, or formulas whose
    // text changed), the sheets' placements, the tables and the names.
    std::vector<SavedCell> cells;
    // One entry for the sheet changed, two for a move between sheets, none for a sort or for an
    // edit that turned out to change nothing. take_back reads an empty list as the sign that
    // `tables` was not filled.
    std::vector<SheetPlacement> placements;
    // The whole list of the book, since an edit may drop a table or carry it to another sheet.
    std::vector<TableRecord> tables;
    // Stays empty unless the edit rewrote a name; then it holds the full set from before.
    DefinedNames names;
    // True once the edit stands in grid_edits_, so that undo removes an entry there just when this
    // step added one.
    bool logged_edit = false;
    // Sort: the rectangle's row i came from row first_row + order[i].
    std::vector<std::uint32_t> order;
    // Move: formulas whose references moved by changing their shift, at their places
    // before the edit, with the shift added.
    struct Bump {
        // take_back looks here after the moved block is back, which is why the place is the
        // earlier one.
        std::uint32_t sheet, row, col;
        std::int32_t dr, dc;
    };
    std::vector<Bump> bumps;

    // A row or column step's grid edit, or the opposite edit, which takes it back.
    GridEdit lines_edit(bool opposite) const {
        const bool rows = op == Op::InsertRows || op == Op::DeleteRows;
        // Comparing with `opposite` flips the direction: an InsertRows step gives an insertion for
        // false and a deletion for true. Place and count stay the same, because the lines inserted
        // at `at` are the very ones to delete again.
        const bool insert = (op == Op::InsertRows || op == Op::InsertColumns) != opposite;
        GridEdit edit;
        edit.kind = rows ? (insert ? GridEdit::Kind::InsertRows : GridEdit::Kind::DeleteRows)
                         : (insert ? GridEdit::Kind::InsertColumns : GridEdit::Kind::DeleteColumns);
        edit.sheet = sheet;
        edit.at = at;
        edit.count = count;
        return edit;
    }

    // Keeps the kind of edit and its arguments, so the step can be applied again. Without the
    // clearing, a redo would add to the cells and placements of the earlier run, and the next undo
    // would put back both sets.
    void forget_results() {
        cells.clear();
        placements.clear();
        tables.clear();
        names.clear();
        logged_edit = false;
        order.clear();
        bumps.clear();
    }
};

namespace {

constexpr const char* kArrayPart = "Cannot change part of an array formula";

std::string count_text(std::uint32_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The rectangle of an array formula anchored at (row, col).
Area array_area(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, const Formula& f) {
    // The formula must have an extent; callers test that first. The sums are made in 64 bits and
    // cut off at the grid's edge: an anchor in row 10 with 3 rows gives rows 10 to 12, and one
    // that would run past the end stops at kMaxRows - 1.
    const auto [rows, cols] = *f.array_extent;
    return Area{sheet, row, col, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(row) + rows - 1, kMaxRows - 1)),
                static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(col) + cols - 1, kMaxCols - 1))};
}

// Corners are inclusive: rows 2 to 4 and rows 4 to 6 meet in row 4, rows 2 to 4 and 5 to 6 do not
// meet.
bool overlaps(const Area& a, const Area& b) {
    return a.sheet == b.sheet && a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col &&
           b.first_col <= a.last_col;
}
// Equal areas count as contained, so an array formula may be moved or overwritten by a rectangle
// that is exactly its own.
bool contains(const Area& outer, const Area& inner) {
    return outer.sheet == inner.sheet && inner.first_row >= outer.first_row && inner.last_row <= outer.last_row &&
           inner.first_col >= outer.first_col && inner.last_col <= outer.last_col;
}

// Whether a rectangle cuts through an array formula (holds part of one, not all).
bool cuts_array(const Sheet& s, const Area& rect) {
    // The walk covers the whole sheet and not just the rectangle, because an array formula may be
    // anchored outside it and still reach in. An array on rows 3 to 5 is cut by a rectangle on
    // rows 5 to 8, but not by one of the same columns on rows 2 to 8. After the first cut the flag
    // makes the remaining calls return at once.
    bool cut = false;
    s.cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell& c) {
        const Formula* f = c.formula();
        if (cut || f == nullptr || !f->array_extent) return;
        const Area a = array_area(rect.sheet, row, col, *f);
        if (overlaps(a, rect) && !contains(rect, a)) cut = true;
    });
    return cut;
}

// The references of a tree, each with its effective corners (the formula's shift
// applied), for deciding how an edit moves them. False stops the walk.
template <class Visit>
bool for_each_reference(const Expr& e, Visit&& visit) {
    // The visitor gets the node with the corners the tree holds and applies the shift itself. Its
    // false passes up through the recursion, so no later reference is visited.
    if (e.kind == Expr::Kind::Ref && !visit(e)) return false;
    for (const auto& a : e.args()) {
        if (!for_each_reference(*a, visit)) return false;
    }
    for (const auto& row : e.rows()) {
        for (const auto& x : row) {
            if (!for_each_reference(*x, visit)) return false;
        }
    }
    return true;
}

// How an edit moves a formula's references when it moves every relative part by the
// same rows and columns and no absolute part: those rows and columns. Nothing when the
// formula needs its text rewritten; (0, 0) when nothing changes.
std::optional<std::pair<std::int32_t, std::int32_t>> uniform_move(const Workbook& wb, std::uint32_t own_sheet,
                                                                  const Formula& f, const GridEdit& edit) {
    // Unset until the first relative part on that axis, which sets the amount the others must
    // match. With one row inserted above row 3, =A5+B9 gives 1 twice and moves by (1, 0). Inserted
    // above row 8 it gives 0 and 1, and the text has to be rewritten.
    std::optional<std::int64_t> dr, dc;
    bool uniform = true;
    // A relative part moved by d: all of them must agree; an absolute one must stay.
    auto agree = [&](std::optional<std::int64_t>& d, bool abs, std::int64_t moved) {
        // A shift does not touch an absolute part, so the tree can stay only if the edit leaves
        // that line where it is. =B$9 with a row inserted above row 9 needs new text.
        if (abs) return moved == 0;
        if (!d) d = moved;
        return *d == moved;
    };
    for_each_reference(*f.expression(), [&](const Expr& e) {
        // The edit acts on the places the formula points to now, so the present shift goes onto
        // the corners before they are compared with the edit's lines.
        CellRef a = e.ref.start, b = e.ref.end;
        if (!shift_cell_ref(a, f.row_shift, f.col_shift) || !shift_cell_ref(b, f.row_shift, f.col_shift)) {
            uniform = false;  // already off the grid: its text says #REF!
            return false;
        }
        // A reference without a sheet name reads the formula's own sheet. A name that matches no
        // sheet is treated below as unmoved, so the 0 put in for it decides nothing.
        std::uint32_t sheet = own_sheet;
        bool known_sheet = true;
        if (const auto name = e.sheet()) {
            const auto found = wb.sheet_index(*name);
            known_sheet = found.has_value();
            sheet = found.value_or(0);
        }
        ReferenceSpan span;
        // A:A has absolute rows from 0 to kMaxRows - 1, so has_rows is false and the clipping test
        // below passes over it when rows are edited. Otherwise its last row, standing at the
        // grid's edge, would count as pushed off by every insertion.
        span.sheet = sheet;
        // Whole columns and rows are written without the other axis.
        span.has_rows = !(a.row_abs && b.row_abs && std::min(a.row, b.row) == 0 && std::max(a.row, b.row) == kMaxRows - 1);
        span.has_cols = !(a.col_abs && b.col_abs && std::min(a.col, b.col) == 0 && std::max(a.col, b.col) == kMaxCols - 1);
        span.first_row = std::min(a.row, b.row);
        span.last_row = std::max(a.row, b.row);
        span.first_col = std::min(a.col, b.col);
        span.last_col = std::max(a.col, b.col);
        // adjust_span changes the span in place; the distances below are measured from this copy.
        const ReferenceSpan before = span;
        // A reference an edit clips (an end deleted, or pushed against the grid's
        // edge) cannot be moved back by the opposite edit: its text is rewritten, and
        // its formula kept for undo.
        if (known_sheet && sheet == edit.sheet && edit.kind != GridEdit::Kind::Move &&
            (edit.on_rows() ? span.has_rows : span.has_cols)) {
            const bool rows = edit.on_rows();
            const std::uint64_t lo = rows ? span.first_row : span.first_col, hi = rows ? span.last_row : span.last_col;
            const std::uint64_t limit = rows ? kMaxRows : kMaxCols;
            // Counted from 0: with rows 5 to 8 deleted, a reference to rows 2 to 7 has its end
            // among them and is clipped, and the opposite insertion could not tell how far that
            // end once reached. An insertion of 4 clips when the last row plus 4 reaches the
            // limit. The sums are 64-bit, so they do not wrap.
            const bool clipped = edit.is_insert()
                                     ? hi >= edit.at && hi + edit.count >= limit
                                     : (lo >= edit.at && lo < std::uint64_t(edit.at) + edit.count) ||
                                           (hi >= edit.at && hi < std::uint64_t(edit.at) + edit.count);
            if (clipped) {
                uniform = false;
                return false;
            }
        }
        const SpanChange change = known_sheet ? adjust_span(edit, span) : SpanChange::Same;
        // A shift carries rows and columns but no sheet, so a reference that follows its cells to
        // another sheet needs new text, as does one whose cells are gone.
        if (change == SpanChange::Gone || span.sheet != before.sheet) {
            uniform = false;
            return false;
        }
        // Each corner moves with the end of the span it is (a reference may be
        // written from its bottom or right end).
        const bool a_top = a.row <= b.row, a_left = a.col <= b.col;
        // A range that the edit stretches has ends that move differently: rows 2 to 9 with one row
        // inserted at 5 give 0 for the top and 1 for the bottom. If both corners are relative they
        // disagree, and the formula gets new text.
        const std::int64_t top = std::int64_t(span.first_row) - before.first_row;
        const std::int64_t bottom = std::int64_t(span.last_row) - before.last_row;
        const std::int64_t left = std::int64_t(span.first_col) - before.first_col;
        const std::int64_t right = std::int64_t(span.last_col) - before.last_col;
        // A reference that did not move counts as moved by 0 and must agree with the rest too. A
        // formula that reads A5 on the edited sheet and A5 on another one gives 1 and 0 for a row
        // inserted above, so one shift cannot serve both.
        if (!agree(dr, a.row_abs, a_top ? top : bottom) || !agree(dr, b.row_abs, a_top ? bottom : top) ||
            !agree(dc, a.col_abs, a_left ? left : right) || !agree(dc, b.col_abs, a_left ? right : left)) {
            uniform = false;
            return false;
        }
        return true;
    });
    if (!uniform) return std::nullopt;
    // An amount still unset means that no relative part was met on that axis, as in a formula of
    // constants or of $A$1, and counts as 0.
    return std::pair{static_cast<std::int32_t>(dr.value_or(0)), static_cast<std::int32_t>(dc.value_or(0))};
}

// The formula's text as written at its cell (its shift applied), without "=".
std::optional<std::string> effective_text(const Formula& f) {
    // With no shift the stored text already says what the formula reads. If the shifted text
    // cannot be made, nothing comes back, and the callers then leave the formula as it stands.
    if (f.row_shift == 0 && f.col_shift == 0) return f.source();
    return shift_formula_text(f.source(), f.row_shift, f.col_shift);
}

// A formula of the given text that keeps the rest of `old` (array area, kept value).
FormulaPtr formula_of_text(const Formula& old, std::string text) {
    // The text must already have the old shift written into it, because the new formula is not
    // given one; passing source() of a shifted formula would make it read other cells. A text that
    // does not parse gives a null pointer, which callers have to test for.
    auto parsed = parse_formula(text);
    if (!parsed) return nullptr;
    auto f = make_formula(std::move(*parsed), std::move(text));
    f->array_extent = old.array_extent;
    f->keep_cached = old.keep_cached;
    return f;
}

// Gives a cell another formula, keeping its look and value; returns the cell as it was.
Cell replace_formula(Cell& c, FormulaPtr formula) {
    // A new cell is filled and put in place of the old one, so that the old one leaves whole, with
    // its formula and shift, for the step to keep. The value is read before set_input and put back
    // after it, so the cell still has its result until the book recalculates.
    Cell fresh;
    fresh.format = c.format;
    fresh.style = c.style;
    const Value v = c.value();
    fresh.set_input(CellInput{std::move(formula)});
    fresh.set_value(v);
    Cell old = std::move(c);
    c = std::move(fresh);
    return old;
}

// A copy of a cell for another place, (dr, dc) away from it: a formula's relative
// references move by that much. `array_whole`: an array formula or member is copied
// as one only when its whole area is copied; otherwise the value it shows.
Cell clone_cell(const Cell& c, std::int32_t dr, std::int32_t dc, bool array_whole) {
    Cell out;
    out.format = c.format;
    out.style = c.style;
    if (const Formula* f = c.formula()) {
        FormulaPtr copy;
        // The source's own shift counts too, because its tree holds the references unshifted. A
        // formula filled down by 2 rows and then copied 2 rows further has a shift of 4 over the
        // same tree.
        const std::int32_t rs = f->row_shift + dr, cs = f->col_shift + dc;
        // Set by the first reference with a corner off the grid, such as =A1 copied one row up.
        // Sharing the tree would then leave the copy with a shift that cannot be applied.
        bool leaves = false;
        if (f->expression() != nullptr) {
            for_each_reference(*f->expression(), [&](const Expr& e) {
                CellRef a = e.ref.start, b = e.ref.end;
                leaves = !shift_cell_ref(a, rs, cs) || !shift_cell_ref(b, rs, cs);
                return !leaves;
            });
        }
        if (leaves) {
            // A reference the copy would take off the grid is written #REF!.
            if (auto text = shift_formula_text(f->source(), rs, cs)) copy = formula_of_text(*f, std::move(*text));
        }
        if (!copy) {
            // The copy shares the parsed tree and differs in its shift, so a formula filled over
            // many rows is not parsed again. This way is also taken when the #REF! text could not
            // be made or parsed.
            copy = std::make_unique<Formula>();
            copy->tree = f->tree;
            copy->row_shift = rs;
            copy->col_shift = cs;
            copy->array_extent = f->array_extent;
            copy->keep_cached = f->keep_cached;
        }
        // An array formula copied without its whole area becomes an ordinary formula. A member in
        // the same case has no formula of its own and becomes a plain value below.
        if (!array_whole) copy->array_extent.reset();
        const Value v = c.value();
        out.set_input(CellInput{std::move(copy)});
        out.set_value(v);
        return out;
    }
    if (c.is_array_member()) {
        const Value v = c.value();
        if (array_whole) {
            // The anchor moves by the same distance as the member. That is right because a whole
            // area brings its anchor along.
            const ArrayMember a = c.anchor();
            out.set_input(ArrayMember{static_cast<std::uint32_t>(std::int64_t(a.row) + dr),
                                      static_cast<std::uint32_t>(std::int64_t(a.col) + dc)});
            out.set_value(v);
        } else {
            switch (v.kind()) {
                // An empty result leaves a cell with just its format and style.
                case ValueKind::Empty: break;
                case ValueKind::Number: out.set_input(v.number()); break;
                case ValueKind::Text: out.set_input(std::string(v.text())); break;
                case ValueKind::Bool: out.set_input(v.boolean()); break;
                case ValueKind::Error: out.set_input(v.error()); break;
            }
        }
        return out;
    }
    switch (c.input_kind()) {
        case InputKind::Number: out.set_input(c.number()); break;
        case InputKind::Text: out.set_input(std::string(c.text())); break;
        case InputKind::Bool: out.set_input(c.boolean()); break;
        case InputKind::Error: out.set_input(c.error()); break;
        default: break;
    }
    return out;
}

// The cells of a rectangle, taken out of the sheet with their places.
using TakenCells = std::vector<std::tuple<std::uint32_t, std::uint32_t, Cell>>;
TakenCells take_out(Sheet& s, const Area& a) {
    TakenCells out;
    // The walk only notes the places, with empty cells as room for the real ones. Moving and
    // erasing wait until it is over, because erasing inside it would change the store being
    // walked. find succeeds for each place, as the walk has just seen a cell there.
    s.cells.for_each_in(a.first_row, a.first_col, a.last_row, a.last_col,
                        [&](std::uint32_t row, std::uint32_t col, const Cell&) { out.emplace_back(row, col, Cell()); });
    for (auto& [row, col, cell] : out) {
        cell = std::move(*s.cells.find(row, col));
        s.cells.erase(row, col);
    }
    return out;
}

// Moves the sheet's cells to new places: map(row, col) gives the place or nothing
// for a cell to drop (the caller has taken it out first).
template <class Map>
void relocate(Sheet& s, Map&& map) {
    // The cells go into a new store, since moving them one at a time within the old one could
    // overwrite a neighbour that has yet to move. The map must not send two cells to one place, or
    // the later would replace the earlier. Formulas need no change here: tree plus shift gives
    // places on the grid, wherever the cell itself stands.
    CellStore fresh;
    fresh.reserve(s.cells.size());
    s.cells.for_each([&](std::uint32_t row, std::uint32_t col, Cell& c) {
        if (const auto to = map(row, col)) fresh.get_or_create(to->first, to->second) = std::move(c);
    });
    s.cells = std::move(fresh);
}

// Lays out a sheet's placements (everything but the cells) for rows or columns
// inserted or deleted.
void adjust_placements(Sheet& s, const GridEdit& edit) {
    const bool rows = edit.on_rows(), insert = edit.is_insert();
    const std::uint32_t at = edit.at, count = edit.count;
    auto index = [&](std::uint32_t i) { return moved_line(edit, i); };
    auto span = [&](std::uint32_t& lo, std::uint32_t& hi) {
        // Corners as written may be reversed: keep their order.
        const bool reversed = lo > hi;
        std::uint32_t a = std::min(lo, hi), b = std::max(lo, hi);
        // On false nothing of the span is left; the corners are then not written, and the caller
        // drops the entry.
        if (!moved_lines(edit, a, b)) return false;
        lo = reversed ? b : a;
        hi = reversed ? a : b;
        return true;
    };
    auto drop_if = [](auto& list, auto&& gone) { list.erase(std::remove_if(list.begin(), list.end(), gone), list.end()); };
    if (rows) {
        std::vector<std::uint32_t> hidden;
        for (std::uint32_t r : s.hidden_rows) {
            if (const auto to = index(r)) hidden.push_back(*to);
        }
        s.hidden_rows = std::move(hidden);
        drop_if(s.row_records, [&](RowRecord& r) {
            const auto to = index(r.row);
            if (to) r.row = *to;
            return !to;
        });
        drop_if(s.filter_ranges, [&](FilterRange& f) { return !span(f.first_row, f.last_row); });
        // A merge down to one cell is no merge: a range over rows 4 and 5 of one column that loses
        // row 5 is dropped, although its span still exists.
        drop_if(s.merged_ranges, [&](MergedRange& m) {
            return !span(m.first_row, m.last_row) || (m.first_row == m.last_row && m.first_col == m.last_col);
        });
        if (s.frozen_rows > 0) {
            // The frozen rows are treated as a span from row 0. With 3 of them the span is 0 to 2;
            // if moved_lines turns it into 0 to 4, 5 rows are frozen, and if the whole span is
            // deleted, none.
            std::uint32_t lo = 0, hi = s.frozen_rows - 1;
            s.frozen_rows = moved_lines(edit, lo, hi) ? hi + 1 : 0;
        }
        drop_if(s.blank_styles.cells, [&](BlankStyleRun& r) {
            const auto to = index(r.row);
            if (to) r.row = *to;
            return !to;
        });
        drop_if(s.blank_styles.rows, [&](RowStyleRun& r) { return !span(r.first_row, r.last_row); });
        // Lines changed past the used area leave it alone. With 10 rows used, deleting 3 at row 4
        // leaves 7. Deleting 20 there takes just the 6 used rows from 4 on and leaves 4, where a
        // plain subtraction would wrap below zero.
        if (s.used_rows > at) {
            s.used_rows = insert ? static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(s.used_rows) + count, kMaxRows))
                                 : std::max(at, s.used_rows - std::min(count, s.used_rows - at));
        }
        return;
    }
    drop_if(s.column_ranges, [&](ColumnRange& c) { return !span(c.first_col, c.last_col); });
    drop_if(s.filter_ranges, [&](FilterRange& f) { return !span(f.first_col, f.last_col); });
    drop_if(s.merged_ranges, [&](MergedRange& m) {
        return !span(m.first_col, m.last_col) || (m.first_row == m.last_row && m.first_col == m.last_col);
    });
    if (s.frozen_cols > 0) {
        std::uint32_t lo = 0, hi = s.frozen_cols - 1;
        s.frozen_cols = moved_lines(edit, lo, hi) ? hi + 1 : 0;
    }
    drop_if(s.blank_styles.cells, [&](BlankStyleRun& r) { return !span(r.first_col, r.last_col); });
    for (auto* list : {&s.blank_styles.columns, &s.blank_styles.column_formats}) {
        if (list->empty()) continue;
        // These lists may be shorter than the grid, so they are filled up with 0 first; otherwise
        // `at` could lie past their end. After an insertion the second resize cuts off what was
        // pushed out, and after a deletion it fills the end with 0.
        list->resize(kMaxCols, 0);
        if (insert) {
            list->insert(list->begin() + at, std::min(count, kMaxCols - at), 0);
        } else {
            list->erase(list->begin() + at, list->begin() + std::min<std::uint64_t>(std::uint64_t(at) + count, kMaxCols));
        }
        list->resize(kMaxCols, 0);
    }
    if (s.used_cols > at) {
        s.used_cols = insert ? static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(s.used_cols) + count, kMaxCols))
                             : std::max(at, s.used_cols - std::min(count, s.used_cols - at));
    }
}

// A table's rectangle and columns after rows or columns inserted or deleted on its
// sheet; false when the table is gone.
bool adjust_table(TableRecord& t, const GridEdit& edit) {
    const bool rows = edit.on_rows(), insert = edit.is_insert();
    const std::uint32_t at = edit.at, count = edit.count;
    std::uint32_t& first = rows ? t.first_row : t.first_col;
    std::uint32_t& last = rows ? t.last_row : t.last_col;
    std::uint32_t lo = std::min(first, last), hi = std::max(first, last);
    // The ends from before the edit are kept because the column list is indexed from the old left
    // edge. The table's own corners come out in order, even if they were reversed.
    const std::uint32_t was_lo = lo, was_hi = hi;
    if (!moved_lines(edit, lo, hi)) return false;
    first = lo;
    last = hi;
    if (rows) return true;
    // Columns inserted inside the table become columns of it with new names;
    // deleted ones leave it.
    if (insert && at > was_lo && at <= was_hi) {
        // Inserting at column 3 into a table that starts at column 2 puts the names at index 1.
        // The limit covers a list with fewer names than the table has columns.
        const std::size_t pos = std::min<std::size_t>(at - was_lo, t.columns.size());
        std::vector<std::string> added;
        std::uint32_t n = 1;
        while (added.size() < count) {
            // The number goes up whether the name was used or found taken, so the new names differ
            // from one another without a check among themselves. In a table that has Column1, two
            // added columns become Column2 and Column3.
            std::string name = "Column" + std::to_string(n++);
            const bool taken = std::any_of(t.columns.begin(), t.columns.end(),
                                           [&](const std::string& c) { return equal_ascii_ci(c, name); });
            if (!taken) added.push_back(std::move(name));
        }
        t.columns.insert(t.columns.begin() + static_cast<std::ptrdiff_t>(pos), added.begin(), added.end());
    } else if (!insert) {
        // The deleted columns are cut down to those inside the table as it was. For a table on
        // columns 2 to 5 with columns 1 to 3 deleted, 2 to 3 remain, so the names at index 0 and 1
        // go.
        const std::uint64_t del_last = std::uint64_t(at) + count - 1;
        const std::uint32_t from = std::max(at, was_lo);
        const std::uint64_t to = std::min<std::uint64_t>(del_last, was_hi);
        if (from <= to && from - was_lo < t.columns.size()) {
            const std::size_t end = std::min<std::size_t>(to - was_lo + 1, t.columns.size());
            t.columns.erase(t.columns.begin() + (from - was_lo), t.columns.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> Workbook::sheet_names() const {
    // In the order of sheets_, so a name's position in the list is the index of its sheet.
    std::vector<std::string> out;
    out.reserve(sheets_.size());
    for (const Sheet& s : sheets_) out.push_back(s.name);
    return out;
}

// Brings the formulas and defined names of the whole book in line with an edit, since a formula on
// one sheet may refer to another. It has to run while the cells still stand at their old places,
// because the places it records in the step are the ones undo goes by.
void Workbook::adjust_references(StructureStep& step, const GridEdit& edit) {
    const std::vector<std::string> names = sheet_names();
    for (std::uint32_t si = 0; si < sheets_.size(); ++si) {
        Sheet& s = sheets_[si];
        s.cells.for_each([&](std::uint32_t row, std::uint32_t col, Cell& c) {
            Formula* f = c.mutable_formula();
            if (f == nullptr || f->expression() == nullptr) return;
            if (const auto moved = uniform_move(*this, si, *f, edit)) {
                // Also covers (0, 0): nothing is added, and the return spares the formula the work
                // on its text.
                f->row_shift += moved->first;
                f->col_shift += moved->second;
                // An insertion or deletion is taken back by the opposite edit, which
                // moves these back alike; a move is taken back cell by cell.
                if (edit.kind == GridEdit::Kind::Move && (moved->first != 0 || moved->second != 0)) {
                    step.bumps.push_back({si, row, col, moved->first, moved->second});
                }
                return;
            }
            const auto text = effective_text(*f);
            if (!text) return;
            auto adjusted = adjust_formula_text(*text, si, edit, names);
            // A text that cannot be adjusted, or comes out the same, leaves the formula alone and
            // puts nothing in the step.
            if (!adjusted || *adjusted == *text) return;
            FormulaPtr fresh_formula = formula_of_text(*f, std::move(*adjusted));
            if (!fresh_formula) return;
            // The old formula is kept whole, since its change cannot be reversed by subtracting a
            // shift.
            step.cells.push_back(SavedCell{si, row, col, true, replace_formula(c, std::move(fresh_formula))});
        });
    }
    // Defined names: their references are adjusted alike (a name's unqualified
    // references belong to no sheet).
    bool names_saved = false;
    for (auto& [key, name] : defined_names_) {
        if (name.text.empty()) continue;
        auto adjusted = adjust_formula_text(name.text, ~std::uint32_t(0), edit, names);
        if (!adjusted || *adjusted == name.text) continue;
        auto parsed = parse_formula(*adjusted);
        if (!parsed) continue;
        // The set is copied once, before the first name changes; a copy made later would hold
        // names already adjusted.
        if (!names_saved) {
            step.names = defined_names_;
            names_saved = true;
        }
        name = DefinedName{std::shared_ptr<const Expr>(std::move(*parsed)), std::move(*adjusted)};
    }
}

void Workbook::register_formula_of(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, const Cell& c) {
    const Formula* f = c.formula();
    // Formulas marked keep_cached and those without a tree stay out of the index.
    // dependencies_rebuilt leaves out the same ones, and the two tests must stay alike for both to
    // give the same index.
    if (f == nullptr || f->keep_cached || f->expression() == nullptr) return;
    deps_.register_formula(cell_key(sheet, row, col),
                           collect_precedents(*this, sheet, *f->expression(), f->row_shift, f->col_shift));
}

DepIndex Workbook::dependencies_rebuilt() const {
    // Built from the cells alone, leaving deps_ untouched, so the method can be const.
    DepIndex out;
    for (std::uint32_t si = 0; si < sheets_.size(); ++si) {
        sheets_[si].cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell& c) {
            const Formula* f = c.formula();
            if (f == nullptr || f->keep_cached || f->expression() == nullptr) return;
            out.register_formula(cell_key(si, row, col),
                                 collect_precedents(*this, si, *f->expression(), f->row_shift, f->col_shift));
        });
    }
    return out;
}

void Workbook::recalculate_after_structure() {
    // A forward edit does not build deps_ anew here: the edit itself has kept it in step through
    // remap, register_formula and unregister_formula. The column indexes and the changed cells may
    // still go by the old places, so they are emptied before the calculation.
    column_indexes_.clear();
    changed_.clear();
    recalculate_all();
}

void Workbook::rebuild_and_recalculate() {
    // Used after take_back, which moves cells without keeping deps_ up to date. The index is
    // therefore emptied and filled again from the cells of all sheets before anything is
    // calculated.
    deps_ = DepIndex();
    column_indexes_.clear();
    changed_.clear();
    for (std::uint32_t si = 0; si < sheets_.size(); ++si) {
        sheets_[si].cells.for_each(
            [&](std::uint32_t row, std::uint32_t col, const Cell& c) { register_formula_of(si, row, col, c); });
    }
    recalculate_all();
}

// Works in a fixed order: the checks, then the saving and the removal of deleted cells, then the
// references, the cells' places, and last what else is tied to places. take_back calls it too,
// with the opposite edit, so it leaves the entry in grid_edits_ to apply_step.
std::expected<void, std::string> Workbook::insert_or_delete(StructureStep& step, const GridEdit& edit) {
    Sheet* s = sheet(edit.sheet);
    if (s == nullptr) return std::unexpected("There is no such sheet");
    const bool rows = edit.on_rows();
    const bool insert = edit.is_insert();
    const std::uint32_t limit = rows ? kMaxRows : kMaxCols;
    const char* one = rows ? "row" : "column";
    const char* many = rows ? "rows" : "columns";
    if (edit.count == 0) return std::unexpected(std::string("Nothing to ") + (insert ? "insert" : "delete"));
    // Written as a subtraction because `at` plus a very large count could wrap. `at` is tested
    // first, so limit - at is above zero.
    if (edit.at >= limit || edit.count > limit - edit.at) {
        return std::unexpected(std::string("Cannot ") + (insert ? "insert " : "delete ") +
                               count_text(edit.count, one, many) + " there: the sheet ends at " +
                               (rows ? std::to_string(kMaxRows) : column_name(kMaxCols - 1)));
    }
    // Nothing is pushed off the grid, no array formula is cut.
    bool refused_off_grid = false, refused_array = false;
    const std::uint32_t keep = limit - edit.count;  // an insertion pushes positions from here on off
    s->cells.for_each([&](std::uint32_t row, std::uint32_t col, const Cell& c) {
        const std::uint32_t i = rows ? row : col;
        // Inserting 3 rows is refused if one of the sheet's last 3 rows holds a value. A cell
        // there with a look but no value does not stop the edit.
        if (insert && i >= keep && c.value_kind() != ValueKind::Empty) refused_off_grid = true;
        const Formula* f = c.formula();
        if (f == nullptr || !f->array_extent) return;
        const Area a = array_area(edit.sheet, row, col, *f);
        const std::uint32_t lo = rows ? a.first_row : a.first_col, hi = rows ? a.last_row : a.last_col;
        // An array on rows 3 to 5 is split by an insertion at 4 or 5, while one at 3 moves it
        // whole and one at 6 leaves it. A deletion is refused if it takes some of the array's rows
        // but not the full set: rows 4 to 6 are refused, rows 2 to 6 are not.
        if (insert ? (lo < edit.at && edit.at <= hi)
                   : (lo <= std::uint64_t(edit.at) + edit.count - 1 && edit.at <= hi &&
                      !(lo >= edit.at && hi <= std::uint64_t(edit.at) + edit.count - 1))) {
            refused_array = true;
        }
    });
    if (refused_off_grid) {
        return std::unexpected("Cannot insert " + count_text(edit.count, one, many) +
                               ": cells with data would be pushed off the end of the sheet");
    }
    if (refused_array) return std::unexpected(kArrayPart);

    // The edit is no longer refused from here on. Nothing above this point may change the book,
    // since run_structure_step drops the step of a refused edit and with it the means to take
    // changes back.
    step.placements.push_back(SheetPlacement::of(edit.sheet, *s));
    step.tables = tables_;
    // Cells deleted leave the sheet into the step.
    if (!insert) {
        const std::uint64_t last = std::uint64_t(edit.at) + edit.count - 1;
        s->cells.for_each([&](std::uint32_t row, std::uint32_t col, Cell& c) {
            const std::uint32_t i = rows ? row : col;
            if (i < edit.at || i > last) return;
            // The key has to leave the index now. A deleted line has no new place, so the remap
            // below hands its key back unchanged, and another cell may have moved to that place by
            // then.
            if (c.formula() != nullptr) deps_.unregister_formula(cell_key(edit.sheet, row, col));
            // The emptied cell stays in the store until relocate, whose map gives nothing for a
            // deleted line.
            step.cells.push_back(SavedCell{edit.sheet, row, col, true, std::move(c)});
        });
    }
    adjust_references(step, edit);
    relocate(*s, [&](std::uint32_t row, std::uint32_t col) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
        const auto i = moved_line(edit, rows ? row : col);
        if (!i) return std::nullopt;
        return rows ? std::pair{*i, col} : std::pair{row, *i};
    });
    // Array members follow their anchors.
    s->cells.for_each([&](std::uint32_t, std::uint32_t, Cell& c) {
        if (!c.is_array_member()) return;
        ArrayMember a = c.anchor();
        // The check for cut arrays has seen to it that an array stays or moves as a whole, so its
        // anchor and members go the same distance.
        if (auto i = moved_line(edit, rows ? a.row : a.col)) (rows ? a.row : a.col) = *i;
        c.set_anchor(a);
    });
    deps_.remap(edit, [&](CellKey k) {
        if (key_sheet(k) != edit.sheet) return k;
        const std::uint32_t row = key_row(k), col = key_col(k);
        const auto i = moved_line(edit, rows ? row : col);
        return rows ? cell_key(edit.sheet, i.value_or(row), col) : cell_key(edit.sheet, row, i.value_or(col));
    });
    adjust_placements(*s, edit);
    // Inserted rows take the formats and styles of the row above them, inserted
    // columns those of the column to their left, as spreadsheet users expect.
    if (insert && edit.at > 0) {
        // The looks are gathered first, because creating cells during the walk would change the
        // store being walked. This comes after relocate, so the new lines are free, and line at -
        // 1 has kept its place. An insertion at 0 has no line before it and takes no look.
        std::vector<std::tuple<std::uint32_t, std::uint16_t, std::uint16_t>> looks;  // column or row, format, style
        const std::uint32_t source = edit.at - 1;
        s->cells.for_each_in(rows ? source : 0, rows ? 0 : source, rows ? source : kMaxRows - 1,
                             rows ? kMaxCols - 1 : source, [&](std::uint32_t row, std::uint32_t col, const Cell& c) {
                                 if (c.format != 0 || c.style != 0) looks.emplace_back(rows ? col : row, c.format, c.style);
                             });
        for (const auto& [line, format, style] : looks) {
            for (std::uint32_t i = edit.at; i < edit.at + edit.count && i < limit; ++i) {
                Cell& made = rows ? s->cells.get_or_create(i, line) : s->cells.get_or_create(line, i);
                made.format = format;
                made.style = style;
            }
        }
    }
    std::vector<TableRecord> tables;
    for (TableRecord& t : tables_) {
        // A longer list afterwards tells an insertion inside the table from one that merely moved
        // it.
        const std::size_t columns_before = t.columns.size();
        if (t.sheet != edit.sheet || adjust_table(t, edit)) {
            // Columns inserted into a table get their names in its header row.
            if (t.sheet == edit.sheet && !rows && insert && t.header_rows > 0 && t.columns.size() > columns_before) {
                const std::uint32_t first = std::min(t.first_col, t.last_col);
                const std::uint32_t header = std::min(t.first_row, t.last_row);
                // The left edge has not moved, because the insertion was to the right of it, so c
                // - first is the column's index in the list. For a table starting at column 2 with
                // one column inserted at 3, the name at index 1 goes into column 3.
                for (std::uint32_t c = edit.at; c < edit.at + edit.count && c - first < t.columns.size(); ++c) {
                    Cell& cell = s->cells.get_or_create(header, c);
                    cell.set_input(std::string(t.columns[c - first]));
                }
            }
            tables.push_back(std::move(t));
        }
    }
    tables_ = std::move(tables);
    return {};
}

// Serves both copy and fill. They differ in where the tiling starts, in the series a fill can
// continue, and in that a fill leaves its own block alone.
std::expected<void, std::string> Workbook::copy_cells(StructureStep& step) {
    const Area& from = step.from;
    const Area& to = step.to;
    const Sheet* src = sheet(from.sheet);
    Sheet* dst = sheet(to.sheet);
    if (src == nullptr || dst == nullptr) return std::unexpected("There is no such sheet");
    const std::uint32_t h = from.last_row - from.first_row + 1, w = from.last_col - from.first_col + 1;
    const bool is_fill = step.op == StructureStep::Op::Fill;
    if (cuts_array(*dst, to)) return std::unexpected(kArrayPart);
    // The source place of each covered position (the block tiled from its own
    // corner), and what the position gets.
    // A copy tiles the block from the destination's corner; a fill from the block
    // itself, which stays where it is inside the area.
    const std::uint32_t origin_row = is_fill ? from.first_row : to.first_row;
    const std::uint32_t origin_col = is_fill ? from.first_col : to.first_col;
    auto source_of = [&](std::uint32_t row, std::uint32_t col) {
        const std::int64_t dr = std::int64_t(row) - origin_row, dc = std::int64_t(col) - origin_col;
        // The added h and the second % make the remainder positive for places above the block.
        // With a block on rows 4 and 5 filled upwards, row 3 has dr = -1, which gives 1 and so
        // source row 5; row 2 gives 0 and row 4.
        const std::int64_t mr = ((dr % h) + h) % h, mc = ((dc % w) + w) % w;
        return std::pair{static_cast<std::uint32_t>(from.first_row + mr), static_cast<std::uint32_t>(from.first_col + mc)};
    };
    struct Placed {
        std::uint32_t row, col;
        std::optional<Cell> cell;  // nothing: the position is emptied
    };
    // Worked out for the whole rectangle before the first cell is written. Source and destination
    // may overlap, and a later position would otherwise read a cell that has already been
    // replaced.
    std::vector<Placed> placed;
    // Series along each line of a fill, by the line's source cells.
    const bool vertical = from.first_col == to.first_col && from.last_col == to.last_col;
    // Returns nothing when there is no series to continue; the position then gets an ordinary copy
    // of its source cell.
    auto series_value = [&](std::uint32_t row, std::uint32_t col) -> std::optional<Value> {
        if (!is_fill || !step.series) return std::nullopt;
        std::vector<const Cell*> line;
        const std::uint32_t n = vertical ? h : w;
        for (std::uint32_t i = 0; i < n; ++i) {
            line.push_back(vertical ? src->cells.find(from.first_row + i, col) : src->cells.find(row, from.first_col + i));
        }
        // Counted from the first source cell of the line, so it is negative when filling up or to
        // the left. A block on rows 4 and 5 gives 2 for row 6 and -1 for row 3.
        const std::int64_t index = vertical ? std::int64_t(row) - from.first_row : std::int64_t(col) - from.first_col;
        bool numbers = true, texts = true;
        // One missing cell, one formula or a mix of numbers and texts clears both flags, and the
        // line is copied, not continued.
        for (const Cell* c : line) {
            numbers = numbers && c != nullptr && c->input_kind() == InputKind::Number;
            texts = texts && c != nullptr && c->input_kind() == InputKind::Text;
        }
        if (numbers) {
            if (n == 1) {
                // One date counts on by days; one plain number is copied.
                const FormatCode& code = formats_[line[0]->format].compiled;
                const bool date = !code.general && code.numeric_count > 0 &&
                                  code.sections[code.numeric_sections[0]].has_date_part;
                if (!date) return std::nullopt;
                // A date in row 4 filled to row 6 has index 2 and goes on by two days; filled to
                // row 3 it goes back by one.
                return Value(line[0]->number() + double(index));
            }
            // Equal steps continue exactly; other numbers continue their best straight line.
            const double first = line[0]->number(), last = line[n - 1]->number();
            const double step_size = (last - first) / double(n - 1);
            bool even = true;
            for (std::uint32_t i = 1; i < n; ++i) {
                // Compared after round_15, because 0.3 - 0.2 and 0.2 - 0.1 differ in their last
                // binary digits and the series 0.1, 0.2, 0.3 would otherwise not count as even.
                even = even && round_15(line[i]->number() - line[i - 1]->number()) == round_15(step_size);
            }
            // For 2 and 4 the step is 2, so index 2 gives 6 and index -1 gives 0. Reckoning from
            // the first number, not from the neighbour, keeps errors from adding up along the
            // fill.
            if (even) return Value(round_15(first + step_size * double(index)));
            // The least-squares line through the numbers, with x running from 0 to n - 1. For 1,
            // 2, 4 the means are 1 and 7/3, sxy is 3 and sxx is 2, so the slope is 1.5 and index 3
            // gives 7/3 + 1.5 * 2, about 5.33. Two numbers have a single step and were dealt with
            // above, so n is at least 3 and sxx is not zero.
            double mx = 0, my = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                mx += i;
                my += line[i]->number();
            }
            mx /= n;
            my /= n;
            double sxy = 0, sxx = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                sxy += (i - mx) * (line[i]->number() - my);
                sxx += (i - mx) * (i - mx);
            }
            const double slope = sxy / sxx;
            return Value(round_15(my + slope * (double(index) - mx)));
        }
        if (texts) {
            // Texts ending in a whole number with one prefix: the number counts on.
            std::string prefix;
            std::vector<double> values;
            std::size_t width = 0;
            for (const Cell* c : line) {
                const std::string_view t = c->text();
                std::size_t d = t.size();
                while (d > 0 && t[d - 1] >= '0' && t[d - 1] <= '9') --d;
                // A text with no digits at its end, or with more than 9 of them, makes the whole
                // line an ordinary copy.
                if (d == t.size() || t.size() - d > 9) return std::nullopt;
                // The first text sets the prefix and the width of the number; the others must have
                // the same prefix but may differ in width.
                if (values.empty()) {
                    prefix = std::string(t.substr(0, d));
                    width = t.size() - d;
                } else if (t.substr(0, d) != prefix) {
                    return std::nullopt;
                }
                values.push_back(std::stod(std::string(t.substr(d))));
            }
            double step_size = 1;
            // "Item 1" and "Item 3" have a step of 2, so index 2 gives "Item 5". A single text
            // counts by 1, and so does a line whose first and last numbers do not give a whole
            // step.
            if (n > 1) {
                step_size = (values[n - 1] - values[0]) / double(n - 1);
                if (step_size != std::floor(step_size)) step_size = 1;
            }
            // The sign is dropped when the count passes zero: filling up from "Item 1" gives "Item
            // 0" and then "Item 1" again. A minus sign would become part of the text before the
            // number.
            const double v = std::fabs(values[0] + step_size * double(index));
            std::string digits = std::to_string(static_cast<long long>(v));
            // Leading zeros written ("Item 007") keep the number's width.
            if (width > 1 && line[0]->text()[prefix.size()] == '0' && digits.size() < width) {
                digits.insert(0, width - digits.size(), '0');
            }
            return Value::text(prefix + digits);
        }
        return std::nullopt;
    };
    const Area block{from.sheet, from.first_row, from.first_col, from.last_row, from.last_col};
    // Both loops stop on reaching the last row or column, so they rely on ordered corners;
    // check_area has tested those before the step was made.
    for (std::uint32_t row = to.first_row;; ++row) {
        for (std::uint32_t col = to.first_col;; ++col) {
            const bool inside_source = to.sheet == from.sheet && block.contains(from.sheet, row, col);
            if (!(is_fill && inside_source)) {
                const auto [sr, sc] = source_of(row, col);
                const Cell* c = src->cells.find(sr, sc);
                // The distance to the source cell itself, not between the corners. With a block on
                // rows 4 and 5 filled downwards, row 8 takes row 4, and its relative references
                // move by 4.
                const std::int32_t dr = static_cast<std::int32_t>(std::int64_t(row) - sr);
                const std::int32_t dc = static_cast<std::int32_t>(std::int64_t(col) - sc);
                std::optional<Cell> made;
                // A series value needs a source cell at this very position, whose format and style
                // it takes over. An empty place in the block goes on to the blank styles below.
                if (auto v = c != nullptr ? series_value(row, col) : std::nullopt) {
                    Cell cell;
                    cell.format = c->format;
                    cell.style = c->style;
                    switch (v->kind()) {
                        case ValueKind::Number: cell.set_input(v->number()); break;
                        default: cell.set_input(std::string(v->text())); break;
                    }
                    made.emplace(std::move(cell));
                } else if (c != nullptr) {
                    // An array formula goes along as one when its whole area is in the block.
                    bool whole = false;
                    if (const Formula* f = c->formula(); f != nullptr && f->array_extent) {
                        whole = contains(block, array_area(from.sheet, sr, sc, *f));
                    } else if (c->is_array_member()) {
                        // A member does not know the array's size, so its anchor's formula is
                        // looked up for the extent.
                        const ArrayMember a = c->anchor();
                        const Cell* anchor = src->cells.find(a.row, a.col);
                        const Formula* f = anchor != nullptr ? anchor->formula() : nullptr;
                        whole = f != nullptr && f->array_extent && contains(block, array_area(from.sheet, a.row, a.col, *f));
                    }
                    made.emplace(clone_cell(*c, dr, dc, whole));
                } else if (const auto look = src->blank_styles.empty() ? std::nullopt : src->blank_styles.look(sr, sc)) {
                    Cell cell;
                    // An index past the end of the book's list falls back to 0.
                    cell.format = static_cast<std::uint16_t>(look->first < formats_.size() ? look->first : 0);
                    cell.style = static_cast<std::uint16_t>(look->second < styles_.size() ? look->second : 0);
                    made.emplace(std::move(cell));
                }
                placed.push_back(Placed{row, col, std::move(made)});
            }
            if (col == to.last_col) break;
        }
        if (row == to.last_row) break;
    }
    // Copying a block onto itself changes nothing.
    if (step.op == StructureStep::Op::Copy && to == block) return {};
    step.placements.push_back(SheetPlacement::of(to.sheet, *dst));
    step.tables = tables_;
    for (Placed& p : placed) {
        Cell* existing = dst->cells.find(p.row, p.col);
        // The old formula's entry goes before the new one is registered under the same key; a
        // position that gets no formula would otherwise keep the old entry.
        if (existing != nullptr && existing->formula() != nullptr) deps_.unregister_formula(cell_key(to.sheet, p.row, p.col));
        if (existing != nullptr) {
            step.cells.push_back(SavedCell{to.sheet, p.row, p.col, true, std::move(*existing)});
            dst->cells.erase(p.row, p.col);
        } else if (p.cell) {
            // A free place that receives a cell is saved as not existing, so that undo erases it.
            // A free place that stays free needs no record.
            step.cells.push_back(SavedCell{to.sheet, p.row, p.col, false, Cell()});
        }
        if (!p.cell) continue;
        Cell& placed_cell = dst->cells.get_or_create(p.row, p.col) = std::move(*p.cell);
        register_formula_of(to.sheet, p.row, p.col, placed_cell);
        dst->used_rows = std::max(dst->used_rows, p.row + 1);
        dst->used_cols = std::max(dst->used_cols, p.col + 1);
    }
    return {};
}

std::expected<void, std::string> Workbook::move_cells(StructureStep& step) {
    const Area& from = step.from;
    Sheet* src = sheet(from.sheet);
    Sheet* dst = sheet(step.to.sheet);
    if (src == nullptr || dst == nullptr) return std::unexpected("There is no such sheet");
    const Area to{step.to.sheet, step.to.first_row, step.to.first_col,
                  step.to.first_row + (from.last_row - from.first_row), step.to.first_col + (from.last_col - from.first_col)};
    if (cuts_array(*src, from) || cuts_array(*dst, to)) return std::unexpected(kArrayPart);
    const std::int32_t dr = static_cast<std::int32_t>(std::int64_t(to.first_row) - from.first_row);
    const std::int32_t dc = static_cast<std::int32_t>(std::int64_t(to.first_col) - from.first_col);
    // Leaves before anything is saved. take_back makes the same test, so both agree that the block
    // has not moved.
    if (dr == 0 && dc == 0 && to.sheet == from.sheet) return {};
    step.placements.push_back(SheetPlacement::of(from.sheet, *src));
    if (to.sheet != from.sheet) step.placements.push_back(SheetPlacement::of(to.sheet, *dst));
    step.tables = tables_;
    // The cells landed on leave the book first (those of the block itself move).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;
    dst->cells.for_each_in(to.first_row, to.first_col, to.last_row, to.last_col,
                           [&](std::uint32_t row, std::uint32_t col, const Cell&) {
                               // Where the block overlaps its own destination, its cells are moved
                               // and not lost. A block on rows 2 to 5 moved down by 2 lands on
                               // rows 4 to 7, and just the cells of rows 6 and 7 leave the book.
                               if (!from.contains(to.sheet, row, col)) covered.emplace_back(row, col);
                           });
    for (const auto& [row, col] : covered) {
        Cell* c = dst->cells.find(row, col);
        if (c->formula() != nullptr) deps_.unregister_formula(cell_key(to.sheet, row, col));
        step.cells.push_back(SavedCell{to.sheet, row, col, true, std::move(*c)});
        dst->cells.erase(row, col);
    }
    GridEdit edit;
    edit.kind = GridEdit::Kind::Move;
    edit.sheet = from.sheet;
    edit.first_row = from.first_row;
    edit.first_col = from.first_col;
    edit.last_row = from.last_row;
    edit.last_col = from.last_col;
    edit.to_sheet = to.sheet;
    edit.dr = dr;
    edit.dc = dc;
    // The cells landed on are gone already, so their formulas are not adjusted. The block still
    // stands at its old place, which is therefore what the step records for formulas inside it.
    adjust_references(step, edit);
    // The block's cells, taken out and put down at their new places.
    TakenCells moving = take_out(*src, from);
    for (auto& [row, col, cell] : moving) {
        if (cell.is_array_member()) {
            // The block holds arrays as a whole or not at all, so the anchor moves by the same
            // distance as its members.
            const ArrayMember a = cell.anchor();
            cell.set_anchor(ArrayMember{static_cast<std::uint32_t>(std::int64_t(a.row) + dr),
                                        static_cast<std::uint32_t>(std::int64_t(a.col) + dc)});
        }
        // A formula moved to another sheet keeps reading the sheet it came from.
        if (const Formula* f = cell.formula(); f != nullptr && to.sheet != from.sheet && f->expression() != nullptr) {
            const auto text = effective_text(*f);
            // An unqualified =A1 would read A1 of the new sheet once the formula stands there, so
            // the name of the old sheet is written in.
            auto qualified = text ? qualify_references(*text, src->name) : std::nullopt;
            FormulaPtr fresh_formula = qualified && *qualified != *text ? formula_of_text(*f, std::move(*qualified)) : nullptr;
            if (fresh_formula) {
                // This can be the second record for the place, after one from adjust_references.
                // take_back reads the list backwards, so the older state is written last and
                // stays.
                step.cells.push_back(SavedCell{from.sheet, row, col, true, replace_formula(cell, std::move(fresh_formula))});
            }
        }
        const std::uint32_t r = static_cast<std::uint32_t>(std::int64_t(row) + dr);
        const std::uint32_t c = static_cast<std::uint32_t>(std::int64_t(col) + dc);
        dst->cells.get_or_create(r, c) = std::move(cell);
    }
    dst->used_rows = std::max(dst->used_rows, to.last_row + 1);
    dst->used_cols = std::max(dst->used_cols, to.last_col + 1);
    deps_.remap(edit, [&](CellKey k) {
        const std::uint32_t sheet = key_sheet(k), row = key_row(k), col = key_col(k);
        if (!from.contains(sheet, row, col)) return k;
        return cell_key(to.sheet, static_cast<std::uint32_t>(std::int64_t(row) + dr), static_cast<std::uint32_t>(std::int64_t(col) + dc));
    });
    // Merged ranges and tables inside the block go with it; those it lands on are gone.
    auto inside = [](const Area& a, std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2) {
        return std::min(r1, r2) >= a.first_row && std::max(r1, r2) <= a.last_row && std::min(c1, c2) >= a.first_col &&
               std::max(c1, c2) <= a.last_col;
    };
    // The block's own merges leave the list before the destination is cleared and return after it.
    // On a single sheet they could otherwise be erased along with the ranges they land on. A merge
    // that lies partly outside the block stays where it is.
    std::vector<MergedRange> carried;
    std::erase_if(src->merged_ranges, [&](const MergedRange& m) {
        if (!inside(from, m.first_row, m.first_col, m.last_row, m.last_col)) return false;
        carried.push_back(MergedRange{static_cast<std::uint32_t>(m.first_row + dr), static_cast<std::uint32_t>(m.first_col + dc),
                                      static_cast<std::uint32_t>(m.last_row + dr), static_cast<std::uint32_t>(m.last_col + dc)});
        return true;
    });
    std::erase_if(dst->merged_ranges,
                  [&](const MergedRange& m) { return inside(to, m.first_row, m.first_col, m.last_row, m.last_col); });
    dst->merged_ranges.insert(dst->merged_ranges.end(), carried.begin(), carried.end());
    for (TableRecord& t : tables_) {
        if (t.sheet == from.sheet && inside(from, t.first_row, t.first_col, t.last_row, t.last_col)) {
            t.sheet = to.sheet;
            // Adding a negative distance to an unsigned corner wraps round to the right result:
            // row 5 with dr = -2 gives 3.
            t.first_row += dr;
            t.last_row += dr;
            t.first_col += dc;
            t.last_col += dc;
        }
    }
    grid_edits_.push_back(edit);
    // Set here and not in apply_step, as it is for rows and columns, because a move onto its own
    // place returns earlier and must not be counted as logged.
    step.logged_edit = true;
    return {};
}

namespace {

// The order of kinds in a sort: numbers, texts, truth values; errors and blanks after
// them whichever the direction.
int sort_rank(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Number: return 0;
        case ValueKind::Text: return 1;
        case ValueKind::Bool: return 2;
        case ValueKind::Error: return 3;
        case ValueKind::Empty: return 4;
    }
    return 4;
}

}  // namespace

// Moves whole rows of the rectangle. Formulas elsewhere that read these cells are left as they
// are: they go on reading the same places, which now hold other rows' data.
std::expected<void, std::string> Workbook::sort_cells(StructureStep& step) {
    const Area& area = step.from;
    Sheet* s = sheet(area.sheet);
    if (s == nullptr) return std::unexpected("There is no such sheet");
    if (step.keys.empty()) return std::unexpected("Nothing to sort by");
    for (const SortKey& k : step.keys) {
        if (k.col < area.first_col || k.col > area.last_col) return std::unexpected("The sort column is outside the range");
    }
    // Even an array lying wholly inside is refused, because sorting could part its rows.
    bool any_array = false;
    s->cells.for_each_in(area.first_row, area.first_col, area.last_row, area.last_col,
                         [&](std::uint32_t, std::uint32_t, const Cell& c) {
                             any_array = any_array || c.is_array_member() || (c.formula() != nullptr && c.formula()->array_extent);
                         });
    if (any_array || cuts_array(*s, area)) return std::unexpected(kArrayPart);
    const std::uint32_t n = area.last_row - area.first_row + 1;
    // Each row's key values, key by key.
    const std::size_t nk = step.keys.size();
    // Key k of row i stands at i * nk + k. The values are read before the cells leave the sheet,
    // and a place with no cell keeps the default Value.
    std::vector<Value> keys(std::size_t(n) * nk);
    for (std::size_t k = 0; k < nk; ++k) {
        s->cells.scan_column(step.keys[k].col, area.first_row, area.last_row, [&](std::uint32_t row, const Cell* c) {
            if (c != nullptr) keys[std::size_t(row - area.first_row) * nk + k] = c->value();
            return true;
        });
    }
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // Rows equal in all keys keep their order: the comparison returns false both ways, and the
    // sort is stable.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        for (std::size_t k = 0; k < nk; ++k) {
            const Value& a = keys[std::size_t(x) * nk + k];
            const Value& b = keys[std::size_t(y) * nk + k];
            const int ra = sort_rank(a), rb = sort_rank(b);
            const bool up = step.keys[k].ascending;
            if (ra != rb) {
                // Errors and blanks go last in both directions, so the direction is not asked.
                // Sorted downwards, 5, 7, "a" and a blank become "a", 7, 5, blank, since texts
                // rank above numbers.
                if (ra >= 3 || rb >= 3) return ra < rb;
                return up ? ra < rb : ra > rb;
            }
            // Two errors, or two blanks, count as equal here and leave the choice to the next key.
            if (ra >= 3) continue;
            const int c = compare_values(a, b);
            if (c != 0) return up ? c < 0 : c > 0;
        }
        return false;
    });
    step.order = order;
    std::vector<std::uint32_t> new_row_of(n);
    // The inverse of `order`. If `order` is 2, 0, 1, the first row now comes from the third, so
    // old rows 0, 1 and 2 go to 1, 2 and 0.
    for (std::uint32_t i = 0; i < n; ++i) new_row_of[order[i]] = i;
    TakenCells moving = take_out(*s, area);
    for (auto& [row, col, cell] : moving) {
        // The old keys go before the first new one is registered. One row's new place is often
        // another's old place, and removing that key later would take out the new entry.
        if (cell.formula() != nullptr) deps_.unregister_formula(cell_key(area.sheet, row, col));
    }
    for (auto& [row, col, cell] : moving) {
        const std::uint32_t to = area.first_row + new_row_of[row - area.first_row];
        // A formula reads relative to its new row, as if copied there.
        if (Formula* f = cell.mutable_formula()) f->row_shift += static_cast<std::int32_t>(std::int64_t(to) - row);
        register_formula_of(area.sheet, to, col, s->cells.get_or_create(to, col) = std::move(cell));
    }
    return {};
}

// Carries out the edit from the step's arguments, for the first run and for a redo alike, so it
// leaves undo_steps_ and redo_steps_ to its callers.
std::expected<void, std::string> Workbook::apply_step(StructureStep& step) {
    using Op = StructureStep::Op;
    switch (step.op) {
        case Op::InsertRows:
        case Op::DeleteRows:
        case Op::InsertColumns:
        case Op::DeleteColumns: {
            const GridEdit edit = step.lines_edit(false);
            auto done = insert_or_delete(step, edit);
            if (!done) return done;
            grid_edits_.push_back(edit);
            step.logged_edit = true;
            return {};
        }
        case Op::Copy:
        case Op::Fill: return copy_cells(step);
        case Op::Move: return move_cells(step);
        case Op::Sort: return sort_cells(step);
    }
    return {};
}

std::expected<void, std::string> Workbook::run_structure_step(std::shared_ptr<StructureStep> step) {
    auto done = apply_step(*step);
    // A refused edit ends here, with no recalculation and with the undo and redo steps as they
    // were.
    if (!done) return done;
    recalculate_after_structure();
    undo_steps_.push_back(std::move(step));
    // Steps waiting for redo name places in the book as it was before this edit and would now hit
    // other cells.
    redo_steps_.clear();
    return {};
}

namespace {
// A rectangle of the grid with ordered corners on an existing sheet, or the reason not.
std::optional<std::string> check_area(const Workbook& wb, const Area& a) {
    if (wb.sheet(a.sheet) == nullptr) return "There is no such sheet";
    // Testing the last row and column against the grid is enough, since the first ones are not
    // larger.
    if (a.first_row > a.last_row || a.first_col > a.last_col || a.last_row >= kMaxRows || a.last_col >= kMaxCols) {
        return "The range is not on the sheet";
    }
    return std::nullopt;
}
}  // namespace

std::expected<void, std::string> Workbook::lines_step(int op, std::uint32_t sheet, std::uint32_t at,
                                                      std::uint32_t count) {
    auto step = std::make_shared<StructureStep>();
    // StructureStep is defined in this source file, so a declaration in the class cannot name its
    // Op; the value is passed as an int and turned back here.
    step->op = static_cast<StructureStep::Op>(op);
    step->sheet = sheet;
    step->at = at;
    step->count = count;
    return run_structure_step(std::move(step));
}

std::expected<void, std::string> Workbook::insert_rows(std::uint32_t sheet, std::uint32_t at, std::uint32_t count) {
    return lines_step(static_cast<int>(StructureStep::Op::InsertRows), sheet, at, count);
}

std::expected<void, std::string> Workbook::delete_rows(std::uint32_t sheet, std::uint32_t at, std::uint32_t count) {
    return lines_step(static_cast<int>(StructureStep::Op::DeleteRows), sheet, at, count);
}

std::expected<void, std::string> Workbook::insert_columns(std::uint32_t sheet, std::uint32_t at, std::uint32_t count) {
    return lines_step(static_cast<int>(StructureStep::Op::InsertColumns), sheet, at, count);
}

std::expected<void, std::string> Workbook::delete_columns(std::uint32_t sheet, std::uint32_t at, std::uint32_t count) {
    return lines_step(static_cast<int>(StructureStep::Op::DeleteColumns), sheet, at, count);
}

std::expected<void, std::string> Workbook::copy_range(const Area& from, std::uint32_t to_sheet, std::uint32_t to_row,
                                                      std::uint32_t to_col, std::uint32_t to_last_row,
                                                      std::uint32_t to_last_col) {
    if (auto bad = check_area(*this, from)) return std::unexpected(*bad);
    const std::uint32_t h = from.last_row - from.first_row + 1, w = from.last_col - from.first_col + 1;
    // The destination: whole copies of the block, at least one.
    const std::uint64_t rows = to_last_row >= to_row ? std::uint64_t(to_last_row) - to_row + 1 : 0;
    const std::uint64_t cols = to_last_col >= to_col ? std::uint64_t(to_last_col) - to_col + 1 : 0;
    // A block of 2 rows with a destination of 5 gives 2 copies over 4 rows, and the fifth row is
    // left alone. A destination smaller than the block, or with its last corner before its first,
    // gives 0 here and so one copy.
    const std::uint64_t reps_down = std::max<std::uint64_t>(1, rows / h), reps_across = std::max<std::uint64_t>(1, cols / w);
    const std::uint64_t last_row = to_row + reps_down * h - 1, last_col = to_col + reps_across * w - 1;
    if (last_row >= kMaxRows || last_col >= kMaxCols) return std::unexpected("The copy does not fit on the sheet");
    auto step = std::make_shared<StructureStep>();
    step->op = StructureStep::Op::Copy;
    step->from = from;
    step->to = Area{to_sheet, to_row, to_col, static_cast<std::uint32_t>(last_row), static_cast<std::uint32_t>(last_col)};
    if (auto bad = check_area(*this, step->to)) return std::unexpected(*bad);
    return run_structure_step(std::move(step));
}

std::expected<void, std::string> Workbook::move_range(const Area& from, std::uint32_t to_sheet, std::uint32_t to_row,
                                                      std::uint32_t to_col) {
    if (auto bad = check_area(*this, from)) return std::unexpected(*bad);
    // Added in 64 bits and tested here, because move_cells works out the same corner in 32 bits.
    const std::uint64_t last_row = std::uint64_t(to_row) + (from.last_row - from.first_row);
    const std::uint64_t last_col = std::uint64_t(to_col) + (from.last_col - from.first_col);
    if (last_row >= kMaxRows || last_col >= kMaxCols) return std::unexpected("The cells do not fit there on the sheet");
    if (sheet(to_sheet) == nullptr) return std::unexpected("There is no such sheet");
    auto step = std::make_shared<StructureStep>();
    step->op = StructureStep::Op::Move;
    step->from = from;
    // A single cell serves as the corner; move_cells and take_back take the size from `from`.
    step->to = Area{to_sheet, to_row, to_col, to_row, to_col};
    return run_structure_step(std::move(step));
}

std::expected<void, std::string> Workbook::fill_range(const Area& from, const Area& area, bool series) {
    if (auto bad = check_area(*this, from)) return std::unexpected(*bad);
    if (auto bad = check_area(*this, area)) return std::unexpected(*bad);
    const bool same_cols = area.first_col == from.first_col && area.last_col == from.last_col;
    const bool same_rows = area.first_row == from.first_row && area.last_row == from.last_row;
    // The area must cover the block and share its first or last row. A block on rows 4 and 5 may
    // be filled over rows 4 to 9 or 1 to 5, but not 1 to 9. An area equal to the block passes and
    // fills nothing.
    const bool down_or_up = same_cols && (area.first_row == from.first_row || area.last_row == from.last_row) &&
                            area.first_row <= from.first_row && area.last_row >= from.last_row;
    const bool right_or_left = same_rows && (area.first_col == from.first_col || area.last_col == from.last_col) &&
                               area.first_col <= from.first_col && area.last_col >= from.last_col;
    if (area.sheet != from.sheet || !(down_or_up || right_or_left)) {
        return std::unexpected("A fill extends the cells in one direction");
    }
    auto step = std::make_shared<StructureStep>();
    step->op = StructureStep::Op::Fill;
    step->from = from;
    step->to = area;
    step->series = series;
    return run_structure_step(std::move(step));
}

std::expected<void, std::string> Workbook::sort_range(const Area& area, std::span<const SortKey> keys) {
    if (auto bad = check_area(*this, area)) return std::unexpected(*bad);
    auto step = std::make_shared<StructureStep>();
    step->op = StructureStep::Op::Sort;
    step->from = area;
    // The span belongs to the caller, so the keys are copied; a redo may need them long after this
    // call.
    step->keys.assign(keys.begin(), keys.end());
    return run_structure_step(std::move(step));
}

// Works in a fixed order: the cells go back first, then the shifts are subtracted, then saved
// cells, placements, tables and names are written. The saved places are those before the edit, so
// they fit only once the cells are back. deps_ is left out of date, and undo_structure rebuilds
// it.
void Workbook::take_back(StructureStep& step) {
    using Op = StructureStep::Op;
    switch (step.op) {
        case Op::InsertRows:
        case Op::DeleteRows:
        case Op::InsertColumns:
        case Op::DeleteColumns: {
            // The opposite edit moves the cells and the references that moved alike
            // back; what it cannot give back (deleted cells, rewritten formulas,
            // placements) comes from the step.
            StructureStep scratch;
            (void)insert_or_delete(scratch, step.lines_edit(true));
            break;
        }
        case Op::Copy:
        // No cells went to other places, so the saved cells below are enough.
        case Op::Fill: break;
        case Op::Move: {
            const Area& from = step.from;
            const std::uint32_t h = from.last_row - from.first_row, w = from.last_col - from.first_col;
            const Area to{step.to.sheet, step.to.first_row, step.to.first_col, step.to.first_row + h, step.to.first_col + w};
            const std::int64_t dr = std::int64_t(to.first_row) - from.first_row, dc = std::int64_t(to.first_col) - from.first_col;
            if (dr == 0 && dc == 0 && to.sheet == from.sheet) break;
            Sheet& src = sheets_[from.sheet];
            Sheet& dst = sheets_[to.sheet];
            // The cells that the block replaced are not back yet; they return from step.cells
            // below, after the block has left these places.
            TakenCells moving = take_out(dst, to);
            for (auto& [row, col, cell] : moving) {
                if (cell.is_array_member()) {
                    const ArrayMember a = cell.anchor();
                    cell.set_anchor(ArrayMember{static_cast<std::uint32_t>(a.row - dr), static_cast<std::uint32_t>(a.col - dc)});
                }
                src.cells.get_or_create(static_cast<std::uint32_t>(row - dr), static_cast<std::uint32_t>(col - dc)) =
                    std::move(cell);
            }
            break;
        }
        case Op::Sort: {
            const Area& area = step.from;
            Sheet& s = sheets_[area.sheet];
            TakenCells moving = take_out(s, area);
            for (auto& [row, col, cell] : moving) {
                // With `order` 2, 0, 1 the rectangle's first row goes back to the third. The shift
                // is reduced by the distance the row had moved.
                const std::uint32_t back = area.first_row + step.order[row - area.first_row];
                if (Formula* f = cell.mutable_formula()) f->row_shift -= static_cast<std::int32_t>(std::int64_t(row) - back);
                s.cells.get_or_create(back, col) = std::move(cell);
            }
            break;
        }
    }
    for (const StructureStep::Bump& b : step.bumps) {
        if (Cell* c = sheets_[b.sheet].cells.find(b.row, b.col)) {
            if (Formula* f = c->mutable_formula()) {
                f->row_shift -= b.dr;
                f->col_shift -= b.dc;
            }
        }
    }
    // Cells as they were, latest first (a place saved twice gets its earliest state).
    for (auto it = step.cells.rbegin(); it != step.cells.rend(); ++it) {
        Sheet& s = sheets_[it->sheet];
        if (it->existed) {
            s.cells.get_or_create(it->row, it->col) = std::move(it->cell);
        } else {
            s.cells.erase(it->row, it->col);
        }
    }
    // Written after the opposite edit has laid these out by its own rules. A hidden row that was
    // deleted, for example, cannot come back from an insertion, only from this copy.
    for (const SheetPlacement& p : step.placements) p.restore(sheets_[p.sheet]);
    // An empty table list may simply mean a book without tables, so the placements tell whether it
    // was saved.
    if (!step.placements.empty()) tables_ = step.tables;
    if (!step.names.empty()) defined_names_ = step.names;
    if (step.logged_edit && !grid_edits_.empty()) grid_edits_.pop_back();
    // The saved cells have been moved out of the step and cannot serve again. The arguments stay
    // for a redo.
    step.forget_results();
}

bool Workbook::undo_structure() {
    if (undo_steps_.empty()) return false;
    std::shared_ptr<StructureStep> step = std::move(undo_steps_.back());
    undo_steps_.pop_back();
    take_back(*step);
    // Comes after take_back has finished, since the index is read from the cells at their final
    // places.
    rebuild_and_recalculate();
    redo_steps_.push_back(std::move(step));
    return true;
}

bool Workbook::redo_structure() {
    if (redo_steps_.empty()) return false;
    std::shared_ptr<StructureStep> step = std::move(redo_steps_.back());
    redo_steps_.pop_back();
    step->forget_results();
    if (!apply_step(*step)) return false;
    recalculate_after_structure();
    // The step can be undone again. Unlike a new edit, a redo keeps the other steps in
    // redo_steps_, so several can follow one another.
    undo_steps_.push_back(std::move(step));
    return true;
}

}  // namespace kelvo
