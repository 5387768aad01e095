// Formula texts rewritten token by token: everything but the tokens a rewrite
// changes stays as the user or the file wrote it (spaces, case, number forms).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo {

// The formula text (without its "=") with every relative part of every reference
// moved by dr rows and dc columns, as copying the formula that far would move it;
// absolute parts, whole columns' rows and whole rows' columns stay. A reference that
// would leave the grid becomes #REF!. Nothing when the text does not tokenize.
std::optional<std::string> shift_formula_text(std::string_view text, std::int32_t dr, std::int32_t dc);

// The formula text as spreadsheet programs show it: the _xlfn. and _xlws. prefixes
// that files store before newer functions' names are left out.
std::string formula_without_prefixes(std::string_view text);

// A change of one sheet's grid that moves what references point to: rows or columns
// inserted before `at` or deleted from `at` on, or a rectangle of cells moved (cut and
// pasted) by (dr, dc) onto another place, possibly on another sheet. Sheets are
// counted from 0 as in the workbook.
struct GridEdit {
    enum class Kind : std::uint8_t { InsertRows, DeleteRows, InsertColumns, DeleteColumns, Move };
    Kind kind = Kind::InsertRows;
    std::uint32_t sheet = 0;  // the sheet edited (for a move, the one the cells leave)
    std::uint32_t at = 0;     // inserts and deletes: the first row or column
    std::uint32_t count = 0;  //   and how many
    // Move: the rectangle moved (corners ordered), the sheet it lands on and the offset.
    std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
    std::uint32_t to_sheet = 0;
    std::int32_t dr = 0, dc = 0;

    bool on_rows() const { return kind == Kind::InsertRows || kind == Kind::DeleteRows; }
    bool is_insert() const { return kind == Kind::InsertRows || kind == Kind::InsertColumns; }
};

// A reference's rectangle (corners ordered) on a sheet, and which of its axes the
// reference names: a whole column names no rows, a whole row no columns.
struct ReferenceSpan {
    std::uint32_t sheet = 0;
    std::uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
    bool has_rows = true;
    bool has_cols = true;
};

// What an edit does to a reference: it stays, it now spans `span` (possibly on another
// sheet), or what it named is gone (#REF!). An insertion moves a reference past the
// point and grows one across it; a deletion shrinks what it cuts and removes what it
// covers; a move carries a reference lying wholly inside the moved cells with them
// and removes one lying wholly inside the cells it lands on.
enum class SpanChange : std::uint8_t { Same, Moved, Gone };
SpanChange adjust_span(const GridEdit& edit, ReferenceSpan& span);

// One row or column index (on the axis of an insertion or deletion) under the edit:
// where it lands, or nothing when it is deleted or pushed off the grid.
std::optional<std::uint32_t> moved_line(const GridEdit& edit, std::uint32_t i);
// A span [lo, hi] of rows or columns on the edit's axis, as adjust_span moves a
// reference's; false when all of it is deleted.
bool moved_lines(const GridEdit& edit, std::uint32_t& lo, std::uint32_t& hi);

// The formula text (without its "=") of a formula on sheet `own_sheet` with every
// reference adjusted to the edit; `sheet_names` are the workbook's sheets, by index,
// for references that name their sheet and for references moved onto another sheet.
// Names and structured references are left as written (their definitions are adjusted
// apart). Nothing when the text does not tokenize.
std::optional<std::string> adjust_formula_text(std::string_view text, std::uint32_t own_sheet, const GridEdit& edit,
                                               std::span<const std::string> sheet_names);

// The formula text with every reference that names no sheet given this one's name,
// for a formula that moves to another sheet and keeps reading its own. Nothing when
// the text does not tokenize.
std::optional<std::string> qualify_references(std::string_view text, std::string_view sheet_name);

// A sheet name as a formula writes it before "!": in apostrophes (its own doubled)
// unless it is a plain name that cannot be read as anything else.
std::string quoted_sheet_name(std::string_view name);

}  // namespace kelvo
