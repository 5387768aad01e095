// The file reader: a spreadsheet package (.xlsx, .xlsm, .xltx) to a new workbook.
// Reading has two phases. The read phase walks the package's parts in a fixed order
// (theme, shared strings, styles, workbook relationships, workbook part, then each
// sheet with its tables) into an ImportModel; the build phase fills a fresh workbook
// from the model. Recalculation is the caller's last step (the Book does it).
//
// Contract: any bytes may be given. The import fails only for a container that
// cannot be opened, a declared size over the limit, or a missing workbook part, each
// with one message; everything else (damaged or absent parts, malformed XML, values
// and formulas that do not parse) is tolerated. Never throws; memory is bounded by
// the size guard and by the parts' own sizes, never by a range a file declares.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/book/style.h"
#include "engine/formulas/tables.h"
#include "engine/book/workbook.h"
#include "io-xlsx/read_styles.h"
#include "io-xlsx/read_values.h"
#include "io-xlsx/zip.h"

namespace kelvo::xlsx {

// The most a package's entries may declare in all, uncompressed.
inline constexpr std::uint64_t kMaxUncompressedTotal = 536870912;
// Array formulas mark the cells of their range as members only up to this many cells.
inline constexpr std::uint64_t kMaxArrayMemberCells = 100000;

enum class FormulaKind : std::uint8_t { None, Normal, Shared, Array, DataTable };

struct TextRun {
    std::string text;
    std::optional<FontProps> props;
};

struct SharedString {
    std::string text;
    std::vector<TextRun> runs;  // kept only when at least one run has properties
};

// A formula text of a sheet and the cell that wrote it; shared-formula followers and
// array members point at the entry of the cell that defined them.
struct FormulaEntry {
    std::string text;
    FormulaKind kind = FormulaKind::Normal;
    std::uint32_t anchor_row = 0;
    std::uint32_t anchor_col = 0;
    FilterRange array_range{};  // Array only
};

// A cell as read: position, style, the value stored in the file and its formula.
struct ImportedCell {
    enum class ValueKind : std::uint8_t { Empty, Number, SharedText, OwnText, Bool, Error };
    static constexpr std::uint32_t kNoFormula = 0xFFFFFFFF;

    std::uint32_t row = 0;
    std::uint32_t col = 0;
    std::uint32_t style = 0;
    std::uint32_t formula = kNoFormula;  // index into the sheet's formulas
    FormulaKind formula_kind = FormulaKind::None;
    ValueKind value_kind = ValueKind::Empty;
    bool boolean = false;
    ErrorKind error = ErrorKind::Null;
    // A number read from a date cell (type d): a serial of the 1900 system, to be
    // moved to the workbook's date system and shown as a date.
    bool iso_date = false;
    // Number: the number; SharedText: index into the shared strings; OwnText: index
    // into the sheet's texts.
    union {
        double number = 0;
        std::uint32_t text;
    };
};

// A style index (into the cell formats) on a position or a span that holds no value:
// a blank `c` with only `s`, a `row` with `s` and customFormat, a `col` with `style`.
// The serial (1900 date system) of an ISO 8601 date text as cells of type d hold it:
// YYYY-MM-DD, optionally followed by T (or a space) and hh:mm[:ss[.fff]], and a zone
// (Z or +hh:mm) that is ignored; days counted from 1899-12-30 as the writers of such
// cells count them. Nothing for any other text or a date before 1899-12-30.
std::optional<double> iso_date_serial(std::string_view text);

struct BlankStyle {
    std::uint32_t row, first_col, last_col, format;  // blank cells next to each other in one run
};
struct RowStyle {
    std::uint32_t row, format;
};
struct ColumnStyle {
    std::uint32_t first_col, last_col, format;
};

// An element of a part kept as written: its local name and its whole text.
struct KeptElement {
    std::string name;
    std::string text;
};
// A data table's f start tag as written (its inputs are in attributes only it has).
struct DataTableTag {
    std::uint32_t row, col;
    std::string tag;
};

struct ImportedSheet {
    std::string name;
    std::string part;    // the worksheet part's name in the package
    std::string rel_id;  // the workbook relationship that names it
    std::vector<ImportedCell> cells;  // sorted by (row, column), one per position, once the part is read
    std::vector<std::string> texts;   // cell texts that are not shared strings
    std::vector<FormulaEntry> formulas;
    std::vector<std::uint32_t> hidden_rows;
    std::vector<RowRecord> row_records;
    std::vector<ColumnRange> column_ranges;
    double default_col_width = 9.140625;
    double default_row_height = 15.0;
    std::uint32_t frozen_rows = 0;
    std::uint32_t frozen_cols = 0;
    std::vector<MergedRange> merged_ranges;
    bool show_gridlines = true;
    std::vector<FilterRange> filter_ranges;
    std::vector<BlankStyle> blank_styles;  // in the order read; a later one at a position wins
    std::vector<RowStyle> row_styles;      // likewise per row
    std::vector<ColumnStyle> column_styles;  // in order; a later range wins where two overlap
    // What a save writes back as it was: the root's start tag, every element directly
    // inside the root but the cells, in the part's order, row attributes nothing reads
    // (outline levels and the like, as attribute text), and data tables' f tags.
    std::string root_tag;
    std::vector<KeptElement> kept_elements;
    std::vector<std::pair<std::uint32_t, std::string>> row_attributes;
    std::vector<DataTableTag> data_table_tags;
};

struct ImportedName {
    std::string name;
    std::optional<std::uint32_t> scope;
    std::string formula;
};

struct ImportModel {
    std::vector<ImportedSheet> sheets;
    std::vector<ImportedName> defined_names;
    std::vector<TableRecord> tables;
    std::vector<SharedString> shared_strings;
    StylesModel styles;
    bool date1904 = false;
};

// Relationship ids to targets, in the order the ids first appeared (a later
// relationship with the same id replaces the target).
using Relationships = std::vector<std::pair<std::string, std::string>>;

// ---- reading conventions shared by the parts ------------------------------------

// The _xHHHH_ escapes of a text decoded.
std::string decode_x_escapes(std::string_view text);

// ---- the parts --------------------------------------------------------------------

// The complete content of the named part (exact name, then ASCII case folded), or
// nothing when it is absent or cannot be read.
std::optional<std::string> read_part(const ZipArchive& zip, std::string_view name);
Relationships read_relationships(std::string_view part);
std::vector<SharedString> read_shared_strings(std::string_view part, const Theme& theme);
// A worksheet part into the sheet (whose name is already set).
void read_worksheet(std::string_view part, const std::vector<SharedString>& shared_strings, ImportedSheet& sheet);
// The tables a worksheet's relationships lead to, appended to the model with the
// sheet's index.
void read_sheet_tables(const ZipArchive& zip, std::string_view worksheet_part, std::uint32_t sheet_index,
                       ImportModel& model);
// The name of the relationships part of a part: xl/worksheets/sheet1.xml gives
// xl/worksheets/_rels/sheet1.xml.rels.
std::string relationships_part_name(std::string_view part);
// A relationship target resolved against the directory of the part it belongs to.
std::string resolve_target(std::string_view part, std::string_view target);

// A tree with every relative reference moved by (dr, dc); a reference that would
// leave the grid becomes #REF!.
ExprPtr shift_references(const Expr& tree, std::int32_t dr, std::int32_t dc);

// Both phases: the package's bytes to a filled workbook (not yet recalculated), or the
// message the import fails with.
// Seconds spent in each phase, for measuring.
struct ImportTimes {
    double unzip = 0;  // reading and inflating parts
    double parse = 0;  // reading the parts' XML into the model
    double build = 0;  // filling the workbook
};
std::expected<ImportModel, std::string> read_package(std::span<const std::uint8_t> bytes,
                                                     ImportTimes* times = nullptr);
// `style_indices`, when given, receives the workbook style index of each cell format.
Workbook build_workbook(ImportModel&& model, std::vector<std::uint32_t>* style_indices = nullptr);

}  // namespace kelvo::xlsx
