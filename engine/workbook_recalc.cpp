// Recalculation: evaluates a set of pending formula cells, each at most once, in
// (sheet, row, column) order, computing precedents on demand; detects circular
// references; and serves the evaluation context, including the per-recalculation
// exact-match column index behind find_in_column.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "flat_map.h"
#include "unicode.h"
#include "workbook.h"

namespace kelvo {

namespace {

// Collects formula cells that need new values and evaluates them against one shared state table.
// Workbook::mark_after_edit walks dependents from edited and volatile cells, recalculate_all takes
// every formula that may be evaluated, and both hand their keys to Recalc. There, run calls
// evaluate_cell for each key, and formulas come back through read_cell, which recurses into
// pending precedents. New values stay in the state table until all evaluation is over, and only
// then are they written to the workbook.
constexpr std::uint32_t kMaxCellDepth = 400;

// The key an exact-match lookup compares by: a number rounded to 15 digits, a truth
// value, or a lower-cased text without wildcards.
struct LookupKey {
    std::uint8_t kind = 0;  // 1 number, 2 text, 3 bool
    double number = 0;
    std::string text;
    bool operator==(const LookupKey&) const = default;
};
struct LookupKeyHash {
    // Numbers and texts go through the standard hashes, and truth values need just two constants.
    // Equal keys must hash equal, which holds because lookup_key normalises number and text before
    // a key exists.
    std::size_t operator()(const LookupKey& k) const {
        if (k.kind == 2) return std::hash<std::string>()(k.text) ^ 0x51;
        if (k.kind == 1) return std::hash<double>()(k.number);
        return k.number != 0 ? 0x1234 : 0x4321;
    }
};

std::optional<LookupKey> lookup_key(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Number: {
            // Rounding comes first, so 0.1+0.2 and 0.3 give one key. The zero test then turns
            // negative zero into plain zero. The kind is part of the key, so TRUE (3, 1.0) does
            // not match the number 1 (1, 1.0).
            const double n = round_15(v.number());
            return LookupKey{1, n == 0 ? 0.0 : n, {}};
        }
        case ValueKind::Bool: return LookupKey{3, v.boolean() ? 1.0 : 0.0, {}};
        case ValueKind::Text:
            if (v.text().find_first_of("*?~") != std::string::npos) return std::nullopt;
            return LookupKey{2, 0, to_lower(v.text())};
        // Empty and error values have no key: find_in_column gives no definite answer for them,
        // and build_index leaves such cells out.
        default: return std::nullopt;
    }
}

struct ColumnRangeKey {
    std::uint32_t sheet, col, first_row, last_row;
    bool operator==(const ColumnRangeKey&) const = default;
};
struct ColumnRangeKeyHash {
    std::size_t operator()(const ColumnRangeKey& k) const {
        std::uint64_t h = k.sheet;
        // Each field is mixed in by xor and then multiplied, so the same numbers in different
        // fields give different hashes. The final shift brings high bits down, because hash tables
        // often use the low ones.
        for (std::uint32_t v : {k.col, k.first_row, k.last_row}) h = (h ^ v) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

}  // namespace

// One recalculation: the pending cells, the values computed so far, and the
// evaluation context the formulas see.
class Recalc final : public EvalContext {
public:
    Recalc(Workbook& wb, std::vector<CellKey> pending) : wb_(wb), order_(std::move(pending)) {
        // Sorting before unique is required, since unique removes adjacent duplicates only. The
        // sorted order also fixes the evaluation order in run and keeps each row list in
        // pending_rows_ ascending, which the binary search in build_index depends on.
        std::sort(order_.begin(), order_.end());
        order_.erase(std::unique(order_.begin(), order_.end()), order_.end());
        // Half as many entries again are reserved because store_area_values adds entries for array
        // members, which are not in the pending list.
        state_.reserve(order_.size() + order_.size() / 2);
        for (CellKey k : order_) {
            state_[k].pending = true;
            pending_rows_[column_of(k)].push_back(key_row(k));  // ascending: keys are sorted
        }
    }

    void run() {
        for (CellKey k : order_) evaluate_cell(k);
        // Writing back waits until every cell is evaluated, so the workbook holds the old values
        // throughout evaluation. Entries without a value, such as those refused for depth, leave
        // the stored value untouched. Array members filled by store_area_values are written here
        // too.
        state_.for_each([this](CellKey k, State& st) {
            if (!st.has_value) return;
            Sheet* s = wb_.sheet(key_sheet(k));
            if (s == nullptr) return;
            if (Cell* c = s->cells.find(key_row(k), key_col(k))) c->set_value(st.value);
        });
        std::vector<CellKey> circular(circular_.begin(), circular_.end());
        // An unordered set has no defined iteration order, so the keys are sorted to make the
        // reported list the same from run to run.
        std::sort(circular.begin(), circular.end());
        wb_.circular_.clear();
        for (CellKey k : circular) wb_.circular_.push_back(CellPos{key_sheet(k), key_row(k), key_col(k)});
    }

    // ---- EvalContext ----
    std::optional<std::uint32_t> sheet_index(std::string_view name) const override { return wb_.sheet_index(name); }
    std::pair<std::uint32_t, std::uint32_t> used_extent(std::uint32_t sheet) const override { return wb_.extent(sheet); }
    const Expr* defined_name(std::string_view name, std::uint32_t sheet) const override {
        return wb_.defined_name(name, sheet);
    }
    bool date1904() const override { return wb_.date1904; }
    RowState row_state(std::uint32_t sheet, std::uint32_t row) const override { return wb_.row_state(sheet, row); }
    std::optional<double> now() const override { return wb_.now(); }
    double random() override { return wb_.random(); }

    // Searches an upper-cased copy of the formula's source, so "Subtotal(9,A1:A5)" matches as
    // "SUBTOTAL(". Only ASCII letters are changed, which is enough for the two names sought.
    bool has_subtotal_formula(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const override {
        const Cell* c = wb_.cell(sheet, row, col);
        const Formula* f = c == nullptr ? nullptr : c->formula();
        if (f == nullptr) return false;
        std::string upper = f->source;
        for (char& ch : upper) {
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        }
        return upper.find("SUBTOTAL(") != std::string::npos || upper.find("AGGREGATE(") != std::string::npos;
    }

    // A pending cell is evaluated on demand, or served from the state table if already done. When
    // evaluate_cell gives nothing (a cycle, the depth limit, no formula to evaluate), the reader
    // gets the workbook's stored value and provisional_reads records that the result rests on it.
    Value read_cell(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) override {
        const CellKey k = cell_key(sheet, row, col);
        if (const State* st = state_.find(k); st != nullptr && st->pending) {
            if (auto v = evaluate_cell(k)) return *v;
            ++provisional_reads;
            return stored_value(sheet, row, col);
        }
        const Cell* c = wb_.cell(sheet, row, col);
        if (c == nullptr) return Value();
        // An array member has no pending mark of its own: its value comes from the anchor's
        // formula. So a pending anchor is evaluated first, and the member's new value is then
        // taken from the state table.
        if (c->input_kind() == InputKind::ArrayMember) {
            const CellKey anchor = cell_key(sheet, c->anchor().row, c->anchor().col);
            if (const State* st = state_.find(anchor); st != nullptr && st->pending) {
                if (!evaluate_cell(anchor)) ++provisional_reads;
                // The lookup must follow the anchor's evaluation, because store_area_values
                // creates this entry during it. If the anchor produced nothing, no value is found
                // and the workbook's stored one is returned below.
                const State* mine = state_.find(k);
                if (mine != nullptr && mine->has_value) return mine->value;
            }
        }
        return c->value();
    }

    ColumnLookup find_in_column(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                std::uint32_t last_row, const Value& v) override {
        const auto key = lookup_key(v);
        if (!key) return {};
        const ColumnRangeKey range{sheet, col, first_row, last_row};
        auto it = lookup_indexes_.find(range);
        // A refused index is cached as well, as an empty optional. A range that held a pending
        // cell when first asked for therefore stays without an index for the whole recalculation,
        // even after that cell has its value.
        if (it == lookup_indexes_.end()) it = lookup_indexes_.emplace(range, build_index(range)).first;
        if (!it->second) return {};
        auto found = it->second->find(*key);
        // Absent is a definite answer, given only when an index exists. The empty result above
        // says merely that the index cannot decide.
        if (found == it->second->end()) return {LookupOutcome::Absent, 0};
        return {LookupOutcome::Found, found->second};
    }

private:
    // The pending flag is set once by the constructor and never cleared, so has_value tells a
    // finished cell from a waiting one. An array member's entry has has_value without pending.
    struct State {
        bool pending = false;
        bool in_progress = false;
        bool has_value = false;
        Value value;
    };
    using Index = std::unordered_map<LookupKey, std::uint32_t, LookupKeyHash>;

    // The shifts show the key's layout: column in the low 14 bits, row in the next 20, sheet
    // above. Dropping the row gives one number per column, so sheet 2, column 5 becomes 2 * 16384
    // + 5 = 32773.
    static std::uint64_t column_of(CellKey k) { return (k >> 34) << 14 | (k & 0x3FFF); }  // sheet and column

    Value stored_value(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const {
        const Cell* c = wb_.cell(sheet, row, col);
        return c == nullptr ? Value() : c->value();
    }

    // Returns the cell's new value, computing it on the first call, or nothing if it cannot be had
    // now. With A1 reading B1 and B1 reading A1, evaluating A1 reaches A1 again while in_progress
    // is set. A1 is recorded as circular, B1 continues with A1's stored value, and both end up
    // with a value.
    std::optional<Value> evaluate_cell(CellKey k) {
        State& st = state_[k];
        if (st.has_value) return st.value;
        if (st.in_progress) {
            circular_.insert(k);
            return std::nullopt;
        }
        const std::uint32_t sheet = key_sheet(k), row = key_row(k), col = key_col(k);
        const Cell* c = wb_.cell(sheet, row, col);
        const Formula* f = c == nullptr ? nullptr : c->formula();
        const bool evaluable = f != nullptr && !f->keep_cached;
        // Bounds native recursion by nested cells and by expression depth, counting the height of
        // the tree about to be evaluated. The check precedes in_progress, so a refused cell is not
        // taken for a cycle and a later call from a shallower depth can still evaluate it.
        if (depth_ >= kMaxCellDepth || (evaluable && eval_depth + f->height + 2 > kMaxEvalDepth)) {
            return std::nullopt;
        }
        st.in_progress = true;
        ++depth_;
        ++eval_depth;
        std::optional<Value> value;
        if (evaluable) {
            FormulaResult r = evaluate_formula(*this, sheet, row, col, *f);
            if (f->array_extent) store_area_values(sheet, row, col, *f, r.area_values);
            value = std::move(r.value);
        }
        --eval_depth;
        --depth_;
        State& done = state_[k];  // the map may have grown meanwhile
        done.in_progress = false;
        if (value) {
            done.has_value = true;
            done.value = *value;
        }
        return value;
    }

    void store_area_values(std::uint32_t sheet, std::uint32_t row, std::uint32_t col, const Formula& f,
                           std::vector<Value>& values) {
        const auto [rows, cols] = *f.array_extent;
        for (std::uint32_t i = 0; i < rows; ++i) {
            for (std::uint32_t j = 0; j < cols; ++j) {
                // The anchor's own value travels back through evaluate_formula's result, and
                // evaluate_cell stores it.
                if (i == 0 && j == 0) continue;
                const Cell* member = wb_.cell(sheet, row + i, col + j);
                // A position inside the extent may by now hold something other than an array
                // member, and such a cell must not be overwritten. The values are laid out row by
                // row: with 3 columns, offset (1, 2) is element 5.
                if (member == nullptr || member->input_kind() != InputKind::ArrayMember) continue;
                State& st = state_[cell_key(sheet, row + i, col + j)];
                st.has_value = true;
                st.value = std::move(values[std::size_t(i) * cols + j]);
            }
        }
    }

    // Maps each key in the range to its first row, reading the workbook's stored values directly.
    // That is valid only if no cell in the range is due to change, so ranges with pending cells or
    // array members get no index.
    std::optional<Index> build_index(const ColumnRangeKey& r) {
        if (auto it = pending_rows_.find(column_of(cell_key(r.sheet, 0, r.col))); it != pending_rows_.end()) {
            const auto& rows = it->second;
            // Finds the first pending row at or after the range's start. With pending rows 4 and
            // 20, the range 5 to 10 finds 20, which lies beyond it, so the index can be built.
            auto lo = std::lower_bound(rows.begin(), rows.end(), r.first_row);
            if (lo != rows.end() && *lo <= r.last_row) return std::nullopt;
        }
        Index index;
        const Sheet* s = wb_.sheet(r.sheet);
        if (s == nullptr) return index;
        // Clips a whole-column range to the used rows: last row 1048575 on a sheet with 50 used
        // rows becomes 49. With no used rows the loop condition stops the scan, since 0 would
        // otherwise still name a row.
        const std::uint32_t last = std::min(r.last_row, s->used_rows == 0 ? 0 : s->used_rows - 1);
        for (std::uint32_t row = r.first_row; row <= last && s->used_rows != 0; ++row) {
            const Cell* c = s->cells.find(row, r.col);
            if (c == nullptr) continue;
            // The member's anchor may be pending in another column, which the check on this
            // column's pending rows cannot see.
            if (c->input_kind() == InputKind::ArrayMember) return std::nullopt;
            // The emplace call keeps an existing entry, and rows are visited upwards, so the
            // topmost of several equal values wins.
            if (auto key = lookup_key(c->value())) index.emplace(std::move(*key), row);
        }
        return index;
    }

    Workbook& wb_;
    std::vector<CellKey> order_;
    // References into this map must not be held across an evaluation, which can insert entries.
    FlatMap<CellKey, State> state_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> pending_rows_;
    std::unordered_set<CellKey> circular_;
    std::uint32_t depth_ = 0;
    std::unordered_map<ColumnRangeKey, std::optional<Index>, ColumnRangeKeyHash> lookup_indexes_;
};

void Workbook::recalculate(std::vector<CellKey> pending) {
    Recalc r(*this, std::move(pending));
    r.run();
}

// Depth-first walk over the dependency entries, starting from edited and volatile cells. Cells
// that hold no formula to evaluate pass the change on without becoming pending themselves.
void Workbook::mark_after_edit() {
    std::vector<CellKey> stack;
    stack.reserve(changed_.size() + deps_.volatile_cells().size());
    for (const CellPos& p : changed_) stack.push_back(cell_key(p.sheet, p.row, p.col));
    changed_.clear();
    for (CellKey k : deps_.volatile_cells()) stack.push_back(k);

    FlatMap<CellKey, bool> pending;
    FlatMap<std::uint64_t, bool> visited;
    auto push_dependents = [&](std::uint32_t sheet, std::uint32_t row, std::uint32_t col) {
        deps_.dependents_of(sheet, row, col, [&](std::uint32_t id) {
            // One entry can cover many cells, so it is expanded once however many of them changed.
            // This also ends the walk when formulas depend on each other in a circle.
            if (!visited.try_emplace(id).second) return;
            for (CellKey d : deps_.entry(id).dependents.items()) {
                if (!pending.contains(d)) stack.push_back(d);
            }
        });
    };
    while (!stack.empty()) {
        const CellKey x = stack.back();
        stack.pop_back();
        const std::uint32_t sheet = key_sheet(x), row = key_row(x), col = key_col(x);
        const Cell* c = cell(sheet, row, col);
        const Formula* f = c == nullptr ? nullptr : c->formula();
        if (f != nullptr && !f->keep_cached) {
            // A cell can be on the stack several times before its first visit, so the test when
            // pushing is not enough and this one drops the repeats.
            if (!pending.try_emplace(x).second) continue;
        }
        if (c != nullptr && c->input_kind() == InputKind::ArrayMember) {
            // Anything that touches an array member requires its anchor's formula to run again,
            // since that formula supplies the member's value.
            stack.push_back(cell_key(sheet, c->anchor().row, c->anchor().col));
        }
        push_dependents(sheet, row, col);
        // Re-evaluating an array formula can change its whole area, so formulas that read any
        // member are followed too. The anchor position was already handled just above.
        if (f != nullptr && f->array_extent) {
            const auto [rows, cols] = *f->array_extent;
            for (std::uint32_t i = 0; i < rows; ++i) {
                for (std::uint32_t j = 0; j < cols; ++j) {
                    if (i != 0 || j != 0) push_dependents(sheet, row + i, col + j);
                }
            }
        }
    }
    std::vector<CellKey> pending_cells;
    pending_cells.reserve(pending.size());
    pending.for_each([&](CellKey k, bool) { pending_cells.push_back(k); });
    recalculate(std::move(pending_cells));
}

void Workbook::recalculate_all() {
    // Every formula that may be evaluated is collected below, so the list of single edits has
    // nothing to add and would only cause repeated work at the next edit.
    changed_.clear();
    std::vector<CellKey> pending;
    for (std::uint32_t s = 0; s < sheets_.size(); ++s) {
        for (const Cell& c : sheets_[s].cells.cells()) {
            const Formula* f = c.formula();
            if (f != nullptr && !f->keep_cached) pending.push_back(cell_key(s, c.row(), c.col()));
        }
    }
    recalculate(std::move(pending));
}

}  // namespace kelvo
