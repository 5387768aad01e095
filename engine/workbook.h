// The workbook: sheets with their sparse cell stores, the interned number formats,
// and the workbook-level facts that formulas ask for (date system, clock, random
// generator). Each sheet keeps its cells in a dense array of compact cells, found
// through blocks of rows of one column, so memory is proportional to the used cells.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "addr.h"
#include "column_index.h"
#include "deps.h"
#include "eval.h"
#include "flat_map.h"
#include "parser.h"
#include "numfmt.h"
#include "tables.h"
#include "style.h"
#include "value.h"

namespace kelvo {

// What a cell was given.
enum class InputKind : std::uint8_t { Empty, Number, Text, Bool, Error, Formula, ArrayMember };

struct ArrayMember {
    std::uint32_t row = 0;  // the anchor cell of the array formula
    std::uint32_t col = 0;
    bool operator==(const ArrayMember&) const = default;
};

// The parsed form of a formula text. The cells of a shared formula read from a file
// share one tree: each follower keeps only its offset from the defining cell.
struct FormulaTree {
    FormulaTree(ExprPtr root, std::string source);
    ExprPtr root;        // null only for a text that did not parse (the formula then keeps its cached value)
    std::string source;  // the text it was written as (after the "=")
    std::uint32_t height = 0;  // nodes on the longest path (bounds the evaluation's stack)
};

// A formula: its tree and where the tree's relative references are read from.
struct Formula {
    std::shared_ptr<const FormulaTree> tree;
    // Rows and columns by which every relative reference of the tree moves (a shared
    // formula's follower, relative to the cell that defined it); 0 for a typed formula.
    std::int32_t row_shift = 0;
    std::int32_t col_shift = 0;
    // Rows and columns of the area an array formula fills, anchored at its own cell.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> array_extent;
    // Never evaluated: the cell keeps the value it was given (formulas a file holds
    // that the engine cannot compute).
    bool keep_cached = false;
    // Bookkeeping of the marking and recalculation under way: the formula is pending
    // when its stamp is the current one, and then sits at recalc_slot in its order.
    mutable std::uint32_t recalc_stamp = 0;
    mutable std::uint32_t recalc_slot = 0;

    const Expr* expression() const { return tree->root.get(); }
    const std::string& source() const { return tree->source; }
    std::uint32_t height() const { return tree->height; }
};
using FormulaPtr = std::unique_ptr<Formula>;
// A typed formula: its own tree, no shift.
FormulaPtr make_formula(ExprPtr root, std::string source);

// The input handed to set_cell. Its alternatives line up with InputKind.
using CellInput = std::variant<Empty, double, std::string, bool, ErrorKind, FormulaPtr, ArrayMember>;

// An owned, immutable UTF-8 text in one allocation (length and bytes).
class TextBox {
public:
    static TextBox* make(std::string_view s);
    static void destroy(TextBox* t);
    std::string_view view() const { return {data_, size_}; }

private:
    std::uint32_t size_;
    char data_[1];
};

// One stored cell, 32 bytes: its position, the kinds of its value and input, its
// format and style, and two 8-byte payloads. A literal input is its own value, so
// only the value payload holds it; the input payload serves formulas and members
// of array formulas.
class Cell {
public:
    Cell(std::uint32_t row, std::uint32_t col) : row_(row), col_(static_cast<std::uint16_t>(col)) {}
    Cell(Cell&& o) noexcept;
    Cell& operator=(Cell&& o) noexcept;
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    ~Cell() { release(); }

    std::uint32_t row() const { return row_; }
    std::uint32_t col() const { return col_; }

    ValueKind value_kind() const { return static_cast<ValueKind>(value_kind_); }
    Value value() const;
    double number() const { return value_.number; }
    std::string_view text() const { return value_.text->view(); }
    bool boolean() const { return value_.boolean; }
    ErrorKind error() const { return value_.error; }

    InputKind input_kind() const;
    bool input_is_literal() const { return input_slot_ == Slot::Literal; }
    ArrayMember anchor() const { return input_.anchor; }
    // The formula, or null when the input is not one.
    const Formula* formula() const { return input_slot_ == Slot::Formula ? input_.formula : nullptr; }

    std::uint32_t format = 0;
    std::uint32_t style = 0;

    void set_value(const Value& v);
    // Replaces the input (a formula is taken over); a literal input also becomes the value.
    void set_input(CellInput&& in);

private:
    enum class Slot : std::uint8_t { Empty, Literal, Formula, ArrayMember };
    union Payload {
        double number;
        bool boolean;
        ErrorKind error;
        TextBox* text;
        ArrayMember anchor;
        Formula* formula;
    };
    void release();
    void release_value();

    std::uint32_t row_;
    std::uint16_t col_;
    std::uint8_t value_kind_ = 0;
    Slot input_slot_ = Slot::Empty;
    Payload value_{.number = 0};
    Payload input_{.number = 0};
};

// The cells of one sheet, keyed by (row, column). The cells sit in one dense array;
// a position is found through blocks of 32 rows of one column, each holding the
// array positions of its cells, and a hash table of the blocks in use. Neighbouring
// cells of a column share a block, so walking down a column (a range being read, a
// chain of formulas) finds most cells without hashing, through the last block found.
class CellStore {
public:
    const Cell* find(std::uint32_t row, std::uint32_t col) const {
        const std::uint32_t* b = block(row, col);
        if (b == nullptr) return nullptr;
        const std::uint32_t s = b[row % kBlockRows];
        return s == 0 ? nullptr : &cells_[s - 1];
    }
    Cell* find(std::uint32_t row, std::uint32_t col) {
        return const_cast<Cell*>(static_cast<const CellStore*>(this)->find(row, col));
    }
    // The cell at (row, col), created empty when absent.
    Cell& get_or_create(std::uint32_t row, std::uint32_t col);
    void erase(std::uint32_t row, std::uint32_t col);
    // Makes room for this many cells in all.
    void reserve(std::size_t cells);
    std::size_t size() const { return cells_.size(); }
    // The stored cells in no particular order.
    const std::vector<Cell>& cells() const { return cells_; }
    // The same, for changing cells in place (not for adding or removing them).
    std::vector<Cell>& mutable_cells() { return cells_; }
    std::size_t memory_bytes() const;

private:
    static constexpr std::uint32_t kBlockRows = 32;
    static std::uint64_t block_key(std::uint32_t row, std::uint32_t col) {
        return (std::uint64_t(col) << 32) | (row / kBlockRows);
    }
    // The block holding (row, col)'s slot, or null when there is none.
    const std::uint32_t* block(std::uint32_t row, std::uint32_t col) const {
        const std::uint64_t k = block_key(row, col);
        if (k != last_key_) {
            const std::uint32_t* offset = blocks_.find(k);
            if (offset == nullptr) return nullptr;
            last_key_ = k;
            last_offset_ = *offset;
        }
        return &slots_[last_offset_];
    }
    std::uint32_t* block(std::uint32_t row, std::uint32_t col) {
        return const_cast<std::uint32_t*>(static_cast<const CellStore*>(this)->block(row, col));
    }

    std::vector<Cell> cells_;
    // The blocks, kBlockRows slots each: 0 for no cell, otherwise the cell's position
    // in cells_ plus 1. Blocks emptied by erase are reused.
    std::vector<std::uint32_t> slots_;
    FlatMap<std::uint64_t, std::uint32_t> blocks_;  // block key to its first slot
    std::vector<std::uint32_t> free_blocks_;
    // The block found last (its key and first slot); a block is forgotten when freed.
    mutable std::uint64_t last_key_ = ~std::uint64_t(0);
    mutable std::uint32_t last_offset_ = 0;
};

// A rectangle as a file wrote it (corners not reordered).
struct FilterRange {
    std::uint32_t first_row, first_col, last_row, last_col;
};
using MergedRange = FilterRange;

// A sheet's layout as a file gave it; it travels with the sheet for the views.
struct RowRecord {
    double height;
    std::uint32_t row;
    bool hidden;
};
struct ColumnRange {
    double width;
    std::uint32_t first_col, last_col;
    bool hidden;
};

// Styles a file gave positions that hold no cell, as style indexes: runs of blank
// cells of one row with the same style, rows with a default style, and a style per
// column. Each is sorted and without overlaps, so that a rectangle's styles cost a
// binary search per row that has any.
struct BlankStyleRun {
    std::uint32_t row, first_col, last_col, style;
};
struct RowStyleRun {
    std::uint32_t first_row, last_row, style;
};
struct BlankStyles {
    std::vector<BlankStyleRun> cells;      // by (row, first column)
    std::vector<RowStyleRun> rows;         // by first row
    std::vector<std::uint32_t> columns;    // one per column, or empty when no column has a style
    bool empty() const { return cells.empty() && rows.empty() && columns.empty(); }
    // The styles of the rectangle's positions, row by row (width c2 - c1 + 1), where
    // these give one: a blank cell's own style, else its row's, else its column's.
    // Positions they leave alone keep what `out` holds.
    void fill(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2, std::uint32_t* out) const;
};

struct Sheet {
    explicit Sheet(std::string n) : name(std::move(n)) {}
    std::string name;
    CellStore cells;
    std::uint32_t used_rows = 0;
    std::uint32_t used_cols = 0;
    std::vector<std::uint32_t> hidden_rows;  // sorted
    std::vector<FilterRange> filter_ranges;
    double default_column_width = 9.140625;
    double default_row_height = 15;
    bool show_grid_lines = true;
    std::vector<RowRecord> row_records;
    std::vector<ColumnRange> column_ranges;
    std::uint32_t frozen_rows = 0;
    std::uint32_t frozen_cols = 0;
    std::vector<MergedRange> merged_ranges;
    BlankStyles blank_styles;
};

struct FormatEntry {
    std::string code;
    FormatCode compiled;
};

// A formula cell to recalculate, with its cell.
struct PendingCell {
    CellKey key;
    Cell* cell;
};

struct CellPos {
    std::uint32_t sheet, row, col;
    bool operator==(const CellPos&) const = default;
    auto operator<=>(const CellPos&) const = default;
};

class Workbook {
public:
    Workbook();  // new_workbook: formats = ["General"], one default style, no sheets

    std::uint32_t add_sheet(std::string name);
    std::optional<std::uint32_t> sheet_index(std::string_view name) const;
    std::uint32_t sheet_count() const { return static_cast<std::uint32_t>(sheets_.size()); }
    const Sheet* sheet(std::uint32_t index) const { return index < sheets_.size() ? &sheets_[index] : nullptr; }
    Sheet* sheet(std::uint32_t index) { return index < sheets_.size() ? &sheets_[index] : nullptr; }

    const Cell* cell(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
        const Sheet* s = this->sheet(sheet);
        if (s == nullptr || col >= kMaxCols) return nullptr;
        return s->cells.find(row, col);
    }

    std::uint32_t intern_format(std::string_view code);
    void set_format(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, std::string_view code);
    const std::string& format_code(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const;
    const FormatEntry& format(std::uint32_t index) const { return formats_[index]; }
    std::size_t format_count() const { return formats_.size(); }

    // Stores a cell's input (and, for a formula, the value it starts with); gives the
    // stored cell, or null when nothing is stored there.
    Cell* set_cell(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, CellInput input,
                  const std::optional<Value>& value = std::nullopt);
    std::pair<std::uint32_t, std::uint32_t> extent(std::uint32_t sheet) const;

    RowState row_state(std::uint32_t sheet, std::uint32_t row) const;

    // Tables, in the order they were added (only file import adds them).
    void add_table(TableRecord table) { tables_.push_back(std::move(table)); }
    const std::vector<TableRecord>& tables() const { return tables_; }
    // The first table whose name equals this one, ignoring ASCII case.
    const TableRecord* table_by_name(std::string_view name) const;
    // The first table on the sheet whose range contains the cell.
    const TableRecord* table_at(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const;

    double random();
    void seed_random_from_clock();
    std::optional<double> now() const { return clock_; }
    void set_clock(double serial) { clock_ = serial; }

    bool date1904 = false;

    // Cells stored since the last marking, in the order they were stored.
    const std::vector<CellPos>& changed_cells() const { return changed_; }
    // Forgets them, for a workbook that will be recalculated whole (a file being read).
    void forget_changes() { changed_.clear(); }

    // Defined names, keyed by the lower-cased name and the sheet a name is scoped to.
    void add_defined_name(std::string_view name, std::optional<std::uint32_t> sheet, ExprPtr expression);
    const Expr* defined_name(std::string_view text, std::uint32_t current_sheet) const;

    // Marks what the cells stored since the last marking affect, and the volatile
    // formulas, and recalculates them.
    void mark_after_edit();
    // Recalculates every formula (after a file is read).
    void recalculate_all();
    // Cells at which the last recalculation met a circular reference, in order.
    const std::vector<CellPos>& circular_cells() const { return circular_; }
    const DepIndex& dependencies() const { return deps_; }

    // The style table: deduplicated style records, index 0 the default style.
    // Returns the index of an equal record when there is one, else appends it.
    std::uint32_t add_style(const CellStyle& style);
    // The record at an index; the default style for an index beyond the table.
    const CellStyle& style(std::uint32_t index) const;
    std::size_t style_count() const { return styles_.size(); }
    void set_default_style(const CellStyle& style) { styles_[0] = style; }
    // Sets a cell's style index like set_format sets its format; an index beyond the
    // table is ignored.
    void set_cell_style(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, std::uint32_t style);

private:
    std::vector<CellStyle> styles_{new_workbook_style()};
    // Hash of a record to the indices (from 1) of the records with that hash.
    std::unordered_multimap<std::size_t, std::uint32_t> style_index_;

    std::vector<Sheet> sheets_;
    std::vector<FormatEntry> formats_;
    std::unordered_map<std::string, std::uint32_t> format_index_;
    std::optional<double> clock_;
    std::uint64_t random_state_ = 1;
    std::vector<CellPos> changed_;
    std::vector<CellPos> circular_;
    std::uint32_t recalc_stamp_ = 0;
    DepIndex deps_;
    std::vector<TableRecord> tables_;
    std::map<std::pair<std::string, std::optional<std::uint32_t>>, ExprPtr> defined_names_;
    ColumnIndexes column_indexes_;

    void recalculate(std::vector<PendingCell> pending);
    friend class Recalc;
};

}  // namespace kelvo
