// The workbook: sheets with their sparse cell stores, the interned number formats,
// and the workbook-level facts that formulas ask for (date system, clock, random
// generator). Each sheet keeps its cells in blocks of rows of one column, packed,
// so memory is proportional to the used cells.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <span>
#include <new>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/addr.h"
#include "engine/functions/column_index.h"
#include "engine/book/deps.h"
#include "engine/formulas/eval.h"
#include "engine/formulas/formula_text.h"
#include "engine/base/flat_map.h"
#include "engine/formulas/parser.h"
#include "engine/format/numfmt.h"
#include "engine/formulas/tables.h"
#include "engine/book/style.h"
#include "engine/base/value.h"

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
    // The tree is one operator between two operands that are each a number or a cell
    // of the formula's own sheet (A1+1, B2*C2): the recalculation computes it without
    // walking the tree.
    bool direct_binary = false;
};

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

// A value's payload as a cell keeps it; the cell keeps the value's kind.
union CellPayload {
    double number;
    bool boolean;
    ErrorKind error;
    TextBox* text;
};

// A formula: its tree and where the tree's relative references are read from.
struct Formula {
    // Bookkeeping of the marking and recalculation under way: the formula is pending
    // when its stamp is the current one, and then sits at recalc_slot in its order.
    mutable std::uint32_t recalc_stamp = 0;
    mutable std::uint32_t recalc_slot = 0;
    // The formula cell's value (its kind is kept by the cell), here so that the cell
    // itself needs one payload; beside the stamp, as a recalculation touches both.
    CellPayload value{.number = 0};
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

    const Expr* expression() const { return tree->root.get(); }
    const std::string& source() const { return tree->source; }
    std::uint32_t height() const { return tree->height; }
};
using FormulaPtr = std::unique_ptr<Formula>;
// The formula's text as written at its cell, without "=": a follower of a shared
// formula reads its defining cell's text moved by its shift.
std::string formula_text_at_cell(const Formula& f);
// A typed formula: its own tree, no shift.
FormulaPtr make_formula(ExprPtr root, std::string source);

// The input handed to set_cell. Its alternatives line up with InputKind.
using CellInput = std::variant<Empty, double, std::string, bool, ErrorKind, FormulaPtr, ArrayMember>;

// A member of an array formula: the anchor it follows and the value it shows.
struct MemberBox {
    ArrayMember anchor;
    CellPayload value{.number = 0};
};

// One stored cell, 14 bytes: one 8-byte payload, its format and style, and the kinds
// of its value and input. A literal input is its own value and sits in the payload;
// for a formula the payload points to the Formula, which holds the value, and for a
// member of an array formula to a MemberBox. The cell does not know its position:
// the store finds it by position and hands the position out when walking its cells.
// The bytes are unaligned (the store packs cells back to back), so the payload is
// read and written through memcpy.
class Cell {
public:
    Cell() = default;
    Cell(Cell&& o) noexcept;
    Cell& operator=(Cell&& o) noexcept;
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    ~Cell() { release(); }

    ValueKind value_kind() const { return static_cast<ValueKind>(value_kind_); }
    Value value() const {
        // A number is most cells' value: no call for it.
        if (value_kind() == ValueKind::Number) return number();
        return other_value();
    }
    double number() const { return value_payload().number; }
    std::string_view text() const { return value_payload().text->view(); }
    bool boolean() const { return value_payload().boolean; }
    ErrorKind error() const { return value_payload().error; }

    InputKind input_kind() const;
    bool input_is_literal() const { return input_slot_ == Slot::Literal; }
    bool is_array_member() const { return input_slot_ == Slot::ArrayMember; }
    ArrayMember anchor() const { return pointer<MemberBox>()->anchor; }
    // The formula, or null when the input is not one.
    const Formula* formula() const { return input_slot_ == Slot::Formula ? pointer<Formula>() : nullptr; }
    // The same, changeable (the structural edits move a formula's references in place).
    Formula* mutable_formula() { return input_slot_ == Slot::Formula ? pointer<Formula>() : nullptr; }
    // Points an array member at its anchor's new place.
    void set_anchor(ArrayMember anchor) {
        if (input_slot_ == Slot::ArrayMember) pointer<MemberBox>()->anchor = anchor;
    }

    // Indexes into the workbook's formats and styles (at most kMaxLooks of each).
    std::uint16_t format = 0;
    std::uint16_t style = 0;

    void set_value(const Value& v);
    // set_value of a number, without making a Value.
    void set_number(double x) {
        if (value_kind() == ValueKind::Text) {
            set_value(x);
            return;
        }
        if (CellPayload* boxed = boxed_payload()) {
            boxed->number = x;
        } else {
            std::memcpy(bytes_, &x, sizeof x);
        }
        value_kind_ = static_cast<std::uint8_t>(ValueKind::Number);
    }
    // Replaces the input (a formula is taken over); a literal input also becomes the value.
    void set_input(CellInput&& in);

private:
    enum class Slot : std::uint8_t { Empty, Literal, Formula, ArrayMember };
    template <class T>
    T* pointer() const {
        T* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    void set_pointer(const void* p) { std::memcpy(bytes_, &p, sizeof p); }
    // Where the value's payload lives when not in the cell's own bytes: in the
    // formula or the array member's box; null for a literal or an empty input.
    CellPayload* boxed_payload() const {
        if (input_slot_ == Slot::Formula) return &pointer<Formula>()->value;
        if (input_slot_ == Slot::ArrayMember) return &pointer<MemberBox>()->value;
        return nullptr;
    }
    // The payload of the value, wherever it lives.
    CellPayload value_payload() const {
        if (const CellPayload* boxed = boxed_payload()) return *boxed;
        CellPayload v;
        std::memcpy(&v, bytes_, sizeof v);
        return v;
    }
    Value other_value() const;
    void release();
    void release_value();

    unsigned char bytes_[8] = {};
    std::uint8_t value_kind_ = 0;
    Slot input_slot_ = Slot::Empty;
};
static_assert(sizeof(Cell) <= 14);

// Formats and styles a workbook can tell apart in its cells.
inline constexpr std::uint32_t kMaxLooks = 65535;

// The cells of one sheet, keyed by (row, column). A column is cut into blocks of 64
// rows; a block in use is one allocation holding a mask of the rows it has and their
// cells back to back in row order, and a hash table finds a block by its column and
// row band. Dense columns of numbers so cost little more than their 14-byte cells;
// the block found last is remembered, so walking down a column (a range being read, a
// chain of formulas) hashes once per block. Adding or removing a cell moves the
// other cells of its block: pointers to cells last until the next change of the store.
class CellStore {
public:
    CellStore() = default;
    CellStore(CellStore&& o) noexcept;
    CellStore& operator=(CellStore&& o) noexcept;
    CellStore(const CellStore&) = delete;
    CellStore& operator=(const CellStore&) = delete;
    ~CellStore();

    const Cell* find(std::uint32_t row, std::uint32_t col) const {
        const Block* b = block(row, col);
        if (b == nullptr) return nullptr;
        const std::uint32_t i = row % kBlockRows;
        if ((b->rows >> i & 1) == 0) return nullptr;
        return b->cells() + b->position(i);
    }
    Cell* find(std::uint32_t row, std::uint32_t col) {
        return const_cast<Cell*>(static_cast<const CellStore*>(this)->find(row, col));
    }
    // The cell at (row, col), created empty when absent.
    Cell& get_or_create(std::uint32_t row, std::uint32_t col);
    void erase(std::uint32_t row, std::uint32_t col);
    // Makes room for about this many cells in all.
    void reserve(std::size_t cells);
    std::size_t size() const { return size_; }
    // Calls visit(row, col, cell) for every stored cell, in no particular order. The
    // visit must not add or remove cells.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (const auto& [key, b] : order_) {
            visit_rows(key, b->cells(), b->rows, visit);
        }
    }
    template <class Visit>
    void for_each(Visit&& visit) {
        static_cast<const CellStore*>(this)->for_each(
            [&](std::uint32_t row, std::uint32_t col, const Cell& c) { visit(row, col, const_cast<Cell&>(c)); });
    }
    // Calls visit(row, col, cell) for every stored cell in row-major order (by row,
    // then by column), as a file lists them. The visit must not add or remove cells.
    template <class Visit>
    void for_each_in_row_order(Visit&& visit) const {
        // The blocks by row band, then column; within a band, row by row across them.
        std::vector<std::pair<std::uint64_t, const Block*>> blocks;
        blocks.reserve(order_.size());
        for (const auto& [key, b] : order_) blocks.emplace_back((key & 0xFFFFFFFFu) << 32 | key >> 32, b);
        std::sort(blocks.begin(), blocks.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<const Cell*> next;
        for (std::size_t g = 0; g < blocks.size();) {
            const std::uint64_t band = blocks[g].first >> 32;
            std::size_t h = g;
            std::uint64_t any = 0;
            next.clear();
            for (; h < blocks.size() && blocks[h].first >> 32 == band; ++h) {
                any |= blocks[h].second->rows;
                next.push_back(blocks[h].second->cells());
            }
            for (; any != 0; any &= any - 1) {
                const auto i = static_cast<std::uint32_t>(std::countr_zero(any));
                const auto row = static_cast<std::uint32_t>(band) * kBlockRows + i;
                for (std::size_t k = g; k < h; ++k) {
                    if ((blocks[k].second->rows >> i & 1) == 0) continue;
                    visit(row, static_cast<std::uint32_t>(blocks[k].first), *next[k - g]++);
                }
            }
            g = h;
        }
    }
    // Calls visit(row, col, cell) for every stored cell of the rectangle, in the order
    // for_each gives them: blocks outside the rectangle are passed over whole. The
    // visit must not add or remove cells.
    template <class Visit>
    void for_each_in(std::uint32_t first_row, std::uint32_t first_col, std::uint32_t last_row,
                     std::uint32_t last_col, Visit&& visit) const {
        const std::uint32_t first_band = first_row / kBlockRows, last_band = last_row / kBlockRows;
        // The rows of the rectangle within its first and last bands.
        const std::uint64_t first_mask = ~std::uint64_t(0) << (first_row % kBlockRows);
        const std::uint64_t last_mask = ~std::uint64_t(0) >> (kBlockRows - 1 - last_row % kBlockRows);
        for (const auto& [key, b] : order_) {
            const std::uint32_t col = static_cast<std::uint32_t>(key >> 32);
            const std::uint32_t band = static_cast<std::uint32_t>(key);
            if (col < first_col || col > last_col || band < first_band || band > last_band) continue;
            std::uint64_t rows = b->rows;
            if (band == first_band) rows &= first_mask;
            if (band == last_band) rows &= last_mask;
            if (rows == 0) continue;
            // The rows kept are a run of the block's rows, so their cells are consecutive.
            const Cell* cell = b->cells() + b->position(static_cast<std::uint32_t>(std::countr_zero(rows)));
            visit_rows(key, cell, rows, visit);
        }
    }
    // Calls visit(row, cell) for every row from first_row to last_row of the column in
    // order, with the cell or null where there is none, until visit gives false; one
    // lookup per block rather than per row.
    template <class Visit>
    void scan_column(std::uint32_t col, std::uint32_t first_row, std::uint32_t last_row, Visit&& visit) const {
        for (std::uint64_t band_start = first_row - first_row % kBlockRows; band_start <= last_row;
             band_start += kBlockRows) {
            const auto from = static_cast<std::uint32_t>(std::max<std::uint64_t>(band_start, first_row));
            const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(band_start + kBlockRows - 1, last_row));
            const Block* b = block(from, col);
            if (b == nullptr) {
                for (std::uint32_t row = from; row <= to; ++row) {
                    if (!visit(row, static_cast<const Cell*>(nullptr))) return;
                }
                continue;
            }
            const Cell* next = b->cells() + b->position(from % kBlockRows);
            for (std::uint32_t row = from; row <= to; ++row) {
                const bool present = (b->rows >> (row % kBlockRows) & 1) != 0;
                if (!visit(row, present ? next : nullptr)) return;
                next += present;
            }
        }
    }
    std::size_t memory_bytes() const;

private:
    static constexpr std::uint32_t kBlockRows = 64;
    struct Block {
        std::uint64_t rows = 0;  // bit i: the block has a cell at its row i
        std::uint8_t count = 0;
        std::uint8_t capacity = 0;
        // The cells follow the header, in row order.
        Cell* cells() { return std::launder(reinterpret_cast<Cell*>(reinterpret_cast<unsigned char*>(this) + kHeader)); }
        const Cell* cells() const { return const_cast<Block*>(this)->cells(); }
        // Where the cell of row i sits among the cells.
        std::uint32_t position(std::uint32_t i) const {
            if (count == kBlockRows) return i;
            return static_cast<std::uint32_t>(std::popcount(rows & ((std::uint64_t(1) << i) - 1)));
        }
    };
    static constexpr std::size_t kHeader = (sizeof(Block) + alignof(Cell) - 1) / alignof(Cell) * alignof(Cell);
    // Visits the cells of a block's rows `rows`, whose cells start at `cell`.
    template <class Visit>
    static void visit_rows(std::uint64_t key, const Cell* cell, std::uint64_t rows, Visit& visit) {
        const std::uint32_t col = static_cast<std::uint32_t>(key >> 32);
        const std::uint32_t first_row = static_cast<std::uint32_t>(key) * kBlockRows;
        for (; rows != 0; rows &= rows - 1) {
            visit(first_row + static_cast<std::uint32_t>(std::countr_zero(rows)), col, *cell++);
        }
    }
    static Block* allocate(std::uint32_t capacity);
    static void free_block(Block* b);
    void clear();

    static std::uint64_t block_key(std::uint32_t row, std::uint32_t col) {
        return (std::uint64_t(col) << 32) | (row / kBlockRows);
    }
    // The block holding (row, col)'s band, or null when there is none.
    const Block* block(std::uint32_t row, std::uint32_t col) const {
        const std::uint64_t k = block_key(row, col);
        if (k != last_key_) {
            const std::uint32_t* found = blocks_.find(k);
            if (found == nullptr) return nullptr;
            last_key_ = k;
            last_block_ = order_[*found].second;
        }
        return last_block_;
    }

    // The blocks with their keys, in the order they were made (walked in memory order
    // rather than in the hash table's order), and the table from a key to its place.
    std::vector<std::pair<std::uint64_t, Block*>> order_;
    FlatMap<std::uint64_t, std::uint32_t> blocks_;
    std::size_t size_ = 0;
    // The block found last; forgotten whenever a block is reallocated or freed.
    mutable std::uint64_t last_key_ = ~std::uint64_t(0);
    mutable Block* last_block_ = nullptr;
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

// Looks a file gave positions that hold no cell, as style and format indexes: runs of
// blank cells of one row with the same look, rows with a default look, and a look per
// column. Each is sorted and without overlaps, so that a rectangle's styles cost a
// binary search per row that has any. A cell made at such a position takes its look.
struct BlankStyleRun {
    std::uint32_t row, first_col, last_col, style;
    std::uint32_t format = 0;
};
struct RowStyleRun {
    std::uint32_t first_row, last_row, style;
    std::uint32_t format = 0;
};
struct BlankStyles {
    std::vector<BlankStyleRun> cells;      // by (row, first column)
    std::vector<RowStyleRun> rows;         // by first row
    std::vector<std::uint32_t> columns;    // one style per column, or empty when no column has a look
    std::vector<std::uint32_t> column_formats;  // likewise their formats
    bool empty() const { return cells.empty() && rows.empty() && columns.empty(); }
    // The styles of the rectangle's positions, row by row (width c2 - c1 + 1), where
    // these give one other than the default: a blank cell's own style, else its row's,
    // else its column's. Positions they leave alone keep what `out` holds.
    void fill(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2, std::uint32_t* out) const;
    // The look of one position: its blank cell's, else its row's, else its column's,
    // else nothing; as (format, style).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> look(std::uint32_t row, std::uint32_t col) const;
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
    // The cell's format code; for a position without a cell, the format of the look
    // the file gave it (BlankStyles), else General.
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
    // `text`, the formula text the name was defined with (without "="), lets the
    // structural edits adjust the name's references; a name without one stays as it is.
    void add_defined_name(std::string_view name, std::optional<std::uint32_t> sheet, ExprPtr expression,
                          std::string text = {});
    const Expr* defined_name(std::string_view text, std::uint32_t current_sheet) const;

    // Marks what the cells stored since the last marking affect, and the volatile
    // formulas, and recalculates them.
    void mark_after_edit();
    // Recalculates every formula (after a file is read).
    void recalculate_all();
    // Cells at which the last recalculation met a circular reference, in order.
    const std::vector<CellPos>& circular_cells() const { return circular_; }
    const DepIndex& dependencies() const { return deps_; }
    // The dependency index as building it from every formula gives it (for tests: the
    // index the edits keep must describe alike).
    DepIndex dependencies_rebuilt() const;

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

    // ---- Structural edits (book/structure.cpp) ----
    // Each moves cells with everything tied to their place (formats and styles, row
    // heights and column widths, hidden rows, merged ranges, tables, filters, frozen
    // panes, array formulas), adjusts every reference of every formula, defined name
    // and table to what moved, and recalculates. Each either does all of it, keeping
    // what undo_structure needs to take it back, or changes nothing and gives the
    // reason.
    std::expected<void, std::string> insert_rows(std::uint32_t sheet, std::uint32_t at, std::uint32_t count);
    std::expected<void, std::string> delete_rows(std::uint32_t sheet, std::uint32_t at, std::uint32_t count);
    std::expected<void, std::string> insert_columns(std::uint32_t sheet, std::uint32_t at, std::uint32_t count);
    std::expected<void, std::string> delete_columns(std::uint32_t sheet, std::uint32_t at, std::uint32_t count);
    // Copies the block `from` (inputs, formats, styles) onto the rectangle from
    // (to_sheet, to_row, to_col) to (to_last_row, to_last_col), repeating it as many
    // whole times as fit (once at least). Relative references move by the offset.
    std::expected<void, std::string> copy_range(const Area& from, std::uint32_t to_sheet, std::uint32_t to_row,
                                                std::uint32_t to_col, std::uint32_t to_last_row, std::uint32_t to_last_col);
    // Moves the block onto (to_sheet, to_row, to_col), as cut and paste: references to
    // the moved cells follow them.
    std::expected<void, std::string> move_range(const Area& from, std::uint32_t to_sheet, std::uint32_t to_row,
                                                std::uint32_t to_col);
    // Fills `area` (on from's sheet) from the block `from` inside it, which it extends
    // in one direction: copies of the block, or with `series` simple series continued.
    std::expected<void, std::string> fill_range(const Area& from, const Area& area, bool series);
    struct SortKey {
        std::uint32_t col;
        bool ascending;
    };
    // Reorders the rows of the rectangle by the keys' columns (numbers, then texts,
    // then truth values; errors and then blanks last either way), stably; formulas keep
    // their relative references relative to their new rows.
    std::expected<void, std::string> sort_range(const Area& area, std::span<const SortKey> keys);
    // Takes back the last structural edit not taken back yet / does again the last one
    // taken back; false when there is none.
    bool undo_structure();
    bool redo_structure();
    // The grid edits (inserts, deletes, moves) the book went through since it was
    // made or read, in order; undo takes its edit back off the list. The writer maps
    // what it keeps from the file (positions in parts it does not model) through them.
    const std::vector<GridEdit>& grid_edits() const { return grid_edits_; }
    // The names of the sheets, by index.
    std::vector<std::string> sheet_names() const;

private:
    struct StructureStep;
    // Shared pointers: their deleter works with the step's type declared only.
    std::vector<std::shared_ptr<StructureStep>> undo_steps_;
    std::vector<std::shared_ptr<StructureStep>> redo_steps_;
    std::vector<GridEdit> grid_edits_;
    std::expected<void, std::string> run_structure_step(std::shared_ptr<StructureStep> step);
    // An insertion or deletion of rows or columns (`op`, a StructureStep::Op) as a step.
    std::expected<void, std::string> lines_step(int op, std::uint32_t sheet, std::uint32_t at, std::uint32_t count);
    std::expected<void, std::string> apply_step(StructureStep& step);
    void take_back(StructureStep& step);
    std::expected<void, std::string> insert_or_delete(StructureStep& step, const GridEdit& edit);
    std::expected<void, std::string> copy_cells(StructureStep& step);
    std::expected<void, std::string> move_cells(StructureStep& step);
    std::expected<void, std::string> sort_cells(StructureStep& step);
    // Adjusts every formula and defined name of the book to the edit, keeping in the
    // step each formula cell whose text changed as it was.
    void adjust_references(StructureStep& step, const GridEdit& edit);
    // The dependency index made anew from every formula, then a full recalculation
    // (after undo, which puts cells back wholesale).
    void rebuild_and_recalculate();
    // The recalculation after an edit that kept the dependency index up to date.
    void recalculate_after_structure();
    // Registers the precedents of the cell's formula, if it has one to evaluate.
    void register_formula_of(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, const Cell& c);

    // A new cell at a position without one, with the look the file gave the position.
    Cell& new_cell(Sheet& s, std::uint32_t row, std::uint32_t col);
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
    struct DefinedName {
        std::shared_ptr<const Expr> expression;
        std::string text;
    };
    using DefinedNames = std::map<std::pair<std::string, std::optional<std::uint32_t>>, DefinedName>;
    DefinedNames defined_names_;
    ColumnIndexes column_indexes_;
    // Memory of the large blocks of one recalculation, for the next.
    ValueBuffers value_buffers_;

    // The last recalculation's list of pending cells, emptied, kept for the next
    // marking when it holds at most kSparePending cells.
    static constexpr std::size_t kSparePending = std::size_t(1) << 20;
    std::vector<PendingCell> pending_spare_;

    // Computes the pending formulas; `marked` as for Recalc.
    void recalculate(std::vector<PendingCell> pending, std::optional<std::uint32_t> marked);
    friend class Recalc;
};

}  // namespace kelvo
